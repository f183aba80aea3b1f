/*
 * Draws a Planner conversation with its action buttons, model picker, suggestion chips and
 * composer, and passes what the user does to a controller. build makes the fixed widgets once;
 * after that, each changed signal of the controller runs sync, which reads its state and updates
 * the widgets. User actions go the other way, mostly as work handed to the controller's start with
 * a short description. Text reaches the controller through send, through a chip, or through
 * composerChanged, which catches line breaks that arrive as plain text changes. Two flags,
 * m_settingText and m_shiftHeld, keep that last path from acting on the panel's own edits and on
 * Shift line breaks.
 */
#include "ui/planner/planner_console_panel.h"

#include "ui/planner/planner_console_view.h"
#include "ui/run_console/llm_picker.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/theme_roles.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kPlannerPickerWidth = 200;

// The result becomes part of a button's object name. A value outside the listed cases gives an
// empty string.
QString plannerActionKey(PlannerConsoleAction action)
{
    switch (action) {
    case PlannerConsoleAction::revert:
        return u"revert"_s;
    case PlannerConsoleAction::reviewLastRun:
        return u"reviewLastRun"_s;
    case PlannerConsoleAction::improveGoalAndAcceptanceCriteria:
        return u"improveGoal"_s;
    case PlannerConsoleAction::improveSteps:
        return u"improveSteps"_s;
    case PlannerConsoleAction::improveAgent:
        return u"improveAgent"_s;
    }
    return QString();
}

} // namespace

PlannerConsolePanel::PlannerConsolePanel(QWidget *parent)
    : QWidget(parent)
    , m_controller(new PlannerConsolePanelController(this))
{
    // Must come first: the connections below need m_list, and both applyColours and sync use the
    // widgets without a null check.
    build();
    connect(m_controller, &PlannerConsolePanelController::changed, this,
            &PlannerConsolePanel::sync);
    connect(m_controller, &PlannerConsolePanelController::scrollToBottomRequested, m_list,
            &PlannerConsoleView::scrollToBottom);
    applyColours();
    sync();
}

PlannerConsolePanel::~PlannerConsolePanel()
{
    // The controller goes first, taking its listeners with it; its running work is the turn
    // controller's and goes on.
    delete m_controller;
    // Null tells changeEvent and the queued part of composerChanged that the controller is gone.
    m_controller = nullptr;
}

void PlannerConsolePanel::build()
{
    m_pane = PaneLayout::build(this, u"Select an agent to use Planner"_s);
    m_pane.placeholder->setObjectName(u"planner.placeholder"_s);

    m_loading = new QWidget;
    m_loading->setObjectName(u"planner.loading"_s);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new BusyRing(28, m_loading), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    // The loading page joins the pane's stack beside its other pages; sync picks which one is on
    // top.
    m_pane.stack->addWidget(m_loading);

    m_pane.titles->addWidget(buildHeader());

    // A second stack inside the content: the message list, or the empty state with its chips. The
    // composer stays below both.
    m_body = new QStackedWidget(m_pane.content);
    m_list = new PlannerConsoleView(m_body);
    m_list->setObjectName(u"planner.messages"_s);
    m_list->setSuggestionActions(
        [this](const PlannerSuggestion &suggestion) {
            m_controller->start(u"Applying a Planner suggestion"_s,
                                m_controller->applySuggestion(suggestion));
        },
        [this](const PlannerSuggestion &suggestion) {
            m_controller->start(u"Dismissing a Planner suggestion"_s,
                                m_controller->dismissSuggestion(suggestion));
        });
    m_body->addWidget(m_list);
    m_body->addWidget(buildEmptyState());
    m_pane.column->addSpacing(10);
    m_pane.column->addWidget(m_body, 1);
    m_pane.column->addSpacing(10);
    m_pane.column->addWidget(buildComposer());
}

