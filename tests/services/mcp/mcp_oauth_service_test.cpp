/*
 * Exercises how OAuth grants for MCP servers are stored and how the OAuth endpoints of such a
 * server are found. The store tests drive a service built by the test peer and compare what it
 * reads back with the raw file on disk. The discovery tests use two fake HTTP servers, one as the
 * resource and one as the authorization server, and check the recorded requests, the result or
 * exception, and the log. Tests that change grants sign in first, because a change without an
 * account throws, and several freeze the clock to get exact expiry times and file names.
 */
#include "services/mcp/mcp_oauth_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "mcp_oauth_test_support.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {

namespace {

using Peer = McpOAuthServiceTestPeer;
using test::FakeResponse;
using test::RecordedRequest;

// Fills in every field, so a test for absent values has to reset them itself. The access token is
// a parameter so that two saves for one server can be told apart.
McpOAuthGrant grantFor(const QString &serverId, const QString &accessToken = u"at-1"_s)
{
    McpOAuthGrant grant;
    grant.serverId = serverId;
    grant.resourceUrl = u"https://mcp.test/mcp"_s;
    grant.authorizationServer = u"https://auth.test"_s;
    grant.tokenEndpoint = u"https://auth.test/token"_s;
    grant.clientId = u"client-1"_s;
    grant.clientSecret = u"secret-1"_s;
    grant.accessToken = accessToken;
    grant.refreshToken = u"rt-1"_s;
    grant.expiresAt = Timestamp::fromUtc(2030, 1, 2, 3, 4, 5);
    grant.scope = u"read write"_s;
    return grant;
}

// Keeps the order and any duplicates, so comparing with an expected list also checks the order of
// the entries and that no server appears twice.
QStringList serverIdsOf(const std::vector<McpOAuthGrant> &grants)
{
    QStringList ids;
    for (const McpOAuthGrant &grant : grants) {
        ids.append(grant.serverId);
    }
    return ids;
}

class McpOAuthServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_service = Peer::make({2000ms, 2000ms});
    }

    // Reverses SetUp: the service is destroyed while the environment it was made in still stands.
    void TearDown() override
    {
        m_service.reset();
        TestEnvironment::TearDown();
    }

    McpOAuthService &service() { return *m_service; }
    // Destroys the earlier service, so a reference taken from service() before this call must not
    // be used afterwards.
    void remake(McpOAuthService::TimeLimits limits) { m_service = Peer::make(limits); }

    static QString tokensPath() { return AppPaths::instance().mcpOAuthTokensPath(); }
    // Goes past the service to the bytes on disk, so tokens appear here in their stored form and
    // not as loadGrant() would return them.
    static Json storedFile() { return parseJson(FileIo::readBytes(tokensPath())); }

private:
    std::unique_ptr<McpOAuthService> m_service;
};

// ---- Grant record -----------------------------------------------------------------------------

TEST_F(McpOAuthServiceTest, ExpiryCountsFromAMinuteBeforeTheStoredTime)
{
    // With the clock frozen at 12:00:00 the one-second steps below are exact, however long the
    // test takes to run.
    const qint64 now = Timestamp::fromUtc(2026, 6, 1, 12).microsSinceEpoch();
    Clock::setFixedForTesting(now);
    const Timestamp at = Timestamp::fromMicrosSinceEpoch(now, true);
    struct Case
    {
        std::optional<Timestamp> expiresAt;
        bool expired;
    };
    // A grant counts as expired once now plus sixty seconds is later than its stored time. At
    // 12:00:00 the limit is 12:01:00, so 12:00:59 has expired and 12:01:01 has not. Without a
    // stored time a grant does not expire.
    const Case cases[] = {
        {std::nullopt, false},   {at.addSecs(61), false},
        {at.addSecs(60), false}, // exactly at the margin: not yet later than it
        {at.addSecs(59), true},  {at.addSecs(-5), true},
    };
    for (const Case &c : cases) {
        McpOAuthGrant grant = grantFor(u"s"_s);
        grant.expiresAt = c.expiresAt;
        EXPECT_EQ(grant.isExpired(), c.expired)
            << (c.expiresAt ? c.expiresAt->toIso8601().toStdString() : "none");
    }
}

TEST_F(McpOAuthServiceTest, CopyWithReplacesOnlyTheGivenValues)
{
    const McpOAuthGrant grant = grantFor(u"s"_s);
    EXPECT_EQ(grant.copyWith(), grant);

    const Timestamp later = Timestamp::fromUtc(2031, 1, 1);
    // The arguments are positional: access token, expiry, refresh token, scope. Two of the token
    // arguments are plain strings, so swapping them would compile; the full comparison below would
    // catch it.
    const McpOAuthGrant copy = grant.copyWith(u"at-2"_s, later, u"rt-2"_s, u"read"_s);
    McpOAuthGrant expected = grant;
    expected.accessToken = u"at-2"_s;
    expected.expiresAt = later;
    expected.refreshToken = u"rt-2"_s;
    expected.scope = u"read"_s;
    EXPECT_EQ(copy, expected);

    // An argument left out keeps the grant's value instead of clearing it, so a new access token
    // alone does not lose the refresh token.
    const McpOAuthGrant partial = grant.copyWith(u"at-3"_s);
    EXPECT_EQ(partial.refreshToken, grant.refreshToken);
    EXPECT_EQ(partial.expiresAt, grant.expiresAt);
    EXPECT_EQ(partial.accessToken, u"at-3"_s);
}

// ---- Grant store ------------------------------------------------------------------------------

