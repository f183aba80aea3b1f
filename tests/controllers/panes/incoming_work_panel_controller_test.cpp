/*
 * Checks the panel that lists an agent's incoming work, from item files on disk to the texts on
 * its cards. The fixture writes items and results as files, opens a controller on real services
 * and waits until its reads have ended. The controller's callbacks write to one list of strings,
 * which lets a test compare both their order and their arguments. Card texts are a separate step
 * computed from a summary, so some cases are checked without a controller. Expansion, dismissal
 * and a change of agent all lead to further asynchronous reads, hence the waits between steps.
 */
#include "controllers/panes/incoming_work_panel_controller.h"

#include "controllers/panes/incoming_work_card_texts.h"
#include "incoming_items_fixture.h"
#include "log_capture.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "services/a2a/activity_service.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::IncomingItemSpec;
using test::putIncomingItem;
using test::waitUntil;

// The name is Writer for all ids, so the tests tell agents apart by id and alias. Without an alias
// the optional stays empty.
std::shared_ptr<Agent> agentOf(const QString &id, std::optional<QString> alias = std::nullopt)
{
    auto agent = std::make_shared<Agent>(id, u"Writer"_s, Timestamp::now());
    agent->alias = std::move(alias);
    agent->acceptsIncomingWork = true;
    return agent;
}

class IncomingWorkPanelControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_items.emplace();
        m_work.emplace(AppPaths::instance());
    }

    // Waits for running work before anything is destroyed, because the controller uses both
    // services. The explicit resets matter: by declaration order alone the services would be
    // destroyed before the controller.
    void TearDown() override
    {
        if (controller) {
            EXPECT_TRUE(waitUntil([this] { return idle(); }));
        }
        controller.reset();
        m_work.reset();
        m_items.reset();
        TestEnvironment::TearDown();
    }

    // True when no list or result is being read and the first card is not being dismissed. Other
    // cards are not asked about, so a test that dismisses one of them waits for the list to change
    // as well. Needs an existing controller.
    bool idle() const
    {
        return !controller->isLoading() && !controller->isReadingResult()
               && (controller->summaries().empty()
                   || !controller->isDismissing(controller->summaries().front().item.id));
    }

    // Replaces the controller and returns once its first read has ended. The callbacks capture the
    // fixture and put a prefix before their argument, so opening run_1 is recorded as "run run_1".
    IncomingWorkPanelController &open(std::shared_ptr<Agent> agent)
    {
        IncomingWorkPanelController::Callbacks callbacks{
            .openTab = [this](const QString &tab) { calls << u"tab "_s + tab; },
            .openRun = [this](const QString &run) { calls << u"run "_s + run; },
            .openPath = [this](const QString &path) { calls << u"path "_s + path; },
            .status = [this](const QString &text) { calls << u"status "_s + text; },
        };
        controller = std::make_unique<IncomingWorkPanelController>(*m_items, *m_work,
                                                                   std::move(agent), callbacks);
        EXPECT_TRUE(waitUntil([this] { return idle(); }));
        return *controller;
    }

    // The ids in the order of the cards, so comparing them checks both the filter and the sorting.
    QStringList ids() const
    {
        QStringList ids;
        for (const IncomingWorkSummary &summary : controller->summaries()) {
            ids << summary.item.id;
        }
        return ids;
    }

    IncomingWorkCardTexts textsOf(const QString &id) const
    {
        for (const IncomingWorkSummary &summary : controller->summaries()) {
            if (summary.item.id == id) {
                return IncomingWorkCardTexts::of(summary);
            }
        }
        // A missing card fails the test but does not stop it; the caller goes on with empty texts.
        ADD_FAILURE() << "no card " << id.toStdString();
        return {};
    }

    // Writes raw bytes, so a test can store a malformed result too. The recipient is fixed to a2,
    // which means no other agent has a result for the same item id.
    static void putResult(const QString &itemId, const QByteArray &bytes)
    {
        FileIo::writeBytesAtomic(
            IncomingItemFiles::delegatedResultFile(AppPaths::instance(), u"a2"_s, itemId), bytes);
    }

    std::unique_ptr<IncomingWorkPanelController> controller;
    QStringList calls;
    std::optional<Agent2AgentService> m_items;
    std::optional<WorkService> m_work;
};

