/*
 * Checks what happens after one agent publishes an intake event: which subscribers find it in
 * their inbox, which are passed by, and what work it starts. The fan-out tests write agent records
 * to disk, call the publish tool directly through ToolsService and then read back inboxes, items
 * and log lines. The exchange test boots the program instead and lets a scripted model make the
 * publish call inside a scheduled run. ToolsService is one shared instance, so a fan-out test that
 * sets its own notifier must clear it again before the fixture goes away.
 */
#include "agent_exchange_life.h"
#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "models/a2a/work_payload.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Stands in for the trigger coordinator: notes each announcement, and raises for each when told.
class IntakeAnnouncements final : public IncomingWorkNotifier
{
public:
    // The name is noted before the raise, so a test can still see who was announced when each
    // announcement fails. The exception reaches whoever awaits the task.
    QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) override
    {
        announced.append(agentId);
        if (raises) {
            throw Exception(u"coordinator down"_s);
        }
        co_return;
    }

    // Sorts a copy, because the tests don't fix the order in which subscribers are served: "tax",
    // "books" must compare equal to "books", "tax".
    QStringList sorted() const
    {
        QStringList names = announced;
        names.sort();
        return names;
    }

    QStringList announced;
    bool raises = false;
};

// The item folders of an agent's inbox.
QStringList inboxOf(const QString &agentId)
{
    // A missing folder gives an empty list, so an agent that was sent nothing needs no special
    // case. Plain files beside the item folders are filtered out.
    return QDir(AppPaths::instance().agentIncomingItemsPath(agentId))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Agents written as the agent store keeps them; "intake" has the intake role.
class IntakeAgentsTest : public test::TestEnvironment
{
protected:
    // Writes the record straight into the agent's folder, without an agent store in between. The
    // defaults describe an agent that may receive events, so a caller spells out only the trait
    // that should stop a delivery.
    void putIntakeAgent(const QString &id, std::optional<QString> alias, QStringList namespaces,
                        bool archived = false, bool accepts = true)
    {
        Agent agent(id, id, Timestamp::now());
        agent.alias = std::move(alias);
        agent.subscribedNamespaces = std::move(namespaces);
        agent.archived = archived;
        agent.acceptsIncomingWork = accepts;
        if (id == u"intake"_s) {
            agent.role = u"intake"_s;
        }
        putUnderAgents(id + u"/agent.json"_s, dumpCompact(agent.toJson()));
    }
};

// The publisher "intake" subscribes to its own namespace; "books" and "tax" subscribe to it;
// "upper" subscribes in other letter case; "old" is archived; "anon" has a blank alias; "closed"
// accepts no incoming Work; "broken" has a folder where its inbox index must be written, so
// every delivery to it raises.
class IntakeFanOutTest : public IntakeAgentsTest
{
protected:
    // The base class goes first, since the files below are written into the environment it
    // prepares. Apart from "tax", the agents copy "books" but for one trait, so a wrong delivery
    // points at one rule.
    void SetUp() override
    {
        IntakeAgentsTest::SetUp();
        const QStringList statements{u"statements"_s};
        putIntakeAgent(u"intake"_s, u"@intake"_s, statements);
        putIntakeAgent(u"books"_s, u"@books"_s, statements);
        // Still a valid subscriber: the alias has blanks around it and the namespace is the second
        // of two, and the event must arrive all the same.
        putIntakeAgent(u"tax"_s, u" @tax "_s, {u"other"_s, u"statements"_s});
        putIntakeAgent(u"upper"_s, u"@upper"_s, {u"Statements"_s});
        putIntakeAgent(u"old"_s, u"@old"_s, statements, true);
        putIntakeAgent(u"anon"_s, u"  "_s, statements);
        putIntakeAgent(u"closed"_s, u"@closed"_s, statements, false, false);
        putIntakeAgent(u"broken"_s, u"@broken"_s, statements);
        QDir().mkpath(underAgents(u"broken/tovrinai/incoming/index.json"_s));
        // The publish call names this file as "files/statement.csv", relative to the publisher's
        // folder. Its content is compared with the subscribers' copies later.
        putUnderAgents(u"intake/files/statement.csv"_s, QByteArray("date,amount\n"));
    }

    // The namespace is padded with blanks on purpose: the event must still land in "statements".
    // The message is handed over exactly as the test gives it.
    QCoro::Task<ToolExecutionResult> publish(QString message)
    {
        const Json arguments{{"namespace", " statements "},
                             {"message", message},
                             {"attachment", "files/statement.csv"}};
        ToolExecutionResult result = co_await ToolsService::instance().executeLocalTool(
            u"publish_intake_event"_s, arguments, u"intake"_s);
        co_return result;
    }

    // The id of the one event in the feed.
    QString eventId() const
    {
        // Takes the text before the first line break, as the feed holds one JSON object per line.
        // After a second publish this would still give the id of the first line.
        const QString feed = readUnderAgents(u"intake/statements_events.jsonl"_s);
        return parseJson(feed.section(u'\n', 0, 0))["event_id"].get<QString>();
    }

    // A wrong item count is recorded without stopping here. value(0) and value_or then supply
    // empty values, so a missing item shows up as failed comparisons in the caller and not as an
    // access past the end of the list.
    QCoro::Task<WorkPayload> onlyPayloadOf(QString agentId)
    {
        const QStringList items = inboxOf(agentId);
        EXPECT_EQ(items.size(), 1) << agentId.toStdString();
        WorkService work(AppPaths::instance());
        const std::optional<WorkPayload> payload =
            co_await work.getWorkForItem(agentId, items.value(0));
        co_return payload.value_or(WorkPayload{});
    }

    // ToolsService is given the address of this member, which lives no longer than the fixture of
    // one test.
    IntakeAnnouncements coordinator;
};

CORO_TEST_F(IntakeFanOutTest, EverySubscriberGetsTheEventWithItsFile)
{
    ToolsService::instance().setIncomingWorkNotifier(&coordinator);
    test::LogCapture log;
    const ToolExecutionResult result = co_await publish(u" Q3 statement "_s);
    // Cleared before the first check that can end the test early, so that no path through the
    // checks leaves the service with this address.
    ToolsService::instance().clearIncomingWorkNotifier(&coordinator);
    EXPECT_TRUE(result.success()) << result.summary().toStdString();
    EXPECT_EQ(result.summary(), u"Event published to intake namespace \"statements\"."_s);

    // One announcement per delivered subscriber; refused and failing ones are passed by.
    EXPECT_EQ(coordinator.sorted(), (QStringList{u"books"_s, u"tax"_s}));
    // Two blanks follow the colon: one belongs to the format, the other is the message's own
    // leading blank, which is kept. The comparison trims both sides, so blanks at the very end
    // don't count.
    const QString expected =
        u"New intake event on \"statements\" (%1):  Q3 statement "_s.arg(eventId());
    const QStringList subscribers{u"books"_s, u"tax"_s};
    for (const QString &subscriber : subscribers) {
        SCOPED_TRACE(subscriber.toStdString());
        const WorkPayload payload = co_await onlyPayloadOf(subscriber);
        EXPECT_EQ(payload.message.trimmed(), expected.trimmed());
        // The CO_ form is needed because a plain ASSERT returns from the function, which a
        // coroutine can't do. It also guards front(), which is undefined on an empty list.
        CO_ASSERT_EQ(payload.attachments.size(), size_t(1));
        const WorkAttachment &copy = payload.attachments.front();
        EXPECT_EQ(copy.originalName, u"statement.csv"_s);
        // mid(2) drops the leading "./" of the stored path. The file is read from the subscriber's
        // own folder, which shows that the item carries a copy and not a reference to the
        // publisher's file.
        EXPECT_EQ(readUnderAgents(subscriber + u'/' + copy.copiedRelativePath.mid(2)),
                  u"date,amount\n"_s);
        Agent2AgentService items;
        const std::optional<Agent2AgentItem> item =
            co_await items.getAgent2AgentItem(subscriber, payload.agent2AgentItemId);
        CO_ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->senderAgentId, u"intake"_s);
        // Each event starts a chain of its own.
        EXPECT_EQ(item->chainId, u"chain_"_s + item->id);
        // The tool was called directly and not from a run, so the item has no run to name.
        EXPECT_FALSE(item->sourceRunId.has_value());
    }
    // "broken" is missing from this list because its inbox does hold an item, as checked below.
    const QStringList passedBy{u"intake"_s, u"upper"_s, u"old"_s, u"anon"_s, u"closed"_s};
    for (const QString &skipped : passedBy) {
        EXPECT_TRUE(inboxOf(skipped).isEmpty()) << skipped.toStdString();
    }
    // The delivery to "@broken" raised after its item was written and marked failed.
    const QStringList brokenItems = inboxOf(u"broken"_s);
    CO_ASSERT_EQ(brokenItems.size(), 1);
    Agent2AgentService items;
    const std::optional<Agent2AgentItem> broken =
        co_await items.getAgent2AgentItem(u"broken"_s, brokenItems.first());
    CO_ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->deliveryStatus, Agent2AgentItem::kDeliveryFailed);
    // Only the start of the line is compared, as the rest depends on the error raised. The failure
    // is logged once, while the publish itself was reported as a success above.
    EXPECT_EQ(log.startingWith(u"Intake fan-out to @broken failed: "_s).size(), 1);
    EXPECT_TRUE(log.startingWith(u"Intake fan-out to @books"_s).isEmpty());
}

