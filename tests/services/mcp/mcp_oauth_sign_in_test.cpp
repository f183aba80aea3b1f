// The OAuth sign-in, token use and refresh of remote MCP servers against a scripted
// authorization server on loopback.
#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "mcp_oauth_test_support.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "recording_program.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_oauth_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QSet>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using Peer = McpOAuthServiceTestPeer;
using test::FakeResponse;
using test::RecordedRequest;

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The names of a raw query or form body, in order.
QStringList namesOf(const QString &query)
{
    QStringList names;
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
        // Without a "=" indexOf gives -1 and left(-1) returns the whole pair, so a bare name is
        // listed as it stands. Names are not decoded, and duplicates stay in the list, which lets
        // a test see a parameter that was sent twice.
        names.append(pair.left(pair.indexOf(u'=')));
    }
    return names;
}

// The decoded value of a name in a raw query or form body ("+" as a space).
QString valueOf(const QString &query, const QString &name)
{
    // The first pair with the name wins; later duplicates are not looked at.
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
        if (pair.left(pair.indexOf(u'=')) == name) {
            QByteArray value = pair.mid(pair.indexOf(u'=') + 1).toLatin1();
            // The plus signs have to go before the percent-decoding, or an encoded plus would
            // become a space too: "a%2Bb+c" turns into "a%2Bb c" and then "a+b c".
            value.replace('+', ' ');
            return QUrl::fromPercentEncoding(value);
        }
    }
    // A visible marker instead of an empty string keeps a missing parameter apart from one sent
    // with an empty value, and it shows up in the message of a failed comparison.
    return u"<absent>"_s;
}

class McpOAuthSignInTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_now = Timestamp::fromUtc(2026, 6, 1, 12).microsSinceEpoch();
        // The clock is fixed before the service is made, so the service and now() agree to the
        // microsecond and a stored expiry can be compared for equality.
        Clock::setFixedForTesting(m_now);
        remake({});
        scriptAuthorizationServer();
    }
    void TearDown() override
    {
        // The service goes first, while the fixed clock and the base class's environment are still
        // in place.
        m_service.reset();
        Clock::resetForTesting();
        TestEnvironment::TearDown();
    }

    // Replaces the service with one that has the given limits. A reference obtained from service()
    // earlier dangles afterwards. With systemOpener set, no opener is injected and the service
    // uses its own way of opening a URL.
    void remake(McpOAuthService::TimeLimits limits, bool systemOpener = false)
    {
        // These two limits are overwritten whatever the caller passed; the browser and token
        // limits stay as given.
        limits.probe = limits.metadata = 2s;
        m_service = Peer::make(limits);
        if (!systemOpener) {
            m_service->setUrlOpener(browser.opener());
        }
    }
    McpOAuthService &service() { return *m_service; }
    Timestamp now() const { return Timestamp::fromMicrosSinceEpoch(m_now, true); }

    QString resource() const { return auth.baseUrl() + u"/mcp"_s; }
    McpServerConfig config() const
    {
        McpServerConfig config;
        config.serverId = u"remote"_s;
        config.name = u"Remote"_s;
        config.transport = u"streamable-http"_s;
        config.url = resource();
        return config;
    }
    // The header a server sends with a 401. Its resource_metadata parameter names the /prm
    // document scripted below, so discovery can start there without a request to the MCP URL
    // itself.
    QMap<QString, QString> challenge() const
    {
        return {{u"WWW-Authenticate"_s,
                 u"Bearer error=\"invalid_token\", resource_metadata=\"%1/prm\""_s.arg(
                     auth.baseUrl())}};
    }
    // Runs a full sign-in against whichever service is current at the time of the call, so it can
    // be repeated after remake().
    QCoro::Task<QString> authorize() { return service().authorizeForServer(config(), challenge()); }

    // The documents of a server whose authorization endpoint has a query of its own, the answers
    // of registration and token endpoints, and an authorization that redirects at once.
    void scriptAuthorizationServer()
    {
        Json resourceDocument = Json::object();
        resourceDocument["resource"] = utf8ForJson(resource());
        resourceDocument["authorization_servers"] = Json::array({utf8ForJson(auth.baseUrl())});
        // The second scope contains "+", "&" and "=", each of which would change the query's
        // meaning if it were put into the authorization URL unencoded.
        resourceDocument["scopes_supported"] = Json::array({"mcp:read", "a+b&c=d"});
        auth.on("GET", u"/prm"_s, FakeResponse::json(resourceDocument));
        // Built anew on each call, which brings back a key that an earlier failure case erased.
        metadata = Json::object();
        metadata["issuer"] = utf8ForJson(auth.baseUrl());
        // The endpoint's own query has an encoded plus that must survive and a "state" that must
        // give way to the service's own.
        metadata["authorization_endpoint"] =
            utf8ForJson(auth.baseUrl() + u"/authorize?audience=a%2Bb&state=old"_s);
        metadata["token_endpoint"] = utf8ForJson(auth.baseUrl() + u"/token"_s);
        metadata["registration_endpoint"] = utf8ForJson(auth.baseUrl() + u"/register"_s);
        // The handler reads the member at request time rather than keeping a copy, so erasing a
        // key after this call changes what is served.
        auth.on("GET", u"/.well-known/oauth-authorization-server"_s,
                [this](const RecordedRequest &) { return FakeResponse::json(metadata); });
        auth.on("POST", u"/register"_s,
                FakeResponse::json(Json::parse(R"({"client_id":"client-1",
                                                   "client_secret":"s3cret"})"),
                                   201));
        // Plays the user who consents at once: the redirect address and the state are taken from
        // the request, and the 302 sends the browser to the listener with whatever callbackQuery
        // makes of the state.
        auth.on("GET", u"/authorize"_s, [this](const RecordedRequest &request) {
            const QString redirect = valueOf(request.rawQuery, u"redirect_uri"_s);
            const QString state = valueOf(request.rawQuery, u"state"_s);
            FakeResponse response = FakeResponse::text("", 302);
            // valueOf has decoded the state, so it is encoded again before it goes into the new
            // query.
            response.headers.append(
                {"Location", (redirect + u'?' + callbackQuery(encoded(state))).toUtf8()});
            return response;
        });
        // The lifetime has a fraction on purpose; the stored expiry shows how it is rounded.
        auth.on("POST", u"/token"_s,
                FakeResponse::json(Json::parse(R"({"access_token":"at-new","token_type":"Bearer",
                    "refresh_token":"rt-new","expires_in":3600.9,"scope":"read"})")));
    }

    // A grant that fits config() in server id and URL, so it is usable unless a test alters it.
    // Its token values and its secret differ from those the scripted endpoints issue ("at-1"
    // against "at-new", "secret-1" against "s3cret"), which tells a stored value from a fresh one.
    // Pass nullopt for a grant without an expiry or without a refresh token.
    McpOAuthGrant storedGrant(std::optional<Timestamp> expiresAt,
                              std::optional<QString> refreshToken = u"rt-1"_s) const
    {
        McpOAuthGrant grant;
        grant.serverId = u"remote"_s;
        grant.resourceUrl = resource();
        grant.authorizationServer = auth.baseUrl();
        grant.tokenEndpoint = auth.baseUrl() + u"/token"_s;
        grant.clientId = u"client-1"_s;
        grant.clientSecret = u"secret-1"_s;
        grant.accessToken = u"at-1"_s;
        grant.refreshToken = std::move(refreshToken);
        grant.expiresAt = expiresAt;
        grant.scope = u"read"_s;
        return grant;
    }

    Json metadata;
    // The redirect's query for the state that was sent, percent-encoded.
    std::function<QString(const QString &)> callbackQuery = [](const QString &state) {
        return u"code=code-1&state="_s + state;
    };
    test::BrowserStandIn browser;
    // Declared after metadata and callbackQuery, which its handlers read through the fixture, so
    // it is destroyed before them.
    test::FakeHttpServer auth;

private:
    // Microseconds since the epoch; the one source for both the fixed clock and now().
    qint64 m_now = 0;
    std::unique_ptr<McpOAuthService> m_service;
};

