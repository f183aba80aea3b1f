/*
 * Builds the console's widgets once and keeps them in step with a ChatPanelController that holds
 * the state. A user's action goes from a widget signal to a controller call, and the controller's
 * changed signal runs sync(), which copies its state back into the widgets. File and confirmation
 * dialogs are reached through the Forwarders object, so their targets can be swapped while the
 * controller keeps the same references. The construction order matters: forwarders, controller,
 * build(), the changed connection, colours, then the first sync().
 */
#include "ui/run_console/chat_panel.h"

#include "controllers/confirmation_prompt.h"
#include "controllers/run_console/attachment_file_chooser.h"
#include "ui/file_selection_service.h"
#include "ui/run_console/llm_picker.h"
#include "ui/run_console/run_console_view.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/theme_roles.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kPickerWidth = 220;

// Maps the controller's tone to a theme colour role. Neutral leaves the switch and ends at
// onSurfaceVariant. There is no default label, so a compiler that checks enum switches can warn
// when a new tone is not handled here.
ThemeRole roleOf(StatusTone tone)
{
    switch (tone) {
    case StatusTone::primary:
        return ThemeRole::primary;
    case StatusTone::orange:
        return ThemeRole::orange;
    case StatusTone::green:
        return ThemeRole::green;
    case StatusTone::error:
        return ThemeRole::error;
    case StatusTone::neutral:
        break;
    }
    return ThemeRole::onSurfaceVariant;
}

// An icon button has no text to read out, so the tooltip doubles as its accessible name. Setting
// both in one place keeps them equal when sync() changes a label.
void setTooltip(QToolButton *button, const QString &tooltip)
{
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
}

} // namespace

// Hands the controller's requests to the real dialogs, or to a test's answers.
class ChatPanel::Forwarders final : public AttachmentFileChooser, public ConfirmationPrompt
{
public:
    // The target is copied to a local before the await, so a chooser swapped in while a dialog is
    // open serves the next request and leaves this one alone. After the await no member is read.
    QCoro::Task<std::optional<QString>> chooseFile() override
    {
        AttachmentFileChooser *target = chooser;
        const std::optional<QString> chosen = co_await target->chooseFile();
        co_return chosen;
    }

    // Works like chooseFile(). The request is taken by value and so lives in the coroutine's
    // frame, from where it can be moved on without depending on the caller's object.
    QCoro::Task<bool> confirm(ConfirmationRequest request) override
    {
        ConfirmationPrompt *target = prompt;
        const bool confirmed = co_await target->confirm(std::move(request));
        co_return confirmed;
    }

    // Both pointers are borrowed. They must be set before the first request, because the calls
    // above use them unchecked.
    AttachmentFileChooser *chooser = nullptr;
    ConfirmationPrompt *prompt = nullptr;
};

