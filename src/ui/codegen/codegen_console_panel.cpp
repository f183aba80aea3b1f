/*
 * Builds the console panel once and then keeps it in step with its controller, which holds the
 * state. User input goes to the controller through calls such as trigger, chooseLlm and
 * sendChatMessage; its changed signal runs sync, which reads the state back and updates the
 * status, action, review and chat areas. Widgets are mostly shown, hidden or given new text in
 * place, while action buttons are remade when the set of actions changes. The build functions must
 * run before sync and applyColours, as both use the widgets made there.
 */
#include "ui/codegen/codegen_console_panel.h"

#include "ui/codegen/codegen_chat_view.h"
#include "ui/run_console/llm_picker.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kCodegenPickerWidth = 200;
constexpr int kCardRadius = 12;
const TextStyle kCodegenTitleStyle{16, QFont::DemiBold, ThemeRole::onSurface};
const TextStyle kCodegenBodyStyle{13, QFont::Normal, ThemeRole::onSurface};
const TextStyle kCodegenMutedStyle{13, QFont::Normal, ThemeRole::onSurfaceVariant};

const QStringList kVerbosityLabels{u"Minimal"_s, u"Normal"_s, u"Verbose"_s};
// Matched to the labels by position, so both lists must keep the same length and order. The
// selected index is also used to look up the controller's verbosity values.
const QStringList kVerbosityTips{u"Shows only the script's own progress lines."_s,
                                 u"Adds one line per tool call: name and ok/error."_s,
                                 u"Adds full arguments and results for every tool call."_s};

// These keys become the end of the buttons' object names, for example "codegen.action.agent", so
// changing one changes the name by which a button is found.
QString codegenActionKey(CodegenConsoleAction action)
{
    switch (action) {
    case CodegenConsoleAction::generate:
        return u"generate"_s;
    case CodegenConsoleAction::review:
        return u"review"_s;
    case CodegenConsoleAction::agenticSession:
        return u"agent"_s;
    case CodegenConsoleAction::disable:
        return u"disable"_s;
    }
    return QString();
}

ThemeRole borderRole(CodegenBorderTone tone)
{
    switch (tone) {
    case CodegenBorderTone::compiled:
        return ThemeRole::green;
    case CodegenBorderTone::invalidated:
        return ThemeRole::error;
    case CodegenBorderTone::neutral:
        // Neutral leaves the switch and shares the outline colour with any value outside the enum.
        break;
    }
    return ThemeRole::outline;
}

// An icon and a wrapping text side by side.
QHBoxLayout *iconRow(QWidget *parent)
{
    auto *row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

// Used both when a button is made and when the palette changes, so the look of each action is
// decided in one place. Only generate is raised, and only disable uses the error colour.
void dressAction(QPushButton *button, CodegenConsoleAction action)
{
    ButtonStyle::apply(
        button,
        action == CodegenConsoleAction::generate ? ButtonLook::raised : ButtonLook::outlined,
        action == CodegenConsoleAction::disable ? ThemeRole::error : ThemeRole::primary);
}

} // namespace

CodegenConsolePanel::CodegenConsolePanel(QWidget *parent)
    : QWidget(parent)
    , m_prompt(this)
{
    // The controller must exist before build and sync, and its signals are connected after build
    // because one of them targets m_chat, which build creates.
    m_controller = new CodegenConsolePanelController(m_prompt, this);
    build();
    connect(m_controller, &CodegenConsolePanelController::changed, this,
            &CodegenConsolePanel::sync);
    // Queued, so the jump waits until control returns to the event loop. A sync run in the same
    // pass has then already put the new messages into the list.
    connect(m_controller, &CodegenConsolePanelController::scrollToEndRequested, m_chat,
            &CodegenChatView::scrollToEnd, Qt::QueuedConnection);
    applyColours();
    // The first sync is called by hand, since a change made before the connections above would not
    // have reached the panel.
    sync();
}

CodegenConsolePanel::~CodegenConsolePanel()
{
    // The controller goes first, taking its listener with it; running actions are the console
    // logic's and go on.
    delete m_controller;
    // The base class destructor still has to run, and changeEvent tests this pointer, so it must
    // not be left dangling.
    m_controller = nullptr;
}

