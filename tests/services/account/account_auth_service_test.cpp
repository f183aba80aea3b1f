/*
 * Drives AccountAuthService through sign-in, token refresh, start-up and sign-out against two
 * local HTTP servers, one answering as the cloud and identity endpoints and one recording
 * analytics. A sign-in turns a custom token into a session, stores it as a credential, names the
 * account in the bootstrap file and then creates the account's files. Telemetry work goes on in
 * the background, so tests await waitForBackgroundWork() before they look at recorded events. The
 * clock is fixed, which makes expiry times exact. Many tests loop over tables of replies and reset
 * shared state between rows.
 */
#include "services/account/account_auth_service.h"

#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/account_path_key.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "platform/credential_store.h"
#include "platform/shell_opener.h"
#include "services/account/mcp_config_seeder.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/telemetry/telemetry_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

namespace {

// The prefixes /fn, /id and /st are the ones SetUp adds to the server's address for the three base
// URLs. The server's address plus one of these paths is thus the full URL that error messages
// quote.
const QString kStart = u"/fn/startDesktopGoogleSignIn"_s;
const QString kPoll = u"/fn/pollDesktopGoogleSignIn"_s;
const QString kEmailStart = u"/fn/startDesktopEmailSignIn"_s;
const QString kEmailVerify = u"/fn/verifyDesktopEmailCode"_s;
const QString kExchange = u"/id/v1/accounts:signInWithCustomToken"_s;
const QString kRefresh = u"/st/v1/token"_s;
const QString kAccountStatus = u"/fn/getTelemetryAccountStatus"_s;
// Contains "+", "/" and "=", which have to be encoded in a query string. The tests decode the
// query and compare, so a key pasted in unencoded would be noticed.
const QString kWebKey = u"web-key+/=0123456789012345678901234567890"_s;

// The account's credential, kept in memory; each operation can be made to fail.
class MemoryCredentialStore final : public platform::CredentialStore
{
public:
    // A failure is thrown before the blob is looked at, so a failing store raises an error and
    // never reads as "nothing stored".
    std::optional<QByteArray> read(const QString &) override
    {
        if (failWith == Failure::platform) {
            throw PlatformException(u"The store is locked"_s, 1312);
        }
        if (failWith == Failure::format) {
            throw FormatException(u"The stored value cannot be unprotected"_s);
        }
        return blob;
    }
    void write(const QString &, const QString &, const QByteArray &value) override
    {
        if (failWith == Failure::platform) {
            throw PlatformException(u"The store is locked"_s, 1312);
        }
        blob = value;
        // Counts successful writes alone; a write that throws above is not counted.
        ++writes;
    }
    // A value that cannot be decoded can still be deleted, so the format failure does not stop a
    // removal. It also ends with the removal, because the unreadable value is gone. A platform
    // failure throws first and leaves the blob in place.
    void remove(const QString &) override
    {
        if (failWith == Failure::platform) {
            throw PlatformException(u"The store is locked"_s, 1312);
        }
        blob.reset();
        failWith = Failure::none;
    }

