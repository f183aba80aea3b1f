/*
 * Drives the telemetry service against a fake analytics server and checks the requests that
 * arrive. An event passes a gate made of switches and build settings, gets identity properties,
 * has its own properties sanitised, and is posted to /capture/; identifying a user also posts to
 * /identify/. The service is a singleton that loads its switches and install id on first use, so
 * tests prepare files and settings before the first call and reset the singleton to start again.
 * Failures are observed in the log, because telemetry calls do not pass them to the caller.
 */
#include "services/telemetry/telemetry_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <qcoro/qcoroprocess.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeHttpServer;
using test::FakeResponse;

namespace {

// Install ids and session ids that the service makes itself share this form: 32 lower-case
// hexadecimal digits.
const QRegularExpression kRandomId(u"^[0-9a-f]{32}$"_s);

Json object(const char *json)
{
    return parseJson(QByteArray(json));
}

class TelemetryServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        test::TestEnvironment::SetUp();
        server = std::make_unique<FakeHttpServer>();
        // Both routes succeed by default; a test that needs a failure registers another reply for
        // the same path.
        server->on("POST", u"/capture/"_s, FakeResponse::json(Json{{"status", 1}}));
        server->on("POST", u"/identify/"_s, FakeResponse::json(Json{{"status", 1}}));
        auto &settings = platform::BuildSettings::current();
        // The trailing "/" characters go before the path is appended.
        settings.analyticsHost = server->baseUrl() + u"//"_s;
        settings.analyticsKey = u"phc_test_key"_s;
        // The version and the build number are joined in the events as "2.3.4+56".
        settings.appVersion = u"2.3.4"_s;
        settings.buildNumber = u"56"_s;
    }

    void TearDown() override
    {
        test::TestEnvironment::TearDown();
        server.reset();
    }

    QString installIdFile() const { return dataRoot() + u"/telemetry_install_id.txt"_s; }

    // Parses each recorded body for one path. Tests index the result by the order in which they
    // made their calls.
    QList<Json> bodiesTo(const QString &path) const
    {
        QList<Json> bodies;
        for (const test::RecordedRequest &request : server->requestsTo(path)) {
            bodies.append(request.json());
        }
        return bodies;
    }
    QList<Json> captures() const { return bodiesTo(u"/capture/"_s); }

    // Signs an account in the way sign-in does and saves its configuration with the switches.
    QCoro::Task<> signInWith(bool telemetryEnabled, bool excluded)
    {
        co_await signIn(u"uid-1"_s);
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.telemetryEnabled = telemetryEnabled;
        config.excludeFromTelemetry = excluded;
        // Saving does not inform a telemetry service that is already loaded; such a service needs
        // reloadConfig to see the new switches.
        co_await AppConfigService().saveConfig(config);
    }

    // Each value closes the gate at a different place: the saved configuration, the switches held
    // in memory, or the build settings. With open, nothing is changed.
    enum class Gate { open, configOff, configExcluded, memoryOff, memoryExcluded, noHost, noKey };

    // Must run before the event is tracked. The configuration cases rely on the service loading
    // the saved file at its first use, so they would have no effect on an instance that is already
    // loaded.
    QCoro::Task<> closeGate(Gate gate)
    {
        TelemetryService &telemetry = TelemetryService::instance();
        switch (gate) {
        case Gate::open:
            break;
        case Gate::configOff:
            co_await signInWith(false, false);
            break;
        case Gate::configExcluded:
            co_await signInWith(true, true);
            break;
        case Gate::memoryOff:
            // Loading comes first, so the setter changes switches already read and the following
            // event is stopped by the value in memory.
            co_await telemetry.initialize();
            co_await telemetry.setEnabled(false);
            break;
        case Gate::memoryExcluded:
            co_await telemetry.initialize();
            co_await telemetry.setExcludeFromTelemetry(true);
            break;
        case Gate::noHost:
            // A host made of blanks must count as missing, just like an empty one.
            platform::BuildSettings::current().analyticsHost = u"  "_s;
            break;
        case Gate::noKey:
            platform::BuildSettings::current().analyticsKey = QString();
            break;
        }
    }

    std::unique_ptr<FakeHttpServer> server;
};