TEST(McpOAuthPkceTest, VerifierStateAndChallenge)
{
    const QString verifier = McpOAuthService::generateCodeVerifier();
    EXPECT_EQ(verifier.size(), 64);
    const QString alphabet =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"_s;
    QSet<QChar> seen;
    // 200 verifiers of 64 characters make 12800 draws. The loop checks that no character falls
    // outside the alphabet, and the set then shows that the whole alphabet is in use.
    for (int i = 0; i < 200; ++i) {
        for (const QChar c : McpOAuthService::generateCodeVerifier()) {
            EXPECT_TRUE(alphabet.contains(c)) << QString(c).toStdString();
            seen.insert(c);
        }
    }
    // 12800 uniform draws leave none of the 66 characters out.
    EXPECT_EQ(seen.size(), 66);
    EXPECT_NE(McpOAuthService::generateCodeVerifier(), verifier);

    const QString state = McpOAuthService::generateState();
    EXPECT_EQ(state.size(), 32);
    // These are the characters of ordinary base64 that have a meaning of their own in a URL, so
    // their absence lets the state travel in a query unchanged.
    EXPECT_FALSE(state.contains(u'=') || state.contains(u'+') || state.contains(u'/'));
    EXPECT_NE(McpOAuthService::generateState(), state);

    // The example pair of the PKCE standard.
    EXPECT_EQ(
        McpOAuthService::codeChallengeForVerifier(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
        u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST(McpOAuthPkceTest, AuthorizationUrlKeepsTheEndpointsQueryAndEncodesEveryValue)
{
    // The endpoint brings a client_id that must be replaced and an encoded plus that must stay.
    // The client id, redirect, resource, scope and state passed in contain characters that need
    // escaping.
    const QUrl url = McpOAuthService::authorizationUri(
        QUrl(u"https://auth.test/authorize?prompt=consent&client_id=old&x=%2B1"_s), u"c+1"_s,
        u"ch"_s, u"http://127.0.0.1:5000/callback"_s, u"https://mcp.test/mcp?a=1&b=2"_s,
        u"read write+all"_s, u"st=ate"_s);
    // Compared in fully encoded form, since a decoded one would hide the difference between "+"
    // and "%2B". The old client_id is replaced at its place in the endpoint's query, the new
    // parameters follow after it, and a space in the scope becomes "%20", not "+".
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              u"https://auth.test/authorize?prompt=consent&client_id=c%2B1&x=%2B1"
              "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"
              "&code_challenge=ch&code_challenge_method=S256&state=st%3Date"
              "&resource=https%3A%2F%2Fmcp.test%2Fmcp%3Fa%3D1%26b%3D2"
              "&scope=read%20write%2Ball"_s);

    // A scope of blanks counts as none: the parameter is left out altogether instead of being sent
    // empty. With no query on the endpoint, the names also show the plain order of the parameters.
    const QUrl noScope = McpOAuthService::authorizationUri(
        QUrl(u"https://auth.test/authorize"_s), u"c"_s, u"ch"_s, u"http://127.0.0.1:1/callback"_s,
        u"https://mcp.test"_s, u" "_s, u"s"_s);
    EXPECT_EQ(
        namesOf(noScope.query(QUrl::FullyEncoded)),
        (QStringList{u"response_type"_s, u"client_id"_s, u"redirect_uri"_s, u"code_challenge"_s,
                     u"code_challenge_method"_s, u"state"_s, u"resource"_s}));
}

CORO_TEST_F(McpOAuthSignInTest, SignsInThroughTheBrowserAndStoresTheGrant)
{
    co_await signIn();
    // A grant obtained for the server's earlier URL is neither used nor refreshed: the sign-in
    // runs afresh and replaces it.
    McpOAuthGrant old = storedGrant(now().addSecs(-10));
    // The grant has a refresh token and expired ten seconds ago, so by time alone it would be
    // refreshed. The nullopt below therefore comes from the URL mismatch.
    old.resourceUrl = u"https://old-host.test/mcp"_s;
    co_await service().saveGrant(old);
    EXPECT_EQ(co_await service().accessTokenForRequest(config()), std::nullopt);

    // Capturing starts after the check of the old grant, so the messages tested below belong to
    // the sign-in.
    test::LogCapture log;
    const QString token = co_await authorize();
    EXPECT_EQ(token, u"at-new"_s);
    CO_ASSERT_EQ(browser.opened.size(), 1);
    // The sign-in can finish before the browser has read the listener's answer, so the page is
    // waited for rather than expected at once.
    CO_ASSERT_TRUE(co_await test::waitUntilAsync([this] { return !browser.pages.isEmpty(); }));
    EXPECT_EQ(browser.pages[0].status, 200);
    EXPECT_TRUE(browser.pages[0].body.contains("Sign-in complete"));
    // The count includes the earlier accessTokenForRequest call: had it refreshed the old grant,
    // there would be two requests here.
    EXPECT_TRUE(auth.requestsTo(u"/token"_s).size() == 1);
    EXPECT_TRUE(auth.requestsTo(u"/mcp"_s).isEmpty()); // the challenge spared the probe

    // Registration: the redirect the listener was bound to, keys in order.
    const QList<RecordedRequest> registrations = auth.requestsTo(u"/register"_s);
    CO_ASSERT_EQ(registrations.size(), 1);
    // The listener's port is not known in advance, so the redirect is read from the registration
    // body and serves as the reference for the authorization, the exchange and the closed-listener
    // check.
    const QString redirect = QString::fromStdString(
        Json::parse(registrations[0].body.toStdString())["redirect_uris"][0].get<std::string>());
    EXPECT_TRUE(redirect.startsWith(u"http://127.0.0.1:"_s) && redirect.endsWith(u"/callback"_s));
    // Compared as raw bytes because parsing would lose the order of the keys.
    EXPECT_EQ(registrations[0].body,
              u"{\"client_name\":\"TovrinAI\",\"redirect_uris\":[\"%1\"],\"grant_types\":"
              "[\"authorization_code\",\"refresh_token\"],\"response_types\":[\"code\"],"
              "\"token_endpoint_auth_method\":\"none\"}"_s.arg(redirect)
                  .toUtf8());
    EXPECT_EQ(registrations[0].header("Content-Type"), "application/json");
    EXPECT_EQ(registrations[0].header("Accept"), "application/json");

    // Authorization: the endpoint's own parameters first, its "state" overwritten in place.
    const QList<RecordedRequest> authorizations = auth.requestsTo(u"/authorize"_s);
    CO_ASSERT_EQ(authorizations.size(), 1);
    const QString query = authorizations[0].rawQuery;
    EXPECT_EQ(namesOf(query), (QStringList{u"audience"_s, u"state"_s, u"response_type"_s,
                                           u"client_id"_s, u"redirect_uri"_s, u"code_challenge"_s,
                                           u"code_challenge_method"_s, u"resource"_s, u"scope"_s}));
    // Decoding the endpoint's query and writing it back carelessly would turn "%2B" into a bare
    // plus, which form decoding reads as a space.
    EXPECT_TRUE(query.startsWith(u"audience=a%2Bb&"_s));
    // The scopes come from the resource document, joined by a space and encoded as one value:
    // "mcp:read a+b&c=d".
    EXPECT_TRUE(query.endsWith(u"&scope=mcp%3Aread%20a%2Bb%26c%3Dd"_s)) << query.toStdString();
    EXPECT_EQ(valueOf(query, u"client_id"_s), u"client-1"_s);
    EXPECT_EQ(valueOf(query, u"redirect_uri"_s), redirect);
    EXPECT_EQ(valueOf(query, u"resource"_s), resource());
    EXPECT_EQ(valueOf(query, u"code_challenge_method"_s), u"S256"_s);
    const QString state = valueOf(query, u"state"_s);
    EXPECT_EQ(state.size(), 32);

    // Exchange: form fields in order; the verifier answers the challenge.
    const RecordedRequest exchange = auth.requestsTo(u"/token"_s).first();
    const QString form = QString::fromLatin1(exchange.body);
    // The client_secret field is there because the registration answer contained one, even though
    // the client asked for the "none" authentication method.
    EXPECT_EQ(namesOf(form),
              (QStringList{u"grant_type"_s, u"code"_s, u"redirect_uri"_s, u"client_id"_s,
                           u"code_verifier"_s, u"resource"_s, u"client_secret"_s}));
    EXPECT_EQ(valueOf(form, u"grant_type"_s), u"authorization_code"_s);
    EXPECT_EQ(valueOf(form, u"code"_s), u"code-1"_s);
    EXPECT_EQ(valueOf(form, u"redirect_uri"_s), redirect);
    EXPECT_EQ(valueOf(form, u"resource"_s), resource());
    EXPECT_EQ(valueOf(form, u"client_secret"_s), u"s3cret"_s);
    const QString verifier = valueOf(form, u"code_verifier"_s);
    // Hashing the verifier of the exchange has to give the challenge sent earlier with the
    // authorization request; this ties the two requests to the same sign-in.
    EXPECT_EQ(McpOAuthService::codeChallengeForVerifier(verifier),
              valueOf(query, u"code_challenge"_s));
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(exchange.header("Accept"), "application/json");

    const std::optional<McpOAuthGrant> grant = co_await service().loadGrant(u"remote"_s);
    CO_ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->resourceUrl, resource());
    EXPECT_EQ(grant->authorizationServer, auth.baseUrl());
    EXPECT_EQ(grant->tokenEndpoint, auth.baseUrl() + u"/token"_s);
    EXPECT_EQ(grant->clientId, u"client-1"_s);
    EXPECT_EQ(grant->clientSecret, u"s3cret"_s);
    EXPECT_EQ(grant->accessToken, u"at-new"_s);
    EXPECT_EQ(grant->refreshToken, u"rt-new"_s);
    EXPECT_EQ(grant->expiresAt, now().addSecs(3600)); // the fraction cut off
    EXPECT_EQ(grant->scope, u"read"_s);
    // The new grant has taken the place of the one for the old URL instead of being added beside
    // it.
    EXPECT_EQ((co_await Peer::loadGrants(service())).size(), 1u);

    // A successful sign-in closes its listener as well; the port no longer accepts connections.
    EXPECT_TRUE(test::refusesConnections(redirect));
    EXPECT_TRUE(log.contains(u"MCP OAuth sign-in required for remote at %1."_s.arg(resource())));
    EXPECT_TRUE(log.contains(u"MCP OAuth callback listener for remote: "_s + redirect));
    EXPECT_TRUE(
        log.contains(u"MCP OAuth dynamic client registration at %1/register returned 201."_s.arg(
            auth.baseUrl())));
    EXPECT_TRUE(log.contains(u"MCP OAuth callback received for remote; keys=code, state "
                             "state_match=true."_s));
    EXPECT_TRUE(
        log.contains(u"MCP OAuth token exchange at %1/token returned 200."_s.arg(auth.baseUrl())));
    EXPECT_TRUE(log.contains(u"MCP OAuth token saved for remote."_s));
    const QStringList opening = log.startingWith(u"Opening MCP OAuth authorization URL"_s);
    CO_ASSERT_EQ(opening.size(), 1);
    // The URL is logged with its parameters in place but with the values of state and challenge
    // masked.
    EXPECT_TRUE(opening[0].contains(u"&state=[redacted]&"_s));
    EXPECT_TRUE(opening[0].contains(u"&code_challenge=[redacted]&"_s));
    // Looks through all captured messages, not just the one with the URL, for the real state and
    // verifier.
    EXPECT_FALSE(log.anyContains(state));
    EXPECT_FALSE(log.anyContains(verifier));

    // The stored token serves the next sign-in without the browser.
    EXPECT_EQ(co_await authorize(), u"at-new"_s);
    EXPECT_EQ(browser.opened.size(), 1);
}

CORO_TEST_F(McpOAuthSignInTest, EveryFailureClosesTheListenerAndStoresNothing)
{
    co_await signIn();
    // One way for a sign-in to fail: a change to the default script, applied after the defaults
    // are restored, and the outcome expected from it. For a platform error the text is not
    // compared, so error stays empty there.
    struct Case
    {
        const char *name;
        std::function<void()> script;
        QString error;
        bool signInError = true; // else a platform error passing through
    };
    const auto registration = [this](const FakeResponse &response) {
        // The answer is captured by value because the returned function runs later, inside the
        // loop, when the argument is long gone.
        return [this, response] { auth.on("POST", u"/register"_s, response); };
    };
    const auto token = [this](const FakeResponse &response) {
        return [this, response] { auth.on("POST", u"/token"_s, response); };
    };
    const auto redirectWith = [this](std::function<QString(const QString &)> query) {
        return [this, query] { callbackQuery = query; };
    };
    // The cases follow the order of a sign-in: registration, callback, exchange. "authorization
    // error" sends a wrong state as well and still expects the server's error, so an error in the
    // callback is reported ahead of a state mismatch. "blank code" has the right state, so its
    // failure is due to the code, which decodes to a single space.
    const std::vector<Case> cases{
        {"no registration endpoint", [this] { metadata.erase("registration_endpoint"); },
         u"This MCP authorization server does not advertise dynamic client registration."_s},
        {"registration refused", registration(FakeResponse::text("no", 400)),
         u"Dynamic client registration failed: 400."_s},
        {"registration without client_id",
         registration(FakeResponse::json(Json::parse(R"({"client_id":null})"))),
         u"Dynamic client registration response did not include a client_id."_s},
        {"registration not JSON", registration(FakeResponse::text("<html>", 200)), u""_s, false},
        {"authorization error",
         redirectWith([](const QString &) { return u"error=access_denied&state=wrong"_s; }),
         u"MCP OAuth sign-in failed: access_denied."_s},
        {"state mismatch",
         redirectWith([](const QString &) { return u"code=code-1&state=wrong"_s; }),
         u"MCP OAuth sign-in failed because the callback state did not match."_s},
        {"no state", redirectWith([](const QString &) { return u"code=code-1"_s; }),
         u"MCP OAuth sign-in failed because the callback state did not match."_s},
        {"blank code",
         redirectWith([](const QString &state) { return u"code=%20&state="_s + state; }),
         u"MCP OAuth sign-in failed because no authorization code was returned."_s},
        {"exchange refused", token(FakeResponse::text("no", 400)),
         u"OAuth token exchange failed: 400."_s},
        {"exchange without access_token",
         token(FakeResponse::json(Json::parse(R"({"token_type":"Bearer"})"))),
         u"OAuth token response did not include an access token."_s},
        {"exchange not an object", token(FakeResponse::json(Json::parse(R"(["at"])"))),
         u"OAuth token response did not include an access token."_s},
    };
    for (const Case &failure : cases) {
        SCOPED_TRACE(failure.name);
        // Each case starts from a fully working server, so the one change it makes is the cause of
        // its failure.
        scriptAuthorizationServer();
        // scriptAuthorizationServer() does not touch this member, so the redirect of an earlier
        // case has to be undone separately.
        callbackQuery = [](const QString &state) { return u"code=code-1&state="_s + state; };
        failure.script();
        auth.clearRequests();
        browser.opened.clear();

        // Stays unset when the sign-in succeeds, which the assertion after the try block reports
        // as a failure of the case.
        std::optional<QString> message;
        bool signInError = false;
        try {
            co_await authorize();
        } catch (const McpOAuthRequiredException &error) {
            // The specific type is caught ahead of std::exception; in the other order a sign-in
            // error would be taken for a platform error.
            message = error.toText();
            signInError = true;
        } catch (const std::exception &) {
            message = currentErrorText();
        }
        CO_ASSERT_TRUE(message.has_value());
        EXPECT_EQ(signInError, failure.signInError) << message->toStdString();
        if (failure.signInError) {
            EXPECT_EQ(*message, failure.error);
        }
        // The file is shared by all cases, and its absence after each one shows that neither this
        // case nor an earlier one wrote a grant.
        EXPECT_FALSE(FileIo::exists(AppPaths::instance().mcpOAuthTokensPath()));
        const QList<RecordedRequest> registrations = auth.requestsTo(u"/register"_s);
        // Without a registration endpoint no registration is sent, and so there is no redirect
        // address to test. In the other cases the listener was already open when the failure came.
        if (!registrations.isEmpty()) {
            const Json body = Json::parse(registrations[0].body.toStdString());
            EXPECT_TRUE(test::refusesConnections(
                QString::fromStdString(body["redirect_uris"][0].get<std::string>())));
        }
    }
}

CORO_TEST_F(McpOAuthSignInTest, AnAbandonedSignInEndsAtTheBrowserBound)
{
    co_await signIn();
    McpOAuthService::TimeLimits limits;
    limits.browser = 200ms;
    remake(limits);
    // The opener still records the URL but does not fetch it, so no callback reaches the listener
    // and the 200 ms limit has to end the wait.
    browser.visits = false;
    EXPECT_EQ(co_await test::errorTextOf(authorize()),
              u"MCP OAuth sign-in timed out waiting for the browser."_s);
    EXPECT_EQ(browser.opened.size(), 1);
    // The abandoned listener's address is known from the registration request, which is sent
    // before the browser is opened.
    const Json body = Json::parse(auth.requestsTo(u"/register"_s).first().body.toStdString());
    EXPECT_TRUE(test::refusesConnections(
        QString::fromStdString(body["redirect_uris"][0].get<std::string>())));
    EXPECT_TRUE(auth.requestsTo(u"/token"_s).isEmpty());

    // A slow token endpoint is the platform's time-out, not a sign-in error.
    limits.browser = 10s;
    limits.token = 200ms;
    // The limits are handed over when the service is made, so changing them takes a new service.
    remake(limits);
    browser.visits = true;
    FakeResponse hang;
    hang.hang = true;
    auth.on("POST", u"/token"_s, hang);
    // The exception's type is the point here: callers can tell a slow server from a sign-in the
    // user has to repeat.
    EXPECT_TRUE((co_await test::throwsA<TimeoutException>(authorize())).has_value());
}

CORO_TEST_F(McpOAuthSignInTest, OnlyWebPagesAreHandedToTheOpener)
{
    co_await signIn();
    // Four ways to fail: plain http to a host that is not loopback, two schemes other than web
    // pages, and https without a host. All give the same text, the http address included.
    for (const QString &refused : {u"http://auth.example/authorize?a=1"_s, u"file:///etc/passwd"_s,
                                   u"javascript:alert(1)"_s, u"https:///no-host"_s}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_EQ(co_await test::errorTextOf(Peer::openAuthorizationUrl(service(), QUrl(refused))),
                  u"MCP OAuth sign-in refused: the authorization URL is not https."_s);
    }
    EXPECT_TRUE(browser.opened.isEmpty());
    // The two addresses below are meant to be recorded, not visited; nothing is scripted to answer
    // there.
    browser.visits = false;
    co_await Peer::openAuthorizationUrl(service(), QUrl(u"https://auth.example/a?b=%2B"_s));
    co_await Peer::openAuthorizationUrl(service(), QUrl(u"http://127.0.0.1:9/a"_s));
    // Plain http is accepted for loopback, and the encoded plus reaches the opener unchanged.
    EXPECT_EQ(browser.opened,
              (QStringList{u"https://auth.example/a?b=%2B"_s, u"http://127.0.0.1:9/a"_s}));
}

CORO_TEST_F(McpOAuthSignInTest, TheSystemOpenerIsHandedTheAuthorizationUrl)
{
    co_await signIn();
    // The desktop's opener stands in as a program that records its start and fetches the URL,
    // following the redirect to the listener as a browser would.
    const QString bin = tempFolder(u"bin"_s);
    // The script receives the URL as its first argument and quotes it, since the "&" between
    // parameters must not be interpreted by the shell. Reading the final page to its end completes
    // the callback.
    const test::RecordingProgram opener(
        bin, u"xdg-open"_s,
        u"exec python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1]).read()' "
        "\"$1\"\n"_s);
    // The temporary folder comes first so that this xdg-open is found ahead of an installed one;
    // the system folders stay for the shell and python3.
    setEnv("PATH", bin + u":/usr/bin:/bin"_s);
    remake({}, true);
    EXPECT_EQ(co_await authorize(), u"at-new"_s);
    CO_ASSERT_EQ(opener.starts().size(), 1);
    const QStringList arguments = opener.starts()[0].arguments;
    // A single argument means the URL arrived whole, not split at its separators.
    CO_ASSERT_EQ(arguments.size(), 1);
    EXPECT_TRUE(arguments[0].startsWith(auth.baseUrl() + u"/authorize?audience=a%2Bb&state="_s));
    // Confirms that the token came by way of the started program and not through the injected
    // opener.
    EXPECT_TRUE(browser.opened.isEmpty());
}

CORO_TEST_F(McpOAuthSignInTest, TokensForRequestsAreRefreshedAheadOfExpiry)
{
    co_await signIn();
    // One answer of the token endpoint to a refresh. The field stored is the grant expected
    // afterwards, with nullopt meaning that it was removed, and an error of "?" accepts any text.
    struct Case
    {
        const char *name;
        FakeResponse answer;
        QString error; // empty: the refresh succeeds
        std::optional<McpOAuthGrant> stored;
        std::optional<QString> token = std::nullopt;
        bool signInError = true;
    };
    // With 59 seconds left the token is still valid but is refreshed anyway; further down, one
    // with 61 seconds left is used as it is. The margin lies between the two.
    const McpOAuthGrant due = storedGrant(now().addSecs(59));
    McpOAuthGrant rotated = due;
    rotated.accessToken = u"at-2"_s;
    rotated.refreshToken = u"rt-2"_s;
    rotated.expiresAt = now().addSecs(120);
    rotated.scope = u"read write"_s;
    // Starts from the due grant, so the refresh token "rt-1" and the scope "read" are expected to
    // remain when the answer leaves them out. The old expiry must go, since it belonged to the old
    // token.
    McpOAuthGrant lifetimeUnknown = due;
    lifetimeUnknown.accessToken = u"at-2"_s;
    lifetimeUnknown.expiresAt = std::nullopt;

    // A lifetime sent as text counts as unknown rather than being converted. An outright refusal
    // removes the grant, whereas an answer that cannot be used leaves it in place for another try.
    const std::vector<Case> cases{
        {"rotated",
         FakeResponse::json(Json::parse(
             R"({"access_token":"at-2","expires_in":120,"refresh_token":"rt-2","scope":"read write"})")),
         {},
         rotated,
         u"at-2"_s},
        {"without expires_in",
         FakeResponse::json(Json::parse(R"({"access_token":"at-2"})")),
         {},
         lifetimeUnknown,
         u"at-2"_s},
        {"expires_in as text",
         FakeResponse::json(Json::parse(R"({"access_token":"at-2","expires_in":"120"})")),
         {},
         lifetimeUnknown,
         u"at-2"_s},
        {"refused", FakeResponse::text("invalid_grant", 400),
         u"Sign in required for remote; OAuth refresh failed."_s, std::nullopt},
        {"not an object", FakeResponse::json(Json::parse("[1]")),
         u"Sign in required for remote; OAuth refresh response was invalid."_s, due},
        {"not JSON", FakeResponse::text("<html>"), u"?"_s, due, std::nullopt, false},
    };
    for (const Case &refresh : cases) {
        SCOPED_TRACE(refresh.name);
        // Saved anew for each case, because the one before may have replaced or removed the grant.
        co_await service().saveGrant(due);
        auth.on("POST", u"/token"_s, refresh.answer);
        auth.clearRequests();
        std::optional<QString> token;
        QString error;
        bool signInError = false;
        try {
            token = co_await service().accessTokenForRequest(config());
        } catch (const McpOAuthRequiredException &failure) {
            error = failure.toText();
            signInError = true;
        } catch (const std::exception &) {
            error = currentErrorText();
        }
        if (refresh.error.isEmpty()) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(token, refresh.token);
        } else {
            EXPECT_EQ(signInError, refresh.signInError) << error.toStdString();
            EXPECT_TRUE(refresh.error == u"?"_s || error == refresh.error) << error.toStdString();
        }
        // Compares the whole optional, so a change in a field the refresh should not touch, such
        // as the client id, fails as well.
        EXPECT_EQ(co_await service().loadGrant(u"remote"_s), refresh.stored);
        const QList<RecordedRequest> requests = auth.requestsTo(u"/token"_s);
        CO_ASSERT_EQ(requests.size(), 1);
        // The exact body fixes the order of the fields and shows that the refresh uses the client
        // id and secret kept in the grant; no new registration is needed.
        EXPECT_EQ(requests[0].body,
                  "grant_type=refresh_token&refresh_token=rt-1&client_id=client-1&resource="
                      + encoded(resource()).toLatin1() + "&client_secret=secret-1");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    }

    // No refresh without a refresh token, for a grant of another URL, or before the margin.
    auth.on("POST", u"/token"_s, FakeResponse::json(Json::parse(R"({"access_token":"x"})")));
    auth.clearRequests();
    // Expired and without a refresh token: no token is handed out, but the grant itself stays
    // stored.
    co_await service().saveGrant(storedGrant(now().addSecs(-1), std::nullopt));
    EXPECT_EQ(co_await service().accessTokenForRequest(config()), std::nullopt);
    EXPECT_TRUE((co_await service().loadGrant(u"remote"_s)).has_value());
    McpOAuthGrant elsewhere = due;
    elsewhere.resourceUrl = u"https://old-host.test/mcp"_s;
    co_await service().saveGrant(elsewhere);
    EXPECT_EQ(co_await service().accessTokenForRequest(config()), std::nullopt);
    co_await service().saveGrant(storedGrant(now().addSecs(61)));
    EXPECT_EQ(co_await service().accessTokenForRequest(config()), u"at-1"_s);
    // A trailing slash does not make it another resource, so the grant saved for the URL without
    // it still applies.
    McpServerConfig slash = config();
    slash.url = resource() + u"/"_s;
    EXPECT_EQ(co_await service().accessTokenForRequest(slash), u"at-1"_s);
    // Covers all four calls since clearRequests(); the endpoint was ready to answer, so a refresh
    // by mistake would have been recorded.
    EXPECT_TRUE(auth.requestsTo(u"/token"_s).isEmpty());

    // A sign-in finds a grant due for refresh and returns the refreshed token, browser unused.
    co_await service().saveGrant(due);
    EXPECT_EQ(co_await authorize(), u"x"_s);
    EXPECT_TRUE(browser.opened.isEmpty());
}