TEST_F(IncomingWorkPanelControllerTest, WithoutAnAgentOrItemsTheListIsEmpty)
{
    open(nullptr);
    EXPECT_FALSE(controller->hasAgent());
    EXPECT_TRUE(controller->summaries().empty());
    EXPECT_FALSE(controller->isLoading());

    controller->setAgent(agentOf(u"a2"_s));
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_TRUE(controller->summaries().empty());
    // The header is the name, two spaces and the alias; with no alias the two spaces remain.
    EXPECT_EQ(controller->headerLine(), u"Writer  "_s);
    EXPECT_TRUE(controller->acceptsIncomingWork());
}

// Covers a failed delivery, delegated work, a peer item whose sender has no alias, and an item
// without an execution status, next to two finished ones that get no card.
TEST_F(IncomingWorkPanelControllerTest, CardsSayWhatEachItemIs)
{
    const WorkAttachment attachment{.id = u"att_1"_s,
                                    .originalName = u"brief.pdf"_s,
                                    .copiedRelativePath =
                                        u"./tovrinai/incoming/items/d1/attachments/brief.pdf"_s};
    putIncomingItem({.id = u"failed"_s,
                     .delivery = u"delivery_failed"_s,
                     .failure = WorkFailure{.code = u"delivery_failed"_s,
                                            .message = u"Recipient unavailable."_s},
                     .minute = 1});
    putIncomingItem({.id = u"d1"_s,
                     .mode = u"delegated"_s,
                     .status = u"queued"_s,
                     .message = u"Write the report."_s,
                     .runId = u"run_9"_s,
                     .expectedOutputs = {u"report"_s, u"summary"_s},
                     .attachments = {attachment},
                     .minute = 2});
    putIncomingItem({.id = u"p1"_s, .senderAlias = std::nullopt, .minute = 3});
    putIncomingItem({.id = u"nopayload"_s, .status = std::nullopt, .minute = 4});
    putIncomingItem({.id = u"done"_s, .status = u"completed"_s});
    putIncomingItem({.id = u"cancelled"_s, .status = u"cancelled"_s});
    open(agentOf(u"a2"_s, u"@writer"_s));

    // By time alone the order would be nopayload, p1, d1, failed. The failed delivery and the
    // queued delegated item come ahead of that, and the other two stay newest first with minutes 4
    // and 3.
    EXPECT_EQ(ids(), (QStringList{u"failed"_s, u"d1"_s, u"nopayload"_s, u"p1"_s}));
    EXPECT_EQ(controller->headerLine(), u"Writer  @writer"_s);

    const IncomingWorkCardTexts failed = textsOf(u"failed"_s);
    // The stored delivery_failed is shortened to "failed" on the card, and the failure's own
    // message is shown beside it.
    EXPECT_EQ(failed.status, u"failed"_s);
    EXPECT_TRUE(failed.errorBorder);
    EXPECT_EQ(failed.failure, u"Recipient unavailable."_s);
    EXPECT_TRUE(failed.chips.isEmpty());

    const IncomingWorkCardTexts delegated = textsOf(u"d1"_s);
    EXPECT_EQ(delegated.status, u"queued"_s);
    EXPECT_FALSE(delegated.errorBorder);
    EXPECT_EQ(delegated.chips, (QStringList{u"Delegated Work"_s, u"Supervisor waiting"_s}));
    EXPECT_EQ(delegated.fromLine, u"From Boss @boss"_s);
    EXPECT_EQ(delegated.supervisorLine, u"Supervisor Boss (@boss) -> Worker Writer (@writer)"_s);
    EXPECT_EQ(delegated.message, u"Write the report."_s);
    EXPECT_EQ(delegated.expectedOutputsLine, u"Expected outputs: report, summary"_s);
    EXPECT_EQ(delegated.attachmentLines,
              QStringList{u"brief.pdf  ./tovrinai/incoming/items/d1/attachments/brief.pdf"_s});
    EXPECT_EQ(delegated.triggeredRunId, u"run_9"_s);

    const IncomingWorkCardTexts peer = textsOf(u"p1"_s);
    // The space before the missing alias stays in the line.
    EXPECT_EQ(peer.fromLine, u"From Boss "_s);
    EXPECT_TRUE(peer.chips.isEmpty());
    EXPECT_TRUE(peer.supervisorLine.isEmpty());
    EXPECT_TRUE(peer.expectedOutputsLine.isEmpty());
    EXPECT_TRUE(peer.attachmentLines.isEmpty());

    const IncomingWorkCardTexts missing = textsOf(u"nopayload"_s);
    // With no execution status the card falls back to "received" and puts a fixed sentence where
    // the message would be.
    EXPECT_EQ(missing.status, u"received"_s);
    EXPECT_EQ(missing.message, u"Payload is not available."_s);
    EXPECT_TRUE(missing.triggeredRunId.isEmpty());
}