// Both publishes share one set of inboxes, so the counts add up: one item per subscriber after the
// first, two after the second.
CORO_TEST_F(IntakeFanOutTest, NeitherAFailingNorAMissingCoordinatorFailsThePublish)
{
    // Every announcement raises: each subscriber still gets the event and is logged once.
    coordinator.raises = true;
    ToolsService::instance().setIncomingWorkNotifier(&coordinator);
    test::LogCapture log;
    const ToolExecutionResult announcedBadly = co_await publish(u"first"_s);
    EXPECT_TRUE(announcedBadly.success());
    EXPECT_EQ(coordinator.sorted(), (QStringList{u"books"_s, u"tax"_s}));
    EXPECT_EQ(inboxOf(u"books"_s).size(), 1);
    EXPECT_EQ(inboxOf(u"tax"_s).size(), 1);
    const QStringList aliases{u"@books"_s, u"@tax"_s};
    for (const QString &alias : aliases) {
        // Comparing the whole list proves both the exact text and that there is one line per
        // alias. The line says "failed" although the item is already in the inbox, since it was
        // the announcement that raised.
        EXPECT_EQ(
            log.startingWith(u"Intake fan-out to %1 failed: "_s.arg(alias)),
            QStringList{u"Intake fan-out to %1 failed: Exception: coordinator down"_s.arg(alias)});
    }

    // Without a coordinator the events are sent unannounced.
    ToolsService::instance().clearIncomingWorkNotifier(&coordinator);
    const ToolExecutionResult unannounced = co_await publish(u"second"_s);
    EXPECT_TRUE(unannounced.success());
    // Still the two names from the first publish; the second one added none.
    EXPECT_EQ(coordinator.announced.size(), 2);
    EXPECT_EQ(inboxOf(u"books"_s).size(), 2);
    EXPECT_EQ(inboxOf(u"tax"_s).size(), 2);
}