// Creates the widgets and their connections only; which of them show, and their changing texts,
// are decided by sync.
void CodegenConsolePanel::build()
{
    m_pane = PaneLayout::build(this, u"Select an agent to use codegen."_s);
    m_pane.placeholder->setObjectName(u"codegen.placeholder"_s);

    m_card = new RoundedBox(ThemeRole::surfaceContainerLow, ThemeRole::outline, kCardRadius,
                            m_pane.content);
    m_card->setObjectName(u"codegen.card"_s);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    column->addWidget(buildHeader(m_card));
    column->addWidget(buildStatus(m_card));
    column->addWidget(buildRunDetail(m_card));
    column->addWidget(buildActions(m_card));
    column->addWidget(buildReview(m_card));
    auto *divider = new QFrame(m_card);
    divider->setObjectName(u"codegen.divider"_s);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    // The chat has the only stretch in the card, so it takes the spare height while the areas
    // above keep what they need.
    column->addWidget(buildChat(m_card), 1);
    m_pane.column->addWidget(m_card, 1);
}

QWidget *CodegenConsolePanel::buildHeader(QWidget *parent)
{
    auto *header = new QWidget(parent);
    // The picker goes below the title where both do not fit on one line.
    auto *row = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::preferred);
    header->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *title = new QWidget(header);
    QHBoxLayout *titleRow = iconRow(title);
    titleRow->addWidget(new IconView(u"terminal"_s, ThemeRole::primary, 22, title));
    titleRow->addWidget(styledLabel(u"Codegen Console"_s, kCodegenTitleStyle, title));
    titleRow->addStretch(1);
    row->addWidget(title, 1);
    m_llmLabel = styledLabel(u"Codegen LLM"_s, kCodegenMutedStyle, header);
    m_llmLabel->setMinimumHeight(m_llmLabel->sizeHint().height());
    auto *llms = new ElidedComboBox(header);
    llms->setPreferredWidth(kCodegenPickerWidth);
    m_llms = llms;
    m_llms->setObjectName(u"codegen.llm"_s);
    m_llms->setAccessibleName(u"Codegen LLM"_s);
    m_llmLabel->setBuddy(m_llms);
    row->addWidget(m_llmLabel);
    row->addWidget(m_llms);
    m_info = paneIconButton(u"codegen.info"_s, kInfoText, header);
    row->addWidget(m_info);

    // The activated signal comes only from a choice by the user, so filling or selecting entries
    // from code in sync does not call chooseLlm. The id is taken from the item's data, not from
    // its visible text.
    connect(m_llms, &QComboBox::activated, this,
            [this](int index) { m_controller->chooseLlm(m_llms->itemData(index).toString()); });
    // The tool tip opens on a click too, for those who cannot hover.
    connect(m_info, &QToolButton::clicked, this, [this] {
        // The point (0, height) is the button's lower left corner, so the tip opens just below the
        // button.
        QToolTip::showText(m_info->mapToGlobal(QPoint(0, m_info->height())), kInfoText, m_info);
    });
    return header;
}

QWidget *CodegenConsolePanel::buildStatus(QWidget *parent)
{
    auto *status = new QWidget(parent);
    status->setObjectName(u"codegen.status"_s);
    QHBoxLayout *row = iconRow(status);
    m_statusRing = new BusyRing(14, status);
    row->addWidget(m_statusRing);
    // All icons are made up front and syncStatus shows the one whose name equals the icon named by
    // the status line. A name not listed here would leave the line without an icon.
    const QList<std::pair<QString, ThemeRole>> icons = {
        {u"radio_button_unchecked"_s, ThemeRole::onSurfaceVariant},
        {u"check_circle"_s, ThemeRole::green},
        {u"warning"_s, ThemeRole::error}};
    for (const auto &[name, role] : icons) {
        auto *icon = new IconView(name, role, 18, status);
        row->addWidget(icon);
        m_statusIcons.append(icon);
    }
    m_statusText = styledLabel({}, kCodegenBodyStyle, status);
    m_statusText->setObjectName(u"codegen.status.text"_s);
    m_statusText->setWordWrap(true);
    row->addWidget(m_statusText, 1);
    return status;
}

