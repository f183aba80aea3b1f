/*
 * Builds all the widgets of a work item's card once and afterwards only refills, shows or hides
 * them. setInputs turns the summary into display texts, hands them to the widgets and creates or
 * deletes the detail panel to match the expanded flag. Clicks go out through the caller's actions;
 * the card does not change its own expanded state, so a toggle shows only when setInputs is called
 * again. The texts stored last also drive the painted border and the run that the run button
 * opens.
 */
#include "ui/panes/incoming_work_card.h"

#include "ui/panes/work_detail_panel.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr qreal kRadius = 12;
const TextStyle kIdStyle{13, QFont::DemiBold, ThemeRole::onSurface};
const TextStyle kMetaStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kBodyStyle{13, QFont::Normal, ThemeRole::onSurface};
const TextStyle kErrorStyle{12, QFont::Normal, ThemeRole::error};

// The ignored horizontal policy keeps a long text from widening the card: the block takes the
// width the layout gives it.
TextBlock *textBlock(const TextStyle &style, QWidget *parent)
{
    auto *block = new TextBlock(parent);
    block->setTextStyle(style);
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return block;
}

QPushButton *cardButton(const QString &text, const QString &icon, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    ButtonStyle::apply(button, ButtonLook::text);
    if (!icon.isEmpty()) {
        button->setIcon(PaneFonts::icon(icon, ThemeRole::primary));
    }
    return button;
}

// Matches the exact lower-case words; another status, or the same word in other letter case, gets
// the neutral tone.
ThemeRole statusTone(const QString &status)
{
    if (status == u"failed"_s || status == u"blocked"_s) {
        return ThemeRole::error;
    }
    if (status == u"running"_s || status == u"queued"_s) {
        return ThemeRole::primary;
    }
    return ThemeRole::onSurfaceVariant;
}

} // namespace

// Creates each widget except the detail panel, which setInputs makes on demand. Texts are still
// empty here, so the card needs a setInputs call before it shows anything useful.
IncomingWorkCard::IncomingWorkCard(Actions actions, QWidget *parent)
    : QFrame(parent)
    , m_actions(std::move(actions))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(u"incomingWorkCard"_s);
    m_layout->setContentsMargins(14, 12, 14, 10);
    m_layout->setSpacing(6);

    auto *top = new QHBoxLayout;
    m_id = new ElidedLabel({}, this);
    m_id->setTextStyle(kIdStyle);
    top->addWidget(m_id, 1);
    m_status = new Pill({}, ThemeRole::onSurfaceVariant, this);
    top->addWidget(m_status, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_layout->addLayout(top);

    m_chipRow = new QHBoxLayout;
    m_chipRow->setSpacing(6);
    m_delegatedChip = new Pill(u"Delegated Work"_s, ThemeRole::primary, this);
    m_waitingChip = new Pill(u"Supervisor waiting"_s, ThemeRole::primary, this);
    m_chipRow->addWidget(m_delegatedChip);
    m_chipRow->addWidget(m_waitingChip);
    m_chipRow->addStretch(1);
    m_layout->addLayout(m_chipRow);

    m_from = textBlock(kMetaStyle, this);
    m_supervisor = textBlock(kMetaStyle, this);
    m_message = textBlock(kBodyStyle, this);
    m_expected = textBlock(kMetaStyle, this);
    m_layout->addWidget(m_from);
    m_layout->addWidget(m_supervisor);
    m_layout->addWidget(m_message);
    m_layout->addWidget(m_expected);
    m_attachmentsHeading =
        styledLabel(u"Attachments"_s, {12, QFont::DemiBold, ThemeRole::onSurface}, this);
    m_layout->addWidget(m_attachmentsHeading);
    m_attachments = textBlock(kMetaStyle, this);
    m_layout->addWidget(m_attachments);
    m_failure = textBlock(kErrorStyle, this);
    m_layout->addWidget(m_failure);

    // The buttons wrap onto a second line in a narrow pane.
    auto *buttonRow = new QWidget(this);
    auto *buttons = new FlowLayout(buttonRow, 4, 2);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_toggle = cardButton(u"View detail"_s, u"unfold_more"_s, buttonRow);
    m_openRun = cardButton(u"Open worker run"_s, u"open_in_new"_s, buttonRow);
    m_openActivity = cardButton(u"Open activity"_s, u"history"_s, buttonRow);
    m_dismiss = cardButton(u"Dismiss"_s, u"close"_s, buttonRow);
    for (QPushButton *button : {m_toggle, m_openRun, m_openActivity, m_dismiss}) {
        buttons->addWidget(button);
    }
    m_layout->addWidget(buttonRow);

    // Actions may be left unset, and a click then does nothing. The connections capture this
    // helper by copy because it is local to the constructor and they outlive it.
    const auto run = [](const std::function<void()> &action) {
        if (action) {
            action();
        }
    };
    connect(m_toggle, &QPushButton::clicked, this, [this, run] { run(m_actions.toggle); });
    connect(m_openActivity, &QPushButton::clicked, this,
            [this, run] { run(m_actions.openActivity); });
    connect(m_dismiss, &QPushButton::clicked, this, [this, run] { run(m_actions.dismiss); });
    // The run id is read at the time of the click, so it belongs to the summary set last.
    connect(m_openRun, &QPushButton::clicked, this, [this] {
        if (m_actions.openRun && !m_texts.triggeredRunId.isEmpty()) {
            m_actions.openRun(m_texts.triggeredRunId);
        }
    });
}