ChatPanel::ChatPanel(AppPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_files(std::make_unique<FileSelectionService>(this))
    , m_confirm(std::make_unique<ModalConfirmationPrompt>(this))
    , m_forwarders(std::make_unique<Forwarders>())
{
    // The targets are in place before the controller exists, so a request has somewhere to go from
    // the start.
    m_forwarders->chooser = m_files.get();
    m_forwarders->prompt = m_confirm.get();
    // The same object is passed twice, once as the file chooser and once as the confirmation
    // prompt.
    m_controller = new ChatPanelController(paths, *m_forwarders, *m_forwarders, this);
    build();
    // Connected after build(), because sync() writes to the widgets that build() creates.
    connect(m_controller, &ChatPanelController::changed, this, &ChatPanel::sync);
    applyColours();
    // Shows the starting state, since a change signalled while the controller was being
    // constructed came before the connection.
    sync();
}

ChatPanel::~ChatPanel()
{
    // The controller goes first: its tasks must not find the forwarders gone.
    delete m_controller;
    // Deleting a child takes it off its parent's list, so the QWidget destructor does not delete
    // it a second time. The null keeps changeEvent() from taking the deleted controller for a live
    // one.
    m_controller = nullptr;
}

// Takes no ownership: the chooser must outlive the requests sent to it. The panel's own service
// stays alive but is no longer asked.
void ChatPanel::setChooserForTesting(AttachmentFileChooser *chooser)
{
    m_forwarders->chooser = chooser;
}

void ChatPanel::setPromptForTesting(ConfirmationPrompt *prompt)
{
    m_forwarders->prompt = prompt;
}

// Creates the bands from top to bottom and wires their signals. It runs once, from the
// constructor. Whatever depends on the controller's state is left to sync(), and the button icons
// and frame colours to applyColours().
void ChatPanel::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    // Header: the chips wrap on the left, the picker and the clear button stay on the right; in
    // a pane too narrow for both, the picker's group goes below the chips (arrangeHeader).
    m_header = new QWidget(this);
    // Starts as a row. arrangeHeader() turns it into a column and back by changing the direction,
    // without moving widgets between layouts.
    m_headerRow = new QBoxLayout(QBoxLayout::LeftToRight, m_header);
    m_headerRow->setContentsMargins(0, 0, 0, 0);
    m_headerRow->setSpacing(8);
    m_chips = new QWidget(m_header);
    auto *chipFlow = new FlowLayout(m_chips, 8, 6);
    chipFlow->setContentsMargins(0, 0, 0, 0);
    m_status = new Pill({}, ThemeRole::onSurfaceVariant, m_chips);
    m_status->setObjectName(u"run.status"_s);
    m_schedule = new Pill({}, ThemeRole::onSurfaceVariant, m_chips);
    m_schedule->setObjectName(u"run.schedule"_s);
    m_lastRun = new Pill({}, ThemeRole::onSurfaceVariant, m_chips);
    m_lastRun->setObjectName(u"run.lastRun"_s);
    chipFlow->addWidget(m_status);
    chipFlow->addWidget(m_schedule);
    chipFlow->addWidget(m_lastRun);
    m_headerRow->addWidget(m_chips, 1);
    m_pickerGroup = new QWidget(m_header);
    auto *pickerRow = new QHBoxLayout(m_pickerGroup);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(8);
    m_llmLabel = new QLabel(u"Run LLM"_s, m_pickerGroup);
    auto *llms = new ElidedComboBox(m_pickerGroup);
    llms->setPreferredWidth(kPickerWidth);
    m_llms = llms;
    m_llms->setObjectName(u"run.llm"_s);
    m_llms->setAccessibleName(u"Run LLM"_s);
    m_llmLabel->setBuddy(m_llms);
    // Both widgets are aligned to the top, so the label takes the box's height to bring its
    // centred text level with the text in the box.
    m_llmLabel->setMinimumHeight(m_llms->sizeHint().height());
    m_llmLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pickerRow->addWidget(m_llmLabel, 0, Qt::AlignTop);
    pickerRow->addWidget(m_llms, 1, Qt::AlignTop);
    m_clear = paneIconButton(u"run.clear"_s, u"Clear Chat History"_s, m_pickerGroup);
    pickerRow->addWidget(m_clear, 0, Qt::AlignTop);
    m_headerRow->addWidget(m_pickerGroup, 0, Qt::AlignTop);
    // The arrangement depends on the header's own width, so the header's resize events are watched
    // and not the panel's.
    m_header->installEventFilter(this);
    column->addWidget(m_header);

    // Overview band.
    m_quickStart = new QFrame(this);
    // The style sheet in applyColours() selects the frame by this name, so the two must change
    // together. QLabel is itself a QFrame, and without the name the border would also be drawn
    // around the labels inside.
    m_quickStart->setObjectName(u"run.quickStart"_s);
    auto *card = new QVBoxLayout(m_quickStart);
    card->setContentsMargins(14, 12, 14, 12);
    card->setSpacing(6);
    card->addWidget(styledLabel(u"Quick Start"_s, {15, QFont::DemiBold}, m_quickStart));
    for (const QString &line : {u"Review the core workflow in agent_workflow.md"_s,
                                u"Click on Run Once to run the workflow"_s}) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *check = new QLabel(m_quickStart);
        check->setObjectName(u"quickStart.check"_s);
        PaneFonts::showIcon(check, u"check"_s, ThemeRole::green, 16);
        row->addWidget(check);
        row->addWidget(
            styledLabel(line, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, m_quickStart), 1);
        card->addLayout(row);
    }
    column->addWidget(m_quickStart);

    m_console = new RunConsoleView(this);
    m_console->setObjectName(u"run.console"_s);
    // This band has the column's only stretch factor, so the transcript takes the spare height.
    column->addWidget(m_console, 1);

    // Composer.
    m_composerBand = new QWidget(this);
    auto *composer = new QVBoxLayout(m_composerBand);
    composer->setContentsMargins(0, 0, 0, 0);
    composer->setSpacing(6);
    m_attachmentChip = new QFrame(m_composerBand);
    // Also the selector of this frame's style sheet in applyColours().
    m_attachmentChip->setObjectName(u"chat.attachment"_s);
    auto *chipRow = new QHBoxLayout(m_attachmentChip);
    chipRow->setContentsMargins(10, 4, 4, 4);
    chipRow->setSpacing(6);
    auto *clip = new QLabel(m_attachmentChip);
    PaneFonts::showIcon(clip, u"attach_file"_s, ThemeRole::onSurfaceVariant, 16);
    chipRow->addWidget(clip);
    m_attachmentName = styledLabel({}, {13}, m_attachmentChip);
    m_attachmentName->setObjectName(u"chat.attachment.name"_s);
    chipRow->addWidget(m_attachmentName);
    m_attachmentRemove =
        paneIconButton(u"chat.attachment.remove"_s, u"Remove attachment"_s, m_attachmentChip);
    m_attachmentRemove->setIconSize(QSize(14, 14));
    chipRow->addWidget(m_attachmentRemove);
    composer->addWidget(m_attachmentChip, 0, Qt::AlignLeft);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_input = new ComposerField(m_composerBand);
    m_input->setObjectName(u"chat.input"_s);
    m_input->setLineRange(1, 5);
    row->addWidget(m_input, 1);
    m_attachStack = new QStackedWidget(m_composerBand);
    m_attach = paneIconButton(u"chat.attach"_s, u"Attach a file"_s, m_attachStack);
    m_attachBusy = new BusyRing(18, m_attachStack);
    m_attachBusy->setObjectName(u"chat.attach.busy"_s);
    m_attachStack->addWidget(m_attach);
    m_attachStack->addWidget(m_attachBusy);
    // The button and the busy ring share one place, fixed at the larger of the button's hint and
    // 32 in both directions, so swapping them does not shift the row. A hint of 28 by 36 gives 32
    // by 36.
    m_attachStack->setFixedSize(m_attach->sizeHint().expandedTo(QSize(32, 32)));
    // Bottom alignment keeps the buttons at the lower edge when the input field makes the row
    // taller.
    row->addWidget(m_attachStack, 0, Qt::AlignBottom);
    m_stop = paneIconButton(u"chat.stop"_s, u"Stop Execution"_s, m_composerBand);
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    m_send = paneIconButton(u"chat.send"_s, u"Run"_s, m_composerBand);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    composer->addLayout(row);
    column->addWidget(m_composerBand);

    // Each call puts its second widget right after its first, so the calls have to run from front
    // to back to form one chain. In another order a widget moved later would leave its follower
    // behind.
    setTabOrder(m_llms, m_clear);
    setTabOrder(m_clear, m_console);
    setTabOrder(m_console, m_input);
    setTabOrder(m_input, m_attach);
    setTabOrder(m_attach, m_stop);
    setTabOrder(m_stop, m_send);

    // activated is sent for a user's choice and not for a change made by code, so refilling the
    // box in syncRunLlms() does not come back as a choice. The controller gets the item's data,
    // not the text shown.
    connect(m_llms, &QComboBox::activated, this,
            [this](int index) { m_controller->chooseRunLlm(m_llms->itemData(index).toString()); });
    connect(m_clear, &QToolButton::clicked, this,
            [this] { m_controller->startConfirmClearChat(); });
    connect(m_attach, &QToolButton::clicked, this, [this] { m_controller->startPickAttachment(); });
    connect(m_attachmentRemove, &QToolButton::clicked, this,
            [this] { m_controller->clearPendingAttachment(); });
    connect(m_stop, &QToolButton::clicked, this, [this] { m_controller->stop(); });
    connect(m_send, &QToolButton::clicked, this, &ChatPanel::send);
    connect(m_input, &ComposerField::sendRequested, this, &ChatPanel::send);
}