CORO_TEST_F(McpOAuthServiceTest, SavingKeepsOneGrantPerServerAtTheEndWithNoSecretInClear)
{
    // Without a signed-in account the saves below would throw a StateError.
    co_await signIn();
    co_await service().saveGrant(grantFor(u"a"_s));
    McpOAuthGrant bare = grantFor(u"b"_s);
    bare.clientSecret.reset();
    bare.refreshToken.reset();
    bare.expiresAt.reset();
    bare.scope.reset();
    co_await service().saveGrant(bare);
    // A second save for the same server takes the old entry out and appends the new one: a, b, a
    // ends as b, a. An update in place would give a, b.
    co_await service().saveGrant(grantFor(u"a"_s, u"at-new"_s));

    const std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
    CO_ASSERT_EQ(serverIdsOf(grants), (QStringList{u"b"_s, u"a"_s}));
    // The comparison covers every field, so values that were absent when saved must come back as
    // absent, whatever form the file gives them.
    EXPECT_EQ(grants[0], bare);
    EXPECT_EQ(grants[1], grantFor(u"a"_s, u"at-new"_s));

    const QByteArray bytes = FileIo::readBytes(tokensPath());
    // Pins the layout of the file: an array indented by two spaces, with serverId as the first key
    // of an entry.
    EXPECT_TRUE(bytes.startsWith("[\n  {\n    \"serverId\": \"b\","));
    for (const char *secret : {"secret-1", "at-new", "rt-1"}) {
        EXPECT_FALSE(bytes.contains(secret)) << secret;
    }
    const Json file = parseJson(bytes);
    // Keys are collected in document order, and the expected order is not alphabetical, so this
    // also relies on Json keeping the order of insertion.
    QStringList keys;
    for (const auto &item : file[1].items()) {
        keys.append(QString::fromStdString(item.key()));
    }
    EXPECT_EQ(keys, (QStringList{u"serverId"_s, u"resourceUrl"_s, u"authorizationServer"_s,
                                 u"tokenEndpoint"_s, u"clientId"_s, u"clientSecret"_s,
                                 u"accessToken"_s, u"refreshToken"_s, u"expiresAt"_s, u"scope"_s}));
    // The prefix marks a protected value; the reading test below shows which other forms are
    // accepted without it.
    EXPECT_TRUE(QString::fromStdString(file[1]["accessToken"]).startsWith(u"dpapi:"_s));
    EXPECT_EQ(file[1]["expiresAt"], "2030-01-02T03:04:05.000Z");
    // The file is const here, and looking up a missing key in a const object is not allowed, so
    // these checks need the keys to be written even when the grant has no such value.
    EXPECT_EQ(file[0]["clientSecret"], "");
    EXPECT_EQ(file[0]["refreshToken"], "");
    EXPECT_TRUE(file[0]["expiresAt"].is_null());
    EXPECT_TRUE(file[0]["scope"].is_null());

    const McpOAuthGrantStatus status = co_await service().statusForServer(u"a"_s);
    EXPECT_EQ(status, (McpOAuthGrantStatus{true, false, u"read write"_s}));
    // An unknown server gives a default status rather than an exception, so callers can ask
    // without checking first.
    const McpOAuthGrantStatus none = co_await service().statusForServer(u"zzz"_s);
    EXPECT_EQ(none, McpOAuthGrantStatus{});
}