    // "format" means that the store works but its value cannot be read; "platform" means that the
    // store itself refuses reads, writes and removals.
    enum class Failure { none, format, platform };
    std::optional<QByteArray> blob;
    Failure failWith = Failure::none;
    int writes = 0;
};

// Writes into fields of the fixture through plain pointers, because the service owns the browser
// object and the test could not reach it otherwise. The fixture has to outlive the service.
class RecordingBrowser final : public platform::ShellOpener
{
public:
    explicit RecordingBrowser(QStringList *urls, const bool *fails)
        : m_urls(urls)
        , m_fails(fails)
    {
    }
    void openUrl(const QString &url) override
    {
        // The address is noted before the failure is raised, so a test can see which page was to
        // be opened even when opening fails.
        m_urls->append(url);
        if (*m_fails) {
            throw Exception(u"Failed to start xdg-open: No such file or directory"_s);
        }
    }
    QCoro::Task<> revealPath(QString) override { co_return; }

private:
    QStringList *m_urls;
    const bool *m_fails;
};

// Takes the place of the product seeder and counts how often the account's MCP file was asked for.
// The pointers lead to fields of the fixture, which must outlive the service.
class CountingMcpSeeder final : public McpConfigSeeder
{
public:
    explicit CountingMcpSeeder(int *calls, bool *fail)
        : m_calls(calls)
        , m_fail(fail)
    {
    }
    QCoro::Task<> ensureConfigExists() override
    {
        // The call is counted even when it then fails.
        ++*m_calls;
        if (*m_fail) {
            throw FileSystemException(u"Cannot create directory"_s, u"/blocked"_s);
        }
        co_return;
    }

private:
    int *m_calls;
    bool *m_fail;
};

// The default expiry is one hour after the fixed clock, so the session is fresh unless a test
// passes another time.
AccountSession storedSession(const QString &expiresAt = u"2025-03-01T13:00:00.000Z"_s)
{
    return {u"uid-1"_s, u"ana@example.com"_s, u"id-token-1"_s, u"refresh-1"_s, expiresAt};
}

// Holds the servers, the credential store and the counters, while services are made by the tests.
// Several services can thus run one after the other on the same stored state, as they would across
// restarts.
class AccountAuthServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The time stands at 12:00:00 UTC on 1 March 2025. A lifetime of 3600 seconds therefore
        // ends at exactly 13:00:00.000Z.
        Clock::setFixedForTesting(Timestamp::fromUtc(2025, 3, 1, 12).microsSinceEpoch());
        platform::BuildSettings &settings = platform::BuildSettings::current();
        // The settings object is shared by the process. It has to point to the local servers
        // before a service sends its first request.
        settings.functionsBaseUrl = cloud.baseUrl() + u"/fn"_s;
        settings.webSiteBaseUrl = u"https://www.example.test"_s;
        settings.identityBaseUrl = cloud.baseUrl() + u"/id"_s;
        settings.secureTokenBaseUrl = cloud.baseUrl() + u"/st"_s;
        settings.identityWebKey = kWebKey;
        test::sendTelemetryTo(analytics);
        // A sign-in asks for this status in the background, so a usual answer is in place for
        // tests that do not care about it.
        answerAccountStatus(Json{{"excludeFromTelemetry", false}});
    }

    // With realMcpConfig the product seeder, the process's MCP client, creates the MCP file.
    std::unique_ptr<AccountAuthService>
    makeService(std::chrono::milliseconds limit = std::chrono::seconds(30),
                bool realMcpConfig = false)
    {
        AccountAuthService::Collaborators collaborators;
        // The store is shared with the service, so a test can still inspect the credential after
        // the service is gone.
        collaborators.credentials = WindowsCredentialService(store);
        collaborators.browser = std::make_unique<RecordingBrowser>(&openedUrls, &browserFails);
        if (!realMcpConfig) {
            collaborators.mcpConfig = std::make_unique<CountingMcpSeeder>(&mcpSeeds, &mcpSeedFails);
        }
        AccountAuthService::Options options;
        // A short interval keeps tests with several polls fast. The limit is a parameter because
        // one test has to run into it.
        options.pollInterval = std::chrono::milliseconds(5);
        options.browserSignInLimit = limit;
        return std::make_unique<AccountAuthService>(std::move(collaborators), options);
    }

    void answerAccountStatus(const Json &reply, int status = 200)
    {
        cloud.on("POST", kAccountStatus, FakeResponse::json(reply, status));
    }

    void answerGoogleStart(const Json &reply, int status = 200)
    {
        cloud.on("POST", kStart, FakeResponse::json(reply, status));
    }

    // The default reply has neither "localId" nor "email", so the account is named by the values
    // that came with the custom token.
    void answerExchange(const Json &reply = Json{{"idToken", "id-token-1"},
                                                 {"refreshToken", "refresh-1"},
                                                 {"expiresIn", "3600"}})
    {
        cloud.on("POST", kExchange, FakeResponse::json(reply));
    }

    // Some values carry spaces on purpose: " completed " must still count as completed, and "
    // uid-1 " must be stored as "uid-1".
    static Json completedPoll()
    {
        return Json{{"status", " completed "},
                    {"uid", " uid-1 "},
                    {"email", "ana@example.com"},
                    {"customToken", " custom-1 "}};
    }

    // Decodes the blob itself instead of asking the service, so a check does not set off the
    // service's own clean-up of sessions.
    std::optional<AccountSession> stored() const
    {
        if (!store->blob) {
            return std::nullopt;
        }
        return AccountSession::fromJson(parseJson(*store->blob));
    }

    // Puts the blob in place directly, so the count of writes stays at what the service itself has
    // written.
    void storeSession(const AccountSession &session)
    {
        store->blob = dumpCompactUtf8(session.toJson());
    }

    static QString bootstrapText()
    {
        return FileIo::readUtf8IfExists(AppBootstrapConfigService::configPath())
            .value_or(u"<none>"_s);
    }

    // Uses the product's own encoder, so the file has the form that the service will read.
    static void writeBootstrap(const QString &uid, const QString &email)
    {
        FileIo::writeTextAtomic(AppBootstrapConfigService::configPath(),
                                AppBootstrapConfigService::encodeToml({uid, email}));
    }

    // The lists compared with this are in alphabetical order and not in the order of sending:
    // "auth_error" stands before "signin_started", although a sign-in starts before it fails.
    QStringList events() const { return test::analyticsEvents(analytics); }

    // The properties of the one capture of eventName.
    Json capturedProperties(const QString &eventName) const
    {
        for (const RecordedRequest &request : analytics.requestsTo(u"/capture/"_s)) {
            const Json body = request.json();
            if (QString::fromStdString(body.value("event", "")) == eventName) {
                return body["properties"];
            }
        }
        // A null value has no members, and calling value() on it throws. A missing capture
        // therefore fails the test instead of passing as an empty property.
        return Json();
    }

    // One entry per identify request, in the order received, so identifying the same account twice
    // would show as two entries.
    QStringList identifiedUids() const
    {
        QStringList uids;
        for (const RecordedRequest &request : analytics.requestsTo(u"/identify/"_s)) {
            uids.append(QString::fromStdString(request.json().value("distinct_id", "")));
        }
        return uids;
    }

    // Names the account and caches its telemetry exclusion, as an earlier sign-in would have.
    QCoro::Task<> cacheExclusion(const QString &uid, bool excluded)
    {
        // The order matters: the bootstrap file names the account, initialize() then picks the
        // account up, and the config saved last lands in that account's folder.
        writeBootstrap(uid, u"ana@example.com"_s);
        co_await AppPaths::initialize();
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.excludeFromTelemetry = excluded;
        co_await AppConfigService().saveConfig(config);
    }

    static bool cachedExclusion()
    {
        const std::optional<QString> text =
            FileIo::readUtf8IfExists(AppPaths::instance().accountConfigPath());
        // False stands both for "not excluded" and for a missing file. A test that must tell them
        // apart checks for the file as well.
        return text && text->contains(u"exclude_from_telemetry = true"_s);
    }

    FakeHttpServer cloud;
    FakeHttpServer analytics;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    QStringList openedUrls;
    bool browserFails = false;
    int mcpSeeds = 0;
    bool mcpSeedFails = false;
};