// Splits one set of inputs between the controller and the transcript. The transcript's share is
// copied out first, because inputs must not be read once it has been moved into the controller.
void ChatPanel::setInputs(RunConsoleInputs inputs)
{
    RunConsoleView::Inputs view;
    view.agent = inputs.agent;
    view.showMessageTimestamps = inputs.showMessageTimestamps;
    view.autoExpandToolEvents = inputs.autoExpandToolEvents;
    view.cardContext.autoExpandToolEvents = inputs.autoExpandToolEvents;
    // Without an agent the card context keeps its default verbosity.
    if (inputs.agent) {
        view.cardContext.codegenVerbosity = inputs.agent->codegenVerbosity;
    }
    view.cardContext.onFileAccessDecision = inputs.onFileAccessDecision;
    view.cardContext.onRuntimeInputOptionSelected = inputs.onRuntimeInputOptionSelected;
    m_controller->setInputs(std::move(inputs));
    m_console->setInputs(std::move(view));
}

void ChatPanel::setCardFactory(ConsoleCardFactory factory)
{
    m_console->setCardFactory(std::move(factory));
}

// Serves both the send button and the input field's own request. The field is emptied when the
// controller accepts the text; after a refusal the text stays for the user to edit.
void ChatPanel::send()
{
    if (m_controller->handleSend(m_input->text())) {
        m_input->setText({});
    }
}