// Chat counts as supervised work just like delegated. The second chip needs a status of queued or
// running as well; with received or blocked only the first chip remains.
TEST_F(IncomingWorkPanelControllerTest, SupervisedChipsFollowTheStatus)
{
    struct Case
    {
        const char *mode;
        const char *status;
        QStringList chips;
    };
    const Case cases[] = {
        {"delegated", "running", {u"Delegated Work"_s, u"Supervisor waiting"_s}},
        {"chat", "queued", {u"Delegated Work"_s, u"Supervisor waiting"_s}},
        {"delegated", "received", {u"Delegated Work"_s}},
        {"delegated", "blocked", {u"Delegated Work"_s}},
        {"peer", "running", {}},
    };
    for (const Case &c : cases) {
        // Built directly from an item and a payload, so no files are read and the rule is tested
        // on its own.
        IncomingWorkSummary summary;
        summary.item = test::incomingItemOf({.id = u"x"_s, .mode = QString::fromUtf8(c.mode)});
        summary.payload = WorkPayload{.executionStatus = QString::fromUtf8(c.status)};
        const IncomingWorkCardTexts texts = IncomingWorkCardTexts::of(summary);
        EXPECT_EQ(texts.chips, c.chips) << c.mode << " " << c.status;
        // Among these statuses blocked alone gets the error border.
        EXPECT_EQ(texts.errorBorder, QString::fromUtf8(c.status) == u"blocked"_s) << c.status;
    }
}

// One card at most is expanded, and it is remembered by its id rather than by its place in the
// list. That is why it outlasts a new read and even an agent whose list lacks the item.
TEST_F(IncomingWorkPanelControllerTest, ExpansionMovesSurvivesRefreshesAndReadsTheResult)
{
    putIncomingItem({.id = u"d1"_s, .mode = u"delegated"_s, .status = u"running"_s, .minute = 1});
    putIncomingItem({.id = u"p1"_s, .minute = 2});
    putIncomingItem({.id = u"d2"_s, .mode = u"chat"_s, .status = u"running"_s, .minute = 3});
    DelegatedWorkResult result;
    result.agent2AgentItemId = u"d1"_s;
    result.status = u"completed"_s;
    result.finalOutput = u"All done"_s;
    putResult(u"d1"_s, QByteArray::fromStdString(result.toJson().dump()));
    // Not valid JSON, so reading this result fails when d2 is expanded later.
    putResult(u"d2"_s, "{not json");
    open(agentOf(u"a2"_s));

    controller->toggleExpanded(u"d1"_s);
    EXPECT_EQ(controller->expandedId(), u"d1"_s);
    // The result is read separately from the list, so its own flag is waited for.
    ASSERT_TRUE(waitUntil([this] { return !controller->isReadingResult(); }));
    ASSERT_TRUE(controller->delegatedResult());
    EXPECT_EQ(controller->delegatedResult()->finalOutput, u"All done"_s);

    // A refresh and a change of agent keep the expanded card.
    controller->refresh();
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_EQ(controller->expandedId(), u"d1"_s);
    EXPECT_TRUE(controller->delegatedResult());
    controller->setAgent(agentOf(u"a3"_s));
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_EQ(controller->expandedId(), u"d1"_s);
    // The id is still expanded, but a3 has no result file for d1, so the result of a2 must not be
    // left showing.
    EXPECT_FALSE(controller->delegatedResult());
    // Going back reads the result again without another toggle.
    controller->setAgent(agentOf(u"a2"_s));
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_TRUE(controller->delegatedResult());

    // A peer item has no result; a second card collapses the first.
    controller->toggleExpanded(u"p1"_s);
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_EQ(controller->expandedId(), u"p1"_s);
    EXPECT_FALSE(controller->delegatedResult());

    // A malformed result file is logged and shows no result.
    test::LogCapture log;
    controller->toggleExpanded(u"d2"_s);
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    EXPECT_FALSE(controller->delegatedResult());
    EXPECT_TRUE(log.anyContains(u"Failed to read the delegated result of incoming item d2"_s));

    // Toggling the expanded card a second time collapses it and leaves no expanded id.
    controller->toggleExpanded(u"d2"_s);
    EXPECT_FALSE(controller->expandedId());
}