QWidget *PlannerConsolePanel::buildHeader()
{
    auto *header = new QWidget(m_pane.content);
    // The picker and its neighbours go below the actions where both do not fit on one line.
    auto *row = new LeadAndButtonsRow;
    header->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_actionsBox = new QWidget(header);
    m_actionsBox->setObjectName(u"planner.actions"_s);
    m_actionsFlow = new FlowLayout(m_actionsBox, 6, 6);
    m_actionsFlow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_actionsBox, 1);

    m_llmLabel = new QLabel(u"Planner LLM"_s, header);
    auto *llms = new ElidedComboBox(header);
    llms->setPreferredWidth(kPlannerPickerWidth);
    m_llms = llms;
    m_llms->setObjectName(u"planner.llm"_s);
    m_llms->setAccessibleName(u"Planner LLM"_s);
    m_llmLabel->setBuddy(m_llms);
    // Both widgets are aligned to the top, so the label needs the picker's height for its centred
    // text to sit level with the picker.
    m_llmLabel->setMinimumHeight(m_llms->sizeHint().height());
    m_llmLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_llmLabel, 0, Qt::AlignTop);
    row->addWidget(m_llms, 0, Qt::AlignTop);
    m_llmWarning = new Pill(u"No Planner LLM"_s, ThemeRole::orange, header);
    m_llmWarning->setObjectName(u"planner.llmWarning"_s);
    m_llmWarning->setToolTip(u"Configure a remote Planner LLM in Settings > LLM."_s);
    row->addWidget(m_llmWarning, 0, Qt::AlignVCenter);
    m_clear = paneIconButton(u"planner.clear"_s, u"Clear Planner History"_s, header);
    row->addWidget(m_clear, 0, Qt::AlignTop);

    // activated is emitted only for a choice by the user, so filling or selecting from code in
    // syncLlms does not come back as a choice.
    connect(m_llms, &QComboBox::activated, this,
            [this](int index) { m_controller->chooseLlm(m_llms->itemData(index).toString()); });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_controller->start(u"Clearing the Planner history"_s, m_controller->clearHistory());
    });
    return header;
}

QWidget *PlannerConsolePanel::buildEmptyState()
{
    m_empty = new QWidget(m_body);
    m_empty->setObjectName(u"planner.empty"_s);
    auto *column = new QVBoxLayout(m_empty);
    column->setSpacing(14);
    // The stretch of 1 above and 2 below places the title and chips above the middle: of 300 spare
    // pixels, 100 go above and 200 below.
    column->addStretch(1);
    m_emptyTitle = styledLabel({}, {18, QFont::DemiBold}, m_empty);
    m_emptyTitle->setObjectName(u"planner.empty.title"_s);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    column->addWidget(m_emptyTitle);
    auto *chips = new QWidget(m_empty);
    chips->setObjectName(u"planner.chips"_s);
    m_chipFlow = new FlowLayout(chips, 8, 8);
    m_chipFlow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chips);
    column->addStretch(2);
    return m_empty;
}

QWidget *PlannerConsolePanel::buildComposer()
{
    auto *band = new QWidget(m_pane.content);
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_input = new ComposerField(band);
    m_input->setObjectName(u"planner.input"_s);
    m_input->setLineRange(1, 5);
    // The filter sees a key before the field handles it, so m_shiftHeld is already set when the
    // key changes the document.
    m_input->installEventFilter(this);
    row->addWidget(m_input, 1);
    m_stop = paneIconButton(u"planner.stop"_s, u"Stop Planner"_s, band);
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    m_send = paneIconButton(u"planner.send"_s, u"Send"_s, band);
    row->addWidget(m_send, 0, Qt::AlignBottom);

    connect(m_stop, &QToolButton::clicked, this, [this] {
        m_controller->start(u"Stopping the Planner turn"_s, m_controller->stopPlannerTurn());
    });
    connect(m_send, &QToolButton::clicked, this, &PlannerConsolePanel::send);
    connect(m_input, &ComposerField::sendRequested, this, &PlannerConsolePanel::send);
    // Passes on where the change began and how many characters came in; the count of removed ones
    // is not needed.
    connect(m_input->document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int charsAdded) { composerChanged(from, charsAdded); });
    return band;
}

// Nothing is redrawn here; the panel follows when the controller emits changed.
void PlannerConsolePanel::setInputs(PlannerConsoleInputs inputs)
{
    m_controller->setInputs(std::move(inputs));
}