// Refreshes the widgets from the controller's present state rather than from a description of what
// changed, so it can be run at any time after build().
void ChatPanel::sync()
{
    const ChatPanelController &c = *m_controller;
    const bool hasAgent = c.agent() != nullptr;
    m_header->setVisible(hasAgent);
    m_composerBand->setVisible(hasAgent);
    m_quickStart->setVisible(c.showsQuickStart());
    // The header and the composer are hidden now, so their contents may stay out of date until a
    // sync with an agent refreshes them. The quick start card is set before this return because
    // the controller decides on it separately.
    if (!hasAgent) {
        return;
    }

    const StatusChip status = c.statusChip();
    m_status->setText(status.label);
    m_status->setTone(roleOf(status.tone));
    const std::optional<QString> schedule = c.scheduleLabel();
    // An empty label hides the chip, which also takes it out of the width reckoning in
    // arrangeHeader().
    m_schedule->setVisible(schedule.has_value());
    m_schedule->setText(schedule.value_or(QString()));
    const std::optional<QString> lastRun = c.lastRunLabel();
    m_lastRun->setVisible(lastRun.has_value());
    m_lastRun->setText(lastRun.value_or(QString()));
    syncRunLlms();
    // Must follow the chip and picker updates, since it measures their new texts and skips hidden
    // chips.
    arrangeHeader();

    m_input->setPlaceholderText(c.placeholder());
    m_input->setEnabled(c.canEditText());
    setTooltip(m_send, c.actionLabel());
    m_send->setEnabled(c.canSend());
    m_attach->setEnabled(c.canAttach());
    // The cast gives the conditional a common type, as pointers to the two widget classes do not
    // convert to each other.
    m_attachStack->setCurrentWidget(c.isPicking() ? static_cast<QWidget *>(m_attachBusy)
                                                  : m_attach);
    m_stop->setVisible(c.showsStop());
    setTooltip(m_stop, c.stopTooltip());

    const std::optional<PendingAttachment> &pending = c.pendingAttachment();
    m_attachmentChip->setVisible(pending.has_value());
    m_attachmentName->setText(pending ? pending->fileName : QString());
}

