/*
 * Takes pictures of the workspace at a fixed window size and checks them by geometry and by
 * counting pixels, not against stored images. The fixture first writes feature flags and agents to
 * the account's files, then the test makes the screenshot object, waits for loading to settle and
 * takes the picture. Rectangles from the screenshot are then used to sample a background colour
 * and to count how many pixels differ from it. One test covers a workspace with agents, the other
 * the card shown when there are none.
 */
#include "chat_page_fixture.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "report_messages.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "ui/home/editor_panel.h"
#include "ui/home/editor_tab_bar.h"
#include "ui/home/navigation_pane.h"
#include "ui/home/no_agents_view.h"
#include "ui/home/pane_divider.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/right_chat_pane.h"
#include "ui/home/workspace_view.h"
#include "ui/planner/planner_panel.h"
#include "ui/run_console/chat_panel.h"
#include "ui/widgets/segmented_choice.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// At 1400 wide the navigation pane, work pane and run console stand side by side, which the order
// checks below depend on.
const QSize kWorkspaceWindow(1400, 860);

class WorkspaceViewScreenshotTest : public test_support::ChatPageFixture
{
protected:
    // Returns false without writing anything if sign-in fails. Flags and agents are on disk when
    // it returns true, so it must run before the page loads them.
    bool startWith(const QList<std::shared_ptr<Agent>> &agents)
    {
        if (!signInEarlier()) {
            return false;
        }
        const QString path = AppPaths::instance().accountConfigPath();
        // The flags line is added to what the file already holds, and a missing file counts as
        // empty. Both flags are on, which gives the mode switcher its three segments.
        FileIo::writeTextAtomic(
            path, FileIo::readUtf8IfExists(path).value_or(QString())
                      + u"feature_flags_json = '{\"planner\":true,\"codegen_console\":true}'\n"_s);
        AgentService store(AppPaths::instance());
        // saveAgents is a coroutine; waitFor blocks until it has finished, so the agents are
        // stored before the test goes on.
        QCoro::waitFor(store.saveAgents(agents));
        return true;
    }

    // Waits up to 30 seconds for the agents and then as long again for running tasks to reach
    // zero, so the picture is not taken halfway through loading.
    bool loaded() const
    {
        return waitUntil([&] { return m_page->state().agentsLoaded(); }, 30s)
               && waitUntil([&] { return m_page->state().tasks().runningCount() == 0; }, 30s);
    }

    WorkspaceView *view() const { return m_page->workspaceView(); }
};