CORO_TEST_F(TelemetryServiceTest, CaptureBodyHoldsTheIdentityThenTheEventProperties)
{
    // 2024-05-06 07:08:09.123456 UTC
    Clock::setFixedForTesting(1714979289123456);
    // The event brings its own "platform", which replaces the standard value but keeps its place
    // among the identity properties, ahead of "agent_id".
    TelemetryService &telemetry = TelemetryService::instance();
    co_await telemetry.track(u"agent_run_started"_s,
                             object(R"({"platform":"override","agent_id":"a1","count":3})"));

    const QList<test::RecordedRequest> requests = server->requestsTo(u"/capture/"_s);
    CO_ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");

    // The first event creates this file, so it can be read only after the call above.
    const QString installId = FileIo::readUtf8Strict(installIdFile());
    EXPECT_TRUE(kRandomId.match(installId).hasMatch()) << installId.toStdString();
    const Json body = requests[0].json();
    // The session id is random and is not looked up in a file, so it is taken from the body and
    // put into the expected text.
    const QString sessionId = body["properties"]["session_id"].get<QString>();
    EXPECT_TRUE(kRandomId.match(sessionId).hasMatch());
    EXPECT_NE(sessionId, installId);

    // No user is known yet, so the install id fills both "distinct_id" and "install_id" through
    // the repeated %1. The fixed clock gives the timestamp its six decimals.
    const QString expected =
        uR"({"api_key":"phc_test_key","event":"agent_run_started","properties":{)"
        uR"("distinct_id":"%1","install_id":"%1","session_id":"%2","app_version":"2.3.4+56",)"
        uR"("platform":"override","agent_id":"a1","count":3},)"
        uR"("timestamp":"2024-05-06T07:08:09.123456Z"})"_s.arg(installId, sessionId);
    // Comparing text instead of parsed values makes the order of the keys part of the check.
    EXPECT_EQ(dumpCompact(body), expected);

    // A second event of the same process keeps the session; the platform is the running system.
    co_await telemetry.track(u"app_opened"_s);
    CO_ASSERT_EQ(captures().size(), 2);
    const Json second = captures()[1]["properties"];
    EXPECT_EQ(second["session_id"], sessionId.toStdString());
    EXPECT_EQ(second["platform"], "linux");
}

// Pairs a property name, as it reads after trimming, with the value that must be sent for it.
struct SanitiserCase
{
    const char *key;
    Json expected;
};

// Event properties covering every rule of the sanitiser, with the entries expected after it.
Json sanitiserInput()
{
    // Marks the length limit from both sides: 400 characters pass unchanged, and one more triggers
    // the cut.
    const QString exactly400(400, u'a');
    // Some entries are caught by their name, whatever the value: "file_path" holds the number 42
    // and is still redacted. Others have harmless names and are caught by what their text
    // contains. The list and the nested object repeat both kinds to show that the rules apply at
    // depth.
    return Json{
        {" padded ", "kept"},
        {"", "dropped"},
        {"   ", "dropped too"},
        {"userPROMPT", "hello"},
        {"file_path", 42},
        {"X-Api_Key", "v"},
        {"ApiKey", "v"},
        {"refreshToken", "v"},
        {"clientSecret", "v"},
        {"Password2", "v"},
        {"contentType", "v"},
        {"Body", "v"},
        {"ARGUMENTS", "v"},
        {"RequestHeaders", "v"},
        {"authorization", "Bearer abc.DEF-ghi_123"},
        {"header_line", "got bearer   xyz and more"},
        {"count", 3},
        {"ratio", 2.5},
        {"flag", false},
        {"nothing", nullptr},
        {"exact", exactly400},
        {"long", exactly400 + u'b'},
        {"blank", "   "},
        {"windows", "Cannot open C:\\Users\\me\\notes.txt now"},
        {"linux", " Cannot open /home/u/x now "},
        {"url", "see https://example.org/a?b=1 today"},
        {"key", "using sk-proj_AB12-cd please"},
        {"words", "a risk-free task-list"},
        {"list", Json::array({"/tmp/a", 1, Json{{"token", "t"}, {"n", "/x"}}})},
        {"nested",
         Json{
             {" inner ", "/etc/passwd"}, {"", 1}, {"secret_x", "v"}, {"deep", Json{{"ok", true}}}}},
    };
}

