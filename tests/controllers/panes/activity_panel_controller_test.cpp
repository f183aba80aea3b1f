/*
 * Tests the activity pane from the log file on disk up to the rows it shows, and the plain rules
 * that pick an icon, a delegated chip and a meta line for one event. The controller tests write a
 * JSON-lines log under an agent's folder, open the pane on that agent and read the list model
 * back. Reads run in the background, so a test has to wait until loading ends before it looks at
 * the rows. The rule tests need neither a service nor files and work on events built in memory.
 */
#include "controllers/panes/activity_panel_controller.h"

#include "controllers/panes/activity_panel_rules.h"
#include "log_capture.h"
#include "models/a2a/agent2agent_item.h"
#include "models/agent.h"
#include "models/clock.h"
#include "models/json_support.h"
#include "service_test.h"
#include "services/a2a/activity_service.h"
#include "wait.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

// 2025-03-04T09:15:02.000 in local time. Made on use: a value made while the program starts
// would read the zone before the test zone is set, and fix it for every test.
Timestamp startTime()
{
    return Timestamp::fromLocal(2025, 3, 4, 9, 15, 2);
}

// Every event made here has the same id and time unless a test changes them. The 250-line log
// below therefore also relies on rows not being merged by id.
ActivityEvent event(const char *type, const QString &summary, Json metadata = Json::object())
{
    ActivityEvent event;
    event.id = u"act_1"_s;
    event.agentId = u"a1"_s;
    event.type = QString::fromUtf8(type);
    event.createdAt = startTime();
    event.summary = summary;
    event.metadata = std::move(metadata);
    return event;
}

// Sender and recipient are both a1, so the activity recorded for this item belongs to the agent
// whose pane is open, whichever side it is written for.
Agent2AgentItem item(const QString &mode)
{
    Agent2AgentItem item;
    item.id = u"a2a_1"_s;
    item.chainId = u"chain_a2a_1"_s;
    item.senderAgentId = u"a1"_s;
    item.senderDisplaySnapshot = {u"Boss"_s, std::nullopt};
    item.recipientAgentId = u"a1"_s;
    item.recipientDisplaySnapshot = {u"Reviewer"_s, u"@rev"_s};
    item.coordinationMode = mode;
    return item;
}

class ActivityPanelControllerTest : public test::ServiceTest<ActivityService>
{
protected:
    // The controller was built on the fixture's service, so it has to go before the base class
    // tears that down.
    void TearDown() override
    {
        controller.reset();
        ServiceTest::TearDown();
    }

    // Replaces the controller and returns once its first read is over. The wait uses EXPECT
    // because a gtest ASSERT cannot be used in a function that returns a value; after a timeout
    // the test goes on with a recorded failure. The reference is valid until the next open() or
    // TearDown().
    ActivityPanelController &open(std::shared_ptr<Agent> agent)
    {
        controller = std::make_unique<ActivityPanelController>(service(), std::move(agent));
        EXPECT_TRUE(waitUntil([this] { return !controller->isLoading(); }));
        return *controller;
    }

    // The name holds markup so that the header test can show it is passed on as written.
    static std::shared_ptr<Agent> agentNamed(const QString &id,
                                             std::optional<QString> alias = std::nullopt)
    {
        auto agent = std::make_shared<Agent>(id, u"<b>Name</b>"_s, Timestamp::now());
        agent->alias = std::move(alias);
        return agent;
    }

    QStringList summaries() const
    {
        QStringList texts;
        const ActivityListModel &rows = controller->rows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            texts.push_back(rows.index(row).data(ActivityListModel::summaryRole).toString());
        }
        return texts;
    }

    std::unique_ptr<ActivityPanelController> controller;
};

TEST_F(ActivityPanelControllerTest, HeaderAndEmptyReads)
{
    auto &pane = open(nullptr);
    EXPECT_FALSE(pane.hasAgent());
    EXPECT_EQ(pane.rows().rowCount(), 0);

    pane.setAgent(agentNamed(u"a1"_s));
    EXPECT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    // Without an alias the two separating spaces stay at the end of the line.
    EXPECT_EQ(pane.headerLine(), u"<b>Name</b>  "_s);
    EXPECT_EQ(pane.rows().rowCount(), 0);
    pane.setAgent(agentNamed(u"a1"_s, u"@alpha"_s));
    // Checked without waiting, since the header comes from the agent itself and not from the read
    // just started.
    EXPECT_EQ(pane.headerLine(), u"<b>Name</b>  @alpha"_s);
}

