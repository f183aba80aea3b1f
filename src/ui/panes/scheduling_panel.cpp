/*
 * Builds the widgets of the scheduling tab once, then keeps them in step with a
 * SchedulingPanelController. Input goes one way: clicks, typed text and the save shortcut call the
 * controller. State comes back through changed(), on which refreshView() updates the fixed widgets
 * and rebuilds the rows of the status and preview cards. The m_updating flag marks the stretch
 * where the view itself writes into the text fields, so those writes are not reported as user
 * edits. The constructor has to create the widgets before its closing refreshView() call, which
 * writes to them.
 */
#include "ui/panes/scheduling_panel.h"

#include "models/agent.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/section_header.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using Preview = SchedulingPanelController::Preview;

// Wrapping lets long text grow downwards instead of forcing the pane wider. The parent may be null
// if a row adopts the label later, as labelledRow() does.
QLabel *wrappedLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    QLabel *label = styledLabel(text, style, parent);
    label->setWordWrap(true);
    return label;
}

// The rule is tied to the object name because a QLabel is itself a QFrame: a bare QFrame selector
// would also draw a border around the labels inside the card.
QFrame *card(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(u"scheduleCard"_s);
    setThemedStyleSheet(frame, [](const ThemeRoles &roles) {
        return u"QFrame#scheduleCard { background: %1; border: 1px solid %2; "
               u"border-radius: 10px; }"_s.arg(roles.surfaceContainerLow.name(),
                                               roles.outlineVariant.name());
    });
    return frame;
}

// Removes every item of a layout and deletes its widgets.
void clearLayout(QLayout *layout)
{
    // takeAt(0) moves the remaining items up, so the loop ends on the null item of an empty
    // layout.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A layout item does not own its widget, so the widget is deleted separately. It goes
            // at once, not through deleteLater(), so the old rows are gone before new ones are
            // added.
            delete widget;
        } else if (QLayout *inner = item->layout()) {
            // A nested layout is its own item: the recursion empties it and the delete below frees
            // the layout itself.
            clearLayout(inner);
        }
        delete item;
    }
}

// Puts a caption of fixed width beside a value, so the values of successive rows start at the same
// x position. The row becomes the parent of value, so the caller may create value without one and
// must not delete it.
QWidget *labelledRow(const QString &label, QWidget *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *name = wrappedLabel(label, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, row);
    name->setFixedWidth(80);
    // Undoes the wrapping that wrappedLabel() switched on, so the caption stays on one line.
    name->setWordWrap(false);
    layout->addWidget(name, 0, Qt::AlignTop);
    value->setParent(row);
    layout->addWidget(value, 1);
    return row;
}

} // namespace