// Gives the expected result for each entry that survives. The entries with an empty name or one of
// blanks have no counterpart here, because they are dropped.
std::vector<SanitiserCase> sanitiserCases()
{
    const QString exactly400(400, u'a');
    // A cut text keeps its first 400 characters and gets the marker on top, so it ends up longer
    // than the limit. "bearer   xyz" becomes "Bearer [redacted]", with case and spacing made
    // uniform. In a URL the path rule starts at the slashes, which leaves "https:[path]" and takes
    // the query with it.
    return {
        {"padded", "kept"},
        {"userPROMPT", "[redacted]"},
        {"file_path", "[redacted]"},
        {"X-Api_Key", "[redacted]"},
        {"ApiKey", "[redacted]"},
        {"refreshToken", "[redacted]"},
        {"clientSecret", "[redacted]"},
        {"Password2", "[redacted]"},
        {"contentType", "[redacted]"},
        {"Body", "[redacted]"},
        {"ARGUMENTS", "[redacted]"},
        {"RequestHeaders", "[redacted]"},
        {"authorization", "Bearer [redacted]"},
        {"header_line", "got Bearer [redacted] and more"},
        {"count", 3},
        {"ratio", 2.5},
        {"flag", false},
        {"nothing", nullptr},
        {"exact", exactly400},
        {"long", exactly400 + u"...[truncated]"_s},
        {"blank", ""},
        {"windows", "Cannot open [path] now"},
        {"linux", "Cannot open [path] now"},
        {"url", "see https:[path] today"},
        {"key", "using [redacted] please"},
        // Words that merely contain the key prefix stay readable.
        {"words", "a risk-free task-list"},
        {"list", Json::array({"[path]", 1, Json{{"token", "[redacted]"}, {"n", "[path]"}}})},
        {"nested",
         Json{{"inner", "[path]"}, {"secret_x", "[redacted]"}, {"deep", Json{{"ok", true}}}}},
    };
}

CORO_TEST_F(TelemetryServiceTest, PropertiesAreSanitised)
{
    co_await TelemetryService::instance().track(u"e"_s, sanitiserInput());
    CO_ASSERT_EQ(captures().size(), 1);
    const Json sent = captures()[0]["properties"];

    // Of the 30 input entries two have blank names and are dropped, which leaves 28. With the five
    // identity keys, 33 properties must arrive.
    const std::vector<SanitiserCase> cases = sanitiserCases();
    for (const SanitiserCase &c : cases) {
        SCOPED_TRACE(c.key);
        // Checked separately, because the lookup below falls back to null and a missing "nothing"
        // entry would then look correct.
        EXPECT_TRUE(sent.contains(c.key));
        // Dumped text tells 3 from 3.0, which the JSON library treats as equal when it compares
        // values.
        EXPECT_EQ(sent.value(c.key, Json()).dump(), c.expected.dump());
    }
    EXPECT_FALSE(sent.contains(""));
    EXPECT_FALSE(sent.contains(" padded "));
    EXPECT_FALSE(sent.contains("   "));
    // The five identity keys, the kept entries and nothing else.
    EXPECT_EQ(sent.size(), 5u + cases.size());
}

CORO_TEST_F(TelemetryServiceTest, ErrorEventsCarryTypeMessageAndStackTrace)
{
    // Three kinds of error go in: one of the program's own types with a stack trace, a standard
    // exception without one, and a thrown int that is no exception class at all.
    TelemetryService &telemetry = TelemetryService::instance();
    co_await telemetry.trackError(u"mcp_error"_s,
                                  std::make_exception_ptr(StateError(u"boom at /home/u/f.txt"_s)),
                                  object(R"({"stage":"call_tool","error_type":"replaced"})"),
                                  u"#0 run (/src/x.cpp:10)\n#1 main"_s);
    co_await telemetry.trackError(u"app_error"_s,
                                  std::make_exception_ptr(std::runtime_error("plain")),
                                  object(R"({"source":"platform_dispatcher"})"));
    co_await telemetry.trackError(u"app_error"_s, std::make_exception_ptr(42));

    const QList<Json> sent = captures();
    CO_ASSERT_EQ(sent.size(), 3);
    const Json first = sent[0]["properties"];
    EXPECT_EQ(sent[0]["event"], "mcp_error");
    EXPECT_EQ(first["stage"], "call_tool");
    // The caller passed "replaced" under this key, and the type taken from the exception wins.
    EXPECT_EQ(first["error_type"], "StateError");
    EXPECT_EQ(first["error_message"], "Bad state: boom at [path]");
    // Paths are replaced up to the next white space, so "/src/x.cpp:10)" loses its closing bracket
    // as well, while the line break stays.
    EXPECT_EQ(first["stack_trace"], "#0 run ([path]\n#1 main");

    const Json second = sent[1]["properties"];
    EXPECT_EQ(second["source"], "platform_dispatcher");
    // The type is reported without its namespace, so std::runtime_error is sent as
    // "runtime_error".
    EXPECT_EQ(second["error_type"], "runtime_error");
    EXPECT_EQ(second["error_message"], "plain");
    // Without a stack trace the key is left out instead of being sent empty.
    EXPECT_FALSE(second.contains("stack_trace"));

    // An int gives no class name to report, so a fixed name is used.
    EXPECT_EQ(sent[2]["properties"]["error_type"], "UnknownError");
}

