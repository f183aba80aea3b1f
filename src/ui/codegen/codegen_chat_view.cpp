/*
 * Draws a chat as a scrollable column with one bubble row per message, followed by a live row for
 * output still being streamed. Each call to setMessages compares the wanted messages with the
 * bubbles already there, position by position, and replaces only those whose kind changed, while
 * Bubble::present updates the text of the rest. Bubble widths come from fittedWidth, capped by
 * maxBubbleWidth, and are recomputed when a text changes or the view is resized. The flag
 * m_stickToEnd links scrolling to growth: the scroll bar's signals maintain it and use it to
 * follow the end.
 */
#include "ui/codegen/codegen_chat_view.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kBubbleRadius = 14;
// The narrowest text of a bubble, so that a "Show more" link still fits.
constexpr int kMinTextWidth = 72;
const QMargins kBubblePadding(12, 8, 12, 8);
const TextStyle kBodyStyle{14, QFont::Normal, ThemeRole::onSurface};
const TextStyle kMutedStyle{14, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kToolEventStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kThinkingStyle{13, QFont::Normal, ThemeRole::onSurfaceVariant};

enum class BubbleKind {
    toolEvent,
    user,
    other,
};

// The tool event flag wins: a message with both isToolEvent and isUser set is shown as a tool
// event.
BubbleKind kindOf(const Message &message)
{
    if (message.isToolEvent) {
        return BubbleKind::toolEvent;
    }
    return message.isUser ? BubbleKind::user : BubbleKind::other;
}

void makeItalic(QWidget *widget)
{
    QFont font = widget->font();
    font.setItalic(true);
    widget->setFont(font);
}

// The box's width for the texts it holds: as wide as the widest needs, within maxWidth.
int fittedWidth(const QList<const TextBlock *> &blocks, int maxWidth)
{
    const int padding = kBubblePadding.left() + kBubblePadding.right();
    // With maxWidth 400 the padding takes 24 and leaves 376 for text. A text that wants 200 gives
    // a box of 224, and one that wants 30 is raised to 72 and gives 96.
    const int inner = std::max(1, maxWidth - padding);
    int width = kMinTextWidth;
    for (const TextBlock *block : blocks) {
        width = std::max(width, block->idealWidth(inner));
    }
    // The cap is applied last, so the minimum text width gives way in a narrow view: maxWidth 50
    // leaves 26 for text and the box is 50 wide, not 96.
    return std::min(inner, width) + padding;
}

} // namespace

// One message: a row holding the bubble at its side.
class CodegenChatView::Bubble final : public QWidget
{
public:
    // The kind is fixed for the bubble's life because it decides which text widget is built:
    // exactly one of m_text and m_collapsible is set. A message whose kind changes therefore needs
    // a new Bubble.
    Bubble(BubbleKind kind, QWidget *parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        setObjectName(u"codegen.chat.message"_s);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        const ThemeRole fill = kind == BubbleKind::user        ? ThemeRole::primaryContainer
                               : kind == BubbleKind::toolEvent ? ThemeRole::surfaceContainerLow
                                                               : ThemeRole::surfaceContainerHigh;
        m_box = new RoundedBox(fill, std::nullopt, kBubbleRadius, this);
        m_box->setObjectName(u"codegen.chat.bubble"_s);
        auto *column = new QVBoxLayout(m_box);
        column->setContentsMargins(kBubblePadding);
        if (kind == BubbleKind::toolEvent) {
            m_collapsible = new CollapsibleToolEventText(m_box);
            m_collapsible->setTextStyle(kToolEventStyle);
            m_collapsible->setInitiallyExpanded(false);
            column->addWidget(m_collapsible);
        } else {
            m_text = new TextBlock(m_box);
            m_text->setTextStyle(kind == BubbleKind::user ? kBodyStyle : kMutedStyle);
            column->addWidget(m_text);
        }
        // The stretch takes the free width of the row, so placing it before the box pushes the box
        // right and placing it after keeps the box left.
        if (kind == BubbleKind::user) {
            row->addStretch(1);
            row->addWidget(m_box);
        } else {
            row->addWidget(m_box);
            row->addStretch(1);
        }
    }

    BubbleKind kind() const { return m_kind; }
    QWidget *box() const { return m_box; }

    // Brings the bubble to text; a text that only grew at its end gets its tail.
    void present(const QString &text)
    {
        // An unchanged text must not reach the text widget, since setting it again could lose the
        // reader's selection.
        if (text == m_shown) {
            return;
        }
        if (m_collapsible) {
            m_collapsible->setText(text);
        } else if (!m_shown.isEmpty() && text.startsWith(m_shown)) {
            // When "Hel" grows to "Hello", only "lo" is appended. Every string starts with the
            // empty string, so the isEmpty test is what sends a first text through setText
            // instead.
            m_text->appendText(text.mid(m_shown.size()));
        } else {
            m_text->setText(text);
        }
        m_shown = text;
        // The width is measured from the text widget itself, so this has to follow the text
        // change.
        fitWidth();
    }

