/*
 * Checks how run output is numbered, filtered and posted to a fake cloud, and how access to it is
 * switched. The fixture answers both endpoints with success, fixes the clock at 12:00 UTC and
 * shares one agent that the tests change between calls. Publishing first decides from the agent's
 * access flag and visible-since time whether a message may go out, then takes the next number of
 * its run, then posts it. The access service only updates the agent and returns a record; that
 * record reaches the cloud when a test hands it to publishAccessChanged.
 */
#include "services/account/remote_run_console_sync_service.h"

#include "cloud_account_test.h"
#include "coro_test.h"
#include "models/agent.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "services/account/account_auth_service.h"
#include "services/account/firebase_remote_run_console_repository.h"
#include "services/account/remote_run_console_access_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeResponse;

namespace {

const QString kPublish = u"publishRemoteRunConsoleMessage"_s;
const QString kAccess = u"setRemoteRunConsoleAccess"_s;

class RemoteRunConsoleSyncServiceTest : public test::CloudAccountTest
{
protected:
    // The base set-up comes first because it provides the cloud used here. The clock is fixed
    // before the agent is made, so that its creation time is noon too.
    void SetUp() override
    {
        CloudAccountTest::SetUp();
        Clock::setFixedForTesting(Timestamp::fromUtc(2025, 3, 1, 12).microsSinceEpoch());
        cloud->on("POST", functionPath(kPublish), FakeResponse::json(Json::object()));
        cloud->on("POST", functionPath(kAccess), FakeResponse::json(Json::object()));
        agent = std::make_shared<Agent>(u"agent-1"_s, u"Writer"_s, Timestamp::now());
        agent->briskoAccessEnabled = true;
    }

    void TearDown() override
    {
        // The service goes before the base class takes down the environment it works with.
        sync.reset();
        CloudAccountTest::TearDown();
    }

    // Each call replaces the previous service, so a reference from an earlier call dangles. Call
    // it once per test and keep the reference.
    RemoteRunConsoleSyncService &
    service(std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        FirebaseRemoteRunConsoleRepository::Options options;
        options.timeout = timeout;
        // Ownership is nested: the sync service owns the repository, which owns the auth service,
        // so resetting sync releases all three.
        sync = std::make_unique<RemoteRunConsoleSyncService>(
            std::make_unique<FirebaseRemoteRunConsoleRepository>(
                std::make_unique<AccountAuthService>(), options));
        return *sync;
    }

    // The default time is evaluated at each call, so it follows the fixed clock at that moment.
    static Message reply(const QString &text, Timestamp at = Timestamp::now())
    {
        Message message;
        message.text = text;
        message.timestamp = at;
        return message;
    }

    // The (run, sequence) pairs the cloud received, in arrival order.
    QStringList received() const
    {
        QStringList posted;
        for (const test::RecordedRequest &request : cloud->requestsTo(functionPath(kPublish))) {
            const Json message = request.json().at("message");
            posted.append(message.at("runId").get<QString>() + u'#'
                          + QString::number(message.at("sequence").get<qint64>()));
        }
        // Overlapping posts may arrive in either order, so the pairs are sorted to compare
        // reliably. The sort is by text, which suits single-digit numbers only: #10 would come
        // before #2.
        posted.sort();
        return posted;
    }

    std::shared_ptr<Agent> agent;
    std::unique_ptr<RemoteRunConsoleSyncService> sync;
};

CORO_TEST_F(RemoteRunConsoleSyncServiceTest, RunsAreNumberedApartAndInCallOrder)
{
    co_await storeSession();
    RemoteRunConsoleSyncService &mirror = service();

    // Both numbers are taken before either post is answered.
    QCoro::Task<std::optional<RemoteRunConsolePublishRequest>> first =
        mirror.publishMessage(agent, reply(u"one"_s), u"run-1"_s, u"running"_s);
    // A QCoro task starts running when it is called, not when it is awaited. The first call has
    // therefore taken number 1 before this one asks for its own.
    QCoro::Task<std::optional<RemoteRunConsolePublishRequest>> second =
        mirror.publishMessage(agent, reply(u"two"_s), u"run-1"_s, u"waiting"_s);
    const std::optional<RemoteRunConsolePublishRequest> one = co_await std::move(first);
    const std::optional<RemoteRunConsolePublishRequest> two = co_await std::move(second);
    CO_ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_EQ(one->message.sequence, 1);
    EXPECT_EQ(two->message.sequence, 2);
    // The reason follows from the status: running gives none, waiting gives needs_input and failed
    // gives failed.
    EXPECT_EQ(one->message.attentionReason, std::nullopt);
    EXPECT_EQ(two->message.attentionReason, u"needs_input"_s);

    const std::optional<RemoteRunConsolePublishRequest> other =
        co_await mirror.publishMessage(agent, reply(u"x"_s), u"run-2"_s, u"failed"_s);
    CO_ASSERT_TRUE(other.has_value());
    // The count is kept per run, so the first message of run-2 gets 1 although run-1 is already at
    // 2.
    EXPECT_EQ(other->message.sequence, 1);
    EXPECT_EQ(other->message.attentionReason, u"failed"_s);

    // Access off: nothing is sent and no number is used.
    agent->briskoAccessEnabled = false;
    const std::optional<RemoteRunConsolePublishRequest> hidden =
        co_await mirror.publishMessage(agent, reply(u"private"_s), u"run-1"_s, u"completed"_s);
    EXPECT_EQ(hidden, std::nullopt);
    agent->briskoAccessEnabled = true;
    const std::optional<RemoteRunConsolePublishRequest> third =
        co_await mirror.publishMessage(agent, reply(u"three"_s), u"run-1"_s, u"completed"_s);
    CO_ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->message.sequence, 3);