CORO_TEST_F(McpOAuthServiceTest, ReadingAcceptsEveryStoredFormAndDropsUnusableEntries)
{
    co_await signIn();
    const qint64 now = Timestamp::fromUtc(2026, 6, 1, 12).microsSinceEpoch();
    Clock::setFixedForTesting(now);
    // Writes just three keys. The fields left out, such as the client secret, must then load as
    // absent and must not make the entry unusable.
    auto entry = [](const char *id, const QString &accessToken, const Json &expiresAt) {
        Json object = Json::object();
        object["serverId"] = id;
        object["accessToken"] = utf8ForJson(accessToken);
        object["expiresAt"] = expiresAt;
        return object;
    };
    // The first three entries are usable: base64 behind a plain: prefix, bare base64, and text
    // that is not base64 and is taken as it stands. The remaining ones have no token, a protected
    // value that cannot be opened here, a blank server id, or are not objects at all, and each is
    // dropped without affecting its neighbours.
    Json file = Json::array();
    file.push_back(entry("plain", u"plain:"_s + QString::fromLatin1(QByteArray("tok-p").toBase64()),
                         "2026-06-01T12:00:59Z"));
    // An offset in the stored time is applied: 14:00 at +02:00 is 12:00 UTC, which is what the
    // loaded grant must hold.
    file.push_back(entry("base64", QString::fromLatin1(QByteArray("tok-b").toBase64()),
                         "2026-06-01T14:00:00+02:00"));
    file.push_back(entry("raw", u"not base64!"_s, "yesterday-ish"));
    file.push_back(entry("empty", QString(), nullptr));
    file.push_back(entry("foreign", u"dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s, nullptr));
    file.push_back(entry("  ", u"tok"_s, nullptr));
    file.push_back(42);
    file.push_back("text");
    FileIo::writeBytesAtomic(tokensPath(), dumpPrettyUtf8(file));

    const std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
    CO_ASSERT_EQ(serverIdsOf(grants), (QStringList{u"plain"_s, u"base64"_s, u"raw"_s}));
    EXPECT_EQ(grants[0].accessToken, u"tok-p"_s);
    EXPECT_EQ(grants[1].accessToken, u"tok-b"_s);
    EXPECT_EQ(grants[1].expiresAt, Timestamp::fromUtc(2026, 6, 1, 12));
    EXPECT_EQ(grants[2].accessToken, u"not base64!"_s);
    // A time that cannot be parsed becomes no time at all, so the token stays usable and never
    // counts as expired, as the status check for this server confirms.
    EXPECT_EQ(grants[2].expiresAt, std::nullopt);
    EXPECT_EQ(grants[0].clientSecret, std::nullopt);
    EXPECT_EQ(grants[0].refreshToken, std::nullopt);

    // This entry ends at 12:00:59 while the clock stands at 12:00:00. The 59 seconds left are less
    // than the one-minute margin, so it is already expired.
    const McpOAuthGrantStatus soon = co_await service().statusForServer(u"plain"_s);
    EXPECT_TRUE(soon.expired);
    const McpOAuthGrantStatus never = co_await service().statusForServer(u"raw"_s);
    EXPECT_FALSE(never.expired);

    // The next change writes back only what could be read.
    co_await service().disconnect(u"raw"_s);
    const Json rewritten = storedFile();
    // Of eight entries three were readable and one of those was disconnected, which leaves two.
    CO_ASSERT_EQ(rewritten.size(), size_t(2));
    EXPECT_EQ(rewritten[0]["serverId"], "plain");
    EXPECT_EQ(rewritten[1]["serverId"], "base64");
    // The token was bare base64 before. Any rewrite of the file converts the entries it keeps to
    // the protected form, even when the change concerned another server.
    EXPECT_TRUE(QString::fromStdString(rewritten[1]["accessToken"]).startsWith(u"dpapi:"_s));
    // Reading it back shows that the conversion protected the decoded token and not its base64
    // text.
    const std::optional<McpOAuthGrant> base64 = co_await service().loadGrant(u"base64"_s);
    CO_ASSERT_TRUE(base64.has_value());
    EXPECT_EQ(base64->accessToken, u"tok-b"_s);
}

CORO_TEST_F(McpOAuthServiceTest, DisconnectRewritesTheFileAndWritesAnEmptyArrayWithoutOne)
{
    co_await signIn();
    co_await service().disconnect(u"a"_s);
    // There was neither a file nor a grant to remove, yet the change still writes one. The empty
    // list is exactly two characters, with no indentation or line break.
    EXPECT_EQ(FileIo::readBytes(tokensPath()), QByteArray("[]"));

    co_await service().saveGrant(grantFor(u"a"_s));
    co_await service().saveGrant(grantFor(u"b"_s));
    // Removing an unknown server is not an error and leaves the other grants in their order.
    co_await service().disconnect(u"missing"_s);
    std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
    EXPECT_EQ(serverIdsOf(grants), (QStringList{u"a"_s, u"b"_s}));
    co_await service().disconnect(u"a"_s);
    grants = co_await Peer::loadGrants(service());
    EXPECT_EQ(serverIdsOf(grants), QStringList{u"b"_s});
    const McpOAuthGrantStatus status = co_await service().statusForServer(u"a"_s);
    EXPECT_FALSE(status.connected);
}

CORO_TEST_F(McpOAuthServiceTest, WithoutAnAccountNothingIsReadOrWritten)
{
    // No test account is signed in here. Reading then quietly answers that there is no grant,
    // whereas both kinds of change throw, so a caller cannot believe that something was stored or
    // removed.
    const std::optional<McpOAuthGrant> grant = co_await service().loadGrant(u"a"_s);
    EXPECT_FALSE(grant.has_value());
    const std::optional<StateError> saving =
        co_await test::throwsA<StateError>(service().saveGrant(grantFor(u"a"_s)));
    CO_ASSERT_TRUE(saving.has_value());
    EXPECT_EQ(saving->toText(), u"Bad state: Cannot save MCP OAuth tokens before sign-in."_s);
    const std::optional<StateError> disconnecting =
        co_await test::throwsA<StateError>(service().disconnect(u"a"_s));
    EXPECT_TRUE(disconnecting.has_value());
}

CORO_TEST_F(McpOAuthServiceTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    co_await signIn();
    // Three kinds of unreadable content: text that is not JSON, valid JSON whose top level is an
    // object instead of an array, and an array holding bytes that are not valid UTF-8.
    const QByteArray cases[] = {"not json {", "{\"serverId\": \"a\"}", "[\"\xff\xfe\"]"};
    for (const QByteArray &bytes : cases) {
        // Each round starts from an empty folder, so a copy or token file left by the round before
        // cannot satisfy the checks.
        QDir(QFileInfo(tokensPath()).path()).removeRecursively();
        FileIo::writeBytesAtomic(tokensPath(), bytes);
        QFile::setPermissions(tokensPath(), QFile::ReadOwner | QFile::WriteOwner);
        // The clock is frozen at its present value because the name of the copy contains the time;
        // otherwise the test could not predict it.
        const qint64 now = Clock::nowMicros();
        Clock::setFixedForTesting(now);

        // Created anew in each round, so a message from an earlier round is not counted for this
        // one.
        test::LogCapture log;
        const std::vector<McpOAuthGrant> loaded = co_await Peer::loadGrants(service());
        EXPECT_TRUE(loaded.empty());
        // Loading has just answered with an empty list. Saving on top of that would wipe out the
        // old content, so the original bytes must exist under another name by the time the new
        // file is in place.
        co_await service().saveGrant(grantFor(u"a"_s));

        // The clock counts microseconds and the file name uses milliseconds, hence the division by
        // 1000.
        const QString copy = tokensPath() + u".corrupt-"_s + QString::number(now / 1000);
        EXPECT_EQ(FileIo::readBytes(copy), bytes);
        // The copy may still contain tokens, so it must be readable by its owner alone, just like
        // the source file prepared above.
        EXPECT_EQ(test::modeOf(copy), mode_t(0600));
        EXPECT_TRUE(log.contains(u"Kept unreadable MCP OAuth grants as "_s + copy));
        const std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
        EXPECT_EQ(serverIdsOf(grants), QStringList{u"a"_s}) << bytes.constData();
        // Released so that the next round reads the real time again instead of the value frozen
        // here.
        Clock::resetForTesting();
    }
}

CORO_TEST_F(McpOAuthServiceTest, AChangeIsRefusedWhenTheUnreadableFileCannotBeKept)
{
    co_await signIn();
    FileIo::writeBytesAtomic(tokensPath(), "garbage");
    const qint64 now = Timestamp::fromUtc(2026, 6, 1, 12).microsSinceEpoch();
    // The frozen time gives the suffix 1780315200000, so the folders below can be created in
    // advance under exactly the names the service will try.
    Clock::setFixedForTesting(now);
    // Every name the copy may take is held by a folder.
    const QString base = tokensPath() + u".corrupt-"_s + QString::number(now / 1000);
    QDir().mkpath(base);
    // Together with the plain name this blocks 1002 names: the one without a number and those
    // ending in -1 to -1001. If the service tried more numbers than that, it would find a free one
    // and the save would succeed.
    for (int n = 1; n <= 1001; ++n) {
        QDir().mkpath(base + u'-' + QString::number(n));
    }
    const QString error = co_await test::errorTextOf(service().saveGrant(grantFor(u"a"_s)));
    EXPECT_TRUE(error.startsWith(u"FileSystemException: "_s)) << error.toStdString();
    // When no copy can be made, the change has to fail before the file is touched, or the only
    // remaining bytes would be lost.
    EXPECT_EQ(FileIo::readBytes(tokensPath()), QByteArray("garbage"));
    // Disconnecting rewrites the file as well, so it must obey the same rule as saving.
    const QString disconnecting = co_await test::errorTextOf(service().disconnect(u"a"_s));
    EXPECT_FALSE(disconnecting.isEmpty());
    EXPECT_EQ(FileIo::readBytes(tokensPath()), QByteArray("garbage"));
}

CORO_TEST_F(McpOAuthServiceTest, AFileThatCannotBeReadLoadsEmptyAndIsNeverReplaced)
{
    co_await signIn();
    // A folder at the place of the file makes reading fail although the path exists. That differs
    // from unreadable content: there are no bytes that could be kept aside.
    QDir().mkpath(tokensPath());
    test::LogCapture log;
    const std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
    EXPECT_TRUE(grants.empty());
    // Counted before the save below, which has to read the same path and might add log entries of
    // its own.
    EXPECT_EQ(log.startingWith(u"Failed to load MCP OAuth grants: "_s).size(), 1);
    // Loading hides the failure behind an empty list, but a change must not build on that list,
    // because it would then replace something it was never able to read.
    const QString error = co_await test::errorTextOf(service().saveGrant(grantFor(u"a"_s)));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(FileIo::isDirectory(tokensPath()));
}

CORO_TEST_F(McpOAuthServiceTest, AProtectionFailureLeavesTheFileUntouched)
{
    co_await signIn();
    co_await service().saveGrant(grantFor(u"a"_s));
    // Taken after the first save and compared byte for byte at the end, so even a rewrite with the
    // same grants would show if it changed a single byte.
    const QByteArray before = FileIo::readBytes(tokensPath());
    // A key of the wrong size is never replaced, so nothing can be protected.
    FileIo::writeBytesAtomic(configHome() + u"/TovrinAIStudio/secret.key"_s, "short");
    // Protecting the secrets has to come before writing the file. In the opposite order a failure
    // here could leave the file without the grant of server a.
    const std::optional<PlatformException> error =
        co_await test::throwsA<PlatformException>(service().saveGrant(grantFor(u"b"_s)));
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(FileIo::readBytes(tokensPath()), before);
}

CORO_TEST_F(McpOAuthServiceTest, TwoSavesStartedTogetherBothSurvive)
{
    co_await signIn();
    // QCoro tasks start running when they are called, so both saves are under way before either is
    // awaited. Each one reads the list, changes it and writes the whole file; if they overlapped,
    // the later write would drop the other grant. The expected order a, b also requires them to
    // run in the order they were started.
    QCoro::Task<> first = service().saveGrant(grantFor(u"a"_s));
    QCoro::Task<> second = service().saveGrant(grantFor(u"b"_s));
    co_await std::move(first);
    co_await std::move(second);
    const std::vector<McpOAuthGrant> grants = co_await Peer::loadGrants(service());
    EXPECT_EQ(serverIdsOf(grants), (QStringList{u"a"_s, u"b"_s}));
}

TEST_F(McpOAuthServiceTest, TheSingletonReadsTheFileOfTheCurrentAccount)
{
    EXPECT_EQ(&McpOAuthService::instance(), &McpOAuthService::instance());
    // This is a plain test and not a coroutine, so waitFor() runs the event loop until each task
    // has finished.
    QCoro::waitFor(signIn(u"first"_s));
    QCoro::waitFor(McpOAuthService::instance().saveGrant(grantFor(u"a"_s)));
    QCoro::waitFor(signIn(u"second"_s));
    // The singleton lives on across the change of account, so it must not answer from grants it
    // saw for the first one.
    EXPECT_FALSE(QCoro::waitFor(McpOAuthService::instance().loadGrant(u"a"_s)).has_value());
    // Switching accounts leaves the first account's file where it was; the grant is out of reach,
    // not deleted.
    EXPECT_TRUE(FileIo::exists(accountRoot(u"first"_s) + u"/mcp_oauth_tokens.json"_s));
}

// ---- Discovery --------------------------------------------------------------------------------

TEST(McpOAuthDiscoveryRules, ResourceMetadataComesFromTheChallengeHeader)
{
    struct Case
    {
        std::optional<QString> header;
        std::optional<QString> url;
    };
    // The parameter name matches in any case and with spaces around the equals sign. A quoted
    // value runs to the closing quote and may contain a space, while an unquoted one ends at the
    // comma. A header without the parameter, a blank one and a missing one all give no URL.
    const Case cases[] = {
        {u"Bearer resource_metadata=\"https://a.test/prm\""_s, u"https://a.test/prm"_s},
        {u"Bearer error=\"x\", resource_metadata=https://a.test/prm, scope=y"_s,
         u"https://a.test/prm"_s},
        {u"Bearer Resource_Metadata = \"https://a.test/p q\""_s, u"https://a.test/p q"_s},
        {u"Bearer realm=\"x\""_s, std::nullopt},
        {u"   "_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(McpOAuthService::resourceMetadataFromAuthenticateHeader(c.header), c.url)
            << c.header.value_or(u"<none>"_s).toStdString();
    }
}

TEST(McpOAuthDiscoveryRules, CandidatesKeepTheOriginAndDropTheQuery)
{
    // The server's path goes behind the well-known part, and the form without the path follows as
    // the second choice. User information and port belong to the origin and stay; the query is
    // dropped.
    EXPECT_EQ(Peer::candidates(u"https://u:p@mcp.test:8443/mcp?x=1"_s),
              (QStringList{u"https://u:p@mcp.test:8443/.well-known/oauth-protected-resource/mcp"_s,
                           u"https://u:p@mcp.test:8443/.well-known/oauth-protected-resource"_s}));
    // With no path, or with just a slash, both forms would be the same address, so it is listed
    // once.
    EXPECT_EQ(Peer::candidates(u"https://mcp.test"_s),
              QStringList{u"https://mcp.test/.well-known/oauth-protected-resource"_s});
    EXPECT_EQ(Peer::candidates(u"https://mcp.test/"_s),
              QStringList{u"https://mcp.test/.well-known/oauth-protected-resource"_s});

    // Items of an array are turned into text, so 1 becomes "1". A single string counts as a list
    // of one, while a blank string or a bare number counts as an empty list.
    EXPECT_EQ(Peer::stringList(Json::array({"a", 1})), (QStringList{u"a"_s, u"1"_s}));
    EXPECT_EQ(Peer::stringList(Json("a")), QStringList{u"a"_s});
    EXPECT_EQ(Peer::stringList(Json(" ")), QStringList{});
    EXPECT_EQ(Peer::stringList(Json(3)), QStringList{});
}

// Adds two fake servers, so the request lists show which side was asked and in what order. `mcp`
// plays the protected resource and `auth` the authorization server; the builders produce valid
// documents that tests then damage one value at a time.
class McpOAuthDiscoveryTest : public McpOAuthServiceTest
{
protected:
    QString resource() const { return mcp.baseUrl() + u"/mcp"_s; }
    QString issuer() const { return auth.baseUrl(); }

    // Takes the servers as raw JSON, so a test can pass an array, a single string or something
    // unusable.
    Json protectedResource(const Json &servers) const
    {
        Json document = Json::object();
        document["resource"] = utf8ForJson(resource());
        document["authorization_servers"] = servers;
        return document;
    }
    // Appends the endpoint paths to the text exactly as given. An issuer that ends in a slash
    // therefore gets a double slash, as in /tenant//token, which one of the tests relies on.
    Json authorizationMetadata(const QString &issuerText) const
    {
        Json document = Json::object();
        document["issuer"] = utf8ForJson(issuerText);
        document["authorization_endpoint"] = utf8ForJson(issuerText + u"/authorize"_s);
        document["token_endpoint"] = utf8ForJson(issuerText + u"/token"_s);
        document["registration_endpoint"] = utf8ForJson(issuerText + u"/register"_s);
        // A scope that appears in no resource document, so finding it in a result proves that it
        // came from this one.
        document["scopes_supported"] = Json::array({"as-scope"});
        return document;
    }
    QMap<QString, QString> challenge(const QString &name, const QString &url) const
    {
        return {{name, u"Bearer resource_metadata=\"%1\""_s.arg(url)}};
    }
    // Without headers there is no challenge to follow, and the service has to probe the resource
    // itself.
    QCoro::Task<McpOAuthService::Discovery> discover(QMap<QString, QString> headers = {})
    {
        return Peer::discover(service(), QUrl(resource()), std::move(headers));
    }
    static QStringList pathsOf(const QList<RecordedRequest> &requests)
    {
        QStringList paths;
        for (const RecordedRequest &request : requests) {
            paths.append(request.path);
        }
        return paths;
    }

    // Both servers outlive the service, because TearDown destroys it before the members of the
    // fixture go.
    test::FakeHttpServer mcp;
    test::FakeHttpServer auth;
};

CORO_TEST_F(McpOAuthDiscoveryTest, AChallengeLeadsToTheNamedServerWithoutAProbe)
{
    // The header name must be recognised in lower case as well as in its usual spelling, although
    // it is a plain key in a map here.
    for (const QString &name : {u"www-authenticate"_s, u"WWW-Authenticate"_s}) {
        mcp.clearRequests();
        auth.clearRequests();
        // The document lives on the authorization server's host; the single string still names it.
        Json document = protectedResource(utf8ForJson(issuer()));
        auth.on("GET", u"/prm"_s, FakeResponse::json(document));
        auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
                FakeResponse::json(authorizationMetadata(issuer())));

        test::LogCapture log;
        const McpOAuthService::Discovery discovery =
            co_await discover(challenge(name, auth.baseUrl() + u"/prm"_s));
        EXPECT_EQ(discovery.authorizationServer, QUrl(issuer()));
        EXPECT_EQ(discovery.authorizationEndpoint, QUrl(issuer() + u"/authorize"_s));
        EXPECT_EQ(discovery.tokenEndpoint, QUrl(issuer() + u"/token"_s));
        EXPECT_EQ(discovery.registrationEndpoint, QUrl(issuer() + u"/register"_s));
        EXPECT_EQ(discovery.scope, QString()); // the resource document lists no scopes
        // The challenge already named the document, so the resource itself must not be contacted.
        EXPECT_TRUE(mcp.requests().isEmpty());
        EXPECT_EQ(pathsOf(auth.requests()),
                  (QStringList{u"/prm"_s, u"/.well-known/oauth-authorization-server"_s}));
        for (const RecordedRequest &request : auth.requests()) {
            EXPECT_EQ(request.method, QByteArray("GET"));
            EXPECT_EQ(request.header("accept"), QByteArray("application/json"));
            // The metadata address came from a header and may lie on another host, as it does
            // here, so nothing tied to the MCP session or its sign-in may travel with the request.
            for (const char *absent :
                 {"authorization", "content-type", "mcp-session-id", "mcp-protocol-version"}) {
                EXPECT_FALSE(request.headers.contains(absent)) << absent;
            }
        }
        // The address from the challenge comes first and the well-known ones stay behind it as
        // fallbacks. They are logged as candidates but not requested, since the first one answers.
        EXPECT_TRUE(log.contains(
            u"MCP OAuth protected resource metadata candidates for %1: %2/prm, %3/.well-known/oauth-protected-resource/mcp, %3/.well-known/oauth-protected-resource"_s
                .arg(resource(), auth.baseUrl(), mcp.baseUrl())));
        EXPECT_TRUE(log.contains(
            u"MCP OAuth protected resource metadata found at %1/prm."_s.arg(auth.baseUrl())));
    }
}

CORO_TEST_F(McpOAuthDiscoveryTest, TheProbeTakesA401sChallenge)
{
    FakeResponse unauthorized = FakeResponse::text("no", 401);
    // The parameter is in upper case and unquoted, so the probe's answer has to pass through the
    // same lenient parsing as a header handed in by the caller.
    unauthorized.headers.append(
        {"WWW-Authenticate", "Bearer RESOURCE_METADATA=" + (mcp.baseUrl() + u"/meta"_s).toUtf8()});
    mcp.on("GET", u"/mcp"_s, unauthorized);
    // Where several authorization servers are listed, the first is used; the second would not be
    // reachable.
    Json document = protectedResource(Json::array({utf8ForJson(issuer()), "https://other.test"}));
    document["scopes_supported"] = Json::array({" read", "write "});
    mcp.on("GET", u"/meta"_s, FakeResponse::json(document));
    auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
            FakeResponse::json(authorizationMetadata(issuer())));

    test::LogCapture log;
    const McpOAuthService::Discovery discovery = co_await discover();
    // The scopes " read" and "write " are trimmed and then joined with one space.
    EXPECT_EQ(discovery.scope, u"read write"_s);
    EXPECT_EQ(discovery.authorizationServer, QUrl(issuer()));
    // The probe is followed directly by the address from its challenge, with no request to a
    // well-known path in between.
    EXPECT_EQ(pathsOf(mcp.requests()), (QStringList{u"/mcp"_s, u"/meta"_s}));
    EXPECT_EQ(mcp.requests().first().header("accept"), QByteArray("application/json"));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth probe got 401 from %1; using challenge headers for discovery."_s.arg(
            resource())));
}

