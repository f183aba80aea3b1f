/*
 * Builds the planner tab and connects its widgets to a PlannerPanelController, which holds the
 * state shown here. Typing, buttons, shortcuts and tool switches go to the controller, and work
 * that takes time is started through m_tasks. The controller answers with its changed signal, on
 * which showState() copies its current state into the widgets. It is handed the text editor as an
 * EditorSurface, so the constructor has to make the editor, then the surface, then the controller.
 */
#include "ui/planner/planner_panel.h"

#include "controllers/planner/plan_editor_surface.h"
#include "ui/planner/tool_access_panel.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/section_header.h"
#include "ui/widgets/theme_roles.h"

#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

// The editor as the controller sees it.
class PlannerPanel::EditorSurface final : public PlanEditorSurface
{
public:
    explicit EditorSurface(QPlainTextEdit *editor)
        : m_editor(editor)
    {
    }

    QString text() const override { return m_editor->toPlainText(); }
    // The anchor is the end of the selection where it was begun, not its lower end: selecting from
    // 9 back to 5 gives 9. With nothing selected it equals the caret.
    int selectionBase() const override { return m_editor->textCursor().anchor(); }
    // setPlainText() drops the undo history and moves the caret to the start, so a caret position
    // has to be set after it. It also emits textChanged, so editorChanged() runs before this call
    // returns.
    void replaceText(const QString &text) override { m_editor->setPlainText(text); }
    void placeCaret(int offset) override
    {
        // textCursor() returns a copy, so the move takes effect only once setTextCursor() hands it
        // back. setPosition() also clears a selection, as it moves the anchor along.
        QTextCursor cursor = m_editor->textCursor();
        cursor.setPosition(offset);
        m_editor->setTextCursor(cursor);
    }

private:
    // Not owned: the editor is a child widget of the panel and outlives this object.
    QPlainTextEdit *m_editor;
};

PlannerPanel::PlannerPanel(AppPaths &paths, QWidget *parent)
    : QWidget(parent)
{
    m_pane = PaneLayout::build(this, u"Select an agent to manage its plan"_s);
    m_title = styledLabel({}, TextStyle{.pixelSize = 18, .weight = QFont::DemiBold}, nullptr);
    m_title->setObjectName(u"planner.title"_s);
    m_title->setWordWrap(true);
    m_pane.titles->addWidget(m_title);
    m_hint = styledLabel(
        u"Tip: save the plan, then click run once to understand how agent workflow executes."_s,
        TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, nullptr);
    m_hint->setObjectName(u"planner.hint"_s);
    m_hint->setWordWrap(true);
    m_pane.titles->addWidget(m_hint);
    m_runOnce =
        new QPushButton(PaneFonts::icon(u"play_arrow"_s, ThemeRole::primary), u"Run Once"_s);
    m_runOnce->setObjectName(u"planner.run_once"_s);
    m_save = new QPushButton(PaneFonts::icon(u"save"_s, ThemeRole::primary), u"Save Plan"_s);
    m_save->setObjectName(u"planner.save"_s);
    m_pane.header->addWidget(m_runOnce, 0, Qt::AlignTop);
    m_pane.header->addWidget(m_save, 0, Qt::AlignTop);
    m_pane.column->addSpacing(12);

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(u"planner.editor"_s);
    m_editor->setPlaceholderText(u"Enter execution plan here..."_s);
    m_pane.column->addWidget(m_editor, 1);
    m_pane.column->addSpacing(12);
    // The controller does not exist yet, so nothing in here may make the header emit
    // collapsedChanged once its handler is connected.
    buildToolsBox();

    m_surface = std::make_unique<EditorSurface>(m_editor);
    m_controller = std::make_unique<PlannerPanelController>(paths, *m_surface);

    // Text, caret and selection share one handler, so a single keystroke can call editorChanged()
    // more than once.
    const auto changed = [this] { m_controller->editorChanged(); };
    connect(m_editor, &QPlainTextEdit::textChanged, this, changed);
    connect(m_editor, &QPlainTextEdit::cursorPositionChanged, this, changed);
    connect(m_editor, &QPlainTextEdit::selectionChanged, this, changed);
    connect(m_save, &QPushButton::clicked, this, &PlannerPanel::startSave);
    connect(m_runOnce, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Running the plan once"_s, m_controller->handleRunOnce()); });
    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Ctrl+S works while the focus is in this panel or a widget inside it; the default context
    // would take the key in the whole window.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &PlannerPanel::startSave);
    // The platform's redo key stays; Ctrl+Y is added where it is not the platform's own.
    auto *redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), m_editor);
    redo->setContext(Qt::WidgetShortcut);
    connect(redo, &QShortcut::activated, m_editor, &QPlainTextEdit::redo);
    connect(m_controller.get(), &PlannerPanelController::changed, this, &PlannerPanel::showState);
    // Draws the starting state, since the signal connected above reports only later changes.
    showState();
}

