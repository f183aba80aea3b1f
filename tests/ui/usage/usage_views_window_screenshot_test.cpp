/*
 * Takes the usage views through the real main window and saves a screenshot of each, once per
 * theme. Stored agents and logs are prepared first; then the test opens the fleet page, clicks its
 * last row and follows the selection to the usage tab of that agent in the workspace. Every step
 * waits for the state it needs, since agents, pages and summaries arrive asynchronously.
 */
#include "controllers/app_themes.h"
#include "controllers/usage/fleet_usage_controller.h"
#include "home/chat_page_fixture.h"
#include "models/file_io.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "ui/home/editor_panel.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/workspace_view.h"
#include "ui/usage/daily_volume_chart.h"
#include "ui/usage/fleet_agent_list.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/usage/usage_day_card.h"
#include "ui/usage/usage_label.h"
#include "ui/usage/usage_panel.h"
#include "usage_logs.h"
#include "widget_screenshot.h"

#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::hoursAgo;
using test::waitUntil;

// Both usage views inside the main window at its smallest size, in each theme.
class UsageViewsWindowScreenshotTest : public test_support::ChatPageFixture,
                                       public ::testing::WithParamInterface<bool>
{
protected:
    // Signs in and stores three agents with 20 days of usage each. Returns false, with nothing
    // written, when the sign-in fails.
    bool startWithUsage()
    {
        if (!signInEarlier()) {
            return false;
        }
        QList<std::shared_ptr<Agent>> agents;
        const QString names[] = {u"Inbox Researcher"_s, u"Weekly Report Writer"_s,
                                 u"Support Triage"_s};
        for (int a = 0; a < 3; ++a) {
            const QString id = u"a%1"_s.arg(a + 1);
            agents.append(std::make_shared<Agent>(id, names[a], Timestamp::now()));
            QList<test::UsageCall> calls;
            for (int day = 0; day < 20; ++day) {
                // Calls of one agent lie 24 hours apart, which gives it one card per day. The
                // input tokens cycle through six heights from 30,000 to 50,000, shifted by agent:
                // for a = 1 and day = 5, (5 + 1) % 6 is 0, so 30,000.
                calls.append({hoursAgo(24.0 * day + 1 + a),
                              a == 1 ? u"claude-sonnet-4-6"_s : u"gpt-5.5"_s,
                              a == 1 ? u"anthropic"_s : u"openai"_s, 30000 + 4000 * ((day + a) % 6),
                              2500, 0.04 * (a + 1), 9000, a == 1 ? 1500 : 0, 1800, 4200, 9000});
            }
            test::writeUsageLog(agentsRoot(), id, calls);
        }
        agents[0]->alias = u"@inbox"_s;
        AgentService store(AppPaths::instance());
        // Blocks until the agents are saved, because the test goes on to wait for the window to
        // load them.
        QCoro::waitFor(store.saveAgents(agents));
        return true;
    }

    const char *theme() const { return GetParam() ? "light" : "dark"; }
};

TEST_P(UsageViewsWindowScreenshotTest, TheUsageTabAndTheUsagePage)
{
    // The theme is set before any view is opened, so both screenshots show it from the start.
    if (GetParam()) {
        applyTheme(AppThemes::lightTheme());
    }
    ASSERT_TRUE(startWithUsage());
    test::WidgetScreenshot shot(m_window, QSize(1024, 700));
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded(); }, 30s));

    // The fleet page in place of the workspace.
    state.showUsage();
    FleetUsagePage *page = nullptr;
    // The primary view is fetched anew on each poll. The cast yields null as long as another
    // widget stands there, so page is only used once it is the fleet page.
    ASSERT_TRUE(waitUntil([&] {
        page = qobject_cast<FleetUsagePage *>(m_page->primaryView());
        return page && page->agentList()->isVisible();
    }));
    ASSERT_TRUE(shot.take());
    // The trace adds the path of the saved picture to any failure that follows in this scope.
    SCOPED_TRACE(shot.save(u"window_fleet_usage_"_s + QString::fromLatin1(theme())).toStdString());
    EXPECT_TRUE(shot.shows(page->backButton()));
    EXPECT_TRUE(shot.shows(page->dailyChart()));
    EXPECT_EQ(page->agentList()->model()->rowCount(), 3);

    // A row leads to that agent's usage tab.
    FleetAgentList *list = page->agentList();
    // Row 2 is the last of the three. Its agent id is read before the click, because the click
    // replaces the fleet page and the index belongs to that page's model.
    const QModelIndex last = list->model()->index(2, 0);
    const QString agentId = last.data(FleetAgentListModel::agentIdRole).toString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(last).center());
    ASSERT_TRUE(
        waitUntil([&] { return state.primaryView() == ChatPageState::PrimaryView::workspace; }));
    EXPECT_EQ(state.selectedAgentId(), agentId);
    UsagePanel *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = qobject_cast<UsagePanel *>(
            m_page->workspaceView()->planAndChat()->leftWorkPane()->content());
        // Waiting for all 20 cards, one per logged day, makes sure the summary has arrived and not
        // just the empty panel.
        return panel && panel->dayCards().size() == 20;
    }));
    // A collapsed card may have no body yet, so it is opened before the picture is taken and its
    // body checked.
    panel->dayCards().first()->setExpanded(true);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"window_usage_tab_"_s + QString::fromLatin1(theme())).toStdString());
    EXPECT_TRUE(shot.shows(panel->note()));
    EXPECT_TRUE(shot.shows(panel->dayCards().first()->body()));
}

// Bool() runs the test with false and then true, which the generator names dark and light.
INSTANTIATE_TEST_SUITE_P(Themes, UsageViewsWindowScreenshotTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "light" : "dark");
                         });

} // namespace
} // namespace tovrin::ui
