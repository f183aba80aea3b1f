/*
 * Renders the plan editor with its tool access box fully open in the dark theme and checks the
 * picture. The server configuration, the agent and its plan are written to disk first, and the
 * panel then loads them through its own services. One picture shows the top of the tool list, and
 * a second is taken after scrolling to the last server. The waits for loaded rows and finished
 * fades have to come before each look at the layout.
 */
#include "controllers/app_themes.h"
#include "models/file_io.h"
#include "pane_test.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/workflow/planner_service.h"
#include "ui/planner/planner_panel.h"
#include "ui/planner/toggle_row.h"
#include "ui/planner/tool_access_panel.h"
#include "ui/planner/tool_section.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/section_header.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class PlannerPanelScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(PlannerPanelScreenshotTest, EditorWithBothToolSectionsOpen)
{
    // The commands name a program that is not expected to exist, so no server has to run for the
    // rows to appear. The third entry is switched off in the configuration itself.
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(),
                             R"({"mcpServers": {
                                 "alpha": {"command": "tovrin-missing-program", "name": "Alpha"},
                                 "beta": {"command": "tovrin-missing-program", "name": "Beta"},
                                 "old": {"command": "tovrin-missing-program", "name": "Old one", "enabled": false}}})");
    AgentService agents(AppPaths::instance());
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Reporter"_s, Timestamp::now());
    // The agent has also selected the disabled server. This gives the row that is checked and yet
    // reads "Unavailable".
    agent->mcpServers = {u"alpha"_s, u"old"_s};
    agent->selectedCapabilityKeys = {u"files"_s};
    QCoro::waitFor(agents.saveAgent(agent));
    // The title in the plan's front matter is what the panel must show as its heading. The
    // temporary service lives until the end of this statement, and waitFor blocks within it, so
    // the save finishes before the service is destroyed.
    QCoro::waitFor(PlannerService(AppPaths::instance())
                       .savePlan(u"a1"_s,
                                 u"---\nworkflow_title: \"Weekly report\"\n---\n\n## Steps\n"
                                 "1. Gather the sales figures.\n2. Write the report.\n"_s));

    auto panel = std::make_unique<PlannerPanel>(AppPaths::instance());
    PlannerPanelInputs inputs;
    inputs.agent = agent;
    // Holds the service by reference. That works because the panel is declared after it and is
    // therefore destroyed first.
    inputs.onSaveAgent = [&agents](std::shared_ptr<Agent> a) { return agents.saveAgent(a); };
    panel->setInputs(inputs);
    test::WidgetScreenshot shot(panel.get(), QSize(760, 820));
    // Disabled servers are listed too, so all three entries are awaited.
    ASSERT_TRUE(test::waitUntil([&] { return panel->controller().mcpItems().size() == 3; }));
    // These calls toggle and do not set, so they open the box and both sections only because all
    // of them start closed.
    panel->controller().flipToolsExpanded();
    panel->controller().flipBuiltInExpanded();
    panel->controller().flipMcpExpanded();
    ToolAccessPanel *tools = panel->toolAccessPanel();
    ASSERT_EQ(tools->builtInSection()->rows().size(), 3);
    ASSERT_EQ(tools->mcpSection()->rows().size(), 3);
    // Rows are still partly transparent while a section fades in, which would spoil the picture.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !tools->builtInSection()->isFading() && !tools->mcpSection()->isFading(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"planner_panel_tools_dark"_s).toStdString());

    EXPECT_EQ(panel->title()->text(), u"Weekly report"_s);
    EXPECT_TRUE(shot.shows(panel->title()));
    EXPECT_TRUE(shot.shows(panel->runOnceButton()));
    EXPECT_TRUE(shot.shows(panel->saveButton()));
    EXPECT_TRUE(shot.shows(panel->editor()));
    EXPECT_GT(shot.rectOf(panel->editor()).height(), 150);
    EXPECT_TRUE(shot.shows(panel->toolsHeader()));
    EXPECT_TRUE(shot.shows(tools->builtInSection()->header()));
    EXPECT_TRUE(shot.shows(tools->mcpSection()->header()));
    // The box is limited in height and scrolls inside, so that opening it leaves room for the
    // editor, which must stay taller than 150 pixels.
    EXPECT_LE(tools->scrollArea()->height(), 248);
    ToggleRow *files = tools->builtInSection()->rows().at(0);
    EXPECT_TRUE(shot.shows(files));
    EXPECT_TRUE(files->checkBox()->isChecked());
    ToggleRow *old = tools->mcpSection()->rows().at(2);
    EXPECT_EQ(old->content().label, u"Old one"_s);
    EXPECT_EQ(old->descriptionText()->text(), u"Disabled MCP server"_s);
    EXPECT_EQ(old->trailingText()->text(), u"Unavailable"_s);
    // The list scrolls: the last row is reached by scrolling it into view.
    tools->scrollArea()->ensureWidgetVisible(old);
    // The first picture was taken before the scrolling and cannot show this row, so a new one is
    // needed.
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"planner_panel_tools_scrolled_dark"_s).toStdString());
    EXPECT_TRUE(shot.shows(old->trailingText()));
    EXPECT_TRUE(old->checkBox()->isChecked());
    // Lets the controller's remaining tasks finish while the panel and the agent service still
    // exist.
    QCoro::waitFor(panel->controller().tasks().waitForAll());
}

} // namespace
} // namespace tovrin::ui