IncomingWorkCard::~IncomingWorkCard() = default;

// Safe to call repeatedly with new data: existing widgets are updated in place, and the detail
// panel is replaced only by collapsing and expanding again.
void IncomingWorkCard::setInputs(const IncomingWorkSummary &summary, bool expanded,
                                 const std::optional<DelegatedWorkResult> &result, bool dismissing)
{
    m_summary = summary;
    const IncomingWorkCardTexts texts = IncomingWorkCardTexts::of(summary);
    // Has to be compared before m_texts is overwritten, or a change of border would go unnoticed.
    const bool borderChanged = texts.errorBorder != m_texts.errorBorder;
    m_texts = texts;

    m_id->setText(texts.itemId);
    m_id->setToolTip(texts.itemId);
    m_status->setText(texts.status);
    m_status->setTone(statusTone(texts.status));
    // The chips are found by their wording, so these strings must equal the ones
    // IncomingWorkCardTexts puts into its list; a differing string leaves the chip hidden.
    m_delegatedChip->setVisible(texts.chips.contains(u"Delegated Work"_s));
    m_waitingChip->setVisible(texts.chips.contains(u"Supervisor waiting"_s));
    showText(m_from, texts.fromLine);
    showText(m_supervisor, texts.supervisorLine);
    showText(m_message, texts.message);
    showText(m_expected, texts.expectedOutputsLine);
    // The heading follows the list beneath it, so it does not stand alone when there are no
    // attachments.
    m_attachmentsHeading->setVisible(!texts.attachmentLines.isEmpty());
    showText(m_attachments, texts.attachmentLines.join(u'\n'));
    showText(m_failure, texts.failure);

    m_toggle->setText(expanded ? u"Hide detail"_s : u"View detail"_s);
    m_toggle->setIcon(
        PaneFonts::icon(expanded ? u"unfold_less"_s : u"unfold_more"_s, ThemeRole::primary));
    m_openRun->setVisible(!texts.triggeredRunId.isEmpty());
    // Disabled while a dismissal is under way, so that a second click cannot request it again.
    m_dismiss->setEnabled(!dismissing);

    // The panel's existence is the expanded state that isExpanded reports. It is created on the
    // first expanded call and kept through later ones; collapsing deletes it, so its own state
    // starts afresh at the next expansion.
    if (expanded && m_detail == nullptr) {
        // The callbacks read m_actions when they are called. The panel is a child of the card, so
        // the captured this outlives it.
        m_detail =
            new WorkDetailPanel({.openActivity =
                                     [this] {
                                         if (m_actions.openActivity) {
                                             m_actions.openActivity();
                                         }
                                     },
                                 .openRun =
                                     [this](const QString &runId) {
                                         if (m_actions.openRun) {
                                             m_actions.openRun(runId);
                                         }
                                     },
                                 .openAttachment =
                                     [this](const WorkAttachment &attachment) {
                                         if (m_actions.openPath) {
                                             m_actions.openPath(attachment.copiedRelativePath);
                                         }
                                     }},
                                this);
        m_layout->addWidget(m_detail);
    } else if (!expanded && m_detail != nullptr) {
        // Deleting the widget also takes it out of the layout. The pointer must be cleared with
        // it, because isExpanded, focusOrder and the next setInputs test it.
        delete m_detail;
        m_detail = nullptr;
    }
    if (m_detail != nullptr) {
        m_detail->setInputs(summary, result);
    }
    // The children repaint themselves when their contents change; the border is drawn by the card
    // itself and needs its own request.
    if (borderChanged) {
        update();
    }
}

// Uses isHidden instead of isVisible, which would be false for both chips as long as the card or a
// parent is not on screen.
QList<Pill *> IncomingWorkCard::chips() const
{
    QList<Pill *> shown;
    for (Pill *chip : {m_delegatedChip, m_waitingChip}) {
        if (!chip->isHidden()) {
            shown << chip;
        }
    }
    return shown;
}

// The action buttons come first and the panel's follow, as in the layout. Hidden or disabled
// buttons are listed too, so a caller has to expect them.
QList<QWidget *> IncomingWorkCard::focusOrder() const
{
    QList<QWidget *> order{m_toggle, m_openRun, m_openActivity, m_dismiss};
    if (m_detail != nullptr) {
        // The detail panel makes its rows top to bottom, so its buttons come in reading order.
        for (QAbstractButton *button : m_detail->findChildren<QAbstractButton *>()) {
            order << button;
        }
    }
    return order;
}

// Draws the whole card background, without the frame of the base class. The half-pixel inset
// centres the one-pixel border on pixels: a width of 300 gives edges at 0.5 and 299.5, inside the
// widget and sharp.
void IncomingWorkCard::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_texts.errorBorder ? roles.error : roles.outline, 1));
    painter.setBrush(roles.surfaceContainerLow);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// An empty text hides its block, and the layout then leaves no gap for it.
void IncomingWorkCard::showText(TextBlock *block, const QString &text)
{
    // Setting the same text again would clear a selection.
    if (block->text() != text) {
        block->setText(text);
    }
    block->setVisible(!text.isEmpty());
}

} // namespace tovrin::ui