void ChatPanel::arrangeHeader()
{
    // Side by side while the widest chip still fits beside the picker's group.
    int widestChip = 0;
    for (const Pill *chip : {m_status, m_schedule, m_lastRun}) {
        // isHidden() and not isVisible(): before the panel is first shown none of its children are
        // visible, yet chips that were not hidden must count.
        if (!chip->isHidden()) {
            widestChip = std::max(widestChip, chip->sizeHint().width());
        }
    }
    const int group = m_pickerGroup->isHidden() ? 0 : m_pickerGroup->sizeHint().width();
    // The chips can wrap, so the widest one counts and not their sum. With chips of 90, 140 and
    // 120, a spacing of 8 and a group of 300, the row needs 140 + 8 + 300 = 448: a header 448 wide
    // stays side by side, and at 447 the group moves below.
    const bool sideBySide = widestChip + m_headerRow->spacing() + group <= m_header->width();
    const auto direction = sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // A new direction can change the header's height and bring another resize event, which then
    // stops here because the direction already fits.
    if (m_headerRow->direction() != direction) {
        m_headerRow->setDirection(direction);
        m_headerRow->setAlignment(m_pickerGroup,
                                  sideBySide ? Qt::AlignTop : Qt::AlignRight | Qt::AlignTop);
    }
}

bool ChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    // A resize event arrives when the widget already has its new geometry, so arrangeHeader()
    // reads the new width. The event is passed on, not consumed, and the header still handles it.
    if (watched == m_header && event->type() == QEvent::Resize) {
        arrangeHeader();
    }
    return QWidget::eventFilter(watched, event);
}

// An empty list of models hides the label and the box but not their group, so the clear button
// beside them stays.
void ChatPanel::syncRunLlms()
{
    const ChatPanelController &c = *m_controller;
    const QList<EnabledLlmConfig> &llms = c.inputs().availableRunLlms;
    const bool shown = !llms.isEmpty();
    m_llmLabel->setVisible(shown);
    m_llms->setVisible(shown);
    syncLlmPicker(m_llms, llms, m_shownLlms, c.runLlmValue());
    m_llms->setEnabled(c.canChooseRunLlm());
}

// Icons and style sheets carry fixed colours from the moment they are made, so a change of theme
// needs them made again.
void ChatPanel::applyColours()
{
    const ThemeRoles &roles = ThemeRoles::current();
    m_clear->setIcon(PaneFonts::icon(u"delete_sweep"_s, ThemeRole::onSurfaceVariant));
    m_attach->setIcon(PaneFonts::icon(u"attach_file"_s, ThemeRole::onSurfaceVariant));
    m_stop->setIcon(PaneFonts::icon(u"stop_circle"_s, ThemeRole::error));
    m_send->setIcon(PaneFonts::icon(u"send"_s, ThemeRole::primary));
    m_attachmentRemove->setIcon(PaneFonts::icon(u"close"_s, ThemeRole::onSurfaceVariant));
    m_llmLabel->setStyleSheet(u"color: "_s + cssRgba(roles.onSurfaceVariant) + u";"_s);
    m_quickStart->setStyleSheet(
        u"QFrame[objectName=\"run.quickStart\"] { background: %1; border: 1px solid %2; border-radius: 12px; }"_s
            .arg(cssRgba(roles.surfaceContainerHigh), cssRgba(roles.outlineVariant)));
    m_attachmentChip->setStyleSheet(
        u"QFrame[objectName=\"chat.attachment\"] { background: %1; border: 1px solid %2; border-radius: 14px; }"_s
            .arg(cssRgba(roles.surfaceContainerHigh), cssRgba(roles.outlineVariant)));
}

void ChatPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The test skips palette changes that arrive before the constructor has made the controller,
    // when the buttons are still null.
    if (event->type() == QEvent::PaletteChange && m_controller) {
        applyColours();
    }
}

} // namespace tovrin::ui
