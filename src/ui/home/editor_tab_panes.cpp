/*
 * Turns a tab's content record into a widget by visiting the variant in content.panel, with one
 * lambda for each kind of tab. paneFor is the way in: it remembers a single pane and the record
 * last given to it, and either passes the new record to that pane through hand or has build make
 * another. build and hand must stay in step, because hand casts the pane to the panel type that
 * build made for the same kind. New panes have no parent and a pane that is replaced is only
 * forgotten, not deleted, so ownership of both is left to the caller.
 */
#include "ui/home/editor_tab_panes.h"

#include "ui/panes/activity_panel.h"
#include "ui/panes/artifacts_panel.h"
#include "ui/panes/execution_history_panel.h"
#include "ui/panes/incoming_work_panel.h"
#include "ui/panes/instructions_panel.h"
#include "ui/panes/memory_panel.h"
#include "ui/panes/scheduling_panel.h"
#include "ui/panes/skill_panel.h"
#include "ui/panes/table_panel.h"
#include "ui/planner/planner_panel.h"
#include "ui/usage/usage_panel.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Merges a set of lambdas into one visitor: it inherits from each lambda and the using line puts
// their call operators into one overload set. std::visit must be able to call the visitor for
// every alternative of the variant, so a new kind of tab does not compile until build and hand
// both have a branch for it.
template <typename... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A pane naming the panel that will be in its place.
QWidget *namedPlaceholder(const QString &name)
{
    // Without a parent, like the panels in build; the label and the layout belong to the pane and
    // go with it.
    auto *pane = new QWidget;
    pane->setObjectName(u"panelPlaceholder"_s);
    auto *layout = new QVBoxLayout(pane);
    QLabel *label =
        styledLabel(name, TextStyle{15, QFont::Normal, ThemeRole::onSurfaceVariant}, pane);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return pane;
}

} // namespace

EditorTabPanes::EditorTabPanes(AppPaths &paths)
    : m_paths(paths)
{
}

// Remembers only the latest pane. With tab A shown, asking for B with A's pane builds B and
// forgets A; going back to A then builds a new pane for A.
QWidget *EditorTabPanes::paneFor(const EditorTabContent &content, QWidget *current)
{
    // All three tests are needed. A null current has nothing to reuse, and a pane that is not
    // m_shown was not made from m_shownContent, so comparing the records would prove nothing about
    // it. m_shown is a QPointer and turns null when its widget is deleted, so a later widget at
    // the same address is not taken for the old pane.
    if (current && current == m_shown && content.fits(m_shownContent)) {
        hand(current, content);
        // The record is replaced on reuse too, so the next call compares with what the pane was
        // last given and not with what it was first built from.
        m_shownContent = content;
        return current;
    }
    QWidget *pane = build(content);
    // build can return null. m_shown is then null as well, the reuse test fails, and the next call
    // tries build again.
    m_shown = pane;
    m_shownContent = content;
    return pane;
}