CORO_TEST_F(TelemetryServiceTest, NothingIsSentWhenTheGateIsClosed)
{
    struct Case
    {
        const char *name;
        Gate gate;
        // The cases that close the gate share this ordinary name; the last case leaves the gate
        // open and is stopped by its blank name alone.
        QString eventName = u"app_opened"_s;
    };
    const Case cases[] = {
        {"switched off in the account configuration", Gate::configOff},
        {"account excluded in its configuration", Gate::configExcluded},
        {"switched off in memory", Gate::memoryOff},
        {"excluded in memory", Gate::memoryExcluded},
        {"no analytics host", Gate::noHost},
        {"no project key", Gate::noKey},
        {"event name of blanks", Gate::open, u" \t "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        co_await closeGate(c.gate);
        co_await TelemetryService::instance().track(c.eventName, object(R"({"k":"v"})"));
        // Looks at every path, and the record is not cleared between cases, so a request from an
        // earlier case would show here too.
        EXPECT_TRUE(server->requests().isEmpty());

        // Put the process back: new singletons, signed out, the fake analytics host.
        Singletons::resetAll();
        // The file goes before AppPaths is initialised again, so the new instance starts without
        // the account that a configuration case signed in.
        QFile::remove(dataRoot() + u"/app_config.toml"_s);
        co_await AppPaths::initialize();
        platform::BuildSettings::current().analyticsHost = server->baseUrl();
        platform::BuildSettings::current().analyticsKey = u"phc_test_key"_s;
    }

    // With the gate open the same event goes out, so the cases above failed for their reason.
    co_await TelemetryService::instance().track(u"app_opened"_s);
    EXPECT_EQ(captures().size(), 1);
}

CORO_TEST_F(TelemetryServiceTest, ReloadConfigFollowsTheAccountConfiguration)
{
    // Saved before the first event, since that event makes the service load its switches.
    co_await signInWith(true, false);
    TelemetryService &telemetry = TelemetryService::instance();
    co_await telemetry.track(u"one"_s);

    // The file now says off while the loaded service still has it on, so the next event goes out.
    // After reloadConfig the event "two" is held back.
    co_await signInWith(false, false);
    co_await telemetry.track(u"still_on_in_memory"_s);
    co_await telemetry.reloadConfig();
    co_await telemetry.track(u"two"_s);

    co_await signInWith(true, false);
    // Without this second reload the service would stay off and "three" would be missing from the
    // list.
    co_await telemetry.reloadConfig();
    co_await telemetry.track(u"three"_s);

    QStringList events;
    for (const Json &body : captures()) {
        events.append(body["event"].get<QString>());
    }
    // The switch is read by initialize and reloadConfig only, not on every event.
    EXPECT_EQ(events, (QStringList{u"one"_s, u"still_on_in_memory"_s, u"three"_s}));
}

CORO_TEST_F(TelemetryServiceTest, ExcludedAccountIsStillIdentifiedOncePerUser)
{
    // Exclusion stops ordinary events but not identification, so the server can still link the
    // installation to the account.
    TelemetryService &telemetry = TelemetryService::instance();
    co_await telemetry.initialize();
    co_await telemetry.setExcludeFromTelemetry(true);
    const QString installId = FileIo::readUtf8Strict(installIdFile());

    // The blanks around the values are trimmed, so the identical call two lines below names the
    // same user and sends nothing. Three calls therefore give two requests, both from this one.
    co_await telemetry.identifyUser(u"  ada@example.org "_s, u" uid-7 "_s);
    co_await telemetry.track(u"excluded_event"_s);
    co_await telemetry.identifyUser(u"ada@example.org"_s, u"uid-7"_s);

    const QList<test::RecordedRequest> first = server->requests();
    CO_ASSERT_EQ(first.size(), 2);
    // The linking event comes first: it carries the uid as "distinct_id" and the install id as
    // "$anon_distinct_id". The user's properties follow on the other path.
    EXPECT_EQ(first[0].path, u"/capture/"_s);
    const Json alias = first[0].json();
    const QString sessionId = alias["properties"]["session_id"].get<QString>();
    // The clock is not fixed in this test, so the timestamp is copied from the body and its form
    // is checked separately.
    const QString expectedAlias =
        uR"({"api_key":"phc_test_key","event":"$identify","properties":{)"
        uR"("distinct_id":"uid-7","install_id":"%1","session_id":"%2","app_version":"2.3.4+56",)"
        uR"("platform":"linux","$anon_distinct_id":"%1"},"timestamp":"%3"})"_s.arg(
            installId, sessionId, alias["timestamp"].get<QString>());
    EXPECT_EQ(dumpCompact(alias), expectedAlias);
    EXPECT_TRUE(alias["timestamp"].get<QString>().endsWith(u'Z'));
    EXPECT_EQ(first[1].path, u"/identify/"_s);
    EXPECT_EQ(first[1].header("content-type"), "application/json");
    EXPECT_EQ(first[1].body, R"({"api_key":"phc_test_key","distinct_id":"uid-7",)"
                             R"("properties":{"email":"ada@example.org","user_id":"uid-7"}})");

    // After the user is forgotten, the next identification links the installation again.
    co_await telemetry.clearUser();
    // With no email the property is left out, so "user_id" is the one property in the final
    // request.
    co_await telemetry.identifyUser(QString(), u"uid-7"_s);
    const QList<test::RecordedRequest> all = server->requests();
    // The two requests from before, plus a new linking event and a new identify call.
    CO_ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[2].json()["properties"]["$anon_distinct_id"], installId.toStdString());
    EXPECT_EQ(all[3].json()["properties"].dump(), R"({"user_id":"uid-7"})");

    // Once the exclusion is lifted, events are attributed to the account.
    co_await telemetry.setExcludeFromTelemetry(false);
    co_await telemetry.track(u"after"_s);
    // Two linking events and the event "after"; the one tracked during the exclusion does not
    // appear.
    CO_ASSERT_EQ(captures().size(), 3);
    const Json after = captures()[2]["properties"];
    EXPECT_EQ(after["distinct_id"], "uid-7");
    EXPECT_EQ(after["user_id"], "uid-7");
    EXPECT_EQ(after["install_id"], installId.toStdString());
}