    void setMaxWidth(int width)
    {
        m_maxWidth = width;
        fitWidth();
    }

protected:
    // The row paints nothing of its own; the visible bubble is the child box, which paints itself.
    void paintEvent(QPaintEvent *) override {}

private:
    void fitWidth()
    {
        const TextBlock *block = m_text ? m_text : m_collapsible->textBlock();
        m_box->setFixedWidth(fittedWidth({block}, m_maxWidth));
    }

    BubbleKind m_kind;
    RoundedBox *m_box = nullptr;
    TextBlock *m_text = nullptr;
    CollapsibleToolEventText *m_collapsible = nullptr;
    QString m_shown;
    // Placeholder width until setMaxWidth is called; setMessages does that right after making a
    // bubble, before its first text.
    int m_maxWidth = 400;
};

CodegenChatView::CodegenChatView(QWidget *parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_column(new QVBoxLayout(m_content))
    , m_liveRow(new QWidget(m_content))
    , m_liveStack(new QStackedWidget(m_liveRow))
    , m_liveBox(new RoundedBox(ThemeRole::surfaceContainerHigh, std::nullopt, kBubbleRadius))
    , m_liveThinking(new TextBlock(m_liveBox))
    , m_liveText(new TextBlock(m_liveBox))
    , m_thinkingRow(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, which gives the stretches in the rows the space to
    // push bubbles left or right.
    setWidgetResizable(true);
    m_content->setObjectName(u"codegen.chat.content"_s);
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_column->setContentsMargins(0, 4, 0, 4);
    m_column->setSpacing(8);

    // The live row: the streamed texts in a bubble, or the spinner before any text.
    m_liveRow->setObjectName(u"codegen.chat.live"_s);
    auto *liveLayout = new QHBoxLayout(m_liveRow);
    liveLayout->setContentsMargins(0, 0, 0, 0);
    liveLayout->addWidget(m_liveStack);
    liveLayout->addStretch(1);
    m_liveBox->setObjectName(u"codegen.chat.liveBubble"_s);
    auto *boxColumn = new QVBoxLayout(m_liveBox);
    boxColumn->setContentsMargins(kBubblePadding);
    boxColumn->setSpacing(6);
    m_liveThinking->setObjectName(u"codegen.chat.liveThinking"_s);
    m_liveThinking->setTextStyle(kThinkingStyle);
    makeItalic(m_liveThinking);
    m_liveText->setObjectName(u"codegen.chat.liveText"_s);
    m_liveText->setTextStyle(kMutedStyle);
    boxColumn->addWidget(m_liveThinking);
    boxColumn->addWidget(m_liveText);
    // A stacked widget stretches its current page over its whole area. This plain page takes that
    // stretching, so the bubble aligned inside it can keep its fitted width.
    auto *boxPage = new QWidget;
    auto *boxPageLayout = new QVBoxLayout(boxPage);
    boxPageLayout->setContentsMargins(0, 0, 0, 0);
    boxPageLayout->addWidget(m_liveBox, 0, Qt::AlignLeft | Qt::AlignTop);
    // This must stay the first page, because setMessages selects it by index 0.
    m_liveStack->addWidget(boxPage);

    m_thinkingRow->setObjectName(u"codegen.chat.thinking"_s);
    auto *thinkingLayout = new QHBoxLayout(m_thinkingRow);
    thinkingLayout->setContentsMargins(12, 4, 0, 4);
    thinkingLayout->setSpacing(8);
    thinkingLayout->addWidget(new BusyRing(14, m_thinkingRow));
    QLabel *thinking = styledLabel(u"Thinking…"_s, kThinkingStyle, m_thinkingRow);
    makeItalic(thinking);
    thinkingLayout->addWidget(thinking);
    thinkingLayout->addStretch(1);
    m_liveStack->addWidget(m_thinkingRow);
    m_liveRow->hide();

    // The live row and the stretch are the last two items. Message bubbles are inserted at their
    // own index, hence before them, and the stretch keeps a short chat packed at the top.
    m_column->addWidget(m_liveRow);
    m_column->addStretch(1);
    setWidget(m_content);

    // A list left at its end stays there while what is shown grows; one the reader scrolled up
    // stays where it is.
    QScrollBar *bar = verticalScrollBar();
    // With the maximum at 500, scrolling up to 480 clears the flag, so growth to 700 leaves the
    // view at 480. At 500 the flag stays set and the rangeChanged handler moves the view to 700.
    connect(bar, &QScrollBar::valueChanged, this,
            [this](int value) { m_stickToEnd = value >= verticalScrollBar()->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_stickToEnd) {
            verticalScrollBar()->setValue(maximum);
        }
    });
}