    EXPECT_EQ(received(), (QStringList{u"run-1#1"_s, u"run-1#2"_s, u"run-1#3"_s, u"run-2#1"_s}));
    const QList<test::RecordedRequest> requests = cloud->requestsTo(functionPath(kPublish));
    CO_ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    // From the run-2 message on, each post was awaited before the next began, so the last request
    // is surely this one. The first two overlapped, which is why only headers they share are
    // checked on requests[0].
    EXPECT_EQ(requests.last().body, dumpCompactUtf8(third->toJson()));
}

CORO_TEST_F(RemoteRunConsoleSyncServiceTest, OutputFromBeforeAccessWasSwitchedOnStaysPrivate)
{
    co_await storeSession();
    RemoteRunConsoleSyncService &mirror = service();
    // Read back from the agent file with an offset, the time is UTC; the boundary still holds.
    agent->briskoVisibleSince = Timestamp::parse(u"2025-03-01T14:00:00+02:00"_s);
    // 14:00 at +02:00 is 12:00 UTC, the same instant as this local time, so the comparison has to
    // go by instant and not by clock reading.
    const Timestamp since = Timestamp::fromUtc(2025, 3, 1, 12).toLocal();

    // One second too early: the message is dropped without an error and takes no number, as the 1
    // given to the next message shows.
    const std::optional<RemoteRunConsolePublishRequest> early =
        co_await mirror.publishMessage(agent, reply(u"a"_s, since.addSecs(-1)), u"r"_s, u"x"_s);
    EXPECT_EQ(early, std::nullopt);
    // The boundary is inclusive: output from the very moment access began is sent.
    const std::optional<RemoteRunConsolePublishRequest> atTheTime =
        co_await mirror.publishMessage(agent, reply(u"b"_s, since), u"r"_s, u"x"_s);
    CO_ASSERT_TRUE(atTheTime.has_value());
    EXPECT_EQ(atTheTime->message.sequence, 1);
    // The message carried a local time, but it goes out in UTC with milliseconds.
    EXPECT_EQ(atTheTime->toJson().at("message").at("createdAt"), "2025-03-01T12:00:00.000Z");
}

CORO_TEST_F(RemoteRunConsoleSyncServiceTest, FailedPostsThrowAndKeepTheirNumber)
{
    // The short limit serves the hanging reply further down; the other posts are answered well
    // within it.
    RemoteRunConsoleSyncService &mirror = service(std::chrono::milliseconds(200));
    const QString signedOut = co_await test::errorTextOf(
        mirror.publishMessage(agent, reply(u"a"_s), u"r"_s, u"completed"_s));
    EXPECT_EQ(signedOut,
              u"Sign in with your TovrinAI account before syncing Run Console output to Brisko."_s);
    EXPECT_TRUE(cloud->requests().isEmpty());

    co_await storeSession();
    cloud->on("POST", functionPath(kPublish), FakeResponse::json(Json::object(), 502));
    // Stays empty if nothing is thrown, so the check after the try block also catches a missing
    // exception.
    std::optional<int> status;
    try {
        co_await mirror.publishMessage(agent, reply(u"b"_s), u"r"_s, u"completed"_s);
    } catch (const RemoteRunConsolePublishException &error) {
        EXPECT_EQ(errorText(error), u"Could not sync Run Console output to Brisko."_s);
        status = error.statusCode();
    }
    EXPECT_EQ(status, 502);

    FakeResponse hang;
    hang.hang = true;
    cloud->on("POST", functionPath(kPublish), hang);
    const QString slow = co_await test::errorTextOf(
        mirror.publishMessage(agent, reply(u"c"_s), u"r"_s, u"completed"_s));
    EXPECT_TRUE(slow.startsWith(u"TimeoutException: "_s)) << slow.toStdString();

    // Replaces the hanging reply, or this post would time out as well.
    cloud->on("POST", functionPath(kPublish), FakeResponse::json(Json::object()));
    const std::optional<RemoteRunConsolePublishRequest> next =
        co_await mirror.publishMessage(agent, reply(u"d"_s), u"r"_s, u"completed"_s);
    CO_ASSERT_TRUE(next.has_value());
    // The signed-out call took 1, the 502 took 2 and the time-out took 3. A number is taken before
    // the post is tried and never given back, so the receiver can see gaps.
    EXPECT_EQ(next->message.sequence, 4);
}