CORO_TEST_F(TelemetryServiceTest, IdentifyWhileSwitchedOffOnlyRemembersTheUser)
{
    // While the switch is off, identifyUser keeps the trimmed uid in memory and sends nothing. The
    // test then checks what that remembered user does to later events and to a later
    // identification.
    TelemetryService &telemetry = TelemetryService::instance();
    co_await telemetry.initialize();
    co_await telemetry.setEnabled(false);
    co_await telemetry.identifyUser(u"a@b.c"_s, u" uid-9 "_s);
    // The explicit linking call is held back by the switch as well.
    co_await telemetry.aliasInstallToUser(u"uid-9"_s);
    EXPECT_TRUE(server->requests().isEmpty());

    co_await telemetry.setEnabled(true);
    co_await telemetry.track(u"later"_s);
    CO_ASSERT_EQ(captures().size(), 1);
    // The uid remembered while off is used at once, with no identification sent beforehand.
    EXPECT_EQ(captures()[0]["properties"]["user_id"], "uid-9");
    EXPECT_EQ(captures()[0]["properties"]["distinct_id"], "uid-9");

    // The distinct id is already the uid, so identification needs no alias, but it was never
    // posted, so it is posted now.
    co_await telemetry.identifyUser(u"a@b.c"_s, u"uid-9"_s);
    // Still just the event "later", so no linking event was sent.
    EXPECT_EQ(captures().size(), 1);
    EXPECT_EQ(server->requestsTo(u"/identify/"_s).size(), 1);

    // Another account remembered while off is identified once the switch is back on.
    co_await telemetry.setEnabled(false);
    // Remembering a different uid must not mark it as identified, or the same call after switching
    // on would be skipped.
    co_await telemetry.identifyUser(u"b@b.c"_s, u"uid-10"_s);
    co_await telemetry.setEnabled(true);
    co_await telemetry.identifyUser(u"b@b.c"_s, u"uid-10"_s);
    const QList<test::RecordedRequest> identifies = server->requestsTo(u"/identify/"_s);
    CO_ASSERT_EQ(identifies.size(), 2);
    EXPECT_EQ(identifies[1].json()["distinct_id"], "uid-10");

    // A blank uid while off forgets the user; a blank uid while on changes nothing.
    co_await telemetry.setEnabled(false);
    // This call drops uid-10. The two blank calls after switching on must neither bring a user
    // back nor send a request.
    co_await telemetry.identifyUser(u"a@b.c"_s, u"  "_s);
    co_await telemetry.setEnabled(true);
    co_await telemetry.identifyUser(u"a@b.c"_s, u"  "_s);
    co_await telemetry.aliasInstallToUser(u" "_s);
    co_await telemetry.track(u"anonymous"_s);
    // The events are "later" and "anonymous", which also shows that identifying uid-10 sent no
    // linking event.
    CO_ASSERT_EQ(captures().size(), 2);
    const Json anonymous = captures()[1]["properties"];
    EXPECT_FALSE(anonymous.contains("user_id"));
    // With no user left, events fall back to the install id.
    EXPECT_EQ(anonymous["distinct_id"], anonymous["install_id"]);
    EXPECT_EQ(server->requestsTo(u"/identify/"_s).size(), 2);
}

