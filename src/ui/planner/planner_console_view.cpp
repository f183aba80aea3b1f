/*
 * Shows a conversation as a column of bubbles inside a scroll area and updates it in place instead
 * of rebuilding it. setMessages matches the new list against the bubbles it already holds, has
 * each one present its message, deletes the leftovers and refills the column only when bubbles or
 * their order changed. Each bubble sizes itself from a width limit that the view passes down, and
 * a reply builds cards whose buttons call back through the view's stored actions. Scrolling is
 * shared between a glide animation and m_stickToEnd, which keeps the list at its end as content
 * grows; the two take turns, with the flag's handlers standing back while the glide runs.
 */
#include "ui/planner/planner_console_view.h"

#include "controllers/planner/planner_console_panel_controller.h"
#include "ui/planner/planner_thinking_indicator.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kPlannerBubbleRadius = 14;
// The narrowest text of a bubble, so that a "Show more" link still fits.
constexpr int kPlannerMinTextWidth = 72;
const TextStyle kPlannerBodyStyle{14, QFont::Normal, ThemeRole::onSurface};
const TextStyle kPlannerToolEventStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kPlannerTitleStyle{14, QFont::DemiBold, ThemeRole::onSurface};
const TextStyle kDescriptionStyle{13, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kCaptionStyle{11, QFont::DemiBold, ThemeRole::onSurfaceVariant};
const TextStyle kCodeStyle{12, QFont::Normal, ThemeRole::onSurface};

TextBlock *textBlock(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *block = new TextBlock(parent);
    block->setTextStyle(style);
    block->setText(text);
    return block;
}

// The object name is more than a label for lookup: the view's changeEvent reads it to decide which
// look to apply again after a palette change.
QPushButton *cardButton(const QString &text, const QString &objectName, ButtonLook look,
                        QWidget *parent)
{
    auto *button = new CardButton(text, parent);
    button->setObjectName(objectName);
    ButtonStyle::apply(button, look);
    return button;
}

} // namespace

// One message: a row holding the bubble at its side.
class PlannerConsoleView::Bubble final : public QWidget
{
public:
    // Fixed for the life of a bubble, because the constructor picks the side, the fill and the
    // text widget from it. A message whose kind changes therefore needs a new bubble, which
    // setMessages sees to.
    enum class Kind {
        toolEvent,
        user,
        reply,
    };

    Bubble(const PlannerConsoleMessage &message, PlannerConsoleView *view)
        : QWidget(view->m_content)
        , m_view(view)
        , m_kind(kindOf(message))
    {
        setObjectName(u"planner.message"_s);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        const ThemeRole fill = m_kind == Kind::user        ? ThemeRole::primaryContainer
                               : m_kind == Kind::toolEvent ? ThemeRole::surfaceContainerLow
                                                           : ThemeRole::surfaceContainerHigh;
        m_box = new RoundedBox(fill, std::nullopt, kPlannerBubbleRadius, this);
        m_box->setObjectName(u"planner.bubble"_s);
        m_boxColumn = new QVBoxLayout(m_box);
        m_boxColumn->setContentsMargins(12, 8, 12, 8);
        m_boxColumn->setSpacing(8);
        if (m_kind == Kind::toolEvent) {
            m_collapsible = new CollapsibleToolEventText(m_box);
            m_collapsible->setTextStyle(kPlannerToolEventStyle);
            m_collapsible->setInitiallyExpanded(false);
            m_boxColumn->addWidget(m_collapsible);
        } else {
            m_text = textBlock({}, kPlannerBodyStyle, m_box);
            m_boxColumn->addWidget(m_text);
        }
        // The stretch takes the free width on one side of the box, so a stretch in front pushes
        // the person's messages right and a stretch behind keeps the others left.
        if (m_kind == Kind::user) {
            row->addStretch(1);
            row->addWidget(m_box);
        } else {
            row->addWidget(m_box);
            row->addStretch(1);
        }
        // m_shown is still empty here, so every comparison in present counts as a change and the
        // content is filled in. The running flag is provisional; setMessages calls present again
        // with the real one.
        present(message, false);
    }