TEST_F(WorkspaceViewScreenshotTest, TheWorkspaceWithAnAgentShowsTabsAndTheModeSwitcher)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    agent->messages.append(test::userMessage(u"Summarise the week's orders."_s));
    ASSERT_TRUE(
        startWith({agent, std::make_shared<Agent>(u"a2"_s, u"Writer"_s, Timestamp::now())}));

    test::WidgetScreenshot shot(m_window, kWorkspaceWindow);
    ASSERT_TRUE(loaded());
    ChatPageState &state = m_page->state();
    state.openEditorTab(u"instructions"_s);
    state.openEditorTab(u"memory"_s);
    // The tab opened last is the one shown, so the work pane's content is expected to be the
    // planner panel, with three tabs in the bar.
    state.openEditorTab(u"planner"_s);
    PlanAndChatWorkspace *planAndChat = view()->planAndChat();
    RightChatPane *right = planAndChat->rightChatPane();
    ASSERT_TRUE(waitUntil([&] { return right->switcher()->isVisible(); }));
    ASSERT_NE(planAndChat->leftWorkPane()->content(), nullptr);
    ASSERT_TRUE(shot.take());
    // Failures after this line print the text that save returned for the picture.
    SCOPED_TRACE(shot.save(u"workspace_with_agent"_s).toStdString());

    EXPECT_TRUE(shot.shows(view()->navigationPane()));
    EXPECT_TRUE(shot.shows(planAndChat->leftWorkPane()));
    EXPECT_TRUE(shot.shows(right->switcher()));
    EXPECT_TRUE(shot.shows(right->runConsole()));
    EXPECT_FALSE(planAndChat->noAgentsView()->isVisible());
    const QRect navigation = shot.rectOf(view()->navigationPane());
    const QRect left = shot.rectOf(planAndChat->leftWorkPane());
    const QRect runConsole = shot.rectOf(right->runConsole());
    EXPECT_EQ(navigation.width(), 320);
    // Strict comparisons: the panes may not overlap or share a pixel column.
    EXPECT_LT(navigation.right(), left.left());
    EXPECT_LT(left.right(), runConsole.left());
    EXPECT_EQ(right->switcher()->count(), 3);
    EXPECT_EQ(planAndChat->leftWorkPane()->tabBar()->count(), 3);
    EXPECT_NE(qobject_cast<PlannerPanel *>(planAndChat->leftWorkPane()->content()), nullptr);
    EXPECT_EQ(right->switcher()->selectedIndex(), 0);
    // The selected segment is filled: it differs from the header behind it.
    const QRect run = shot.rectOf(right->switcher()->segment(0));
    const QRect header = shot.rectOf(right->header());
    // Samples the header four pixels from its right edge, at mid height, as the colour an unfilled
    // segment would show.
    const QColor behind = shot.colorAt(QPoint(header.right() - 4, header.center().y()));
    // More than half of the segment must differ, which leaves room for its label and corners: an
    // 80 by 30 segment needs over 1200 such pixels.
    EXPECT_GT(shot.countPixels(run, [&](QColor c) { return test::colorDistance(c, behind) > 20; }),
              run.width() * run.height() / 2);
    // The dividers' grip lines are drawn in their middle.
    const QRect grip = shot.rectOf(view()->navigationDivider());
    const QColor gap = shot.colorAt(QPoint(grip.center().x(), grip.top() + 4));
    // The strip is 3 by 34 pixels around the divider's centre, 102 in all, and more than 20 must
    // stand out from the colour sampled near the top.
    EXPECT_GT(shot.countPixels(QRect(grip.center().x() - 1, grip.center().y() - 17, 3, 34),
                               [&](QColor c) { return test::colorDistance(c, gap) > 20; }),
              20);
}

TEST_F(WorkspaceViewScreenshotTest, WithoutAgentsTheCardStandsBesideTheNavigation)
{
    ASSERT_TRUE(startWith({}));
    test::WidgetScreenshot shot(m_window, kWorkspaceWindow);
    ASSERT_TRUE(loaded());
    NoAgentsView *empty = view()->planAndChat()->noAgentsView();
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"workspace_without_agents"_s).toStdString());

    EXPECT_TRUE(shot.shows(view()->navigationPane()));
    EXPECT_TRUE(shot.shows(view()->navigationPane()->explorer()));
    EXPECT_TRUE(shot.shows(view()->navigationPane()->accountFooter()));
    EXPECT_TRUE(shot.shows(empty->newAgentButton()));
    const QRect card = shot.rectOf(empty->card());
    EXPECT_LE(card.width(), NoAgentsView::kMaximumCardWidth);
    // Centred in the plan-and-chat workspace.
    const QRect area = shot.rectOf(view()->planAndChat());
    // The card must be centred to 2 pixels across but may sit up to 30 off in height.
    EXPECT_NEAR(card.center().x(), area.center().x(), 2);
    EXPECT_NEAR(card.center().y(), area.center().y(), 30);
    // The filled button stands out of the card.
    const QRect button = shot.rectOf(empty->newAgentButton());
    // Taken 12 pixels inside the card's left edge at mid height, to read the card's own
    // background.
    const QColor cardColour = shot.colorAt(QPoint(card.left() + 12, card.center().y()));
    // The distance of 60 is stricter than the 20 used above, but a third of the area is enough, so
    // a 120 by 36 button needs over 1440 pixels.
    EXPECT_GT(
        shot.countPixels(button, [&](QColor c) { return test::colorDistance(c, cardColour) > 60; }),
        button.width() * button.height() / 3);
}

} // namespace
} // namespace tovrin::ui