// Only watches and takes no event away from the field. Any key release clears the flag, and so
// does a loss of focus, after which the field would no longer get the release of Shift.
bool PlannerConsolePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        if (event->type() == QEvent::KeyPress) {
            m_shiftHeld = static_cast<QKeyEvent *>(event)->modifiers().testFlag(Qt::ShiftModifier);
        } else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut) {
            m_shiftHeld = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Handles a line break that gets into the text without a send request from the field. It leaves
// out the panel's own edits, input with Shift held, pure deletions and times when composing is not
// possible.
void PlannerConsolePanel::composerChanged(int from, int charsAdded)
{
    if (m_settingText || m_shiftHeld || charsAdded <= 0 || !m_controller->canCompose()) {
        return;
    }
    // The document is still in the middle of its change: look at it once it is done.
    QMetaObject::invokeMethod(
        this,
        [this, from, charsAdded] {
            // Checked again because the controller's state may have changed while the call waited
            // in the queue. With this as the context object, Qt drops the call if the panel is
            // destroyed first.
            if (!m_controller || !m_controller->canCompose()) {
                return;
            }
            const std::optional<QString> text = PlannerConsolePanelController::lineBreakSubmission(
                m_input->text(), m_input->textCursor().position(), from, charsAdded);
            if (!text) {
                return;
            }
            // The caret goes back by one for the line break that is taken out. With "hello" and a
            // break at its end the caret is at 6 and returns to 5.
            const int caret = m_input->textCursor().position() - 1;
            m_settingText = true;
            // Replacing the text moves the caret and reports a document change, hence the saved
            // position and the flag around it. The restored text and caret matter where send finds
            // nothing to submit and leaves the field as it is.
            m_input->setPlainText(*text);
            QTextCursor cursor = m_input->textCursor();
            cursor.setPosition(caret);
            m_input->setTextCursor(cursor);
            m_settingText = false;
            send();
        },
        Qt::QueuedConnection);
}

// Shared by the send button, the field's own request and composerChanged. If there is nothing to
// submit, the field keeps its text.
void PlannerConsolePanel::send()
{
    if (!m_controller->canCompose()) {
        return;
    }
    const std::optional<QString> text =
        PlannerConsolePanelController::submittedText(m_input->text());
    if (!text) {
        return;
    }
    // The field is emptied before the work starts, so the same text is not there to be sent twice.
    // The text to send is already held in a local copy.
    m_settingText = true;
    m_input->setText({});
    m_settingText = false;
    m_controller->start(u"Sending to Planner"_s, m_controller->sendFreeform(*text));
}

// Picks one of three states: no agent, an agent still loading, or the full content. The first two
// return early and leave the hidden content widgets as they were, to be updated by the next sync
// that shows them.
void PlannerConsolePanel::sync()
{
    const PlannerConsolePanelController &c = *m_controller;
    if (!c.agent()) {
        m_pane.showContent(false);
        return;
    }
    if (!c.isLoaded()) {
        m_pane.stack->setCurrentWidget(m_loading);
        return;
    }
    m_pane.showContent(true);

    const bool running = c.isRunning();
    syncActions();
    syncLlms();
    m_clear->setEnabled(c.canClearHistory());

    // The list is updated even when the empty state will cover it, so it never keeps messages from
    // before.
    m_list->setMessages(c.messages(), running);
    if (c.showsEmptyState()) {
        // Chips are updated only while they are on show; m_shownChips holds the last set drawn
        // until then.
        syncChips();
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_list);
    }

    m_input->setPlaceholderText(c.placeholder());
    m_input->setEnabled(c.canCompose());
    m_stop->setVisible(running);
    m_send->setEnabled(c.canCompose());
}

// Makes the buttons again only when the actions or their order change, so that a plain change of
// state does not take the focus from a button. The enabled flags are applied on each call.
void PlannerConsolePanel::syncActions()
{
    const QList<PlannerConsoleActionButton> actions = m_controller->actions();
    QList<PlannerConsoleAction> ids;
    for (const PlannerConsoleActionButton &action : actions) {
        ids.append(action.action);
    }
    if (ids != m_shownActions) {
        // qDeleteAll deletes the buttons but leaves their pointers in the list, so the clear has
        // to follow.
        qDeleteAll(m_actionButtons);
        m_actionButtons.clear();
        for (const PlannerConsoleActionButton &action : actions) {
            // A lone "&" would be read as a shortcut mark.
            QString label = action.label;
            // "A & B" becomes "A && B", which Qt draws with a single sign. The accessible name
            // keeps the plain label.
            label.replace(u'&', u"&&"_s);
            auto *button = new QPushButton(label, m_actionsBox);
            button->setAccessibleName(action.label);
            button->setObjectName(u"planner.action."_s + plannerActionKey(action.action));
            button->setIcon(PaneFonts::icon(action.icon, ThemeRole::primary));
            button->setIconSize(QSize(18, 18));
            ButtonStyle::apply(button, ButtonLook::outlined);
            const PlannerConsoleAction id = action.action;
            connect(button, &QPushButton::clicked, this, [this, id] { m_controller->trigger(id); });
            m_actionsFlow->addWidget(button);
            m_actionButtons.append(button);
        }
        m_shownActions = ids;
    }
    // Both lists have the same length and order here, since the buttons were made from an equal
    // list of actions.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        m_actionButtons[i]->setEnabled(actions[i].enabled);
    }
}