// Works in a fixed order: widgets from top to bottom, then the connections from input to the
// controller, then the one from changed(), and last the first display. While the controller has no
// agent, only the prompt label is visible.
SchedulingPanel::SchedulingPanel(AppPaths &paths, SchedulingCallbacks callbacks,
                                 std::shared_ptr<Agent> agent,
                                 std::shared_ptr<std::optional<SchedulingUnsavedEdits>> edits,
                                 QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<SchedulingPanelController>(paths, std::move(callbacks),
                                                               std::move(agent), std::move(edits)))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_noAgent = wrappedLabel(u"Select an agent to manage scheduling."_s,
                             {14, QFont::Normal, ThemeRole::onSurfaceVariant}, this);
    // m_noAgent is stored as a plain QWidget because refreshView() only toggles it, so the label
    // type is recovered here. The cast cannot fail on what wrappedLabel() just returned.
    qobject_cast<QLabel *>(m_noAgent)->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_noAgent);

    auto *scroll = new QScrollArea(this);
    // Lets the page follow the width of the viewport, which is what makes its labels wrap to the
    // pane.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = scroll;
    // The page has no parent until setWidget() hands it to the scroll area, which then owns it.
    // That call waits until the layout is in place, since a scroll area expects a widget that
    // already has one.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);

    // Header with the boxed switch.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(
        wrappedLabel(u"Schedule"_s, {20, QFont::DemiBold, ThemeRole::onSurface}, page));
    titles->addWidget(wrappedLabel(u"Set a recurring run in plain English. The app stores the "
                                   u"matching cron expression in schedule.json."_s,
                                   {13, QFont::Normal, ThemeRole::onSurfaceVariant}, page));
    header->addLayout(titles, 1);
    QFrame *switchBox = card(page);
    auto *switchRow = new QHBoxLayout(switchBox);
    auto *switchTexts = new QVBoxLayout;
    m_switchTitle = wrappedLabel({}, {13, QFont::DemiBold, ThemeRole::onSurface}, switchBox);
    m_switchLine = wrappedLabel({}, {11, QFont::Normal, ThemeRole::onSurfaceVariant}, switchBox);
    switchTexts->addWidget(m_switchTitle);
    switchTexts->addWidget(m_switchLine);
    switchRow->addLayout(switchTexts);
    m_switch = new ToggleSwitch(switchBox);
    m_switch->setCheckable(true);
    switchRow->addWidget(m_switch);
    header->addWidget(switchBox, 0, Qt::AlignTop);
    column->addLayout(header);

    m_statusCard = card(page);
    m_statusRows = new QVBoxLayout(m_statusCard);
    m_statusRows->setContentsMargins(14, 10, 14, 10);
    column->addWidget(m_statusCard);

    column->addWidget(
        wrappedLabel(u"Periodicity"_s, {13, QFont::DemiBold, ThemeRole::onSurface}, page));
    m_periodicity = new QLineEdit(page);
    m_periodicity->setPlaceholderText(u"Examples: every 15 minutes, weekdays at 9am"_s);
    column->addWidget(m_periodicity);
    m_chips = new QWidget(page);
    auto *chipRow = new QHBoxLayout(m_chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const QString &example : {u"every 15 minutes"_s, u"weekdays at 9am"_s}) {
        auto *chip = new QPushButton(example, m_chips);
        chip->setFlat(true);
        chip->setCursor(Qt::PointingHandCursor);
        setThemedStyleSheet(chip, [](const ThemeRoles &roles) {
            return u"QPushButton { border: 1px solid %1; border-radius: 12px; "
                   u"padding: 3px 12px; }"_s.arg(roles.outlineVariant.name());
        });
        // The example is captured by value because the list it comes from ends with the loop.
        // m_updating is false during a click, so setText() reaches handlePeriodicityChanged() just
        // as typing does. The cursor then goes to the end, which is position 15 for "weekdays at
        // 9am".
        connect(chip, &QPushButton::clicked, this, [this, example] {
            m_periodicity->setText(example);
            m_periodicity->setCursorPosition(int(example.size()));
            m_periodicity->setFocus();
        });
        chipRow->addWidget(chip);
    }
    chipRow->addStretch();
    column->addWidget(m_chips);

    m_preview = card(page);
    m_previewRows = new QVBoxLayout(m_preview);
    m_previewRows->setContentsMargins(14, 10, 14, 10);
    column->addWidget(m_preview);

    auto *buttons = new QHBoxLayout;
    m_saveSchedule =
        new QPushButton(PaneFonts::icon(u"save"_s, ThemeRole::onPrimary), u"Save Schedule"_s, page);
    // Both buttons come to the same least height: 20 plus 2 x 8 of padding is 36 pixels here, and
    // 18 plus 2 x 8 of padding plus 2 x 1 of border is 36 for the stop button. The radius of 18 is
    // half of that, which rounds the ends fully.
    setThemedStyleSheet(m_saveSchedule, [](const ThemeRoles &roles) {
        return u"QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
               u" padding: 8px 18px; min-height: 20px; }"
               u"QPushButton:disabled { background: %3; }"_s.arg(
                   roles.primary.name(), roles.onPrimary.name(), roles.outlineVariant.name());
    });
    m_stopSchedule = new QPushButton(u"Stop Schedule"_s, page);
    setThemedStyleSheet(m_stopSchedule, [](const ThemeRoles &roles) {
        return u"QPushButton { background: transparent; color: %1; border: 1px solid %2;"
               u" border-radius: 18px; padding: 8px 18px; min-height: 18px; }"
               u"QPushButton:disabled { color: %3; }"_s.arg(
                   roles.primary.name(), roles.outline.name(), roles.outlineVariant.name());
    });
    buttons->addWidget(m_saveSchedule);
    buttons->addWidget(m_stopSchedule);
    buttons->addStretch();
    column->addLayout(buttons);
    m_status = wrappedLabel({}, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, page);
    column->addWidget(m_status);

    m_advancedHeader = new SectionHeader(u"Advanced"_s, page);
    column->addWidget(m_advancedHeader);
    // Sits outside m_advanced, so it stays visible while the section is collapsed.
    column->addWidget(wrappedLabel(u"Show schedule.json"_s,
                                   {12, QFont::Normal, ThemeRole::onSurfaceVariant}, page));
    m_advanced = new QWidget(page);
    auto *advancedColumn = new QVBoxLayout(m_advanced);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    QFrame *box = card(m_advanced);
    box->setFixedHeight(280);
    auto *boxColumn = new QVBoxLayout(box);
    auto *boxHeader = new QHBoxLayout;
    boxHeader->addWidget(wrappedLabel(u"Schedule Config (schedule.json)"_s,
                                      {13, QFont::DemiBold, ThemeRole::onSurface}, box),
                         1);
    m_refresh = new QToolButton(box);
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(PaneFonts::icon(u"refresh"_s, ThemeRole::onSurfaceVariant));
    m_refresh->setToolTip(u"Refresh"_s);
    boxHeader->addWidget(m_refresh);
    m_saveJson = new QPushButton(PaneFonts::icon(u"save"_s, ThemeRole::primary), u"Save"_s, box);
    m_saveJson->setFlat(true);
    boxHeader->addWidget(m_saveJson);
    boxColumn->addLayout(boxHeader);
    m_json = new QPlainTextEdit(box);
    m_json->setFont(PaneFonts::monospace(15));
    m_json->setPlaceholderText(u"{}"_s);
    boxColumn->addWidget(m_json, 1);
    // The ring and the editor take turns in the same space: refreshView() shows one and hides the
    // other according to isLoading().
    m_busy = new BusyRing(24, box);
    boxColumn->addWidget(m_busy, 1, Qt::AlignCenter);
    advancedColumn->addWidget(box);
    advancedColumn->addWidget(wrappedLabel(
        u"If a trigger fires while the agent is already running, the scheduler skips that "
        u"trigger instead of starting overlapping executions."_s,
        {12, QFont::Normal, ThemeRole::onSurfaceVariant}, m_advanced));
    advancedColumn->addWidget(wrappedLabel(
        u"Saving replaces the active schedule for this agent, recalculates the next run time, "
        u"and derives the cron value from \"periodicity\" when that field is present."_s,
        {12, QFont::Normal, ThemeRole::onSurfaceVariant}, m_advanced));
    column->addWidget(m_advanced);
    column->addStretch();
    scroll->setWidget(page);
    outer->addWidget(scroll);

    // Uses clicked rather than toggled because setChecked() in refreshView() does not emit
    // clicked; with toggled, merely showing a state would count as a flip. The argument is the
    // state after the click.
    connect(m_switch, &QAbstractButton::clicked, this,
            [this](bool on) { m_controller->flipSwitch(on); });
    // textChanged is also emitted when the program sets the text, so m_updating filters out the
    // writes made by refreshView().
    connect(m_periodicity, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_updating) {
            m_controller->handlePeriodicityChanged(text);
        }
    });
    connect(m_json, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updating) {
            m_controller->setJsonText(m_json->toPlainText());
        }
    });
    connect(m_saveSchedule, &QPushButton::clicked, this, [this] { save(); });
    connect(m_saveJson, &QPushButton::clicked, this, [this] { save(); });
    connect(m_stopSchedule, &QPushButton::clicked, this, [this] { m_controller->stopSchedule(); });
    // The empty callback is enough because the view is redrawn from changed(), not from the end of
    // the task. With this as the context, the callback is dropped if the panel is gone by then.
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { QCoro::connect(m_controller->refresh(), this, [] {}); });
    // The controller stores the opposite sense: collapsed true becomes expanded false, and
    // refreshView() turns it back.
    connect(m_advancedHeader, &SectionHeader::collapsedChanged, this,
            [this](bool collapsed) { m_controller->setAdvancedExpanded(!collapsed); });
    auto *saveKeys = new QShortcut(QKeySequence::Save, this);
    // The shortcut responds only while the focus is in this panel or one of its children, so it
    // stays silent when another pane is in use.
    saveKeys->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKeys, &QShortcut::activated, this, [this] { save(); });
    connect(m_controller.get(), &SchedulingPanelController::changed, this,
            [this] { refreshView(); });
    // The controller existed before changed() was connected, so its starting state is read here
    // instead of waited for.
    refreshView();
}