CORO_TEST_F(TelemetryServiceTest, FailedPostsAreLoggedAndNeverThrown)
{
    // Three kinds of failure are set up: an error status, a closed connection and a reply that
    // does not come. Any exception leaving the service would end the test, since nothing here
    // catches one.
    FakeResponse dropped;
    dropped.dropConnection = true;
    FakeResponse hanging;
    hanging.hang = true;
    // Replaces the successful replies that SetUp registered for the same paths.
    server->on("POST", u"/capture/"_s, FakeResponse::text("broken", 500));
    server->on("POST", u"/identify/"_s, hanging);

    test::LogCapture logs;
    TelemetryService &telemetry = TelemetryService::instance();
    // Keeps the hanging request short; the same limit appears as "0.1 seconds" in the expected log
    // text.
    telemetry.setPostLimit(std::chrono::milliseconds(100));
    co_await telemetry.track(u"server_error"_s);
    EXPECT_TRUE(logs.contains(u"Telemetry request failed (500) for /capture/."_s))
        << logs.messages().join(u'\n').toStdString();

    server->on("POST", u"/capture/"_s, dropped);
    co_await telemetry.track(u"dropped"_s);
    EXPECT_TRUE(
        logs.contains(u"Telemetry request failed for /capture/: Exception: Connection closed"_s))
        << logs.messages().join(u'\n').toStdString();

    // The alias goes to the dropping /capture/ route, the identify call hangs until the limit.
    co_await telemetry.identifyUser(u"a@b.c"_s, u"uid-1"_s);
    EXPECT_TRUE(logs.contains(
        u"Telemetry request failed for /identify/: TimeoutException: No reply within 0.1 seconds"_s))
        << logs.messages().join(u'\n').toStdString();
    // Reaching this path at all shows that a failed linking event does not stop the identify call;
    // the count of one shows that the timeout is not followed by another attempt.
    EXPECT_EQ(server->requestsTo(u"/identify/"_s).size(), 1);
    // One for the error status, one for the dropped event, one for the dropped linking event and
    // one for the timeout.
    EXPECT_EQ(logs.startingWith(u"Telemetry request failed"_s).size(), 4);
}