// Follows the whole browser sign-in: start, four polls, token exchange, storage on disk, telemetry
// and trace lines.
CORO_TEST_F(AccountAuthServiceTest, BrowserSignInPollsUntilCompletedAndPersistsTheAccount)
{
    answerGoogleStart(Json{{"sessionId", " sess 1/+& "}, {"verifier", " ver-1 "}});
    // Just the last reply ends the polling. "pending", the capitalised "Completed" and an object
    // without a status all mean "ask again", which makes four polls.
    cloud.onSequence("POST", kPoll,
                     {FakeResponse::json(Json{{"status", "pending"}}),
                      FakeResponse::json(Json{{"status", "Completed"}}),
                      FakeResponse::json(Json::object()), FakeResponse::json(completedPoll())});
    // Without "localId", "email" and "expiresIn" the poll's values and one hour apply.
    answerExchange(Json{{"idToken", "id-token-1"}, {"refreshToken", "refresh-1"}});
    test::LogCapture logs;
    auto service = makeService();

    const AccountSession session = co_await service->signInWithGoogle();
    // The telemetry requests checked further down are sent after the sign-in has returned, so they
    // have to be awaited here.
    co_await service->waitForBackgroundWork();

    EXPECT_EQ(session.uid, u"uid-1"_s);
    EXPECT_EQ(session.email, u"ana@example.com"_s);
    EXPECT_EQ(session.idToken, u"id-token-1"_s);
    EXPECT_EQ(session.refreshToken, u"refresh-1"_s);
    EXPECT_EQ(session.idTokenExpiresAt, u"2025-03-01T13:00:00.000Z"_s);

    const RecordedRequest start = cloud.requestsTo(kStart).value(0);
    EXPECT_EQ(start.body, QByteArray("{}"));
    EXPECT_EQ(start.header("content-type"), QByteArray("application/json"));
    // Nobody is signed in yet, so the start request must carry no token.
    EXPECT_TRUE(start.header("authorization").isEmpty());
    const QList<RecordedRequest> polls = cloud.requestsTo(kPoll);
    CO_ASSERT_EQ(polls.size(), 4);
    for (const RecordedRequest &poll : polls) {
        // The padded values are trimmed once on arrival. Inside JSON the special characters need
        // no URL encoding, so the id is sent as it is.
        EXPECT_EQ(poll.body, QByteArray(R"({"sessionId":"sess 1/+&","verifier":"ver-1"})"));
    }
    const RecordedRequest exchange = cloud.requestsTo(kExchange).value(0);
    EXPECT_EQ(exchange.body, QByteArray(R"({"token":"custom-1","returnSecureToken":true})"));
    EXPECT_EQ(exchange.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(exchange.query.queryItemValue(u"key"_s, QUrl::FullyDecoded), kWebKey);

    // The session id is encoded twice. As a query value "sess 1/+&" becomes sess+1%2F%2B%26. The
    // whole redirect path is then encoded again, which turns "+" into %2B and "%" into %25 and
    // gives sess%2B1%252F%252B%2526.
    EXPECT_EQ(openedUrls,
              QStringList{u"https://www.example.test/auth?desktop=1&redirect="
                          u"%2Fdesktop-auth%2Fcomplete%3Fsession%3Dsess%2B1%252F%252B%2526"_s});

    // Persisted: the credential, the bootstrap file naming the account, the account's files.
    CO_ASSERT_TRUE(stored().has_value());
    // Compared as text, so the returned session and the stored one must agree in every field that
    // is written.
    EXPECT_EQ(dumpCompact(stored()->toJson()), dumpCompact(session.toJson()));
    const AppBootstrapConfig bootstrap = co_await AppBootstrapConfigService().loadOrDefault();
    EXPECT_EQ(bootstrap, (AppBootstrapConfig{u"uid-1"_s, u"ana@example.com"_s}));
    EXPECT_EQ(AppPaths::instance().activeAccountUid(), u"uid-1"_s);
    EXPECT_TRUE(QFileInfo::exists(AppPaths::instance().accountConfigPath()));
    EXPECT_EQ(mcpSeeds, 1);

    // Telemetry: the account's exclusion asked with its ID token and cached, the installation
    // linked to the account, and the events.
    const RecordedRequest status = cloud.requestsTo(kAccountStatus).value(0);
    // The question is asked with the ID token just obtained, so it can be sent only after the
    // exchange.
    EXPECT_EQ(status.header("authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(status.body, QByteArray("{}"));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::instance().accountConfigPath()));
    EXPECT_FALSE(cachedExclusion());
    EXPECT_EQ(identifiedUids(), QStringList{u"uid-1"_s});
    EXPECT_EQ(events(), (QStringList{u"$identify {}"_s, u"signin_started {}"_s,
                                     u"signin_succeeded {\"method\":\"google\"}"_s}));
    // The success event is sent once the account is known, so it carries the uid.
    EXPECT_EQ(capturedProperties(u"signin_succeeded"_s).value("user_id", ""), "uid-1");

    const QStringList traced = logs.startingWith(u"[tovrinai desktop auth]"_s);
    // One line for the start, four for the polls, one for the completed session and one for the
    // exchange make seven. The indexes 5 and 6 used below follow from this count.
    CO_ASSERT_EQ(traced.size(), 7);
    EXPECT_EQ(traced.first(),
              u"[tovrinai desktop auth] signInWithGoogle starting: sessionId=sess 1/+& authUrl="_s
                  + openedUrls.value(0));
    EXPECT_EQ(
        traced[1],
        u"[tovrinai desktop auth] pollDesktopGoogleSignIn: status=pending sessionId=sess 1/+&"_s);
    EXPECT_EQ(traced[5], u"[tovrinai desktop auth] desktop Google session completed: "
                         u"email=ana@example.com uid=uid-1 hasCustomToken=true"_s);
    EXPECT_EQ(traced[6],
              u"[tovrinai desktop auth] custom token exchanged: email=ana@example.com uid=uid-1"_s);
}

// Opening the browser is a convenience: a person can open the address by hand, so the service
// reports the failure and goes on polling.
CORO_TEST_F(AccountAuthServiceTest, BrowserThatCannotStartDoesNotStopPolling)
{
    answerGoogleStart(Json{{"sessionId", "s1"}, {"verifier", "v1"}});
    cloud.on("POST", kPoll, FakeResponse::json(completedPoll()));
    answerExchange();
    browserFails = true;
    test::LogCapture logs;
    auto service = makeService();
    QStringList reported;
    // The callback is how the caller learns of the failure, as the sign-in itself succeeds and
    // throws nothing.
    const AccountSession session = co_await service->signInWithGoogle(
        [&reported](const QString &message) { reported.append(message); });
    co_await service->waitForBackgroundWork();
    EXPECT_EQ(session.uid, u"uid-1"_s);
    EXPECT_EQ(openedUrls.size(), 1);
    // Whoever started the sign-in is told, with the address to open by hand.
    CO_ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().startsWith(u"The browser could not be opened ("_s))
        << reported.first().toStdString();
    EXPECT_TRUE(
        reported.first().endsWith(u"Open this address in a browser: "_s + openedUrls.value(0)))
        << reported.first().toStdString();
    // The browser's own failure is kept inside the message that gives the address to open.
    EXPECT_TRUE(logs.anyContains(u"account.google.launch_browser failed: Exception: "_s));
    EXPECT_TRUE(logs.anyContains(u"Failed to start xdg-open"_s));
}

// Goes through the ways in which the start or the poll can fail. None of them may reach the token
// exchange or leave anything on disk.
CORO_TEST_F(AccountAuthServiceTest, BrowserSignInFailuresPersistNothing)
{
    const QString pollUrl = cloud.baseUrl() + kPoll;
    const QString startUrl = cloud.baseUrl() + kStart;
    const QString fallbackPoll = u"Exception: Failed to poll desktop Google sign-in. Check "
                                 u"TOVRINAI_FUNCTIONS_BASE_URL or deploy the endpoint."_s;
    // An empty error text marks the row whose message ends in a network error that cannot be fixed
    // in advance; there just the beginning is compared.
    struct Case
    {
        const char *name;
        FakeResponse start;
        FakeResponse poll;
        QString error;
    };
    // The good start reply. Rows that test a failing start also use it as their poll reply, where
    // it does not matter.
    const FakeResponse started = FakeResponse::json(Json{{"sessionId", "s1"}, {"verifier", "v1"}});
    // A message from the server wins if it is not blank. Otherwise 404 and 410 mean an expired
    // session, and other error codes give the hint about the endpoint. HTML is recognised by its
    // lower-case beginning after white space, so the page in capitals is reported as invalid JSON.
    // With status 200 an HTML start page counts as a reply without a session.
    const std::vector<Case> cases = {
        {"410 with a message", started,
         FakeResponse::json(Json{{"message", " Session gone "}}, 410),
         u"Exception: Session gone"_s},
        {"410 with an empty body", started, FakeResponse::text("", 410),
         u"Exception: Desktop Google sign-in session expired or is invalid."_s},
        {"404 with a blank message", started, FakeResponse::json(Json{{"message", "  "}}, 404),
         u"Exception: Desktop Google sign-in session expired or is invalid."_s},
        {"500", started, FakeResponse::json(Json::object(), 500), fallbackPoll},
        {"429 with a message", started, FakeResponse::json(Json{{"message", "Slow down"}}, 429),
         u"Exception: Slow down"_s},
        {"HTML page", started,
         FakeResponse::text("  <html><body>Bad gateway</body></html>", 502, "text/html"),
         u"Exception: Unexpected HTML response from %1 (502). Check TOVRINAI_FUNCTIONS_BASE_URL "
         u"or deploy the desktop auth functions."_s.arg(pollUrl)},
        {"doctype", started, FakeResponse::text("<!doctype html><p>x</p>", 500, "text/html"),
         u"Exception: Unexpected HTML response from %1 (500). Check TOVRINAI_FUNCTIONS_BASE_URL "
         u"or deploy the desktop auth functions."_s.arg(pollUrl)},
        {"HTML in capitals", started,
         FakeResponse::text("<HTML><body>Bad gateway</body></HTML>", 502),
         u"Exception: Unexpected response from %1 (502). Body was not valid JSON."_s.arg(pollUrl)},
        {"signing not configured", started,
         FakeResponse::json(Json{{"message", "Permission iam.serviceAccounts.signBlob denied"}},
                            500),
         u"Exception: Email sign-in is temporarily unavailable because the desktop auth service is "
         u"not configured to mint Firebase custom tokens."_s},
        {"start refused", FakeResponse::json(Json::object(), 500), started,
         u"Exception: Failed to start desktop Google sign-in. Check TOVRINAI_FUNCTIONS_BASE_URL or "
         u"deploy the endpoint."_s},
        {"start not JSON", FakeResponse::text("Service Unavailable", 503), started,
         u"Exception: Unexpected response from %1 (503). Body was not valid JSON."_s.arg(startUrl)},
        {"blank verifier", FakeResponse::json(Json{{"sessionId", "s1"}, {"verifier", "  "}}),
         started, u"Exception: Desktop Google sign-in did not return a valid session."_s},
        {"start answers HTML with 200", FakeResponse::text("<head></head>", 200), started,
         u"Exception: Desktop Google sign-in did not return a valid session."_s},
        {"start answers a JSON list", FakeResponse::json(Json::array({1}), 200), started,
         u"FormatException: Expected a JSON object from %1 (200)."_s.arg(startUrl)},
        {"no custom token", started,
         FakeResponse::json(Json{{"status", "completed"}, {"uid", "u"}, {"email", "e@x"}}),
         u"Exception: Desktop sign-in did not return a custom token."_s},
        {"poll connection dropped", started, FakeResponse{.dropConnection = true}, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replies are registered again for each row, and the analytics requests are cleared, so
        // the events below belong to this row.
        cloud.on("POST", kStart, c.start);
        cloud.on("POST", kPoll, c.poll);
        analytics.clearRequests();
        auto service = makeService();
        const QString error = co_await test::errorTextOf(service->signInWithGoogle());
        co_await service->waitForBackgroundWork();
        if (c.error.isEmpty()) {
            EXPECT_TRUE(error.startsWith(u"Exception: Request to %1 failed: "_s.arg(pollUrl)))
                << error.toStdString();
        } else {
            EXPECT_EQ(error, c.error);
        }
        // The cloud's requests are not cleared between rows, so this also covers the rows before.
        EXPECT_TRUE(cloud.requestsTo(kExchange).isEmpty());
        EXPECT_EQ(events(), (QStringList{u"auth_error {\"stage\":\"sign_in_with_google\"}"_s,
                                         u"signin_failed {\"method\":\"google\"}"_s,
                                         u"signin_started {}"_s}));
        EXPECT_FALSE(capturedProperties(u"auth_error"_s).value("error_message", "").empty());
    }
    EXPECT_FALSE(stored().has_value());
    // An empty store alone would not rule out a write that was later removed; the counter does.
    EXPECT_EQ(store->writes, 0);
    EXPECT_EQ(bootstrapText(), u"<none>"_s);
}

// The limit covers the whole wait, both between polls and during a request that gets no answer.
CORO_TEST_F(AccountAuthServiceTest, BrowserSignInGivesUpAfterTheLimit)
{
    answerGoogleStart(Json{{"sessionId", "s1"}, {"verifier", "v1"}});
    struct Case
    {
        const char *name;
        FakeResponse poll;
    };
    // The first row keeps polling until the time is up. The second hangs inside its first request,
    // so a limit checked just between polls would never end it.
    const std::vector<Case> cases = {
        // Only the exact word completes.
        {"capitalised status", FakeResponse::json(Json{{"status", "Completed"}})},
        {"reply never comes", FakeResponse{.hang = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.on("POST", kPoll, c.poll);
        // At an interval of 5 ms the limit of 300 ms leaves room for many polls, so the timeout is
        // not the result of a slow start.
        auto service = makeService(std::chrono::milliseconds(300));
        const QString error = co_await test::errorTextOf(service->signInWithGoogle());
        EXPECT_EQ(error, u"TimeoutException: Timed out waiting for browser sign-in to complete."_s);
        EXPECT_FALSE(cloud.requestsTo(kPoll).isEmpty());
        co_await service->waitForBackgroundWork();
    }
    EXPECT_FALSE(stored().has_value());
}

// The address is trimmed and put in lower case both when the code is asked for and when it is
// checked, so the cloud sees one spelling in the two requests.
CORO_TEST_F(AccountAuthServiceTest, EmailSignInSendsNormalisedValuesAndPersists)
{
    // The reply carries a field that the test looks for nowhere; it must not disturb the reading
    // of the challenge.
    cloud.on("POST", kEmailStart, FakeResponse::json(Json{{"challengeId", "ch-1"}, {"ttl", 600}}));
    cloud.on("POST", kEmailVerify,
             FakeResponse::json(Json{
                 {"customToken", "custom-2"}, {"email", "ana@example.com"}, {"uid", "uid-2"}}));
    // The identity reply's own uid, e-mail and lifetime win over the cloud's.
    answerExchange(Json{{"idToken", "id-2"},
                        {"refreshToken", "refresh-2"},
                        {"expiresIn", "120"},
                        {"localId", "uid-9"},
                        {"email", "real@example.com"}});
    auto service = makeService();

    const DesktopEmailSignInChallenge challenge =
        co_await service->startEmailSignIn(u"  Ana@Example.COM "_s);
    EXPECT_EQ(challenge.challengeId, u"ch-1"_s);
    EXPECT_EQ(challenge.email, u"ana@example.com"_s);
    EXPECT_EQ(cloud.requestsTo(kEmailStart).value(0).body,
              QByteArray(R"({"email":"ana@example.com"})"));

    // The arguments are the challenge id, the code and the address, three strings that the
    // compiler cannot tell apart.
    const AccountSession session =
        co_await service->verifyEmailCode(u" ch-1 "_s, u" 123456 "_s, u" ANA@example.com"_s);
    co_await service->waitForBackgroundWork();
    EXPECT_EQ(cloud.requestsTo(kEmailVerify).value(0).body,
              QByteArray(R"({"email":"ana@example.com","challengeId":"ch-1","code":"123456"})"));
    EXPECT_EQ(cloud.requestsTo(kExchange).value(0).body,
              QByteArray(R"({"token":"custom-2","returnSecureToken":true})"));
    // The lifetime arrives as the text "120": 12:00:00 plus 120 seconds gives 12:02:00.
    EXPECT_EQ(dumpCompact(session.toJson()),
              dumpCompact(AccountSession{u"uid-9"_s, u"real@example.com"_s, u"id-2"_s,
                                         u"refresh-2"_s, u"2025-03-01T12:02:00.000Z"_s}
                              .toJson()));
    CO_ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->uid, u"uid-9"_s);
    const AppBootstrapConfig bootstrap = co_await AppBootstrapConfigService().loadOrDefault();
    EXPECT_EQ(bootstrap, (AppBootstrapConfig{u"uid-9"_s, u"real@example.com"_s}));
    // The start event comes from startEmailSignIn(). Verifying the code adds no second one.
    EXPECT_EQ(events(),
              (QStringList{u"$identify {}"_s, u"signin_started {\"method\":\"email_code\"}"_s,
                           u"signin_succeeded {\"method\":\"email_code\"}"_s}));
}

// Uses the product seeder instead of the counting one, so the sign-in really writes the MCP file
// from the package list it downloads.
CORO_TEST_F(AccountAuthServiceTest, SignInCreatesTheMcpConfigWithTheRegistryDefaults)
{
    // The package list is fetched from the web site's address, which therefore has to lead to the
    // local server in this test.
    platform::BuildSettings::current().webSiteBaseUrl = cloud.baseUrl();
    cloud.on("GET", u"/simple/manifest.json"_s,
             FakeResponse::json(Json{{"packages", Json::array({Json{
                                                      {"packageName", "tovrinai-notes-mcp"},
                                                      {"displayName", "Notes"},
                                                  }})}}));
    cloud.on("POST", kEmailVerify,
             FakeResponse::json(Json{
                 {"customToken", "custom-2"}, {"email", "ana@example.com"}, {"uid", "uid-2"}}));
    answerExchange();
    auto service = makeService(std::chrono::seconds(30), true);

    co_await service->verifyEmailCode(u"ch"_s, u"1"_s, u"ana@example.com"_s);
    const QString path = AppPaths::instance().mcpConfigPath();
    CO_ASSERT_FALSE(path.isEmpty());
    const QString written = FileIo::readUtf8Strict(path);
    // Just the beginning is compared, as the rest of the entry is not the subject here. The
    // package tovrinai-notes-mcp appears under the key tovrinai_notes.
    EXPECT_TRUE(written.startsWith(uR"({"mcpServers":{"tovrinai_notes":{"displayName":"Notes",)"_s))
        << written.toStdString();

    // The seeder keeps no client: after the client is reset, the next sign-in reaches the new one.
    QFile::remove(path);
    McpService::resetInstance();
    co_await service->verifyEmailCode(u"ch"_s, u"1"_s, u"ana@example.com"_s);
    EXPECT_EQ(FileIo::readUtf8Strict(path), written);
    EXPECT_EQ(cloud.requestsTo(u"/simple/manifest.json"_s).size(), 2);
    co_await service->waitForBackgroundWork();
}

// Covers the failure of the first step, asking for a code, and then the failures of the second
// step, verifying it and exchanging the token.
CORO_TEST_F(AccountAuthServiceTest, EmailSignInFailures)
{
    const QString verifyUrl = cloud.baseUrl() + kEmailVerify;
    // An error reply without a message leads to the general hint about the endpoint.
    cloud.on("POST", kEmailStart, FakeResponse::json(Json::object(), 500));
    auto service = makeService();
    QString error = co_await test::errorTextOf(service->startEmailSignIn(u"a@b.c"_s));
    EXPECT_EQ(error, u"Exception: Failed to start desktop email sign-in. Check "
                     u"TOVRINAI_FUNCTIONS_BASE_URL or deploy the endpoint."_s);
    co_await service->waitForBackgroundWork();
    // Three events: this call opens the sign-in, so it reports the start as well as the failure.
    EXPECT_EQ(events(), (QStringList{u"auth_error {\"stage\":\"start_email_sign_in\"}"_s,
                                     u"signin_failed {\"method\":\"email_code\"}"_s,
                                     u"signin_started {\"method\":\"email_code\"}"_s}));

    struct Case
    {
        const char *name;
        FakeResponse verify;
        FakeResponse exchange;
        QString error;
    };
    // The two good replies let a row break one step at a time: the verification with a good
    // exchange, or the exchange after a good verification.
    const FakeResponse verified =
        FakeResponse::json(Json{{"customToken", "c"}, {"email", "a@b.c"}, {"uid", "u"}});
    const FakeResponse exchanged =
        FakeResponse::json(Json{{"idToken", "i"}, {"refreshToken", "r"}});
    // When the exchange is refused, the error quotes the status and the body as received, since
    // the identity service's own code is the useful part.
    const std::vector<Case> cases = {
        {"wrong code", FakeResponse::json(Json{{"message", "Invalid code."}}, 400), exchanged,
         u"Exception: Invalid code."_s},
        {"verify refused", FakeResponse::text("", 500), exchanged,
         u"Exception: Failed to verify desktop sign-in code. Check TOVRINAI_FUNCTIONS_BASE_URL or "
         u"deploy the endpoint."_s},
        {"verify HTML", FakeResponse::text("<!doctype html>", 404), exchanged,
         u"Exception: Unexpected HTML response from %1 (404). Check TOVRINAI_FUNCTIONS_BASE_URL or "
         u"deploy the desktop auth functions."_s.arg(verifyUrl)},
        {"blank custom token", FakeResponse::json(Json{{"customToken", " "}, {"uid", "u"}}),
         exchanged, u"Exception: Desktop sign-in did not return a custom token."_s},
        {"exchange refused", verified,
         FakeResponse::json(Json{{"error", {{"message", "INVALID_CUSTOM_TOKEN"}}}}, 400),
         u"Exception: Failed to exchange desktop custom token: 400 "
         u"{\"error\":{\"message\":\"INVALID_CUSTOM_TOKEN\"}}"_s},
        {"exchange without tokens", verified, FakeResponse::json(Json{{"kind", "x"}}),
         u"Exception: Desktop sign-in did not return a complete session."_s},
        {"exchange not JSON", verified, FakeResponse::text("ok"), u"FormatException: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.on("POST", kEmailVerify, c.verify);
        cloud.on("POST", kExchange, c.exchange);
        analytics.clearRequests();
        error = co_await test::errorTextOf(service->verifyEmailCode(u"ch"_s, u"1"_s, u"a@b.c"_s));
        co_await service->waitForBackgroundWork();
        // Compared from the start because the row whose exchange is not JSON fixes just the kind
        // of error; the parser's wording follows it.
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        // Two events and no start event, which belongs to asking for the code.
        EXPECT_EQ(events(), (QStringList{u"auth_error {\"stage\":\"verify_email_code\"}"_s,
                                         u"signin_failed {\"method\":\"email_code\"}"_s}));
    }
    EXPECT_FALSE(stored().has_value());
    EXPECT_EQ(bootstrapText(), u"<none>"_s);
}

// The credential is written before the account's files are made. An error in the later step is
// reported to the caller, but the credential is not taken back.
CORO_TEST_F(AccountAuthServiceTest, FailureAfterPersistingFailsTheSignInButKeepsTheCredential)
{
    cloud.on("POST", kEmailVerify,
             FakeResponse::json(
                 Json{{"customToken", "c"}, {"email", "ana@example.com"}, {"uid", "uid-1"}}));
    answerExchange();
    // The seeder runs after the credential has been stored, which makes it a fitting place to
    // fail.
    mcpSeedFails = true;
    auto service = makeService();
    const QString error =
        co_await test::errorTextOf(service->verifyEmailCode(u"ch"_s, u"1"_s, u"a"_s));
    co_await service->waitForBackgroundWork();
    EXPECT_EQ(error, u"FileSystemException: Cannot create directory, path = '/blocked'"_s);
    CO_ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->uid, u"uid-1"_s);
    EXPECT_TRUE(events().contains(u"signin_failed {\"method\":\"email_code\"}"_s));
}

// The cloud's answer is cached in the account's config. When the cloud cannot be asked, the cached
// value decides.
CORO_TEST_F(AccountAuthServiceTest, SignInRefreshesTheTelemetryExclusionOrFallsBackToTheCache)
{
    cloud.on("POST", kEmailVerify,
             FakeResponse::json(
                 Json{{"customToken", "c"}, {"email", "ana@example.com"}, {"uid", "uid-1"}}));
    answerExchange();
    // "cached" is what an earlier sign-in left in the config, and "excludedAfter" is what must
    // stand there once the background work is done.
    struct Case
    {
        const char *name;
        FakeResponse status;
        bool cached;
        bool excludedAfter;
    };
    const std::vector<Case> cases = {
        {"excluded by the cloud", FakeResponse::json(Json{{"excludeFromTelemetry", true}}), false,
         true},
        {"cloud fails, cached exclusion", FakeResponse::text("boom", 500), true, true},
        {"cloud fails, nothing cached", FakeResponse::text("boom", 500), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The telemetry service is shared by the process. Without the reset an exclusion learned
        // in one row would still hold in the next.
        TelemetryService::resetInstance();
        analytics.clearRequests();
        co_await cacheExclusion(u"uid-1"_s, c.cached);
        cloud.on("POST", kAccountStatus, c.status);
        auto service = makeService();
        co_await service->verifyEmailCode(u"ch"_s, u"1"_s, u"a"_s);
        co_await service->waitForBackgroundWork();
        EXPECT_EQ(cachedExclusion(), c.excludedAfter);
        // An excluded account is still identified, but its events are not sent.
        EXPECT_EQ(identifiedUids(), QStringList{u"uid-1"_s});
        // For example, a cached exclusion and a reply of 500 keep the account excluded, so no
        // success event arrives. With nothing cached the same reply lets the event through.
        EXPECT_EQ(events().contains(u"signin_succeeded {\"method\":\"email_code\"}"_s),
                  !c.excludedAfter);
    }
}

// A fresh token is returned without a request; a stale one is replaced and the new session is
// stored.
CORO_TEST_F(AccountAuthServiceTest, ValidIdTokenRefreshesOnlyAStaleToken)
{
    auto service = makeService();
    // Being signed out is no error here: the caller gets no token and no exception.
    std::optional<QString> token = co_await service->ensureValidIdToken();
    EXPECT_FALSE(token.has_value());

    // Fresh means strictly later than now plus 60 seconds.
    storeSession(storedSession(u"2025-03-01T12:01:01Z"_s));
    token = co_await service->ensureValidIdToken();
    EXPECT_EQ(token, u"id-token-1"_s);
    EXPECT_TRUE(cloud.requestsTo(kRefresh).isEmpty());

    cloud.on("POST", kRefresh,
             FakeResponse::json(
                 Json{{"id_token", "id-token-2"}, {"expires_in", "1800"}, {"user_id", "uid-1"}}));
    // 12:01:00 lies exactly on the limit and is therefore stale. An expiry that cannot be read, or
    // is empty, counts as stale too, so a damaged value leads to a refresh and not to an error.
    for (const QString &expiry : {u"2025-03-01T12:01:00Z"_s, u"not a time"_s, u""_s}) {
        SCOPED_TRACE(expiry.toStdString());
        // Cleared in each pass so that the size of 1 below means one refresh per call.
        cloud.clearRequests();
        AccountSession stale = storedSession(expiry);
        // The body is a form, so the token has to be encoded: the spaces become "+" and the
        // characters & = + / become %26 %3D %2B %2F. Unencoded, the "&" would cut the token short.
        stale.refreshToken = u"refresh &=+/ 1"_s;
        storeSession(stale);
        token = co_await service->ensureValidIdToken();
        EXPECT_EQ(token, u"id-token-2"_s);
        const QList<RecordedRequest> refreshes = cloud.requestsTo(kRefresh);
        CO_ASSERT_EQ(refreshes.size(), 1);
        EXPECT_EQ(refreshes[0].body,
                  QByteArray("grant_type=refresh_token&refresh_token=refresh+%26%3D%2B%2F+1"));
        EXPECT_EQ(refreshes[0].header("content-type"),
                  QByteArray("application/x-www-form-urlencoded"));
        EXPECT_EQ(refreshes[0].query.queryItemValue(u"key"_s, QUrl::FullyDecoded), kWebKey);
        // Without "refresh_token" in the reply the old one stays.
        EXPECT_EQ(dumpCompact(stored()->toJson()),
                  dumpCompact(AccountSession{u"uid-1"_s, u"ana@example.com"_s, u"id-token-2"_s,
                                             u"refresh &=+/ 1"_s, u"2025-03-01T12:30:00.000Z"_s}
                                  .toJson()));
    }
    // The refresh also names the account and makes its storage.
    const AppBootstrapConfig bootstrap = co_await AppBootstrapConfigService().loadOrDefault();
    EXPECT_EQ(bootstrap, (AppBootstrapConfig{u"uid-1"_s, u"ana@example.com"_s}));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::instance().accountConfigPath()));
    EXPECT_GE(mcpSeeds, 1);

    // This reply brings a new refresh token, which must replace the old one, and no lifetime, for
    // which one hour is assumed: 13:00:00.
    cloud.on("POST", kRefresh,
             FakeResponse::json(Json{{"id_token", "id-3"}, {"refresh_token", "r-3"}}));
    storeSession(storedSession(u"2025-03-01T11:00:00Z"_s));
    co_await service->ensureValidIdToken();
    EXPECT_EQ(stored()->refreshToken, u"r-3"_s);
    EXPECT_EQ(stored()->idTokenExpiresAt, u"2025-03-01T13:00:00.000Z"_s);
}

// A refresh that fails must not damage the session on which the next attempt depends.
CORO_TEST_F(AccountAuthServiceTest, FailedRefreshLeavesTheStoredSession)
{
    auto service = makeService();
    const AccountSession stale = storedSession(u"2025-03-01T11:00:00Z"_s);
    struct Case
    {
        const char *name;
        FakeResponse reply;
        QString error;
    };
    // The second row has a good status but no ID token. Its refresh token "r" must not be stored
    // either, since half a reply is no session.
    const std::vector<Case> cases = {
        {"refused", FakeResponse::json(Json{{"error", {{"message", "TOKEN_EXPIRED"}}}}, 400),
         u"Exception: Failed to refresh desktop Firebase session: 400 "
         u"{\"error\":{\"message\":\"TOKEN_EXPIRED\"}}"_s},
        {"no ID token", FakeResponse::json(Json{{"refresh_token", "r"}}),
         u"Exception: Failed to refresh desktop Firebase session: the reply held no ID token."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.on("POST", kRefresh, c.reply);
        // Stored again for each row, so a row does not depend on what the one before left behind.
        storeSession(stale);
        const QString error = co_await test::errorTextOf(service->ensureValidIdToken());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dumpCompact(stored()->toJson()), dumpCompact(stale.toJson()));
    }
    // The failure comes before the account is named, so no bootstrap file is made.
    EXPECT_EQ(bootstrapText(), u"<none>"_s);
}

// A session that can be read but lacks a value is useless and is deleted. One that cannot be read
// is reported and kept.
CORO_TEST_F(AccountAuthServiceTest, CurrentSessionDropsIncompleteAndKeepsUnreadableCredentials)
{
    auto service = makeService();
    AccountSession incomplete = storedSession();
    // Blank text counts as missing, so two spaces as uid make the session incomplete.
    incomplete.uid = u"  "_s;
    storeSession(incomplete);
    const std::optional<AccountSession> none = co_await service->currentSession();
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(store->blob.has_value());
    const bool signedIn = co_await service->isSignedIn();
    EXPECT_FALSE(signedIn);

    // A stale token is still a session.
    storeSession(storedSession(u"2020-01-01T00:00:00Z"_s));
    // isSignedIn() asks whether there is a session, not whether its token is fresh; the expiry of
    // 2020 makes no difference.
    const bool stillSignedIn = co_await service->isSignedIn();
    EXPECT_TRUE(stillSignedIn);

    // Both kinds of failure reach the caller, and the stored value survives them. Start-up
    // differs: there an unreadable value is removed.
    for (const auto failure :
         {MemoryCredentialStore::Failure::format, MemoryCredentialStore::Failure::platform}) {
        store->failWith = failure;
        const QString error = co_await test::errorTextOf(service->currentSession());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(store->blob.has_value());
    }
}

// The stored credential decides who is signed in, and the bootstrap file is brought into line with
// it, not the other way round.
CORO_TEST_F(AccountAuthServiceTest, StartupReconcilesTheBootstrapWithTheStoredSession)
{
    const QString bootstrapPath = AppBootstrapConfigService::configPath();
    // The first fields describe what is on disk before the start; "signedIn" and "bootstrapAfter"
    // describe what must hold afterwards.
    struct Case
    {
        const char *name;
        std::optional<AccountSession> session;
        std::optional<AppBootstrapConfig> bootstrap;
        MemoryCredentialStore::Failure failure;
        bool signedIn;
        std::optional<AppBootstrapConfig> bootstrapAfter; // none: no file
    };
    const AppBootstrapConfig account{u"uid-1"_s, u"ana@example.com"_s};
    const AppBootstrapConfig other{u"uid-7"_s, u"bo@example.com"_s};
    const AppBootstrapConfig cleared{};
    // With a session for uid-1 and a file naming uid-7, the file is rewritten to uid-1. Without a
    // session a file naming uid-7 is emptied of its account but stays, while a missing file is not
    // created. An unreadable credential counts as signed out.
    const std::vector<Case> cases = {
        {"signed out without account", std::nullopt, std::nullopt,
         MemoryCredentialStore::Failure::none, false, std::nullopt},
        {"signed out with account", std::nullopt, other, MemoryCredentialStore::Failure::none,
         false, cleared},
        {"matching session", storedSession(u"2020-01-01T00:00:00Z"_s),
         AppBootstrapConfig{u" uid-1 "_s, u"ana@example.com "_s},
         MemoryCredentialStore::Failure::none, true,
         AppBootstrapConfig{u"uid-1"_s, u"ana@example.com"_s}},
        {"session of another account", storedSession(), other, MemoryCredentialStore::Failure::none,
         true, account},
        {"e-mail differs in case", storedSession(),
         AppBootstrapConfig{u"uid-1"_s, u"Ana@example.com"_s}, MemoryCredentialStore::Failure::none,
         true, account},
        {"unreadable credential", storedSession(), other, MemoryCredentialStore::Failure::format,
         false, cleared},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Bootstrap file, credential, telemetry, recorded requests and the seed counter outlive a
        // row, so they are all put back before the service is made.
        QFile::remove(bootstrapPath);
        if (c.bootstrap) {
            writeBootstrap(c.bootstrap->activeAccountUid, c.bootstrap->activeAccountEmail);
        }
        store->blob.reset();
        if (c.session) {
            storeSession(*c.session);
        }
        store->failWith = c.failure;
        TelemetryService::resetInstance();
        analytics.clearRequests();
        cloud.clearRequests();
        mcpSeeds = 0;

        auto service = makeService();
        const std::optional<AccountSession> session = co_await service->ensureStartupAccountState();
        co_await service->waitForBackgroundWork();

        EXPECT_EQ(session.has_value(), c.signedIn);
        // In the row with the unreadable credential a blob was stored beforehand, so this shows
        // that start-up removed it.
        EXPECT_EQ(store->blob.has_value(), c.signedIn);
        if (c.bootstrapAfter) {
            const AppBootstrapConfig after = co_await AppBootstrapConfigService().loadOrDefault();
            EXPECT_EQ(after, *c.bootstrapAfter);
        } else {
            EXPECT_FALSE(QFileInfo::exists(bootstrapPath));
        }
        EXPECT_EQ(AppPaths::instance().hasActiveAccount(), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(AppPaths::instance().activeAccountUid(), u"uid-1"_s);
            EXPECT_TRUE(QFileInfo::exists(AppPaths::instance().accountConfigPath()));
            EXPECT_EQ(mcpSeeds, 1);
            // In the background: the exclusion (a stale token's refresh fails here, so the
            // status is not asked) and the identification.
            EXPECT_EQ(cloud.requestsTo(kAccountStatus).size(), c.session->isTokenFresh() ? 1 : 0);
            EXPECT_EQ(identifiedUids(), QStringList{u"uid-1"_s});
        } else {
            EXPECT_EQ(mcpSeeds, 0);
            // Without an account nothing at all may reach the analytics server, not even an
            // anonymous event.
            EXPECT_TRUE(analytics.requests().isEmpty());
            EXPECT_TRUE(cloud.requestsTo(kAccountStatus).isEmpty());
        }
    }
}

// A locked store says nothing about the value in it. Treating it as signed out would throw away a
// credential that may be readable later, so the error goes to the caller.
CORO_TEST_F(AccountAuthServiceTest, StartupPropagatesOtherStoreErrorsAndKeepsTheCredential)
{
    storeSession(storedSession());
    store->failWith = MemoryCredentialStore::Failure::platform;
    auto service = makeService();
    const QString error = co_await test::errorTextOf(service->ensureStartupAccountState());
    EXPECT_EQ(error, u"PlatformException: The store is locked (error code 1312)"_s);
    EXPECT_TRUE(store->blob.has_value());
}

// Signing out removes the credential and the account's name from the bootstrap file, and then
// resets telemetry in the background. The account's folder stays for the next sign-in.
CORO_TEST_F(AccountAuthServiceTest, SignOutClearsTheAccountButKeepsItsFiles)
{
    storeSession(storedSession());
    writeBootstrap(u"uid-1"_s, u"ana@example.com"_s);
    auto service = makeService();
    co_await service->ensureStartupAccountState();
    co_await service->waitForBackgroundWork();
    const QString accountConfig = AppPaths::instance().accountConfigPath();
    CO_ASSERT_TRUE(QFileInfo::exists(accountConfig));
    CO_ASSERT_EQ(identifiedUids(), QStringList{u"uid-1"_s});
    // The cloud has since excluded the account; the next start would learn it.
    AppConfig config = co_await AppConfigService().loadOrDefault();
    config.excludeFromTelemetry = true;
    co_await AppConfigService().saveConfig(config);

    // Capturing begins after start-up, so the count of lines further down covers the sign-out
    // alone.
    test::LogCapture logs;
    co_await service->signOut();
    EXPECT_FALSE(store->blob.has_value());
    const AppBootstrapConfig after = co_await AppBootstrapConfigService().loadOrDefault();
    EXPECT_EQ(after, AppBootstrapConfig{});
    EXPECT_FALSE(AppPaths::instance().hasActiveAccount());
    EXPECT_TRUE(QFileInfo::exists(accountConfig));
    co_await service->waitForBackgroundWork();

    // The signed-out account keeps its cached exclusion; telemetry forgot the user.
    EXPECT_TRUE(FileIo::readUtf8IfExists(accountConfig)
                    .value_or(QString())
                    .contains(u"exclude_from_telemetry = true"_s));
    // The event gets through although the signed-out account's config still says excluded, which
    // shows that the exclusion in memory was reset.
    co_await TelemetryService::instance().track(u"probe"_s);
    EXPECT_EQ(events(), (QStringList{u"$identify {}"_s, u"probe {}"_s, u"signout {}"_s}));
    const Json probe = capturedProperties(u"probe"_s);
    EXPECT_FALSE(probe.contains("user_id"));
    // The two defaults differ, so the check cannot pass when both properties are missing.
    EXPECT_EQ(probe.value("distinct_id", ""), probe.value("install_id", "-"));
    QStringList traced;
    for (QString line : logs.startingWith(u"[tovrinai logout]"_s)) {
        // Durations vary from run to run. A part such as "12ms" becomes "Nms" so that the lines
        // can be compared as whole texts.
        traced.append(line.replace(QRegularExpression(u"\\d+ms"_s), u"Nms"_s));
    }
    // The cleanup runs on its own, so its lines may come between those of the sign-out.
    const QStringList signOutSteps = {
        u"[tovrinai logout] signOut started"_s,
        u"[tovrinai logout] telemetry signout queued at Nms"_s,
        u"[tovrinai logout] credential delete finished at Nms"_s,
        u"[tovrinai logout] account summary cleared at Nms"_s,
        u"[tovrinai logout] cleanup queued at Nms"_s,
        u"[tovrinai logout] signOut finished in Nms"_s,
    };
    const QStringList cleanupSteps = {
        u"[tovrinai logout] cleanup started"_s,
        u"[tovrinai logout] telemetry exclude flag cleared at Nms"_s,
        u"[tovrinai logout] telemetry exclusion reset at Nms"_s,
        u"[tovrinai logout] telemetry user cleared at Nms"_s,
        u"[tovrinai logout] cleanup finished in Nms"_s,
    };
    // 6 + 5 = 11 lines; the total rules out a trace line that belongs to neither list.
    EXPECT_EQ(traced.size(), signOutSteps.size() + cleanupSteps.size());
    // The trace is filtered by one list at a time. This checks the order within the sign-out and
    // within the cleanup, and leaves open how the two are interleaved.
    for (const QStringList &steps : {signOutSteps, cleanupSteps}) {
        QStringList seen;
        for (const QString &line : traced) {
            if (steps.contains(line)) {
                seen.append(line);
            }
        }
        EXPECT_EQ(seen, steps);
    }
}

// The credential is deleted early. If that fails, the later steps do not run, and the account
// stays named as it was.
CORO_TEST_F(AccountAuthServiceTest, FailedSignOutIsTracedRecordedAndRethrown)
{
    storeSession(storedSession());
    writeBootstrap(u"uid-1"_s, u"ana@example.com"_s);
    store->failWith = MemoryCredentialStore::Failure::platform;
    auto service = makeService();
    test::LogCapture logs;
    const QString error = co_await test::errorTextOf(service->signOut());
    co_await service->waitForBackgroundWork();
    EXPECT_EQ(error, u"PlatformException: The store is locked (error code 1312)"_s);
    const QStringList traced = logs.startingWith(u"[tovrinai logout]"_s);
    // The four lines are the start, the queued telemetry event, the failure and the closing line,
    // which is written even when the sign-out fails.
    CO_ASSERT_EQ(traced.size(), 4);
    EXPECT_TRUE(traced[2].contains(u"signOut failed at"_s) && traced[2].endsWith(error));
    EXPECT_TRUE(traced[3].startsWith(u"[tovrinai logout] signOut finished in "_s));
    // The sign-out event was queued before the deletion was tried, so it is sent along with the
    // error.
    EXPECT_EQ(events(), (QStringList{u"auth_error {\"stage\":\"sign_out\"}"_s, u"signout {}"_s}));
    const AppBootstrapConfig after = co_await AppBootstrapConfigService().loadOrDefault();
    // The summary is cleared after the deletion, which did not succeed, so the file and the stored
    // credential still agree.
    EXPECT_EQ(after.activeAccountUid, u"uid-1"_s);
}

// Neither call needs a running event loop or the network, so a plain test is enough.
TEST_F(AccountAuthServiceTest, SignInPageAndBrowserCommand)
{
    auto service = makeService();
    // Letters, digits and "-" need no encoding in the id, while the "/", "?" and "=" of the
    // redirect path do, because it travels as one query value.
    EXPECT_EQ(
        service->buildDesktopGoogleAuthUrl(u"abc-123"_s),
        u"https://www.example.test/auth?desktop=1&redirect=%2Fdesktop-auth%2Fcomplete%3Fsession%3Dabc-123"_s);
    // The address is trimmed and passed as the last argument. The program and the arguments before
    // it are left unchecked.
    const platform::LaunchCommand command =
        AccountAuthService::desktopAuthBrowserLaunchCommand(u" https://www.example.test/auth "_s);
    EXPECT_EQ(command.arguments.last(), u"https://www.example.test/auth"_s);
    try {
        // Blank text is refused with an exception instead of giving a command without an address.
        AccountAuthService::desktopAuthBrowserLaunchCommand(u"  "_s);
        ADD_FAILURE() << "expected an argument error";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), u"URL cannot be empty."_s);
    }
}

} // namespace