CORO_TEST_F(McpOAuthDiscoveryTest, AnAnsweredProbeLeavesTheWellKnownCandidatesAndSkipsHtml)
{
    // A successful probe carries no challenge, so the search continues with the well-known
    // addresses.
    mcp.on("GET", u"/mcp"_s, FakeResponse::text("hello"));
    // A status of 200 is not enough: a page that is not JSON is logged and skipped, and the next
    // candidate gets its turn.
    mcp.on("GET", u"/.well-known/oauth-protected-resource/mcp"_s,
           FakeResponse::text("<html>sign in</html>", 200, "text/html"));
    Json document = protectedResource(Json::array({utf8ForJson(issuer())}));
    // Declared as Latin-1: the scope's "é" is one byte.
    document["scopes_supported"] = "caf\xc3\xa9";
    FakeResponse latin = FakeResponse::json(document);
    // Turns the two UTF-8 bytes of the accented letter into the single byte E9. On its own that
    // byte is not valid UTF-8, so the expected scope comes out right only if the declared charset
    // is honoured.
    latin.body = QString::fromUtf8(latin.body).toLatin1();
    // Replaces the whole header list, so the response does not also carry the content type set by
    // json().
    latin.headers = {{"Content-Type", "application/json; charset=ISO-8859-1"}};
    mcp.on("GET", u"/.well-known/oauth-protected-resource"_s, latin);
    auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
            FakeResponse::json(authorizationMetadata(issuer())));

    test::LogCapture log;
    const McpOAuthService::Discovery discovery = co_await discover();
    EXPECT_EQ(discovery.scope, u"caf\u00e9"_s);
    EXPECT_EQ(pathsOf(mcp.requests()),
              (QStringList{u"/mcp"_s, u"/.well-known/oauth-protected-resource/mcp"_s,
                           u"/.well-known/oauth-protected-resource"_s}));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth protected resource metadata candidate %1/.well-known/oauth-protected-resource/mcp returned 200."_s
            .arg(mcp.baseUrl())));
}