    // The tool event flag is tested first and wins over the role, so a tool event never shows as a
    // user or reply bubble, whatever its role says.
    static Kind kindOf(const PlannerConsoleMessage &message)
    {
        if (message.isToolEvent) {
            return Kind::toolEvent;
        }
        return message.role == PlannerConsoleRole::user ? Kind::user : Kind::reply;
    }

    Kind kind() const { return m_kind; }
    QWidget *box() const { return m_box; }

    // Brings the bubble to the message; only what changed is touched.
    void present(const PlannerConsoleMessage &message, bool running)
    {
        if (m_collapsible) {
            if (!m_shown || m_shown->content != message.content) {
                m_collapsible->setText(message.content);
            }
        } else {
            if (!m_shown || m_shown->content != message.content) {
                m_text->setText(message.content);
            }
            // The text block is hidden only when there is no text but there are suggestions, so
            // such a bubble has no blank line above its cards.
            m_text->setVisible(!message.content.isEmpty() || message.suggestions.isEmpty());
        }
        // Cards are rebuilt as a whole, which loses any selection in them, so this happens only
        // when the suggestions differ from those last shown.
        if (m_kind == Kind::reply && (!m_shown || m_shown->suggestions != message.suggestions)) {
            buildCards(message.suggestions);
        }
        // Runs on every call, since a turn can start or end without the message changing. It has
        // to follow buildCards, so that freshly made buttons get the right state too.
        for (QPushButton *button : std::as_const(m_buttons)) {
            button->setEnabled(!running);
        }
        // Stored only after the comparisons above, which need the previously shown message.
        m_shown = message;
        fitWidth();
    }

    void setMaxWidth(int width)
    {
        m_maxWidth = width;
        fitWidth();
    }

protected:
    void paintEvent(QPaintEvent *) override {}

private:
    // As wide as the text needs, up to the largest share of the list; cards take it all.
    void fitWidth()
    {
        // With the limit at 400 and margins of 12 on each side, inner is 376. A text with an ideal
        // width of 200 gives a box of 224, and one of 30 is raised to 72 and gives 96.
        const QMargins margins = m_boxColumn->contentsMargins();
        const int padding = margins.left() + margins.right();
        const int inner = std::max(1, m_maxWidth - padding);
        int width = inner;
        if (m_cards.isEmpty()) {
            const TextBlock *block = m_text ? m_text : m_collapsible->textBlock();
            // The inner width is the outer bound, so in a very narrow list it wins over the
            // minimum text width and the bubble does not exceed its limit.
            width = std::min(inner, std::max(kPlannerMinTextWidth, block->idealWidth(inner)));
        }
        m_box->setFixedWidth(width + padding);
    }

    // The buttons are children of the cards and die with them, so m_buttons must be cleared along
    // with m_cards; otherwise present would call setEnabled on deleted buttons.
    void buildCards(const QList<PlannerSuggestion> &suggestions)
    {
        for (QWidget *card : std::as_const(m_cards)) {
            delete card;
        }
        m_cards.clear();
        m_buttons.clear();
        for (const PlannerSuggestion &suggestion : suggestions) {
            QWidget *card = makeCard(suggestion);
            m_boxColumn->addWidget(card);
            m_cards.append(card);
        }
    }

