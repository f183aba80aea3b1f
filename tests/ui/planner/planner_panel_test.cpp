/*
 * Tests the plan editor with real key presses and clicks, and the tool rows on their own. The
 * fixture supplies callbacks that pass saves on to a real agent service and record saves, status
 * messages and run requests, so a test can see what the panel asked of its owner. Loading, saving
 * and running are asynchronous, and the recorded lists serve as the signal that a step is done.
 * The editor test is one long sequence in which each step builds on the text and counts left by
 * the one before.
 */
#include "ui/planner/planner_panel.h"

#include "models/file_io.h"
#include "pane_test.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/workflow/planner_service.h"
#include "ui/planner/toggle_row.h"
#include "ui/planner/tool_access_panel.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/section_header.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class PlannerPanelTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // An empty server list, written before any panel is created, keeps the MCP count in the
        // tools summary at 0.
        FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), R"({"mcpServers": {}})");
        agents.emplace(AppPaths::instance());
    }
    void TearDown() override
    {
        // Releases the service before the base class takes down the environment it was created in.
        agents.reset();
        PaneTest::TearDown();
    }

    PlannerPanelInputs inputsFor(std::shared_ptr<Agent> agent)
    {
        PlannerPanelInputs inputs;
        inputs.agent = std::move(agent);
        // The lambda has no co_await or co_return, so it is a plain function that returns the
        // service's task. The counter therefore goes up when the panel calls it, not when the task
        // is awaited.
        inputs.onSaveAgent = [this](std::shared_ptr<Agent> a) -> QCoro::Task<> {
            ++agentSaves;
            return agents->saveAgent(std::move(a));
        };
        inputs.onStatus = [this](const QString &message) { statuses.append(message); };
        inputs.onRunOnce = [this](std::shared_ptr<Agent> a) { runs.append(a->id); };
        return inputs;
    }

    // Optional so that it can be constructed in SetUp, after the base class has prepared the
    // paths, and not together with the fixture.
    std::optional<AgentService> agents;
    int agentSaves = 0;
    QStringList statuses;
    QStringList runs;
};

TEST_F(PlannerPanelTest, EditorKeysAndButtons)
{
    auto *panel = new PlannerPanel(AppPaths::instance());
    panel->setInputs(inputsFor(nullptr));
    panel->resize(800, 600);
    panel->show();
    panel->activateWindow();
    // Focus and key handling depend on the window being active, so the test stops here if that
    // does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to manage its plan"_s);

    auto agent = std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::now());
    panel->setInputs(inputsFor(agent));
    ASSERT_TRUE(waitUntil([&] { return panel->controller().loadedAgentId().has_value(); }));
    EXPECT_FALSE(panel->placeholder()->isVisible());
    // No plan has been saved for this agent, and the heading is not its name, which is "Agent".
    EXPECT_EQ(panel->title()->text(), u"New Agent"_s);
    EXPECT_EQ(panel->hint()->text(), u"Tip: save the plan, then click run once to understand how "
                                     "agent workflow executes."_s);
    EXPECT_EQ(panel->editor()->placeholderText(), u"Enter execution plan here..."_s);
    EXPECT_FALSE(QFontInfo(panel->editor()->font()).fixedPitch());
    EXPECT_TRUE(panel->runOnceButton()->isEnabled());
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    EXPECT_FALSE(panel->toolAccessPanel()->isVisible());
    EXPECT_EQ(panel->toolsSummary()->text(), u"0 built-ins enabled • 0 MCP servers enabled"_s);

    // Ctrl+Y redoes what Ctrl+Z undid, and the platform's redo key still works.
    QPlainTextEdit *editor = panel->editor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Taken before typing, because the undo and redo checks compare with the text as loaded,
    // whatever it holds.
    const QString loaded = editor->toPlainText();
    QTest::keyClicks(editor, u"more"_s);
    EXPECT_TRUE(panel->controller().isDirty());
    // Characters typed in a row form one undo step, so a single Ctrl+Z removes the whole of
    // "more".
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), loaded);
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), loaded + u"more"_s);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), loaded + u"more"_s);

    // Ctrl+S saves as "Save Plan" does.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    // The status message is the sign that the save is through; only then are the counter, the
    // dirty flag and the file compared.
    ASSERT_TRUE(waitUntil([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses, QStringList{u"Plan saved."_s});
    EXPECT_EQ(agentSaves, 1);
    EXPECT_FALSE(panel->controller().isDirty());
    EXPECT_TRUE(FileIo::readUtf8Strict(AppPaths::instance().agentWorkflowPath(u"a1"_s))
                    .contains(u"more"_s));
    panel->runOnceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !runs.isEmpty(); }));
    // Run once saves before it runs, even though nothing has changed since Ctrl+S, so the count
    // goes from 1 to 2.
    EXPECT_EQ(agentSaves, 2);

    // The header opens the Tools box; its sections follow their own headers.
    QTest::mouseClick(panel->toolsHeader(), Qt::LeftButton);
    EXPECT_TRUE(panel->controller().isToolsExpanded());
    EXPECT_TRUE(panel->toolAccessPanel()->isVisible());
    EXPECT_FALSE(panel->toolsSummary()->isVisible());
}

TEST_F(PlannerPanelTest, RowsReactOnlyWhenInteractive)
{
    ToggleRow row;
    row.resize(400, 48);
    row.show();
    QList<bool> calls;
    const auto handler = [&](bool on) { calls.append(on); };

    row.setContent({.label = u"Alpha"_s,
                    .description = u"alpha"_s,
                    .trailing = u"3 tools"_s,
                    .value = false,
                    .interactive = true},
                   handler);
    EXPECT_EQ(row.trailingText()->text(), u"3 tools"_s);
    EXPECT_FALSE(row.busyRing()->isVisible());
    // A click anywhere on the row asks for the opposite value; the checkbox asks for its new
    // value and keeps showing the given one until the owner sets another.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 24));
    QTest::mouseClick(row.checkBox(), Qt::LeftButton);
    // Both clicks ask for true because the row never changes its own value. Had the first click
    // switched it on, the second would have asked for false.
    EXPECT_EQ(calls, (QList<bool>{true, true}));
    EXPECT_FALSE(row.checkBox()->isChecked());

    row.setContent({.label = u"Old one"_s,
                    .description = u"Deleted or unavailable MCP server"_s,
                    .trailing = u"Unavailable"_s,
                    .value = false,
                    .interactive = false},
                   handler);
    // Forgets the two earlier requests, so that the list stays empty only if the clicks on the
    // inactive row are ignored.
    calls.clear();
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 24));
    QTest::mouseClick(row.checkBox(), Qt::LeftButton);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(row.checkBox()->isChecked());
    EXPECT_EQ(row.labelText()->palette().color(QPalette::WindowText),
              ThemeRoles::current().onSurfaceVariant);

    // A busy row that is still interactive keeps reacting: its value is true, so the click asks
    // for false.
    row.setContent({.label = u"Beta"_s, .value = true, .interactive = true, .busy = true}, handler);
    EXPECT_TRUE(row.busyRing()->isVisible());
    EXPECT_FALSE(row.trailingText()->isVisible());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 24));
    EXPECT_EQ(calls, QList<bool>{false});
}

} // namespace
} // namespace tovrin::ui