// A dismissal writes to the item file, reports a status, records an activity and reads the list
// again.
TEST_F(IncomingWorkPanelControllerTest, DismissalMarksTheItemLogsItAndReadsAgain)
{
    putIncomingItem({.id = u"p1"_s, .minute = 1});
    putIncomingItem({.id = u"p2"_s, .minute = 2});
    open(agentOf(u"a2"_s));
    ASSERT_EQ(ids(), (QStringList{u"p2"_s, u"p1"_s}));

    controller->dismiss(u"p1"_s);
    // Both conditions are needed: the id leaving the list shows that the new read arrived, and
    // idle shows that nothing is still running.
    ASSERT_TRUE(waitUntil([this] { return ids() == QStringList{u"p2"_s} && idle(); }));
    EXPECT_EQ(calls, QStringList{u"status incoming.queue dismissed."_s});
    // The item is hidden, not deleted: its file stays and carries the new visibility.
    const Json stored = parseJson(
        FileIo::readBytes(IncomingItemFiles::itemFile(AppPaths::instance(), u"a2"_s, u"p1"_s)));
    EXPECT_EQ(stored["visibilityStatus"], "dismissed");
    ActivityService activity(AppPaths::instance());
    const std::vector<ActivityEvent> events = QCoro::waitFor(activity.listActivity(u"a2"_s));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, u"dismissed_work"_s);

    // A dismissal that fails shows no status and keeps the list.
    calls.clear();
    // Puts a directory where the item file was, so the dismissal can't read or write it as a file.
    const QString itemFile = IncomingItemFiles::itemFile(AppPaths::instance(), u"a2"_s, u"p2"_s);
    QFile::remove(itemFile);
    QDir().mkpath(itemFile);
    test::LogCapture log;
    controller->dismiss(u"p2"_s);
    // Waits for the flag of p2 to clear, which has to happen after a failure too.
    ASSERT_TRUE(waitUntil([this] { return !controller->isDismissing(u"p2"_s); }));
    EXPECT_TRUE(calls.isEmpty());
    // The card remains although its file is gone, because the failed dismissal did not replace the
    // list.
    EXPECT_EQ(ids(), QStringList{u"p2"_s});
    EXPECT_TRUE(log.anyContains(u"Failed to dismiss incoming item p2 for agent a2: "_s));
}

TEST_F(IncomingWorkPanelControllerTest, CallbacksAndLateReads)
{
    putIncomingItem({.id = u"p1"_s, .recipient = u"a2"_s});
    putIncomingItem({.id = u"q1"_s, .recipient = u"a3"_s});
    open(agentOf(u"a2"_s));

    controller->openRun(u"run_1"_s);
    // Opening the activity goes through the tab callback with the name "activity".
    controller->openActivity();
    controller->openPath(u"./files/a.txt"_s);
    EXPECT_EQ(calls, (QStringList{u"run run_1"_s, u"tab activity"_s, u"path ./files/a.txt"_s}));

    // A read for the previous agent that ends late is dropped.
    controller->setAgent(agentOf(u"a2"_s));
    controller->refresh();
    // Set without waiting for the two reads requested for a2 just before, so they are still under
    // way when the agent changes.
    controller->setAgent(agentOf(u"a3"_s));
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
    // Had a late read for a2 been accepted, p1 would be listed here.
    EXPECT_EQ(ids(), QStringList{u"q1"_s});

    // A callback that throws is logged; the pane goes on.
    IncomingWorkPanelController throwing(
        *m_items, *m_work, nullptr,
        {.openTab = [](const QString &) { throw std::runtime_error("boom"); }});
    test::LogCapture log;
    // The exception must be caught inside this call; if it escaped, the test would end here
    // instead of finding the text in the log.
    throwing.openActivity();
    EXPECT_TRUE(log.anyContains(u"boom"_s));
}

} // namespace
} // namespace tovrin