void PlannerConsolePanel::syncLlms()
{
    const PlannerConsolePanelController &c = *m_controller;
    const QList<EnabledLlmConfig> &llms = c.offeredLlms();
    const bool shown = !llms.isEmpty();
    m_llmLabel->setVisible(shown);
    m_llms->setVisible(shown);
    // The warning follows its own flag from the controller and is not simply the reverse of the
    // picker being shown.
    m_llmWarning->setVisible(c.showsNoLlmWarning());
    // m_shownLlms is handed in next to the current list, so it has to stay a member that lives
    // from one sync to the next.
    syncLlmPicker(m_llms, llms, m_shownLlms, c.llmValue());
    m_llms->setEnabled(c.canChooseLlm());
}

void PlannerConsolePanel::syncChips()
{
    const PlannerConsolePanelController &c = *m_controller;
    m_emptyTitle->setText(c.emptyStateTitle());
    const QList<PlannerConsoleChip> chips = c.chips();
    // Comparing the sizes first keeps the loop within both lists. Only the labels are compared,
    // and the prompt and tip of a button are those it was made with.
    bool same = chips.size() == m_shownChips.size();
    for (qsizetype i = 0; same && i < chips.size(); ++i) {
        same = chips[i].label == m_shownChips[i].label;
    }
    if (!same) {
        qDeleteAll(m_chipButtons);
        m_chipButtons.clear();
        for (const PlannerConsoleChip &chip : chips) {
            auto *button = new QPushButton(chip.label, m_chipFlow->parentWidget());
            button->setObjectName(u"planner.chip"_s);
            button->setToolTip(chip.prompt);
            ButtonStyle::apply(button, ButtonLook::outlined);
            // The prompt is captured by value because the chip list is local to this call. Whether
            // composing is possible is asked again at the click.
            connect(button, &QPushButton::clicked, this, [this, prompt = chip.prompt] {
                if (m_controller->canCompose()) {
                    m_controller->start(u"Sending to Planner"_s,
                                        m_controller->sendFreeform(prompt));
                }
            });
            m_chipFlow->addWidget(button);
            m_chipButtons.append(button);
        }
        m_shownChips = chips;
    }
    // Runs for kept buttons too, because composing can become possible or impossible while the
    // chips stay the same.
    for (QPushButton *button : std::as_const(m_chipButtons)) {
        button->setEnabled(c.canCompose());
    }
}

// Called once from the constructor, when no action or chip buttons exist yet, and again on each
// palette change. The label's style sheet holds a fixed colour value, so it has to be written anew
// for a new theme.
void PlannerConsolePanel::applyColours()
{
    const ThemeRoles &roles = ThemeRoles::current();
    m_clear->setIcon(PaneFonts::icon(u"delete_sweep"_s, ThemeRole::onSurfaceVariant));
    m_stop->setIcon(PaneFonts::icon(u"stop_circle"_s, ThemeRole::error));
    m_send->setIcon(PaneFonts::icon(u"send"_s, ThemeRole::primary));
    m_llmLabel->setStyleSheet(u"color: "_s + cssRgba(roles.onSurfaceVariant) + u";"_s);
    for (QPushButton *button : std::as_const(m_actionButtons)) {
        ButtonStyle::apply(button, ButtonLook::outlined);
    }
    for (QPushButton *button : std::as_const(m_chipButtons)) {
        ButtonStyle::apply(button, ButtonLook::outlined);
    }
}

void PlannerConsolePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_controller) {
        applyColours();
    }
}

} // namespace tovrin::ui