// Makes a new pane for the record. Callbacks, services and makers that go in through a constructor
// are set only here, while what goes through setInputs can be given again later by hand.
QWidget *EditorTabPanes::build(const EditorTabContent &content)
{
    // Each lambda states QWidget * as its return type because std::visit needs the same type from
    // all of them, and the bodies return different panel types or nullptr.
    return std::visit(
        Overloaded{
            [](const EmptyTabContent &) -> QWidget * { return nullptr; },
            [this](const PlannerTabContent &c) -> QWidget * {
                auto *pane = new PlannerPanel(m_paths);
                pane->setInputs(c.inputs);
                return pane;
            },
            [](const InstructionsTabContent &c) -> QWidget * {
                auto *pane = new InstructionsPanel(c.save, c.status, c.error);
                pane->setInputs(c.agent, c.keptEdits);
                return pane;
            },
            [this](const SchedulingTabContent &c) -> QWidget * {
                return new SchedulingPanel(m_paths, c.callbacks, c.agent, c.unsavedEdits);
            },
            [this](const ExecutionsTabContent &c) -> QWidget * {
                return new ExecutionHistoryPanel(m_paths, c.agent);
            },
            [](const IncomingWorkTabContent &c) -> QWidget * {
                // Both services are dereferenced below, so if either is null the tab gets no pane.
                // Since paneFor does not reuse a null pane, the panel appears at the first call
                // whose record carries both.
                if (!c.agent2AgentService || !c.workService) {
                    return nullptr;
                }
                return new IncomingWorkPanel(*c.agent2AgentService, *c.workService, c.agent,
                                             c.callbacks);
            },
            [](const ActivityTabContent &c) -> QWidget * {
                return c.activityService ? new ActivityPanel(*c.activityService, c.agent) : nullptr;
            },
            [](const UsageTabContent &c) -> QWidget * {
                auto *pane = new UsagePanel;
                pane->setInputs(c.agent, c.llmUsageService);
                return pane;
            },
            [this](const ArtifactsTabContent &c) -> QWidget * {
                auto *pane = new ArtifactsPanel(m_paths);
                pane->setInputs(c.agent, c.openWorkspacePath);
                return pane;
            },
            [this](const MemoryTabContent &c) -> QWidget * {
                auto *pane = new MemoryPanel(m_paths);
                pane->setInputs(c.agent, c.keptEdits);
                return pane;
            },
            [this](const FileTabContent &c) -> QWidget * {
                // The preview maker is read at this point, so one set later reaches only file
                // panes built after it.
                auto *pane = new AgentFilePanel(m_paths, c.status, c.error, m_preview);
                pane->setInputs(c.inputs.agent, c.inputs.initialFilename,
                                c.inputs.initialWorkspacePath, c.inputs.refreshToken,
                                c.inputs.keptEdits);
                return pane;
            },
            [](const TableTabContent &c) -> QWidget * {
                auto *pane = new TablePanel;
                pane->setInputs(c.agent, c.tableName, c.refreshToken, c.askPlanner, c.keptEdits);
                return pane;
            },
            [this](const SkillTabContent &c) -> QWidget * {
                auto *pane = new SkillPanel(m_paths, c.status, c.error);
                pane->setInputs(c.agent, c.skillName, c.keptEdits);
                return pane;
            },
            [this](const PageTabContent &c) -> QWidget * {
                // A null second argument asks the maker for a new viewer; hand passes the existing
                // pane there instead.
                return m_pageViewer ? m_pageViewer(c, nullptr) : namedPlaceholder(c.pageName);
            },
        },
        content.panel);
}

// Gives the record to a pane that is already shown. The static_casts are unchecked: they hold only
// because paneFor calls this when the pane is the one it remembers and the new record fits the old
// one. A pane of another kind here would be undefined behaviour.
void EditorTabPanes::hand(QWidget *pane, const EditorTabContent &content)
{
    std::visit(Overloaded{
                   [](const EmptyTabContent &) {},
                   [pane](const PlannerTabContent &c) {
                       static_cast<PlannerPanel *>(pane)->setInputs(c.inputs);
                   },
                   [pane](const InstructionsTabContent &c) {
                       static_cast<InstructionsPanel *>(pane)->setInputs(c.agent, c.keptEdits);
                   },
                   [pane](const SchedulingTabContent &c) {
                       static_cast<SchedulingPanel *>(pane)->setAgent(c.agent, c.unsavedEdits);
                   },
                   [pane](const ExecutionsTabContent &c) {
                       static_cast<ExecutionHistoryPanel *>(pane)->setAgent(c.agent);
                   },
                   [pane](const IncomingWorkTabContent &c) {
                       static_cast<IncomingWorkPanel *>(pane)->setAgent(c.agent);
                   },
                   [pane](const ActivityTabContent &c) {
                       static_cast<ActivityPanel *>(pane)->setAgent(c.agent);
                   },
                   [pane](const UsageTabContent &c) {
                       static_cast<UsagePanel *>(pane)->setInputs(c.agent, c.llmUsageService);
                   },
                   [pane](const ArtifactsTabContent &c) {
                       static_cast<ArtifactsPanel *>(pane)->setInputs(c.agent, c.openWorkspacePath);
                   },
                   [pane](const MemoryTabContent &c) {
                       static_cast<MemoryPanel *>(pane)->setInputs(c.agent, c.keptEdits);
                   },
                   [pane](const FileTabContent &c) {
                       static_cast<AgentFilePanel *>(pane)->setInputs(
                           c.inputs.agent, c.inputs.initialFilename, c.inputs.initialWorkspacePath,
                           c.inputs.refreshToken, c.inputs.keptEdits);
                   },
                   [pane](const TableTabContent &c) {
                       static_cast<TablePanel *>(pane)->setInputs(
                           c.agent, c.tableName, c.refreshToken, c.askPlanner, c.keptEdits);
                   },
                   [pane](const SkillTabContent &c) {
                       static_cast<SkillPanel *>(pane)->setInputs(c.agent, c.skillName,
                                                                  c.keptEdits);
                   },
                   [this, pane](const PageTabContent &c) {
                       // The maker's return value is dropped, because paneFor returns current
                       // whatever the maker gives back.
                       if (m_pageViewer) {
                           m_pageViewer(c, pane);
                       }
                   },
               },
               content.panel);
}

} // namespace tovrin::ui