CORO_TEST_F(TelemetryServiceTest, InstallIdFile)
{
    // Each case prepares the disk, sends one event, and then compares the id in the event with the
    // file that is left behind.
    struct Case
    {
        const char *name;
        // Gets the install id file and the data root.
        std::function<void(const QString &, const QString &)> arrange;
        // The id the event must carry; empty: a new random id.
        QString expectedId;
        // The file's content afterwards; none: the new id; "-": not a file.
        std::optional<QString> expectedFile;
        bool logsFailure = false;
    };
    const Case cases[] = {
        {"missing file and data root", [](const QString &, const QString &) {}, {}, std::nullopt},
        {"blank file is replaced",
         [](const QString &file, const QString &) { FileIo::writeTextAtomic(file, u" \n\t"_s); },
         {},
         std::nullopt},
        {"an existing id is used as it is",
         [](const QString &file, const QString &) {
             // The blanks are trimmed for sending, but the file is left as it was and not
             // rewritten.
             FileIo::writeTextAtomic(file, u"  my-old-id\n"_s);
         },
         u"my-old-id"_s, u"  my-old-id\n"_s},
        {"unreadable file: a folder in its place",
         [](const QString &file, const QString &) { FileIo::ensureDirectory(file); },
         {},
         u"-"_s,
         true},
        {"unwritable data root: a file in its place",
         [](const QString &, const QString &root) { FileIo::writeTextAtomic(root, u"x"_s); },
         {},
         u"-"_s,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the data root whether it is a folder or, after the last case, a plain file, so
        // the cases do not depend on their order.
        QDir(dataRoot()).removeRecursively();
        QFile::remove(dataRoot());
        // Has to come before the event, because the service reads the install id at its first use.
        c.arrange(installIdFile(), dataRoot());
        test::LogCapture logs;

        co_await TelemetryService::instance().track(u"e"_s);
        // One event must arrive in each case, even where the id can be neither read nor stored.
        CO_ASSERT_EQ(captures().size(), 1);
        const QString sent = captures()[0]["properties"]["install_id"].get<QString>();
        if (c.expectedId.isEmpty()) {
            EXPECT_TRUE(kRandomId.match(sent).hasMatch()) << sent.toStdString();
        } else {
            EXPECT_EQ(sent, c.expectedId);
        }
        // An empty optional is not equal to "-", so it takes the other branch, where value_or puts
        // in the id just sent. A missing file must therefore now hold exactly that new id.
        if (c.expectedFile == u"-"_s) {
            EXPECT_FALSE(QFileInfo(installIdFile()).isFile());
        } else {
            EXPECT_EQ(FileIo::readUtf8Strict(installIdFile()), c.expectedFile.value_or(sent));
        }
        const QStringList failures = logs.startingWith(u"Failed to load telemetry install id: "_s);
        // Missing and blank files are ordinary starts and log nothing; the two cases with
        // something else in the file's or the folder's place log one failure each.
        EXPECT_EQ(failures.size(), c.logsFailure ? 1 : 0)
            << logs.messages().join(u'\n').toStdString();

        // Drops the id held in memory; otherwise the next case would send this one again and not
        // look at its own file.
        TelemetryService::resetInstance();
        server->clearRequests();
    }
}

CORO_TEST_F(TelemetryServiceTest, TwoProcessesShareTheInstallIdButNotTheSession)
{
    QStringList sessions;
    // The runs follow one another, so the first creates the install id file and the second finds
    // it.
    for (int run = 0; run < 2; ++run) {
        QProcess probe;
        // The probe expects exactly the host, the key and an event name; with another number of
        // arguments it exits with 2, which the exit code check below would show.
        probe.start(QStringLiteral(TOVRIN_TELEMETRY_PROBE_PATH),
                    {server->baseUrl(), u"phc_test_key"_s, u"probe_run"_s});
        // Awaiting keeps this process's event loop running while the probe posts to the fake
        // server that lives here.
        const bool finished = co_await qCoro(probe).waitForFinished();
        CO_ASSERT_TRUE(finished);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    }
    const QList<Json> sent = captures();
    CO_ASSERT_EQ(sent.size(), 2);
    const QString installId = FileIo::readUtf8Strict(installIdFile());
    EXPECT_TRUE(kRandomId.match(installId).hasMatch());
    EXPECT_EQ(sent[0]["properties"]["install_id"], installId.toStdString());
    EXPECT_EQ(sent[1]["properties"]["install_id"], installId.toStdString());
    // The install id comes from the shared file, whereas the session id belongs to one process and
    // must differ.
    EXPECT_NE(sent[0]["properties"]["session_id"], sent[1]["properties"]["session_id"]);

    // This process reads the same file.
    co_await TelemetryService::instance().track(u"here"_s);
    CO_ASSERT_EQ(captures().size(), 3);
    EXPECT_EQ(captures()[2]["properties"]["install_id"], installId.toStdString());
}

} // namespace