// The subscribers and the namespace are the same as in the other tests, so the attachment that
// doesn't exist is what stops the publish. It must do so before the first delivery, or "books"
// would hold an item.
CORO_TEST_F(IntakeFanOutTest, ARefusedPublishSendsNothing)
{
    ToolsService::instance().setIncomingWorkNotifier(&coordinator);
    const Json arguments{
        {"namespace", "statements"}, {"message", "m"}, {"attachment", "files/none.csv"}};
    const ToolExecutionResult result = co_await ToolsService::instance().executeLocalTool(
        u"publish_intake_event"_s, arguments, u"intake"_s);
    ToolsService::instance().clearIncomingWorkNotifier(&coordinator);
    EXPECT_EQ(result.error(), u"intake_publish_failed"_s);
    EXPECT_TRUE(coordinator.announced.isEmpty());
    EXPECT_TRUE(inboxOf(u"books"_s).isEmpty());
}

// ---- One life of the program: the subscriber's run answered by the model ----------------------

using test::FakeModelServer;

// Ends a scripted final answer to mark the run as completed. It is not part of the stored message:
// the test looks for "Filed." alone.
const QString kRunCompleted = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;

class IntakeExchangeTest : public IntakeAgentsTest
{
protected:
    // The model address is switched before signing in and booting, so that requests go to the fake
    // server. Agents and plans are on disk before the test loads them. SetUp is no coroutine,
    // hence the blocking waitFor calls.
    void SetUp() override
    {
        IntakeAgentsTest::SetUp();
        test::sendTelemetryTo(analytics);
        platform::BuildSettings::current().openAiBaseUrl = model.http().baseUrl();
        QCoro::waitFor(signInWithOpenAi());
        QCoro::waitFor(test::AgentExchangeLife::bootProgram());
        // Subscribes to nothing, which leaves "books" as the one agent the event can reach.
        putIntakeAgent(u"intake"_s, u"@intake"_s, {});
        putIntakeAgent(u"books"_s, u"@books"_s, {u"statements"_s});
        putUnderAgents(u"intake/files/statement.csv"_s, QByteArray("date,amount\n"));
        // The step texts added to this head matter beyond the plan: the script recognises the
        // publisher's first request by "Publish files/statement.csv".
        const QString head = u"---\nworkflow_title: %1\nskills_used: []\n---\n\n"_s;
        PlannerService planner(AppPaths::instance());
        QCoro::waitFor(planner.savePlan(
            u"intake"_s,
            head.arg(u"Intake"_s) + u"1. Publish files/statement.csv to the statements feed.\n"_s));
        QCoro::waitFor(planner.savePlan(
            u"books"_s, head.arg(u"Books"_s) + u"1. File each statement you receive.\n"_s));
    }