CORO_TEST_F(McpOAuthSignInTest, ARejectedTokenWithoutExpiryIsRefreshedOnce)
{
    co_await signIn();
    auth.on("POST", u"/token"_s,
            FakeResponse::json(Json::parse(R"({"access_token":"at-2","refresh_token":"rt-2"})")));
    co_await service().saveGrant(storedGrant(std::nullopt));
    // The rejected token is the stored one and no expiry is known, so the rejection is the sole
    // sign that it ran out, and it triggers the refresh.
    EXPECT_EQ(co_await service().tokenAfterRejection(config(), u"at-1"_s), u"at-2"_s);
    EXPECT_EQ(auth.requestsTo(u"/token"_s).size(), 1);
    const std::optional<McpOAuthGrant> grant = co_await service().loadGrant(u"remote"_s);
    CO_ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->accessToken, u"at-2"_s);
    EXPECT_EQ(grant->expiresAt, std::nullopt);

    // A token already replaced is handed out again; a grant with an expiry, or without a
    // refresh token, gives none; none of these refresh.
    EXPECT_EQ(co_await service().tokenAfterRejection(config(), u"at-1"_s), u"at-2"_s);
    co_await service().saveGrant(storedGrant(now().addSecs(3600)));
    EXPECT_EQ(co_await service().tokenAfterRejection(config(), u"at-1"_s), std::nullopt);
    co_await service().saveGrant(storedGrant(std::nullopt, std::nullopt));
    EXPECT_EQ(co_await service().tokenAfterRejection(config(), u"at-1"_s), std::nullopt);
    // Still the one request from the first rejection, after three more calls.
    EXPECT_EQ(auth.requestsTo(u"/token"_s).size(), 1);

    // A refused refresh removes the grant and fails.
    auth.on("POST", u"/token"_s, FakeResponse::text("no", 400));
    co_await service().saveGrant(storedGrant(std::nullopt));
    EXPECT_EQ(co_await test::errorTextOf(service().tokenAfterRejection(config(), u"at-1"_s)),
              u"Sign in required for remote; OAuth refresh failed."_s);
    // With the grant gone, a later request cannot repeat the refused refresh; a new sign-in is
    // needed.
    EXPECT_EQ(co_await service().loadGrant(u"remote"_s), std::nullopt);
}

} // namespace
} // namespace tovrin