CORO_TEST_F(McpOAuthDiscoveryTest, SlowAnswersAreTracedAndPassedOver)
{
    // Two requests below never get an answer and each runs into its limit, so the limits are
    // shortened from two seconds to 50 ms.
    remake({50ms, 50ms});
    FakeResponse hang;
    hang.hang = true;
    mcp.on("GET", u"/mcp"_s, hang);
    mcp.on("GET", u"/.well-known/oauth-protected-resource/mcp"_s, hang);
    mcp.on("GET", u"/.well-known/oauth-protected-resource"_s,
           FakeResponse::json(protectedResource(Json::array({utf8ForJson(issuer())}))));
    auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
            FakeResponse::json(authorizationMetadata(issuer())));

    test::LogCapture log;
    // Neither the silent probe nor the silent first candidate may end the search; the second
    // well-known address still leads to a result.
    const McpOAuthService::Discovery discovery = co_await discover();
    EXPECT_EQ(discovery.tokenEndpoint, QUrl(issuer() + u"/token"_s));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth probe to %1 failed: TimeoutException: No answer within 50 ms."_s.arg(
            resource())));
    // The two full stops are intended: one belongs to the timeout text and the other ends the
    // sentence around it.
    EXPECT_TRUE(log.contains(
        u"MCP OAuth protected resource metadata candidate %1/.well-known/oauth-protected-resource/mcp failed: TimeoutException: No answer within 50 ms.."_s
            .arg(mcp.baseUrl())));
}