CodegenChatView::~CodegenChatView() = default;

void CodegenChatView::setMessages(const QList<Message> &messages, bool busy,
                                  const CodegenLiveRow &live)
{
    const int maxWidth = maxBubbleWidth();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const BubbleKind kind = kindOf(messages.at(i));
        // The size test comes first because at(i) is invalid for a position without a bubble.
        // Earlier rounds have filled all lower positions, so i is at most equal to the size.
        if (i == m_bubbles.size() || m_bubbles.at(i)->kind() != kind) {
            auto *bubble = new Bubble(kind, m_content);
            bubble->setMaxWidth(maxWidth);
            if (i < m_bubbles.size()) {
                // Deleting the old bubble also takes it out of the layout, so the insertion at i
                // below puts the new one in the same place and later bubbles keep their positions.
                delete m_bubbles.at(i);
                m_bubbles[i] = bubble;
            } else {
                m_bubbles.append(bubble);
            }
            m_column->insertWidget(int(i), bubble);
            ++m_madeCount;
        }
        m_bubbles.at(i)->present(messages.at(i).text);
    }
    // Surplus bubbles go from the end; an empty message list removes them all.
    while (m_bubbles.size() > messages.size()) {
        delete m_bubbles.takeLast();
    }

    m_liveRow->setVisible(busy);
    if (!busy) {
        return;
    }
    if (live.hasText) {
        // Visibility of both texts has to be settled before fitLiveWidth, which measures only
        // those not hidden.
        m_liveThinking->setVisible(!live.thinking.isEmpty());
        if (m_liveThinking->text() != live.thinking) {
            m_liveThinking->setText(live.thinking);
        }
        const QString &shown = m_liveText->text();
        // An equal text also enters this branch and changes nothing. The second branch handles a
        // first text and one that no longer continues what is shown.
        if (!shown.isEmpty() && live.text.startsWith(shown)) {
            if (live.text.size() > shown.size()) {
                m_liveText->appendText(live.text.mid(shown.size()));
            }
        } else if (shown != live.text) {
            m_liveText->setText(live.text);
        }
        // A reply of only white space is hidden but still stored, so its continuation can be
        // appended as a tail.
        m_liveText->setVisible(!live.text.trimmed().isEmpty());
        m_liveStack->setCurrentIndex(0);
        fitLiveWidth();
    } else {
        m_liveThinking->setText(QString());
        m_liveText->setText(QString());
        m_liveStack->setCurrentWidget(m_thinkingRow);
    }
}

void CodegenChatView::scrollToEnd()
{
    // Set by hand because setValue emits no signal when the bar is already at its maximum. The
    // flag then carries the jump over to the range change that follows the next layout.
    m_stickToEnd = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool CodegenChatView::isAtEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

QList<QWidget *> CodegenChatView::bubbles() const
{
    QList<QWidget *> boxes;
    for (Bubble *bubble : m_bubbles) {
        boxes.append(bubble->box());
    }
    return boxes;
}

QWidget *CodegenChatView::liveBubble() const
{
    return m_liveBox;
}

int CodegenChatView::maxBubbleWidth() const
{
    // In a window 1000 wide the share is 700: a viewport of 900 gives 700, one of 500 gives 500.
    // The lower bound of 1 keeps the width positive before the view has a size.
    const int share = int(window()->width() * kMaxBubbleShare);
    return std::max(1, std::min(viewport()->width(), share));
}

void CodegenChatView::fitLiveWidth()
{
    QList<const TextBlock *> blocks;
    // isHidden reports the text's own state. isVisible would also be false while a parent is not
    // shown, and the text would then be left out of the width.
    if (!m_liveThinking->isHidden()) {
        blocks.append(m_liveThinking);
    }
    if (!m_liveText->isHidden()) {
        blocks.append(m_liveText);
    }
    m_liveBox->setFixedWidth(fittedWidth(blocks, maxBubbleWidth()));
}

void CodegenChatView::resizeEvent(QResizeEvent *event)
{
    // The base class goes first so that the scroll area has adjusted itself before the widths are
    // computed.
    QScrollArea::resizeEvent(event);
    const int maxWidth = maxBubbleWidth();
    for (Bubble *bubble : std::as_const(m_bubbles)) {
        bubble->setMaxWidth(maxWidth);
    }
    fitLiveWidth();
}

} // namespace tovrin::ui
