/*
 * Tests the activity panel against log files written under the agents' folder. putEvent changes
 * the file, and the panel notices it on a refresh, by button or by key, which reads the log in the
 * background. The tests therefore trigger a refresh and then wait for the label, the list or the
 * row count they expect.
 */
#include "ui/panes/activity_panel.h"

#include "controllers/panes/activity_panel_controller.h"
#include "models/agent.h"
#include "models/json_support.h"
#include "pane_test.h"
#include "services/a2a/activity_service.h"
#include "services/config/app_paths.h"
#include "ui/widgets/busy_ring.h"
#include "wait.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class ActivityPanelTest : public test::PaneTest
{
protected:
    // Appends to the text kept in m_log and writes the whole log again, so after two calls the
    // file holds both events. They share one id, and the panel still lists each of them.
    void putEvent(const QString &summary)
    {
        ActivityEvent event;
        event.id = u"act_1"_s;
        event.agentId = u"a1"_s;
        event.type = u"sent_work"_s;
        event.createdAt = Timestamp::fromLocal(2026, 1, 2, 3, 4);
        event.summary = summary;
        // One event per line. A line break inside the summary is escaped by JSON, so it does not
        // split the entry.
        m_log += dumpCompact(event.toJson()) + u'\n';
        putUnderAgents(u"a1/activity/activity.jsonl"_s, m_log);
    }

    static std::shared_ptr<Agent> agent()
    {
        return std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    }

    // Asks whether the widget would show within its window, which also rules out pages hidden
    // behind another one.
    static bool showing(const QWidget *widget) { return widget->isVisibleTo(widget->window()); }

    // Made after the environment's set-up, which replaces the paths a fixture member would see.
    void SetUp() override
    {
        PaneTest::SetUp();
        m_service = std::make_unique<ActivityService>(AppPaths::instance());
    }

    std::unique_ptr<ActivityService> m_service;
    QString m_log;
};

TEST_F(ActivityPanelTest, EmptyLoadingAndListStates)
{
    ActivityPanel panel(*m_service, nullptr);
    panel.show();
    EXPECT_TRUE(showing(panel.noAgentLabel()));
    EXPECT_EQ(panel.noAgentLabel()->text(), u"Select an agent to view activity"_s);

    panel.setAgent(agent());
    // The read runs on a worker: the ring shows first.
    EXPECT_TRUE(showing(panel.busyRing()));
    EXPECT_TRUE(waitUntil([&] { return showing(panel.emptyLabel()); }));
    EXPECT_EQ(panel.emptyLabel()->text(), u"No activity recorded."_s);
    EXPECT_EQ(panel.headerLine()->text(), u"Alpha  "_s);

    putEvent(u"Work to <b>@rev</b>\nsecond line"_s);
    EXPECT_EQ(panel.refreshButton()->toolTip(), u"Refresh"_s);
    panel.refreshButton()->click();
    EXPECT_TRUE(waitUntil([&] { return showing(panel.list()); }));
    const QModelIndex row = panel.list()->model()->index(0, 0);
    // The tooltip holds escaped markup, so the tags are shown as text and not rendered. The row
    // keeps the tags as they are but turns the line break into a space.
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().contains(u"&lt;b&gt;@rev&lt;/b&gt;"_s));
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), u"Work to <b>@rev</b> second line"_s);
}

TEST_F(ActivityPanelTest, F5AndCtrlRRefreshWhileThePaneHasFocus)
{
    ActivityPanel panel(*m_service, agent());
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // The first, empty read must be over before an event is written. Otherwise that read could
    // pick the event up and the key would prove nothing.
    EXPECT_TRUE(waitUntil([&] { return showing(panel.emptyLabel()); }));
    putEvent(u"first"_s);
    panel.list()->setFocus();
    QTest::keyClick(panel.list(), Qt::Key_F5);
    EXPECT_TRUE(waitUntil([&] { return panel.list()->model()->rowCount() == 1; }));
    putEvent(u"second"_s);
    QTest::keyClick(panel.list(), Qt::Key_R, Qt::ControlModifier);
    // Going from one row to two shows that this key caused a read of its own.
    EXPECT_TRUE(waitUntil([&] { return panel.list()->model()->rowCount() == 2; }));
}

} // namespace
} // namespace tovrin::ui