CORO_TEST_F(McpOAuthDiscoveryTest, AuthorizationServerCandidatesFollowTheIssuerPath)
{
    struct Case
    {
        QString path;
        QStringList requested;
    };
    // The issuer's path is either put behind the well-known part or placed in front of it. A
    // trailing slash is kept in the first form and dropped in the second. Without a path the four
    // forms come down to two addresses, and each of them is requested twice.
    const Case cases[] = {
        {u"/tenant"_s,
         {u"/.well-known/oauth-authorization-server/tenant"_s,
          u"/tenant/.well-known/openid-configuration"_s,
          u"/tenant/.well-known/oauth-authorization-server"_s,
          u"/.well-known/openid-configuration/tenant"_s}},
        {u"/tenant/"_s,
         {u"/.well-known/oauth-authorization-server/tenant/"_s,
          u"/tenant/.well-known/openid-configuration"_s,
          u"/tenant/.well-known/oauth-authorization-server"_s,
          u"/.well-known/openid-configuration/tenant/"_s}},
        {QString(),
         {u"/.well-known/oauth-authorization-server"_s, u"/.well-known/openid-configuration"_s,
          u"/.well-known/oauth-authorization-server"_s, u"/.well-known/openid-configuration"_s}},
    };
    for (const Case &c : cases) {
        auth.clearRequests();
        const QUrl issuerUrl(issuer() + c.path);
        // No document has been registered yet, so every candidate fails and the request list shows
        // the full sequence.
        const std::optional<McpOAuthRequiredException> error =
            co_await test::throwsA<McpOAuthRequiredException>(
                service().fetchAuthorizationServerMetadata(issuerUrl));
        CO_ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(),
                  u"Authorization server metadata was not discoverable for %1."_s.arg(
                      issuerUrl.toString()));
        EXPECT_EQ(pathsOf(auth.requests()), c.requested) << c.path.toStdString();
    }

    // The OpenID document of the tenant answers when the first candidate does not.
    auth.clearRequests();
    // The document names its issuer with a trailing slash while the request below leaves it out,
    // so the comparison of issuers must not depend on that slash.
    auth.on("GET", u"/tenant/.well-known/openid-configuration"_s,
            FakeResponse::json(authorizationMetadata(issuer() + u"/tenant/"_s)));
    test::LogCapture log;
    const Json document =
        co_await service().fetchAuthorizationServerMetadata(QUrl(issuer() + u"/tenant"_s));
    // The endpoint is handed on as the document spells it; the double slash is not tidied up.
    EXPECT_EQ(document["token_endpoint"], utf8ForJson(issuer() + u"/tenant//token"_s));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth authorization server metadata candidate %1/.well-known/oauth-authorization-server/tenant returned 404."_s
            .arg(issuer())));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth authorization server metadata found at %1/tenant/.well-known/openid-configuration."_s
            .arg(issuer())));
}