QWidget *CodegenConsolePanel::buildRunDetail(QWidget *parent)
{
    auto *detail = new QWidget(parent);
    // The choice goes below its label where both do not fit on one line.
    auto *row = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::preferred);
    detail->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(styledLabel(u"Run detail:"_s, kCodegenMutedStyle, detail));
    m_verbosity = new SegmentedChoice(kVerbosityLabels, detail);
    m_verbosity->setObjectName(u"codegen.verbosity"_s);
    for (int i = 0; i < m_verbosity->count(); ++i) {
        // Relies on the tips having at least as many entries as there are segments, since at()
        // does not accept an index past the end.
        m_verbosity->segment(i)->setToolTip(kVerbosityTips.at(i));
    }
    row->addWidget(m_verbosity);
    row->addStretch(1);
    connect(m_verbosity, &SegmentedChoice::selected, this, [this](int index) {
        m_controller->chooseVerbosity(
            CodegenConsolePanelController::verbosityValues().value(index));
    });
    return detail;
}

// The flow starts empty; syncActions fills it once the controller says which actions are offered.
QWidget *CodegenConsolePanel::buildActions(QWidget *parent)
{
    auto *actions = new QWidget(parent);
    actions->setObjectName(u"codegen.actions"_s);
    m_actionsFlow = new FlowLayout(actions, 8, 8);
    m_actionsFlow->setContentsMargins(0, 0, 0, 0);
    return actions;
}