    // Builds one card from top to bottom: title and pill, description, preview, then buttons and
    // status word. Which of the pill's label, the preview and the buttons apply is decided by the
    // controller's rules; this method only lays out the answers.
    QWidget *makeCard(const PlannerSuggestion &suggestion)
    {
        using Rules = PlannerConsolePanelController;
        auto *card = new RoundedBox(ThemeRole::surface, ThemeRole::outlineVariant, 10, m_box);
        card->setObjectName(u"planner.suggestion"_s);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(6);

        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        TextBlock *title = textBlock(suggestion.title, kPlannerTitleStyle, card);
        title->setObjectName(u"planner.suggestion.title"_s);
        title->setVisible(!suggestion.title.isEmpty());
        header->addWidget(title, 1);
        // A hidden title takes no part in the layout, so this stretch replaces it and keeps the
        // pill at the right edge.
        if (suggestion.title.isEmpty()) {
            header->addStretch(1);
        }
        const bool warning = Rules::isWarningPill(suggestion);
        auto *pill = new Pill(Rules::pillLabel(suggestion),
                              warning ? ThemeRole::orange : ThemeRole::primary, card);
        pill->setObjectName(u"planner.suggestion.pill"_s);
        header->addWidget(pill, 0, Qt::AlignTop);
        column->addLayout(header);

        if (!suggestion.description.isEmpty()) {
            TextBlock *description = textBlock(suggestion.description, kDescriptionStyle, card);
            description->setObjectName(u"planner.suggestion.description"_s);
            column->addWidget(description);
        }

        // Both texts are dereferenced below without a further check, so this block relies on
        // showsPreview being true only when both are set.
        if (Rules::showsPreview(suggestion)) {
            auto *preview = new RoundedBox(ThemeRole::surfaceContainerLowest,
                                           ThemeRole::outlineVariant, 8, card);
            preview->setObjectName(u"planner.suggestion.preview"_s);
            auto *previewColumn = new QVBoxLayout(preview);
            previewColumn->setContentsMargins(10, 8, 10, 8);
            previewColumn->setSpacing(4);
            const QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            const std::pair<QString, QString> parts[] = {
                {u"Current"_s, *suggestion.targetText},
                {u"Proposed"_s, *suggestion.replacementText},
            };
            for (const auto &[caption, text] : parts) {
                previewColumn->addWidget(textBlock(caption, kCaptionStyle, preview));
                // Made empty so that the fixed-width font is in place before the text goes in. The
                // font is set after textBlock has applied the style, so it comes last.
                TextBlock *block = textBlock({}, kCodeStyle, preview);
                block->setFont(code);
                block->setText(text);
                previewColumn->addWidget(block);
            }
            column->addWidget(preview);
        }

        const PlannerSuggestionControls controls = Rules::controlsFor(suggestion);
        auto *status = new QHBoxLayout;
        status->setSpacing(8);
        if (controls.showsApply) {
            QPushButton *apply =
                cardButton(u"Apply"_s, u"planner.suggestion.apply"_s, ButtonLook::tonal, card);
            // The suggestion is captured by value, so a click still has its data after the list
            // given to setMessages is gone. The callback is looked up in the view at click time,
            // so actions set after the card was built work, and an empty one is ignored. With the
            // card as context, the connection ends when the card is deleted.
            QObject::connect(apply, &QPushButton::clicked, card, [view = m_view, suggestion] {
                if (view->m_onApply) {
                    view->m_onApply(suggestion);
                }
            });
            status->addWidget(apply);
            m_buttons.append(apply);
        }
        if (controls.showsDismiss) {
            QPushButton *dismiss =
                cardButton(u"Dismiss"_s, u"planner.suggestion.dismiss"_s, ButtonLook::text, card);
            QObject::connect(dismiss, &QPushButton::clicked, card, [view = m_view, suggestion] {
                if (view->m_onDismiss) {
                    view->m_onDismiss(suggestion);
                }
            });
            status->addWidget(dismiss);
            m_buttons.append(dismiss);
        }
        if (!controls.statusWord.isEmpty()) {
            QLabel *word = styledLabel(controls.statusWord, kCaptionStyle, card);
            word->setObjectName(u"planner.suggestion.status"_s);
            status->addWidget(word);
        }
        status->addStretch(1);
        column->addLayout(status);
        return card;
    }

    PlannerConsoleView *m_view;
    Kind m_kind;
    RoundedBox *m_box = nullptr;
    QVBoxLayout *m_boxColumn = nullptr;
    // Exactly one of m_text and m_collapsible is set, by the constructor according to the kind;
    // present and fitWidth choose their path by testing for null.
    TextBlock *m_text = nullptr;
    CollapsibleToolEventText *m_collapsible = nullptr;
    QList<QWidget *> m_cards;
    QList<QPushButton *> m_buttons;
    // The message last presented, against which present compares the next one; empty until the
    // first call.
    std::optional<PlannerConsoleMessage> m_shown;
    // Only a starting value for the constructor's own layout; setMessages replaces it with the
    // real limit right after making the bubble.
    int m_maxWidth = 400;
};