// The events are one second apart, s0 to s249. The newest 200 run from s249 down to s50, because
// 249 - 199 = 50.
TEST_F(ActivityPanelControllerTest, ShowsTheNewestTwoHundredAndRefreshes)
{
    QString log;
    for (int index = 0; index < 250; ++index) {
        ActivityEvent entry = event("queued_work", u"s%1"_s.arg(index));
        entry.createdAt = startTime().addSecs(index);
        log += dumpCompact(entry.toJson()) + u'\n';
    }
    // The broken line and the blank one after it must be skipped without using up any of the 200
    // places.
    putUnderAgents(u"a1/activity/activity.jsonl"_s, log + u"{broken\n\n"_s);
    auto &pane = open(agentNamed(u"a1"_s));
    const QStringList texts = summaries();
    // Stops here on a wrong count, because front() and back() are undefined on an empty list.
    ASSERT_EQ(texts.size(), 200);
    EXPECT_EQ(texts.front(), u"s249"_s);
    EXPECT_EQ(texts.back(), u"s50"_s);

    // The write has to finish before refresh(), or the new read could miss the event.
    QCoro::waitFor(service().recordQueuedWork(item(u"delegated"_s)));
    pane.refresh();
    EXPECT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(summaries().front(), u"Delegated Work queued"_s);
    EXPECT_TRUE(pane.rows().index(0).data(ActivityListModel::delegatedRole).toBool());
}

TEST_F(ActivityPanelControllerTest, FailedReadIsLoggedAndShowsNothing)
{
    // Writing a file below "activity.jsonl" turns that name into a folder, so reading it as a log
    // fails.
    putUnderAgents(u"a1/activity/activity.jsonl/inside"_s, u"x"_s);
    // Created before the pane opens, so the failure message is logged while the capture exists.
    test::LogCapture logs;
    auto &pane = open(agentNamed(u"a1"_s));
    EXPECT_EQ(pane.rows().rowCount(), 0);
    EXPECT_EQ(logs.startingWith(u"Failed to list activity for agent a1: "_s).size(), 1);
}

TEST_F(ActivityPanelControllerTest, ReadOfAPreviousAgentIsDropped)
{
    // A long log makes the first agent's read finish last.
    QString log;
    for (int index = 0; index < 5000; ++index) {
        log += dumpCompact(event("sent_work", u"first agent"_s).toJson()) + u'\n';
    }
    putUnderAgents(u"a1/activity/activity.jsonl"_s, log);
    // Built directly because open() would wait for the first read, and the switch to a2 must
    // happen while that read is still running.
    controller = std::make_unique<ActivityPanelController>(service(), agentNamed(u"a1"_s));
    controller->setAgent(agentNamed(u"a2"_s));
    EXPECT_TRUE(waitUntil([this] { return !controller->isLoading(); }));
    // isLoading() may turn false while the a1 read is still working. Draining the pool and then
    // the event queue lets its late result arrive before the checks. a2 has no log, so a single
    // row would have to come from a1.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->rows().rowCount(), 0);
    EXPECT_FALSE(controller->isLoading());
}

// Types match case-sensitively: "Sent_Work" gets the same fallback icon as an empty type.
TEST(ActivityPanelRulesTest, IconsByType)
{
    const QPair<const char *, ActivityIconKind> cases[] = {
        {"sent_work", ActivityIconKind::outgoingArrow},
        {"failed_to_send_message", ActivityIconKind::errorOutline},
        {"received_work", ActivityIconKind::incomingArrow},
        {"queued_work", ActivityIconKind::clock},
        {"started_work_run", ActivityIconKind::play},
        {"completed_work_run", ActivityIconKind::checkCircle},
        {"failed_work_run", ActivityIconKind::warningTriangle},
        {"dismissed_work", ActivityIconKind::checkMark},
        {"Sent_Work", ActivityIconKind::historyClock},
        {"", ActivityIconKind::historyClock},
    };
    for (const auto &[type, kind] : cases) {
        EXPECT_EQ(activityIconFor(QString::fromUtf8(type)), kind) << type;
    }
}