CORO_TEST_F(McpOAuthDiscoveryTest, WithoutAResourceDocumentTheOriginIsAskedDirectly)
{
    // A challenge that names no metadata address, so just the well-known ones can be tried, and
    // the resource server has none of them.
    const QMap<QString, QString> noMetadata{{u"www-authenticate"_s, u"Bearer realm=\"x\""_s}};
    // Found at the origin: the scope comes from the authorization-server document.
    mcp.on("GET", u"/.well-known/openid-configuration"_s,
           FakeResponse::json(authorizationMetadata(mcp.baseUrl())));
    test::LogCapture log;
    const McpOAuthService::Discovery discovery = co_await discover(noMetadata);
    EXPECT_EQ(discovery.authorizationServer, QUrl(mcp.baseUrl()));
    // There is no resource document to list scopes in this case, so those of the authorization
    // server are used instead.
    EXPECT_EQ(discovery.scope, u"as-scope"_s);
    EXPECT_TRUE(log.contains(
        u"MCP OAuth protected resource metadata not found; trying direct auth server discovery at %1."_s
            .arg(mcp.baseUrl())));

    // Incomplete there, and absent there, both end the same way.
    const QString notDiscoverable =
        u"Sign in required for MCP server at %1, but OAuth metadata was not discoverable."_s.arg(
            resource());
    // This document is found and names the right issuer but lacks an endpoint that sign-in needs,
    // so it must not count as a successful discovery.
    Json incomplete = authorizationMetadata(mcp.baseUrl());
    incomplete.erase("token_endpoint");
    mcp.on("GET", u"/.well-known/openid-configuration"_s, FakeResponse::json(incomplete));
    std::optional<McpOAuthRequiredException> error =
        co_await test::throwsA<McpOAuthRequiredException>(discover(noMetadata));
    CO_ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), notDiscoverable);

    mcp.on("GET", u"/.well-known/openid-configuration"_s, FakeResponse::text("gone", 404));
    // Cleared so that the count of one below refers to the last attempt and not to the earlier
    // calls.
    log.clear();
    error = co_await test::throwsA<McpOAuthRequiredException>(discover(noMetadata));
    CO_ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), notDiscoverable);
    EXPECT_EQ(log.startingWith(
                     u"MCP OAuth direct auth server discovery at %1 failed: "_s.arg(mcp.baseUrl()))
                  .size(),
              1);
}

CORO_TEST_F(McpOAuthDiscoveryTest, IncompleteDocumentsEndInTheirOwnMessages)
{
    const QString prm = mcp.baseUrl() + u"/prm"_s;
    struct Case
    {
        Json resourceDocument;
        std::optional<Json> authorizationDocument;
        QString message;
    };
    Json noEndpoint = authorizationMetadata(issuer());
    noEndpoint["authorization_endpoint"] = "";
    // The list is empty, but the document also has the singular key. The case fails with the later
    // message about incomplete metadata, which shows that the singular key was accepted as naming
    // the server.
    Json namedSingly = protectedResource(Json::array());
    namedSingly["authorization_server"] = utf8ForJson(issuer());
    // The cases stop at successive stages: no server named, by an empty list or by a blank string;
    // a server named whose metadata is missing; and metadata that is found but incomplete.
    const Case cases[] = {
        {protectedResource(Json::array()), std::nullopt,
         u"Sign in required for MCP server at %1, but protected resource metadata did not name an authorization server."_s
             .arg(resource())},
        {protectedResource(" "), std::nullopt,
         u"Sign in required for MCP server at %1, but protected resource metadata did not name an authorization server."_s
             .arg(resource())},
        {protectedResource(Json::array({utf8ForJson(issuer())})), std::nullopt,
         u"Authorization server metadata was not discoverable for %1."_s.arg(issuer())},
        {namedSingly, noEndpoint,
         u"Sign in required for MCP server at %1, but authorization metadata is incomplete."_s.arg(
             resource())},
    };
    for (const Case &c : cases) {
        // Both answers are set again in every round, because an answer registered for the previous
        // case would otherwise still be served.
        mcp.on("GET", u"/prm"_s, FakeResponse::json(c.resourceDocument));
        auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
                c.authorizationDocument ? FakeResponse::json(*c.authorizationDocument)
                                        : FakeResponse::text("none", 404));
        const std::optional<McpOAuthRequiredException> error =
            co_await test::throwsA<McpOAuthRequiredException>(
                discover(challenge(u"www-authenticate"_s, prm)));
        CO_ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), c.message);
    }
}