QWidget *CodegenConsolePanel::buildReview(QWidget *parent)
{
    m_review = new QWidget(parent);
    m_review->setObjectName(u"codegen.review"_s);
    auto *column = new QVBoxLayout(m_review);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *line = new QWidget(m_review);
    QHBoxLayout *row = iconRow(line);
    // The order matters: syncReview picks by index, with 0 for an inconsistent review, 1 for a
    // consistent one and 2 for the remaining kind.
    const QList<std::pair<QString, ThemeRole>> icons = {{u"warning"_s, ThemeRole::orange},
                                                        {u"check_circle"_s, ThemeRole::green},
                                                        {u"error"_s, ThemeRole::error}};
    for (const auto &[name, role] : icons) {
        auto *icon = new IconView(name, role, 18, line);
        // Keeps the icon beside the first line when the text wraps over several.
        row->addWidget(icon, 0, Qt::AlignTop);
        m_reviewIcons.append(icon);
    }
    m_reviewText = new TextBlock(line);
    m_reviewText->setObjectName(u"codegen.review.text"_s);
    m_reviewText->setTextStyle(kCodegenBodyStyle);
    row->addWidget(m_reviewText, 1);
    column->addWidget(line);

    m_reviewToggle = new QPushButton(m_review);
    m_reviewToggle->setObjectName(u"codegen.review.toggle"_s);
    column->addWidget(m_reviewToggle, 0, Qt::AlignLeft);

    m_script = new QPlainTextEdit(m_review);
    m_script->setObjectName(u"codegen.review.script"_s);
    m_script->setReadOnly(true);
    m_script->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_script->setFont(PaneFonts::monospace(12));
    // Without wrapping, each line of the script takes one line on screen, which the height
    // computed in syncReview depends on.
    m_script->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(m_script);

    // The two buttons share a parent so that syncReview can show or hide them together.
    m_decisions = new QWidget(m_review);
    auto *buttons = new QHBoxLayout(m_decisions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_accept = new QPushButton(u"Accept fix"_s, m_decisions);
    m_accept->setObjectName(u"codegen.review.accept"_s);
    m_reject = new QPushButton(u"Reject"_s, m_decisions);
    m_reject->setObjectName(u"codegen.review.reject"_s);
    buttons->addWidget(m_accept);
    buttons->addWidget(m_reject);
    buttons->addStretch(1);
    column->addWidget(m_decisions);

    connect(m_reviewToggle, &QPushButton::clicked, this, [this] {
        // Only asks the controller for the opposite state. The script view itself changes in
        // syncReview, when the controller reports the change.
        m_controller->setProposedScriptVisible(!m_controller->activity().showProposedScript);
    });
    connect(m_accept, &QPushButton::clicked, this, [this] {
        // The argument is evaluated first, so acceptReview is called before start, which receives
        // its result together with the label for the action.
        m_controller->start(u"Accepting the reviewed fix"_s, m_controller->acceptReview());
    });
    connect(m_reject, &QPushButton::clicked, this, [this] { m_controller->rejectReview(); });
    return m_review;
}

QWidget *CodegenConsolePanel::buildChat(QWidget *parent)
{
    auto *chat = new QWidget(parent);
    auto *column = new QVBoxLayout(chat);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new QWidget(chat);
    QHBoxLayout *titleRow = iconRow(title);
    titleRow->addWidget(new IconView(u"forum"_s, ThemeRole::primary, 18, title));
    titleRow->addWidget(styledLabel(u"Codegen Chat"_s, {14, QFont::DemiBold}, title));
    titleRow->addStretch(1);
    column->addWidget(title);

    m_chatBody = new QStackedWidget(chat);
    m_chatBody->setObjectName(u"codegen.chat"_s);
    m_chatBody->setMinimumHeight(kChatMinHeight);
    // Must come before the other pages are added, because the next line takes the page at index 0
    // as the loading page.
    addBusyPage(m_chatBody);
    m_chatLoading = m_chatBody->widget(0);
    m_chat = new CodegenChatView(m_chatBody);
    m_chat->setObjectName(u"codegen.chat.list"_s);
    m_chatBody->addWidget(m_chat);
    m_hint = styledLabel(CodegenConsolePanelController::kHint, kCodegenMutedStyle, m_chatBody);
    m_hint->setObjectName(u"codegen.chat.hint"_s);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_chatBody->addWidget(m_hint);
    column->addWidget(m_chatBody, 1);

    auto *composer = new QWidget(chat);
    auto *row = new QHBoxLayout(composer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_input = new ComposerField(composer);
    m_input->setObjectName(u"codegen.input"_s);
    m_input->setLineRange(1, 4);
    m_input->setPlaceholderText(u"Message the Codegen Console…"_s);
    row->addWidget(m_input, 1);
    m_send = paneIconButton(u"codegen.send"_s, u"Send"_s, composer);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    // Shares the place of the send button: syncChat shows the ring while an action runs and the
    // button otherwise.
    m_sendRing = new BusyRing(18, composer);
    m_sendRing->setObjectName(u"codegen.send.busy"_s);
    row->addWidget(m_sendRing, 0, Qt::AlignBottom);
    column->addWidget(composer);

    // The button and the field's own send request go through the same function, so both follow the
    // same rule for clearing the input.
    connect(m_send, &QToolButton::clicked, this, &CodegenConsolePanel::send);
    connect(m_input, &ComposerField::sendRequested, this, &CodegenConsolePanel::send);
    return chat;
}

void CodegenConsolePanel::setInputs(CodegenConsoleInputs inputs)
{
    m_controller->setInputs(std::move(inputs));
}

ProgressButton *CodegenConsolePanel::actionButton(CodegenConsoleAction action) const
{
    // m_shownActions and m_actionButtons run in parallel, so the position of an action is also
    // that of its button. An action not on offer gives null.
    const qsizetype index = m_shownActions.indexOf(action);
    return index < 0 ? nullptr : m_actionButtons.at(index);
}

void CodegenConsolePanel::send()
{
    // The field is cleared only when the controller reports that it took the message; a refused
    // text stays for the user to edit or send again.
    if (m_controller->sendChatMessage(m_input->text())) {
        m_input->setText({});
    }
}

// Reads everything afresh from the controller, so it can be called after any change without
// knowing what changed.
void CodegenConsolePanel::sync()
{
    const CodegenConsolePanelController &c = *m_controller;
    if (!c.agent()) {
        // Without an agent the placeholder is shown and the remaining widgets keep their old state
        // unseen. They are brought up to date by the next sync that has an agent.
        m_pane.showContent(false);
        return;
    }
    m_pane.showContent(true);
    m_card->setOutline(borderRole(c.borderTone()));

    const QList<EnabledLlmConfig> &llms = c.offeredLlms();
    // With no models on offer both the label and the picker are hidden, and the picker's entries
    // are left alone.
    const bool hasModels = !llms.isEmpty();
    m_llmLabel->setVisible(hasModels);
    m_llms->setVisible(hasModels);
    if (hasModels) {
        syncLlmPicker(m_llms, llms, m_shownLlms, c.chosenLlmId());
    }
    m_verbosity->setSelectedIndex(c.selectedVerbosity());

    syncStatus();
    syncActions();
    syncReview();
    syncChat();
}

void CodegenConsolePanel::syncStatus()
{
    const CodegenStatusLine line = m_controller->statusLine();
    m_statusRing->setVisible(line.checking);
    for (IconView *icon : std::as_const(m_statusIcons)) {
        // The icon names differ from each other, so at most one shows, and none does while the
        // ring is turning.
        icon->setVisible(!line.checking && icon->iconName() == line.icon);
    }
    m_statusText->setText(line.text);
}

void CodegenConsolePanel::syncActions()
{
    const QList<CodegenConsoleActionButton> actions = m_controller->actions();
    QList<CodegenConsoleAction> ids;
    for (const CodegenConsoleActionButton &action : actions) {
        ids.append(action.action);
    }
    // Buttons are remade only when the actions or their order change. Going from generate alone to
    // generate and review replaces the one button by two new ones, while a new label or enabled
    // state keeps the existing buttons.
    if (ids != m_shownActions) {
        qDeleteAll(m_actionButtons);
        m_actionButtons.clear();
        for (const CodegenConsoleActionButton &action : actions) {
            const ThemeRole role = action.action == CodegenConsoleAction::disable ? ThemeRole::error
                                   : action.action == CodegenConsoleAction::generate
                                       ? ThemeRole::onPrimary
                                       : ThemeRole::primary;
            auto *button = new ProgressButton(PaneFonts::icon(action.icon, role), action.label,
                                              m_actionsFlow->parentWidget());
            button->setObjectName(u"codegen.action."_s + codegenActionKey(action.action));
            dressAction(button, action.action);
            // Copied because the click comes long after this function has returned, when the list
            // that the loop variable refers to is gone.
            const CodegenConsoleAction id = action.action;
            connect(button, &QPushButton::clicked, this, [this, id] { m_controller->trigger(id); });
            m_actionsFlow->addWidget(button);
            m_actionButtons.append(button);
        }
        m_shownActions = ids;
    }
    // Runs on every sync, for new and kept buttons alike. By now there is exactly one button per
    // action in the same order, so the shared index is valid.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        ProgressButton *button = m_actionButtons.at(i);
        const CodegenConsoleActionButton &action = actions.at(i);
        button->setText(action.label);
        button->setAccessibleName(action.label);
        button->setToolTip(action.toolTip);
        button->setBusy(action.running);
        button->setEnabled(action.enabled);
    }
}

void CodegenConsolePanel::syncReview()
{
    const CodegenReviewDisplay review = m_controller->review();
    const bool shown = review.kind != CodegenReviewDisplay::Kind::none;
    m_review->setVisible(shown);
    if (!shown) {
        return;
    }
    // The kind "none" has already returned above, so index 2, the error icon, stands for whatever
    // is neither inconsistent nor consistent.
    const int iconIndex = review.kind == CodegenReviewDisplay::Kind::inconsistent ? 0
                          : review.kind == CodegenReviewDisplay::Kind::consistent ? 1
                                                                                  : 2;
    for (qsizetype i = 0; i < m_reviewIcons.size(); ++i) {
        m_reviewIcons.at(i)->setVisible(i == iconIndex);
    }
    // Setting an equal text again could drop a selection, and sync runs on changes that have
    // nothing to do with the review.
    if (m_reviewText->text() != review.text) {
        m_reviewText->setText(review.text);
    }
    const bool inconsistent = review.kind == CodegenReviewDisplay::Kind::inconsistent;
    m_reviewToggle->setVisible(inconsistent);
    m_reviewToggle->setText(review.toggleLabel);
    m_script->setVisible(review.showsScript);
    // The script is replaced only when it differs, which keeps the scroll position and selection
    // across other updates. The height depends on the script alone, so it is recomputed only here.
    if (review.showsScript && m_script->toPlainText() != review.script) {
        m_script->setPlainText(review.script);
        // As tall as the script, up to the cap; a longer one scrolls.
        const int lines = int(review.script.count(u'\n')) + 1;
        // Space beyond the lines: frame and document margin on both sides, plus room for a
        // horizontal scroll bar, which long unwrapped lines may need. A script with two line
        // breaks has three lines; at a spacing of 16 and a chrome of 25 the field is 73 high, if
        // the cap allows it.
        const int chrome =
            2 * (m_script->frameWidth() + int(m_script->document()->documentMargin()))
            + m_script->horizontalScrollBar()->sizeHint().height();
        m_script->setFixedHeight(
            std::min(kScriptMaxHeight, lines * m_script->fontMetrics().lineSpacing() + chrome));
    }
    m_decisions->setVisible(review.showsDecisions);
}

void CodegenConsolePanel::syncChat()
{
    const CodegenConsolePanelController &c = *m_controller;
    const bool busy = c.isBusy();
    switch (c.chatBody()) {
    case CodegenChatBody::loading:
        // The list keeps its bubbles while the loading page covers it.
        m_chatBody->setCurrentWidget(m_chatLoading);
        break;
    case CodegenChatBody::list:
        // The list is filled before its page is brought forward, so stale messages are not shown
        // in between.
        m_chat->setMessages(c.chatMessages(), busy, c.liveRow());
        m_chatBody->setCurrentWidget(m_chat);
        break;
    case CodegenChatBody::hint:
        // Empties the list and hides its live row, so bubbles of an earlier chat do not linger
        // behind the hint.
        m_chat->setMessages({}, false, {});
        m_chatBody->setCurrentWidget(m_hint);
        break;
    }
    // Whether one may type is asked separately from whether an action runs: canCompose governs the
    // field and the button's enabled state, while busy only swaps the button for the ring.
    m_input->setEnabled(c.canCompose());
    m_send->setVisible(!busy);
    m_send->setEnabled(c.canCompose());
    m_sendRing->setVisible(busy);
}

// Icons and style sheets hold colours already resolved from the theme, so they do not follow a
// palette change and must be set anew. The constructor calls this before the first sync, when
// there are no action buttons yet and the loop does nothing.
void CodegenConsolePanel::applyColours()
{
    const ThemeRoles &roles = ThemeRoles::current();
    m_info->setIcon(PaneFonts::icon(u"info"_s, ThemeRole::onSurfaceVariant));
    m_send->setIcon(PaneFonts::icon(u"send"_s, ThemeRole::primary));
    m_pane.placeholder->setStyleSheet(u"color: "_s + cssRgba(roles.onSurfaceVariant) + u";"_s);
    for (qsizetype i = 0; i < m_actionButtons.size(); ++i) {
        // Uses the parallel lists again: syncActions updates both together, so each button finds
        // its action at the same index.
        dressAction(m_actionButtons.at(i), m_shownActions.at(i));
    }
    ButtonStyle::apply(m_reviewToggle, ButtonLook::text);
    ButtonStyle::apply(m_accept, ButtonLook::tonal);
    ButtonStyle::apply(m_reject, ButtonLook::outlined);
    m_script->setStyleSheet(u"QPlainTextEdit { background: "_s
                            + cssRgba(roles.surfaceContainerLowest) + u"; color: "_s
                            + cssRgba(roles.onSurface) + u"; border: 1px solid "_s
                            + cssRgba(roles.outlineVariant) + u"; border-radius: 6px; }"_s);
}

void CodegenConsolePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Covers a switch of theme while the panel exists. The pointer test makes the handler do
    // nothing once the destructor has deleted the controller.
    if (event->type() == QEvent::PaletteChange && m_controller) {
        applyColours();
    }
}

} // namespace tovrin::ui