// Members are destroyed after this body, in reverse order of declaration: the controller, then
// m_tasks, then the surface. The child widgets go last, in the QWidget destructor.
PlannerPanel::~PlannerPanel()
{
    // The editor still exists here; the controller saves its text for the shown agent.
    m_controller->dispose();
}

void PlannerPanel::buildToolsBox()
{
    m_toolsBox = new QFrame;
    m_toolsBox->setObjectName(u"planner.tools"_s);
    // The dot in the object name is escaped, or the style sheet would read what follows it as a
    // class. Selecting by name keeps the border off the labels and the divider inside, which are
    // QFrames too.
    m_toolsBox->setStyleSheet(u"QFrame#planner\\.tools { border: 1px solid palette(mid); "
                              "border-radius: 10px; }"_s);
    auto *column = new QVBoxLayout(m_toolsBox);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    m_toolsHeader = new SectionHeader(u"Tools"_s);
    m_toolsHeader->setObjectName(u"planner.tools.header"_s);
    m_toolsHeader->setCollapsed(true);
    column->addWidget(m_toolsHeader);
    m_toolsSummary =
        styledLabel({}, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, nullptr);
    m_toolsSummary->setObjectName(u"planner.tools.summary"_s);
    m_toolsSummary->setWordWrap(true);
    m_toolsSummary->setContentsMargins(24, 0, 0, 0);
    column->addWidget(m_toolsSummary);
    m_toolsDivider = new QFrame;
    m_toolsDivider->setFrameShape(QFrame::HLine);
    m_toolsDivider->setFrameShadow(QFrame::Plain);
    m_toolsDivider->setObjectName(u"planner.tools.divider"_s);
    column->addWidget(m_toolsDivider);
    m_toolAccess = new ToolAccessPanel;
    column->addWidget(m_toolAccess);
    m_pane.column->addWidget(m_toolsBox);
    connect(m_toolsHeader, &SectionHeader::collapsedChanged, this, [this](bool collapsed) {
        // Equal values mean that the header and the controller disagree. Collapsed box: a click
        // reports collapsed = false while isToolsExpanded() is false, so the controller flips. If
        // they already agree, nothing is done.
        if (collapsed == m_controller->isToolsExpanded()) {
            m_controller->flipToolsExpanded();
        }
    });
}

// Touches no widget itself; the new state appears when the controller emits changed.
void PlannerPanel::setInputs(PlannerPanelInputs inputs)
{
    m_controller->setInputs(std::move(inputs));
}

void PlannerPanel::startSave()
{
    m_tasks.start(u"Saving the plan"_s, m_controller->handleSave());
}

void PlannerPanel::showState()
{
    PlannerPanelController &controller = *m_controller;
    m_pane.showContent(controller.agent() != nullptr);
    // Without an agent only the placeholder matters, so the other widgets keep their former
    // content until an agent is set.
    if (!controller.agent()) {
        return;
    }
    m_title->setText(controller.title());
    const bool expanded = controller.isToolsExpanded();
    {
        // Blocked so that setting the arrow from the state is not reported as if the user had
        // clicked the header.
        const QSignalBlocker blocker(m_toolsHeader);
        m_toolsHeader->setCollapsed(!expanded);
    }
    m_toolsSummary->setText(controller.buildToolsSummary());
    m_toolsSummary->setVisible(!expanded);
    m_toolsDivider->setVisible(expanded);
    m_toolAccess->setVisible(expanded);
    // A collapsed list is hidden and not refilled. It keeps its last inputs until showState() runs
    // with the box expanded.
    if (!expanded) {
        return;
    }
    ToolAccessPanelInputs inputs;
    inputs.builtInItems = controller.builtInItems();
    inputs.builtInExpanded = controller.isBuiltInExpanded();
    // The list keeps these callbacks after this function returns. They capture the panel, which as
    // its ancestor widget outlives it.
    inputs.onFlipBuiltIn = [this] { m_controller->flipBuiltInExpanded(); };
    inputs.onToggleBuiltIn = [this](const QString &key, bool on) {
        m_tasks.start(u"Switching a built-in tool"_s,
                      m_controller->toggleBuiltInCapability(key, on));
    };
    inputs.mcpItems = controller.mcpItems();
    inputs.mcpExpanded = controller.isMcpExpanded();
    inputs.onFlipMcp = [this] { m_controller->flipMcpExpanded(); };
    inputs.onToggleMcp = [this](const QString &serverId, bool on) {
        m_tasks.start(u"Switching an MCP server"_s, m_controller->toggleMcpServer(serverId, on));
    };
    // Has to run before the inputs are moved away below, as it reads the items from them.
    for (const McpServerAccessItem &item : inputs.mcpItems) {
        if (controller.isToggleInFlight(item.id)) {
            inputs.mcpTogglesInFlight.insert(item.id);
        }
    }
    m_toolAccess->setInputs(std::move(inputs));
}

} // namespace tovrin::ui