CORO_TEST_F(McpOAuthDiscoveryTest, DocumentsForAnotherResourceOrIssuerArePassedOver)
{
    // The header's document is about another server; the well-known one names a parent path.
    Json foreign = protectedResource(Json::array({utf8ForJson(issuer())}));
    // As plain text /mcpx begins with /mcp, yet it is a different resource. The comparison
    // therefore has to respect whole path segments.
    foreign["resource"] = utf8ForJson(mcp.baseUrl() + u"/mcpx"_s);
    mcp.on("GET", u"/foreign"_s, FakeResponse::json(foreign));
    Json parent = protectedResource(Json::array({utf8ForJson(issuer() + u"/"_s)}));
    // The root is a parent of /mcp on the same origin, so this document does cover the requested
    // resource.
    parent["resource"] = utf8ForJson(mcp.baseUrl() + u"/"_s);
    mcp.on("GET", u"/.well-known/oauth-protected-resource/mcp"_s, FakeResponse::json(parent));
    // The first issuer document names another issuer; the next names this one.
    Json impostor = authorizationMetadata(u"http://127.0.0.1:1"_s);
    auth.on("GET", u"/.well-known/oauth-authorization-server"_s, FakeResponse::json(impostor));
    auth.on("GET", u"/.well-known/openid-configuration"_s,
            FakeResponse::json(authorizationMetadata(issuer())));

    test::LogCapture log;
    const McpOAuthService::Discovery discovery =
        co_await discover(challenge(u"www-authenticate"_s, mcp.baseUrl() + u"/foreign"_s));
    // The server is reported as the resource document spells it, with the slash, although its own
    // metadata names the issuer without one.
    EXPECT_EQ(discovery.authorizationServer, QUrl(issuer() + u"/"_s));
    EXPECT_EQ(discovery.tokenEndpoint, QUrl(issuer() + u"/token"_s));
    EXPECT_EQ(
        log.startingWith(
               u"MCP OAuth protected resource metadata candidate %1/foreign names resource"_s.arg(
                   mcp.baseUrl()))
            .size(),
        1);
    EXPECT_EQ(
        log.startingWith(
               u"MCP OAuth authorization server metadata candidate %1/.well-known/oauth-authorization-server names issuer"_s
                   .arg(issuer()))
            .size(),
        1);

    // With only the impostor, the issuer is not discoverable.
    auth.on("GET", u"/.well-known/openid-configuration"_s, FakeResponse::json(impostor));
    // The second candidate had saved the search before. Now that it names the wrong issuer too,
    // the search must fail instead of settling for a document that does not match.
    const std::optional<McpOAuthRequiredException> error =
        co_await test::throwsA<McpOAuthRequiredException>(
            discover(challenge(u"www-authenticate"_s, mcp.baseUrl() + u"/foreign"_s)));
    CO_ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(),
              u"Authorization server metadata was not discoverable for %1/."_s.arg(issuer()));
}

CORO_TEST_F(McpOAuthDiscoveryTest, PlainHttpToARemoteHostIsRefusedBeforeAnyRequest)
{
    const QString refused =
        u"Sign in required for MCP server at %1, but its authorization server does not use https."_s
            .arg(resource());
    // ASSERT_TRUE returns from the function it stands in, which a coroutine does not allow. Inside
    // this lambda it leaves just the lambda, so the test itself carries on with its next case.
    auto expectRefused = [&](const std::optional<McpOAuthRequiredException> &error) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), refused);
    };

    // A remote metadata URL in the challenge.
    expectRefused(co_await test::throwsA<McpOAuthRequiredException>(
        discover(challenge(u"www-authenticate"_s, u"http://metadata.example.test/prm"_s))));
    // The metadata address is judged before the first request goes out, so even the configured
    // server has seen nothing yet.
    EXPECT_TRUE(mcp.requests().isEmpty());

    // A remote issuer named by the document.
    mcp.on("GET", u"/prm"_s,
           FakeResponse::json(protectedResource(Json::array({"http://auth.example.test"}))));
    expectRefused(co_await test::throwsA<McpOAuthRequiredException>(
        discover(challenge(u"www-authenticate"_s, mcp.baseUrl() + u"/prm"_s))));
    // Reading the document was allowed, but the remote issuer it names stops the search there.
    EXPECT_EQ(pathsOf(mcp.requests()), QStringList{u"/prm"_s});

    // Endpoints in the clear.
    mcp.on("GET", u"/prm"_s,
           FakeResponse::json(protectedResource(Json::array({utf8ForJson(issuer())}))));
    // One endpoint in the clear is enough for a refusal, and that includes the registration
    // endpoint, although discovery can succeed without it.
    for (const char *key : {"authorization_endpoint", "token_endpoint", "registration_endpoint"}) {
        Json document = authorizationMetadata(issuer());
        document[key] = "http://auth.example.test/endpoint";
        auth.on("GET", u"/.well-known/oauth-authorization-server"_s, FakeResponse::json(document));
        expectRefused(co_await test::throwsA<McpOAuthRequiredException>(
            discover(challenge(u"www-authenticate"_s, mcp.baseUrl() + u"/prm"_s))));
    }

    // A remote server on plain http is probed as configured, but its metadata is not read.
    const QUrl remote(u"http://mcp.example.test/mcp"_s);
    // The host does not exist, so the short limits keep the wait brief if its name is slow to
    // resolve.
    remake({50ms, 50ms});
    const std::optional<McpOAuthRequiredException> error =
        co_await test::throwsA<McpOAuthRequiredException>(
            Peer::discover(service(), remote, challenge(u"www-authenticate"_s, QString())));
    CO_ASSERT_TRUE(error.has_value());
    EXPECT_EQ(
        error->message(),
        u"Sign in required for MCP server at http://mcp.example.test/mcp, but its authorization server does not use https."_s);
}

CORO_TEST_F(McpOAuthDiscoveryTest, AnInvalidRegistrationEndpointIsLeftOut)
{
    mcp.on("GET", u"/prm"_s,
           FakeResponse::json(protectedResource(Json::array({utf8ForJson(issuer())}))));
    Json document = authorizationMetadata(issuer());
    // This cannot be parsed as a URL. Because registration is optional, the endpoint is dropped
    // and discovery succeeds, whereas a well-formed remote address on plain http makes the whole
    // discovery fail.
    document["registration_endpoint"] = "http://[bad";
    auth.on("GET", u"/.well-known/oauth-authorization-server"_s, FakeResponse::json(document));
    const McpOAuthService::Discovery discovery =
        co_await discover(challenge(u"www-authenticate"_s, mcp.baseUrl() + u"/prm"_s));
    EXPECT_EQ(discovery.registrationEndpoint, std::nullopt);
}

} // namespace
} // namespace tovrin