SchedulingPanel::~SchedulingPanel() = default;

// Passes both pointers on and does not redraw by itself; the view follows when the controller
// emits changed().
void SchedulingPanel::setAgent(std::shared_ptr<Agent> agent,
                               std::shared_ptr<std::optional<SchedulingUnsavedEdits>> edits)
{
    m_controller->setAgent(std::move(agent), std::move(edits));
}

// The check is needed although refreshView() disables the buttons, because the keyboard shortcut
// stays active and would otherwise start a save while the controller cannot take one.
void SchedulingPanel::save()
{
    if (m_controller->canStartAction()) {
        QCoro::connect(m_controller->saveJsonFile(), this, [] {});
    }
}

// Runs once from the constructor and again on each changed(), possibly as a result of the user's
// own typing, so it must not disturb the field being edited.
void SchedulingPanel::refreshView()
{
    const bool hasAgent = m_controller->agent() != nullptr;
    m_noAgent->setVisible(!hasAgent);
    m_content->setVisible(hasAgent);
    // The page is hidden at this point, so its widgets simply keep their last values until there
    // is an agent.
    if (!hasAgent) {
        return;
    }
    // Must stay set across the writes to both text fields. textChanged is emitted inside setText()
    // and setPlainText(), so the flag can be cleared straight after them.
    m_updating = true;
    const bool on = m_controller->switchOn();
    m_switch->setChecked(on);
    m_switchTitle->setText(on ? u"Enabled"_s : u"Disabled"_s);
    m_switchLine->setText(on ? u"Recurring runs on"_s : u"Recurring runs off"_s);
    // Equal text is left alone because setText() would move the cursor to the end and drop the
    // undo history. Someone typing in the middle of the field therefore keeps their place when the
    // controller holds the same text.
    if (m_periodicity->text() != m_controller->periodicityText()) {
        m_periodicity->setText(m_controller->periodicityText());
    }
    if (m_json->toPlainText() != m_controller->jsonText()) {
        m_json->setPlainText(m_controller->jsonText());
    }
    m_updating = false;

    const bool idle = m_controller->canStartAction();
    m_switch->setEnabled(idle);
    m_saveSchedule->setEnabled(idle);
    m_saveJson->setEnabled(idle);
    m_refresh->setEnabled(idle);
    // Has its own condition and does not follow idle like the controls above.
    m_stopSchedule->setEnabled(m_controller->stopEnabled());
    m_json->setVisible(!m_controller->isLoading());
    m_busy->setVisible(m_controller->isLoading());
    m_chips->setVisible(m_controller->showsExampleChips());
    // Visibility depends on whether there is a value, not on its text: a present but empty string
    // still shows the label, while no value hides it and clears the old text.
    m_status->setVisible(m_controller->statusLine().has_value());
    m_status->setText(m_controller->statusLine().value_or(QString()));
    m_advancedHeader->setCollapsed(!m_controller->advancedExpanded());
    m_advanced->setVisible(m_controller->advancedExpanded());
    fillStatusCard();
    fillPreview();
}