TEST(RemoteRunConsoleStatusTest, ExecutionStatusesForTheCompanion)
{
    // Both waiting states become one. A status that matches no rule ends as completed, and the
    // match is case-sensitive, so Running with a capital does too.
    const std::pair<QString, QString> cases[] = {
        {u"waiting_for_user"_s, u"waiting"_s}, {u"waiting_for_delegated_work"_s, u"waiting"_s},
        {u"running"_s, u"running"_s},          {u"failed"_s, u"failed"_s},
        {u"cancelled"_s, u"stopped"_s},        {u"completed"_s, u"completed"_s},
        {u"idle"_s, u"completed"_s},           {u"Running"_s, u"completed"_s},
    };
    for (const auto &[execution, companion] : cases) {
        EXPECT_EQ(RemoteRunConsoleSyncService::statusForExecutionStatus(execution), companion);
    }
}

CORO_TEST_F(RemoteRunConsoleSyncServiceTest, AccessChangesAreRecordedAndPosted)
{
    co_await storeSession();
    RemoteRunConsoleAccessService access;
    agent->briskoAccessEnabled = false;
    const Timestamp noon = Timestamp::fromUtc(2025, 3, 1, 12).toLocal();
    // Expected texts are built in the machine's own zone, so the test passes wherever it runs.
    const auto local = [](const Timestamp &t) { return t.toLocal().toIso8601(); };

    const RemoteRunConsoleAccessRecord on = access.setBriskoAccess(agent, true);
    EXPECT_TRUE(agent->briskoAccessEnabled);
    EXPECT_EQ(agent->briskoVisibleSince, noon);
    EXPECT_EQ(agent->briskoAccessUpdatedAt, noon);
    // Compared as text, so key order counts, and disabledAt must be present as null rather than
    // left out. The one arg call fills both %1 places.
    EXPECT_EQ(on.toJson().dump(),
              (u"{\"agentId\":\"agent-1\",\"agentName\":\"Writer\",\"briskoAccessEnabled\":true,"
               u"\"enabledAt\":\"%1\",\"disabledAt\":null,\"updatedAt\":\"%1\"}"_s)
                  .arg(local(noon))
                  .toStdString());

    // Switching on again keeps the first visible-since time.
    Clock::setFixedForTesting(noon.addSecs(60).microsSinceEpoch());
    const RemoteRunConsoleAccessRecord again = access.setBriskoAccess(agent, true);
    EXPECT_EQ(agent->briskoVisibleSince, noon);
    EXPECT_EQ(again.enabledAt, noon);
    // Only the update time moves, to 12:01. Resetting the start would hide output that was already
    // visible.
    EXPECT_EQ(again.updatedAt, noon.addSecs(60));

    agent->name = u"Editor"_s;
    const std::optional<RemoteRunConsoleAccessRecord> renamed = access.syncNameIfEnabled(agent);
    CO_ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->agentName, u"Editor"_s);
    EXPECT_EQ(renamed->enabledAt, noon);
    EXPECT_EQ(renamed->disabledAt, std::nullopt);
    EXPECT_EQ(agent->briskoAccessUpdatedAt, noon.addSecs(60));

    Clock::setFixedForTesting(noon.addSecs(120).microsSinceEpoch());
    // Switching off clears enabledAt in the record and sets disabledAt to 12:02, but the agent
    // keeps its visible-since time.
    const RemoteRunConsoleAccessRecord off = access.setBriskoAccess(agent, false);
    EXPECT_FALSE(agent->briskoAccessEnabled);
    EXPECT_EQ(agent->briskoVisibleSince, noon);
    EXPECT_EQ(off.enabledAt, std::nullopt);
    EXPECT_EQ(off.disabledAt, noon.addSecs(120));
    // With access off, a name change gives no record, so there is nothing to post.
    EXPECT_EQ(access.syncNameIfEnabled(agent), std::nullopt);

    // Times read with an offset still go out as local time without a zone.
    RemoteRunConsoleAccessRecord offset = *renamed;
    offset.enabledAt = Timestamp::parse(u"2025-03-01T14:00:00+02:00"_s);
    const Json json = offset.toJson();
    EXPECT_EQ(json.at("enabledAt").get<QString>(), local(noon));
    EXPECT_FALSE(json.at("updatedAt").get<QString>().endsWith(u'Z'));

    // Nothing was posted before this line, so exactly one request is expected, with the record as
    // its body.
    co_await service().publishAccessChanged(off);
    const QList<test::RecordedRequest> posted = cloud->requestsTo(functionPath(kAccess));
    CO_ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].body, dumpCompactUtf8(off.toJson()));
    EXPECT_EQ(posted[0].header("Authorization"), QByteArray("Bearer id-token-1"));
}

} // namespace