// The members are initialised in the order the header declares them, and several take an earlier
// one as parent, so m_content must stay ahead of m_column and m_thinkingRow, and m_thinkingRow
// ahead of m_thinking.
PlannerConsoleView::PlannerConsoleView(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_column(new QVBoxLayout(m_content))
    , m_thinkingRow(new QWidget(m_content))
    , m_thinking(new PlannerThinkingIndicator(m_thinkingRow))
    , m_scroll(new QVariantAnimation(this))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    m_content->setObjectName(u"planner.messages.content"_s);
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_column->setContentsMargins(0, 4, 0, 4);
    m_column->setSpacing(10);
    auto *thinkingLayout = new QHBoxLayout(m_thinkingRow);
    thinkingLayout->setContentsMargins(12, 0, 0, 0);
    thinkingLayout->addWidget(m_thinking);
    thinkingLayout->addStretch(1);
    m_thinkingRow->hide();
    // The thinking row and the stretch below it stay the last two items. setMessages inserts
    // bubbles from index 0, in front of both, and the stretch keeps a short conversation at the
    // top.
    m_column->addWidget(m_thinkingRow);
    m_column->addStretch(1);
    setWidget(m_content);

    m_scroll->setDuration(kScrollAnimationMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    m_scroll->setStartValue(0.0);
    m_scroll->setEndValue(1.0);
    // The end is read at every step, so content laid out during the glide is followed too.
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // With a start of 100 and a maximum of 500, half progress gives 300; if the maximum has
        // grown to 600 by then, the same progress gives 350.
        QScrollBar *bar = verticalScrollBar();
        const double progress = value.toDouble();
        bar->setValue(m_scrollFrom + int((bar->maximum() - m_scrollFrom) * progress + 0.5));
    });
    // Set by hand because the valueChanged handler below leaves the flag alone during a glide, and
    // setValue emits nothing when the bar already stands at its maximum.
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_stickToEnd = true;
    });
    // A list left at its end stays there while what is shown grows (a bubble laid out late);
    // one the reader scrolled up stays where it is.
    QScrollBar *bar = verticalScrollBar();
    // The steps of a glide lie short of the maximum and would clear the flag, so they are not
    // counted as the reader scrolling.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!isScrollAnimating()) {
            m_stickToEnd = value >= verticalScrollBar()->maximum();
        }
    });
    // Growth alone leaves the value as it was, so the flag still tells whether the list was at its
    // end. At 300 of 300, a new maximum of 420 moves the bar to 420; at 200 of 300 the bar stays
    // at 200. A running glide reads the new maximum itself.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_stickToEnd && !isScrollAnimating()) {
            verticalScrollBar()->setValue(maximum);
        }
    });
}

// The bubbles are children of m_content, which belongs to the scroll area, so Qt deletes them;
// m_bubbles and m_order hold plain pointers.
PlannerConsoleView::~PlannerConsoleView() = default;

void PlannerConsoleView::setSuggestionActions(SuggestionAction onApply, SuggestionAction onDismiss)
{
    m_onApply = std::move(onApply);
    m_onDismiss = std::move(onDismiss);
}