// Rebuilds the rows from scratch because their number can differ between calls. Pointers to labels
// inside the card are invalid after the next refresh.
void SchedulingPanel::fillStatusCard()
{
    clearLayout(m_statusRows);
    for (const auto &row : m_controller->statusRows()) {
        m_statusRows->addWidget(labelledRow(
            row.label, wrappedLabel(row.value, {13, QFont::Medium, ThemeRole::onSurface}, nullptr),
            m_statusCard));
    }
    // An error is added below the rows and does not replace them.
    const QString error = m_controller->scheduleError();
    if (!error.isEmpty()) {
        m_statusRows->addWidget(
            wrappedLabel(error, {13, QFont::Normal, ThemeRole::error}, m_statusCard));
    }
}

// The heading is added for every kind of preview. A parse error or a hint then ends after one line
// of text, in a different colour for each, while a meaning goes on to two labelled rows.
void SchedulingPanel::fillPreview()
{
    clearLayout(m_previewRows);
    m_previewRows->addWidget(
        wrappedLabel(u"Preview"_s, {13, QFont::DemiBold, ThemeRole::onSurface}, m_preview));
    const Preview preview = m_controller->preview();
    switch (preview.kind) {
    case Preview::Kind::parseError:
        m_previewRows->addWidget(
            wrappedLabel(preview.text, {13, QFont::Normal, ThemeRole::error}, m_preview));
        return;
    case Preview::Kind::hint:
        m_previewRows->addWidget(wrappedLabel(
            preview.text, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, m_preview));
        return;
    // Leaves the switch for the rows below, which read preview.meaning and preview.cron instead of
    // preview.text.
    case Preview::Kind::meaning:
        break;
    }
    m_previewRows->addWidget(labelledRow(
        u"Meaning"_s,
        wrappedLabel(preview.meaning, {13, QFont::Normal, ThemeRole::onSurface}, nullptr),
        m_preview));
    // Created without a parent because labelledRow() adopts it. The monospace font is set
    // afterwards so that it replaces the one wrappedLabel() chose.
    QLabel *cron = wrappedLabel(preview.cron, {13, QFont::Normal, ThemeRole::onSurface}, nullptr);
    cron->setFont(PaneFonts::monospace(13));
    m_previewRows->addWidget(labelledRow(u"Cron"_s, cron, m_preview));
}

} // namespace tovrin::ui