    // Work still in progress uses the objects of the life, so it must settle before they are
    // destroyed, and both must happen before the base class takes the environment down. The test
    // may have ended before creating a life, hence the check.
    void TearDown() override
    {
        if (life) {
            test::waitUntil([this] { return life->settled(); });
            life.reset();
        }
        IntakeAgentsTest::TearDown();
    }

    FakeModelServer model;
    test::FakeHttpServer analytics;
    // Declared after the two servers, so it is destroyed before them even if it were still set.
    std::optional<test::AgentExchangeLife> life;
};

CORO_TEST_F(IntakeExchangeTest, APublishRunsEachSubscriberBeforeThePublisherGoesOn)
{
    life.emplace();
    co_await life->loadAgents();
    co_await life->startUp();
    const Json publishCall = FakeModelServer::openAiFunctionCall(
        u"call_p"_s, u"publish_intake_event"_s,
        uR"({"namespace":"statements","message":"Q3 statement","attachment":"files/statement.csv"})"_s);
    // In each turn the first list holds texts expected in the request and the second holds texts
    // that belong to other turns. The quotes around the namespace are escaped in the match because
    // it is compared with serialized JSON, where they appear as \".
    model.answerOpenAiTurns({FakeModelServer::openAiTurnMatching(
                                 "resp_intake", {u"Publish files/statement.csv"_s},
                                 {u"call_p"_s, u"New intake event"_s}, QString(), {publishCall}),
                             FakeModelServer::openAiTurnMatching(
                                 "resp_books", {u"New intake event on \\\"statements\\\""_s}, {},
                                 u"Filed."_s + kRunCompleted),
                             FakeModelServer::openAiTurnMatching("resp_intake_2", {u"call_p"_s},
                                                                 {u"New intake event"_s},
                                                                 u"Published."_s + kRunCompleted)});

    co_await life->runtime.executeScheduledRun(life->agent(u"intake"_s),
                                               life->host.executionUiBindings());
    // Waits for the publisher's status and for the rest of the life to settle, so the files and
    // messages read below are final.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([this] {
        return life->agent(u"intake"_s)->executionStatus == u"completed"_s && life->settled();
    }));

    // The publish waited for the subscriber's run before the publisher's next turn.
    QStringList turns;
    // The order of the tests matters: "call_p" is looked for first, as it marks the publisher's
    // second request. A request with only the event text is the subscriber's, and one with neither
    // is the publisher's first.
    for (const test::RecordedRequest &request : model.openAiRequests()) {
        const QString dumped = dumpCompact(request.json());
        turns.append(dumped.contains(u"call_p"_s)             ? u"intake resumed"_s
                     : dumped.contains(u"New intake event"_s) ? u"books"_s
                                                              : u"intake"_s);
    }
    EXPECT_EQ(turns, (QStringList{u"intake"_s, u"books"_s, u"intake resumed"_s}));
    const QStringList items = inboxOf(u"books"_s);
    CO_ASSERT_EQ(items.size(), 1);
    const Json payload = *FileIo::readJsonObject(
        IncomingItemFiles::payloadFile(AppPaths::instance(), u"books"_s, items.first()));
    // The subscriber's run has written its outcome back to the item it was started for.
    EXPECT_EQ(payload["executionStatus"], "completed");
    EXPECT_EQ(payload["attachments"].size(), 1U);
    QStringList texts;
    for (const Message &message : life->agent(u"books"_s)->messages) {
        texts.append(message.text);
    }
    // The list is searched for a whole message, so "Filed." with the status marker still attached
    // would not match.
    EXPECT_TRUE(texts.contains(u"Filed."_s)) << texts.join(u" | "_s).toStdString();
}

} // namespace
} // namespace tovrin