void PlannerConsoleView::setMessages(const QList<PlannerConsoleMessage> &messages, bool running)
{
    QHash<QString, Bubble *> kept;
    QList<Bubble *> order;
    order.reserve(messages.size());
    QHash<QString, int> seen;
    // A bubble made or deleted (a new one may take a deleted one's address) must be laid out.
    bool madeOrDeleted = false;
    const int maxWidth = maxBubbleWidth();
    for (const PlannerConsoleMessage &message : messages) {
        // Messages without an id, or sharing one, are told apart by their place among them.
        const int occurrence = seen[message.id]++;
        // Two messages with the id "a" get the keys "a#0" and "a#1". If the first of them goes
        // away, the second takes over the key "a#0" and with it the first one's bubble, which
        // present then brings to the new content.
        const QString key = message.id + u'#' + QString::number(occurrence);
        // Taking the bubble out of m_bubbles means that whatever is left there after the loop has
        // no message any more and can be deleted.
        Bubble *bubble = m_bubbles.take(key);
        if (bubble && bubble->kind() != Bubble::kindOf(message)) {
            delete bubble;
            bubble = nullptr;
            madeOrDeleted = true;
        }
        if (bubble) {
            bubble->present(message, running);
        } else {
            bubble = new Bubble(message, this);
            bubble->setMaxWidth(maxWidth);
            bubble->present(message, running);
            ++m_madeCount;
            madeOrDeleted = true;
        }
        kept.insert(key, bubble);
        order.append(bubble);
    }
    for (Bubble *gone : std::as_const(m_bubbles)) {
        delete gone;
        madeOrDeleted = true;
    }
    m_bubbles = std::move(kept);
    // Bubbles are first taken out and then inserted from index 0 in their new order. When nothing
    // was made, deleted or moved, the layout is not touched at all.
    if (madeOrDeleted || order != m_order) {
        for (Bubble *bubble : std::as_const(order)) {
            m_column->removeWidget(bubble);
        }
        for (qsizetype i = 0; i < order.size(); ++i) {
            m_column->insertWidget(int(i), order[i]);
        }
        // Until this point m_order may still hold pointers to bubbles deleted above, so it must
        // not be dereferenced earlier in this function.
        m_order = std::move(order);
    }
    m_thinkingRow->setVisible(running);
}

QList<QWidget *> PlannerConsoleView::bubbles() const
{
    QList<QWidget *> boxes;
    for (Bubble *bubble : m_order) {
        boxes.append(bubble->box());
    }
    return boxes;
}

// A viewport 501 wide gives 360.72, cut to 360. The lower bound of 1 keeps the width positive
// before the view has a real size.
int PlannerConsoleView::maxBubbleWidth() const
{
    return std::max(1, int(viewport()->width() * kMaxBubbleShare));
}

// Qt passes the viewport's resizes here, so the bubbles are also measured again when a vertical
// scroll bar that takes up width appears or goes.
void PlannerConsoleView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    const int maxWidth = maxBubbleWidth();
    for (Bubble *bubble : std::as_const(m_order)) {
        bubble->setMaxWidth(maxWidth);
    }
}

// Every button in the content other than the apply button gets the text look, so a new kind of
// card button with another look needs its own case here.
void PlannerConsoleView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        for (QPushButton *button : m_content->findChildren<QPushButton *>()) {
            ButtonStyle::apply(button, button->objectName() == u"planner.suggestion.apply"_s
                                           ? ButtonLook::tonal
                                           : ButtonLook::text);
        }
    }
}

// Calls made before the queued step has run collapse into one glide, so it can be called after
// each of several changes.
void PlannerConsoleView::scrollToBottom()
{
    if (m_scrollPending) {
        return;
    }
    m_scrollPending = true;
    // Queued behind the layout requests of what was just added.
    QTimer::singleShot(0, this, [this] {
        m_scrollPending = false;
        startScroll();
    });
}

// On a hidden view the request is dropped, not kept for later. Activating the layout first settles
// the pending sizes of new bubbles.
void PlannerConsoleView::startScroll()
{
    if (!isVisible()) {
        return;
    }
    m_content->layout()->activate();
    // Must be read before start, as the steps of the glide compute from it. A restart in the
    // middle of a glide continues from the current position without a jump, since progress 0 gives
    // exactly this value.
    m_scrollFrom = verticalScrollBar()->value();
    m_scroll->stop();
    m_scroll->start();
}

// Also true when the content fits without scrolling, as value and maximum are then equal. It reads
// the bar as it stands, so it can be false during a glide while m_stickToEnd is still true.
bool PlannerConsoleView::isAtEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

bool PlannerConsoleView::isScrollAnimating() const
{
    return m_scroll->state() == QAbstractAnimation::Running;
}

} // namespace tovrin::ui