// A "coordinationMode" of exactly "chat" or "delegated" sets the chip, and so does a summary
// containing "Delegated Work" in that spelling. Chat wording in the summary is not enough: "Chat
// message queued" without metadata gives false. A mode that is a number or an object must be
// tolerated and sets nothing.
TEST(ActivityPanelRulesTest, DelegatedChip)
{
    const struct
    {
        const char *type;
        QString summary;
        Json metadata;
        bool delegated;
    } cases[] = {
        {"sent_work", u"Work to @rev"_s, Json{{"coordinationMode", "peer"}}, false},
        {"sent_work", u"Chat message to @rev"_s, Json{{"coordinationMode", "chat"}}, true},
        {"received_work", u"Received Delegated Work from Boss"_s,
         Json{{"coordinationMode", "delegated"}}, true},
        {"failed_work_run", u"Delegated Work failed: boom"_s, Json::object(), true},
        {"failed_work_run", u"boom"_s, Json::object(), false},
        {"queued_work", u"Chat message queued"_s, Json::object(), false},
        {"started_work_run", u"Started Chat message run"_s, Json::object(), false},
        {"completed_work_run", u"Completed Chat message"_s, Json::object(), false},
        {"dismissed_work", u"Dismissed Chat message"_s, Json::object(), false},
        {"dismissed_work", u"Dismissed Delegated Work"_s, Json::object(), true},
        {"sent_work", u"Work"_s, Json{{"coordinationMode", "Delegated"}}, false},
        {"sent_work", u"Work"_s, Json{{"coordinationMode", 1}}, false},
        {"sent_work", u"Work"_s, Json{{"coordinationMode", {{"a", "chat"}}}}, false},
        {"sent_work", u"delegated work"_s, Json::object(), false},
    };
    for (const auto &entry : cases) {
        // Several rows share the summary "Work", so the metadata is needed to tell them apart in a
        // failure.
        SCOPED_TRACE(entry.summary.toStdString() + " " + dumpCompact(entry.metadata).toStdString());
        EXPECT_EQ(isDelegatedActivity(event(entry.type, entry.summary, entry.metadata)),
                  entry.delegated);
    }
}

// The parts are the time to the minute, the item id and the run id, joined by two spaces. An empty
// run id is left out just like an unset one, without leaving a trailing gap.
TEST(ActivityPanelRulesTest, MetaLineAndRows)
{
    ActivityEvent entry = event("sent_work", u"line one\nline <b>two</b>"_s);
    EXPECT_EQ(activityMetaLine(entry), u"2025-03-04 09:15"_s);
    entry.runId = u"run_1"_s;
    EXPECT_EQ(activityMetaLine(entry), u"2025-03-04 09:15  run_1"_s);
    entry.agent2AgentItemId = u"a2a_1"_s;
    EXPECT_EQ(activityMetaLine(entry), u"2025-03-04 09:15  a2a_1  run_1"_s);
    entry.runId = u""_s;
    EXPECT_EQ(activityMetaLine(entry), u"2025-03-04 09:15  a2a_1"_s);

    ActivityListModel model;
    model.setEvents({entry});
    const QModelIndex row = model.index(0);
    // The row shows the summary on one line, with the line break turned into a space, while the
    // full text keeps it. The tooltip is escaped because Qt would otherwise render the markup as
    // rich text.
    EXPECT_EQ(row.data(ActivityListModel::summaryRole).toString(), u"line one line <b>two</b>"_s);
    EXPECT_EQ(row.data(ActivityListModel::fullSummaryRole).toString(), entry.summary);
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().contains(u"&lt;b&gt;two"_s));
    EXPECT_EQ(row.data(ActivityListModel::iconRole).toInt(),
              static_cast<int>(ActivityIconKind::outgoingArrow));
}

} // namespace
} // namespace tovrin
