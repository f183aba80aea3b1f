/*
 * Hands requests straight to DevCloud::handle, without a socket, and checks the replies, the
 * printed lines and the files left on disk. The helpers go through a sign-in step by step: an
 * e-mail challenge, the code found in the printed lines, a custom token, and its exchange for an
 * ID token and a refresh token. Time stands still unless a test calls advance, so lifetimes are
 * checked at their exact end. Replacing cloud with the result of makeCloud acts as a restart on
 * the same state file.
 */
#include "devcloud/dev_cloud.h"

#include "models/clock.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/windows_release_manifest.h"
#include "platform/build_settings.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::devcloud;

namespace {

// Goes into the cloud's options and is the default key of the identity helpers, so a test names a
// key only to have it refused.
const QString kKey = u"test-key"_s;
// In microseconds, the unit of m_now and advance.
constexpr qint64 kMinute = 60LL * 1000 * 1000;

// The route table driven in process, with the clock in the test's hand.
class DevCloudTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Set before the cloud is made, so that it starts on the test's time. The function reads
        // m_now at each call, which lets advance act on a cloud that already exists.
        Clock::setForTesting([this] { return m_now; });
        cloud = makeCloud();
    }

    // Each cloud gets the same key, state file and output, so a second one goes on with the stored
    // accounts and its lines join those of the first.
    std::unique_ptr<DevCloud> makeCloud()
    {
        DevCloud::Options options;
        // No request is sent to this address, as the tests call handle themselves.
        options.baseUrl = u"http://127.0.0.1:1"_s;
        options.webKey = kKey;
        options.stateFile = statePath();
        options.output = [this](const QString &line) { lines.append(line); };
        return std::make_unique<DevCloud>(options);
    }

    QString statePath() const { return tempFolder(u"state"_s) + u"/local-cloud.json"_s; }
    void advance(qint64 micros) { m_now += micros; }

    // Headers are handed over as they are, with no change of case, so a caller writes names in the
    // lower-case form used by withToken.
    DevCloudReply send(const QByteArray &method, const QString &target, const QByteArray &body = {},
                       const QMap<QByteArray, QByteArray> &headers = {})
    {
        HttpRequest request;
        request.method = method;
        // Splits at the first question mark, as a server would: /v1/token?key=k gives the path
        // /v1/token and the raw query key=k, which is also parsed. A target without one leaves
        // both query fields at their defaults.
        const qsizetype query = target.indexOf(u'?');
        request.path = query < 0 ? target : target.left(query);
        if (query >= 0) {
            request.rawQuery = target.mid(query + 1);
            request.query = QUrlQuery(request.rawQuery);
        }
        request.headers = headers;
        request.body = body;
        return cloud->handle(request);
    }
    DevCloudReply post(const QString &target, const Json &body)
    {
        return send("POST", target, dumpCompactUtf8(body));
    }
    DevCloudReply withToken(const QString &path, const QString &idToken, const Json &body)
    {
        return send("POST", path, dumpCompactUtf8(body),
                    {{"authorization", "Bearer " + idToken.toUtf8()}});
    }
    DevCloudReply refresh(const QString &refreshToken, const QString &key = kKey)
    {
        // The token goes into the form data without encoding, so it must hold no character with a
        // meaning there, such as & or +.
        return send("POST", u"/v1/token?key="_s + key,
                    "grant_type=refresh_token&refresh_token=" + refreshToken.toUtf8());
    }

    // The code the cloud printed for the address.
    QString printedCode(const QString &email) const
    {
        // The address is escaped because it becomes part of the pattern: the dot in example.com
        // would otherwise match any character.
        const QRegularExpression line(
            u"^Sign-in code for %1: (\\d{6})$"_s.arg(QRegularExpression::escape(email)));
        // The first match wins. An address that asks for a second code in one test would get its
        // old code here unless lines is cleared in between.
        for (const QString &text : lines) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch()) {
                return match.captured(1);
            }
        }
        return {};
    }

    // A custom token from the e-mail route.
    QString emailCustomToken(const QString &email)
    {
        // Does both e-mail steps, the start and the verification. As printedCode finds the first
        // code of an address, a test uses each address here only once.
        const Json challenge = body(post(u"/startDesktopEmailSignIn"_s, Json{{"email", email}}));
        const DevCloudReply verified =
            post(u"/verifyDesktopEmailCode"_s, Json{{"email", email},
                                                    {"challengeId", challenge["challengeId"]},
                                                    {"code", printedCode(email)}});
        return textFormOf(body(verified), "customToken");
    }

    // The identity service's session for a custom token.
    Json exchange(const QString &customToken, const QString &key = kKey)
    {
        // Gives the body whatever the status, so a test can read a refusal from its error member
        // as well as a session.
        return body(post(u"/v1/accounts:signInWithCustomToken?key="_s + key,
                         Json{{"token", customToken}, {"returnSecureToken", true}}));
    }

    static Json body(const DevCloudReply &reply) { return parseJson(reply.body); }
    static QString message(const DevCloudReply &reply)
    {
        return textFormOf(body(reply), "message");
    }
    // The /v1 routes put their message inside an error object, the other routes at the top level,
    // hence two helpers. If the reply object has no error member, [] yields null here instead of
    // throwing.
    static QString identityMessage(const DevCloudReply &reply)
    {
        return textFormOf(body(reply)["error"], "message");
    }

    std::unique_ptr<DevCloud> cloud;
    QStringList lines;

private:
    // A fixed start, so that no result depends on when the tests run.
    qint64 m_now = 1'750'000'000LL * 1000 * 1000;
};

TEST_F(DevCloudTest, EmailCodeSignsInToAStableAccountWhoseTokensWork)
{
    const DevCloudReply started =
        post(u"/startDesktopEmailSignIn"_s, Json{{"email", " Ana@Example.com "}});
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.contentType, QByteArray("application/json"));
    // The address was sent with blanks and capitals, but the code is printed for its trimmed
    // lower-case form, and the verification below uses that form too.
    const QString code = printedCode(u"ana@example.com"_s);
    ASSERT_EQ(code.size(), 6);

    const Json verifyBody{{"email", "ana@example.com"},
                          {"challengeId", body(started)["challengeId"]},
                          {"code", code}};
    const DevCloudReply verified = post(u"/verifyDesktopEmailCode"_s, verifyBody);
    ASSERT_EQ(verified.status, 200);
    // The id is worked out from the address alone, after trimming and lower-casing. That is why an
    // account is the same for each way of signing in and needs no lookup here.
    const QString uid = DevCloud::uidForEmail(u"ana@example.com"_s);
    EXPECT_TRUE(QRegularExpression(u"^local-[0-9a-f]{16}$"_s).match(uid).hasMatch());
    EXPECT_EQ(uid, DevCloud::uidForEmail(u"  ANA@example.COM"_s));
    EXPECT_EQ(textFormOf(body(verified), "email"), u"ana@example.com"_s);
    EXPECT_EQ(textFormOf(body(verified), "uid"), uid);
    // A verified code is used up.
    EXPECT_EQ(message(post(u"/verifyDesktopEmailCode"_s, verifyBody)),
              u"The code has expired. Request a new one."_s);

    const Json session = exchange(textFormOf(body(verified), "customToken"));
    EXPECT_EQ(textFormOf(session, "localId"), uid);
    EXPECT_EQ(textFormOf(session, "email"), u"ana@example.com"_s);
    // The lifetime is text and not a number, both here and in the refresh reply, where the member
    // is named expires_in.
    EXPECT_EQ(session["expiresIn"], "3600");
    const QString idToken = textFormOf(session, "idToken");
    const QString refreshToken = textFormOf(session, "refreshToken");

    const DevCloudReply status =
        withToken(u"/getTelemetryAccountStatus"_s, idToken, Json::object());
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, QByteArray(R"({"excludeFromTelemetry":false})"));

    const DevCloudReply refreshed = refresh(refreshToken);
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(textFormOf(body(refreshed), "user_id"), uid);
    // A refresh hands back the same refresh token, so a client can go on using the one it has
    // stored.
    EXPECT_EQ(textFormOf(body(refreshed), "refresh_token"), refreshToken);
    EXPECT_EQ(body(refreshed)["expires_in"], "3600");
    EXPECT_EQ(body(refreshed)["token_type"], "Bearer");
    // The clock has not moved since the exchange, so the two ID tokens cannot differ by their time
    // alone.
    EXPECT_NE(textFormOf(body(refreshed), "id_token"), idToken);

    // No line carries a token or a key; the only secret printed is the code itself.
    for (const QString &line : std::as_const(lines)) {
        EXPECT_FALSE(line.contains(idToken) || line.contains(refreshToken) || line.contains(kKey))
            << line.toStdString();
    }
}

TEST_F(DevCloudTest, EmailChallengeEndsAfterFiveWrongCodesOrTenMinutes)
{
    EXPECT_EQ(message(post(u"/startDesktopEmailSignIn"_s, Json{{"email", "no-at-sign"}})),
              u"Enter a valid email address."_s);

    const auto start = [this](const QString &email) {
        return body(post(u"/startDesktopEmailSignIn"_s, Json{{"email", email}}))["challengeId"];
    };
    const Json first = start(u"bo@example.com"_s);
    const QString code = printedCode(u"bo@example.com"_s);
    // Makes sure that the wrong code is not the right one by chance: it is 000000, or 000001 if
    // the cloud happened to print 000000.
    const QString wrong = code == u"000000"_s ? u"000001"_s : u"000000"_s;
    // The fifth wrong code still gets the plain refusal; only the attempt after it, with the right
    // code, finds the challenge ended. The clock stands still throughout, so the count alone ends
    // it.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const DevCloudReply reply =
            post(u"/verifyDesktopEmailCode"_s,
                 Json{{"email", "bo@example.com"}, {"challengeId", first}, {"code", wrong}});
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(message(reply), u"The code is not valid."_s) << attempt;
    }
    EXPECT_EQ(
        message(post(u"/verifyDesktopEmailCode"_s,
                     Json{{"email", "bo@example.com"}, {"challengeId", first}, {"code", code}})),
        u"The code has expired. Request a new one."_s);

    lines.clear();
    const Json second = start(u"cy@example.com"_s);
    // Exactly ten minutes, not a moment more: the end itself already counts as expired. The same
    // holds for the other lifetimes tested here.
    advance(10 * kMinute);
    EXPECT_EQ(message(post(u"/verifyDesktopEmailCode"_s,
                           Json{{"email", "cy@example.com"},
                                {"challengeId", second},
                                {"code", printedCode(u"cy@example.com"_s)}})),
              u"The code has expired. Request a new one."_s);
}

TEST_F(DevCloudTest, BrowserSignInCompletesOnlyThroughItsOwnWaitingSession)
{
    const Json started = body(post(u"/startDesktopGoogleSignIn"_s, Json::object()));
    const QString id = textFormOf(started, "sessionId");
    // The session id travels through the browser's address, the verifier does not. Polling asks
    // for both, so the id alone is not enough to fetch the token.
    const QString verifier = textFormOf(started, "verifier");
    ASSERT_FALSE(id.isEmpty() || verifier.isEmpty());
    const Json poll{{"sessionId", id}, {"verifier", verifier}};
    EXPECT_EQ(post(u"/pollDesktopGoogleSignIn"_s, poll).body,
              QByteArray(R"({"status":"pending"})"));

    const QString redirect = u"/desktop-auth/complete?session="_s + id;
    // The redirect holds a question mark and an equals sign of its own, so it is encoded to stay
    // one query value: /desktop-auth/complete?session=s becomes
    // %2Fdesktop-auth%2Fcomplete%3Fsession%3Ds.
    const DevCloudReply signInPage =
        send("GET", u"/auth?desktop=1&redirect="_s
                        + QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
    EXPECT_EQ(signInPage.status, 200);
    EXPECT_TRUE(signInPage.contentType.startsWith("text/html"));
    const QString html = QString::fromUtf8(signInPage.body);
    EXPECT_TRUE(html.contains(u"Tovrin AI Studio"_s));
    EXPECT_TRUE(html.contains(u"name=\"email\""_s));
    EXPECT_TRUE(html.contains(u">Continue<"_s));
    EXPECT_TRUE(html.contains(u"action=\"%1\""_s.arg(redirect)));

    // Anything but the completion page of a waiting session is refused: no open redirect.
    const QStringList refused{
        u"/auth?desktop=1&redirect=https%3A%2F%2Fevil.example%2F"_s,
        u"/auth?desktop=1&redirect=%2F%2Fevil.example%2Fdesktop-auth%2Fcomplete%3Fsession%3D"_s
            + id,
        u"/auth?desktop=1&redirect=%2Fdesktop-auth%2Fcomplete%3Fsession%3Dunknown"_s,
        u"/auth?redirect=%2Fdesktop-auth%2Fcomplete%3Fsession%3D"_s + id,
        u"/auth?desktop=1"_s,
    };
    // Each target breaks one condition: a foreign host, a foreign host written with two slashes
    // before the right path and id, an unknown session, no desktop=1, and no redirect. The page
    // must not show the form either, as a form would still lead on to a sign-in.
    for (const QString &target : refused) {
        const DevCloudReply reply = send("GET", target);
        EXPECT_EQ(reply.status, 400) << target.toStdString();
        EXPECT_FALSE(reply.body.contains("<form")) << target.toStdString();
    }

    // A bad address does not use the session up: the next post completes it.
    EXPECT_EQ(send("POST", redirect, "email=no-at-sign").status, 400);
    // The posted address decodes to <b>Dee</b>@example.com. It is lower-cased, and the page has to
    // escape it, or the browser would take it for markup; the poll reply further down carries it
    // unescaped, as JSON is not HTML.
    const DevCloudReply completed =
        send("POST", redirect, "email=%3Cb%3EDee%3C%2Fb%3E%40example.com");
    EXPECT_EQ(completed.status, 200);
    const QString done = QString::fromUtf8(completed.body);
    EXPECT_TRUE(
        done.contains(u"Signed in as &lt;b&gt;dee&lt;/b&gt;@example.com. You can close this "
                      u"tab and return to Tovrin AI Studio."_s))
        << done.toStdString();
    EXPECT_FALSE(done.contains(u"<b>"_s));
    // A completed session takes no second completion.
    EXPECT_EQ(send("POST", redirect, "email=eve%40example.com").status, 400);

    const Json first = body(post(u"/pollDesktopGoogleSignIn"_s, poll));
    EXPECT_EQ(first["status"], "completed");
    EXPECT_EQ(textFormOf(first, "email"), u"<b>dee</b>@example.com"_s);
    EXPECT_EQ(textFormOf(first, "uid"), DevCloud::uidForEmail(u"<b>dee</b>@example.com"_s));
    const QString customToken = textFormOf(first, "customToken");
    EXPECT_EQ(textFormOf(exchange(customToken), "localId"), textFormOf(first, "uid"));
    // Polling goes on answering the same token, which works only once.
    EXPECT_EQ(body(post(u"/pollDesktopGoogleSignIn"_s, poll)), first);
    EXPECT_EQ(textFormOf(exchange(customToken)["error"], "message"), u"INVALID_CUSTOM_TOKEN"_s);

    const DevCloudReply wrongVerifier =
        post(u"/pollDesktopGoogleSignIn"_s, Json{{"sessionId", id}, {"verifier", "guess"}});
    // The status is that of an unknown session, as the next check shows, so it does not tell that
    // the id exists.
    EXPECT_EQ(wrongVerifier.status, 404);
    EXPECT_FALSE(message(wrongVerifier).isEmpty());
    EXPECT_EQ(
        post(u"/pollDesktopGoogleSignIn"_s, Json{{"sessionId", "x"}, {"verifier", "y"}}).status,
        404);
    // A completed session expires as well. It gets 410, which a client can tell from the 404 of a
    // session that is not known.
    advance(10 * kMinute);
    const DevCloudReply expired = post(u"/pollDesktopGoogleSignIn"_s, poll);
    EXPECT_EQ(expired.status, 410);
    EXPECT_FALSE(message(expired).isEmpty());
}

TEST_F(DevCloudTest, AnExpiredBrowserSessionCompletesNothing)
{
    const Json started = body(post(u"/startDesktopGoogleSignIn"_s, Json::object()));
    const QString redirect =
        u"/desktop-auth/complete?session="_s + textFormOf(started, "sessionId");
    // The same expiry closes all three ways into the session: the sign-in page, the post of its
    // form and the poll.
    advance(10 * kMinute);
    EXPECT_EQ(send("GET", u"/auth?desktop=1&redirect="_s
                              + QString::fromLatin1(QUrl::toPercentEncoding(redirect)))
                  .status,
              400);
    EXPECT_EQ(send("POST", redirect, "email=ana%40example.com").status, 400);
    EXPECT_EQ(
        send("POST", u"/desktop-auth/complete?session=unknown"_s, "email=ana%40example.com").status,
        400);
    // The start reply serves as the poll body as it is, since it holds both the session id and the
    // verifier.
    EXPECT_EQ(post(u"/pollDesktopGoogleSignIn"_s, started).status, 410);
}

TEST_F(DevCloudTest, IdentityRoutesCheckTheKeyAndTheTokens)
{
    const QString customToken = emailCustomToken(u"ana@example.com"_s);
    for (const QString &key : {u"wrong"_s, u""_s}) {
        EXPECT_EQ(identityMessage(post(u"/v1/accounts:signInWithCustomToken?key="_s + key,
                                       Json{{"token", customToken}})),
                  u"API key not valid."_s);
    }
    EXPECT_EQ(identityMessage(
                  post(u"/v1/accounts:signInWithCustomToken"_s, Json{{"token", customToken}})),
              u"API key not valid."_s);
    // Refused calls did not use the token up; five minutes later it is of no use.
    const Json session = exchange(customToken);
    EXPECT_FALSE(textFormOf(session, "idToken").isEmpty());
    const QString late = emailCustomToken(u"bo@example.com"_s);
    // A custom token lasts five minutes, half the time of an e-mail challenge, and is refused at
    // the exact end although nobody has used it.
    advance(5 * kMinute);
    EXPECT_EQ(identityMessage(
                  post(u"/v1/accounts:signInWithCustomToken?key="_s + kKey, Json{{"token", late}})),
              u"INVALID_CUSTOM_TOKEN"_s);

    const QString refreshToken = textFormOf(session, "refreshToken");
    // A good token with a wrong key, then an unknown token with the right key: each refusal can
    // have one cause only.
    EXPECT_EQ(identityMessage(refresh(refreshToken, u"wrong"_s)), u"API key not valid."_s);
    EXPECT_EQ(identityMessage(refresh(u"unknown"_s)), u"INVALID_REFRESH_TOKEN"_s);
    // The refresh token still works five minutes after the sign-in and after a call refused for
    // its key.
    EXPECT_EQ(refresh(refreshToken).status, 200);
}

TEST_F(DevCloudTest, FunctionsCalledWithAnIdTokenRefuseUnknownAndExpiredOnes)
{
    const Json session = exchange(emailCustomToken(u"ana@example.com"_s));
    const QString idToken = textFormOf(session, "idToken");
    for (const QString &path : {u"/getTelemetryAccountStatus"_s, u"/submitFeedback"_s}) {
        const DevCloudReply unknown = withToken(path, u"forged"_s, Json::object());
        EXPECT_EQ(unknown.status, 401);
        EXPECT_FALSE(message(unknown).isEmpty());
        // The body is valid JSON on purpose. A body that cannot be parsed is answered with 400
        // before the token is looked at, as the /submitFeedback row in
        // BadBodiesAndUnknownRoutesGetAMessage shows.
        EXPECT_EQ(send("POST", path, "{}").status, 401);
    }
    // Sixty minutes are the 3600 seconds named in expiresIn, and the token is refused from that
    // moment on.
    advance(60 * kMinute);
    EXPECT_EQ(withToken(u"/getTelemetryAccountStatus"_s, idToken, Json::object()).status, 401);
}

TEST_F(DevCloudTest, FeedbackIsNumberedPrintedAndKeptOwnerOnly)
{
    const QString idToken = textFormOf(exchange(emailCustomToken(u"ana@example.com"_s)), "idToken");
    // The line break in the title is printed as a blank, so that a report takes one line of
    // output. The stored record keeps the report unchanged, which the comparison with report
    // checks.
    const Json report{{"type", "bug"}, {"title", "Run\nhangs"}, {"body", Json{{"actual", "x"}}}};
    const DevCloudReply sent = withToken(u"/submitFeedback"_s, idToken, report);
    EXPECT_EQ(sent.body, QByteArray(R"({"referenceId":"local-1"})"));
    EXPECT_TRUE(lines.contains(u"Feedback local-1 from ana@example.com: bug \"Run hangs\""_s))
        << lines.join(u'\n').toStdString();

    // The options name no path for the feedback: it goes into the folder of the state file.
    const QString file = tempFolder(u"state"_s) + u"/feedback.jsonl"_s;
    // Mode 0600 lets the owner read and write and gives nobody else access, as the records hold
    // addresses and free text.
    EXPECT_EQ(test::modeOf(file), mode_t(0600));
    const std::vector<Json> records = FileIo::readJsonLines(file);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["referenceId"], "local-1");
    EXPECT_EQ(records[0]["email"], "ana@example.com");
    EXPECT_EQ(records[0]["feedback"], report);

    // The numbering goes on after a restart.
    cloud = makeCloud();
    // The ID token of the former cloud is accepted as well, so only the reference number changes.
    EXPECT_EQ(withToken(u"/submitFeedback"_s, idToken, report).body,
              QByteArray(R"({"referenceId":"local-2"})"));
}

TEST_F(DevCloudTest, StateOutlivesTheCloudAndAnUnreadableFileIsMovedAside)
{
    const Json session = exchange(emailCustomToken(u"ana@example.com"_s));
    // The cloud is still alive at this point, so the state is written while requests are served
    // and not just on shutdown.
    EXPECT_EQ(test::modeOf(statePath()), mode_t(0600));

    cloud = makeCloud();
    EXPECT_EQ(
        withToken(u"/getTelemetryAccountStatus"_s, textFormOf(session, "idToken"), Json::object())
            .status,
        200);
    EXPECT_EQ(refresh(textFormOf(session, "refreshToken")).status, 200);

    // Three ways to be unreadable: no JSON, JSON that is not an object, and an object whose
    // refreshTokens is an array. The last one parses, so it takes a look at the content to refuse
    // it.
    for (const QByteArray &broken : {QByteArray("{not json"), QByteArray("[]"),
                                     QByteArray(R"({"accounts":{},"refreshTokens":[]})")}) {
        lines.clear();
        FileIo::writeBytesAtomic(statePath(), broken);
        cloud = makeCloud();
        // The cloud starts without any state instead of failing, so a refresh token that worked
        // before is now unknown.
        EXPECT_EQ(identityMessage(refresh(textFormOf(session, "refreshToken"))),
                  u"INVALID_REFRESH_TOKEN"_s);
        // The one line is the notice about the file: handle prints nothing for the refused
        // refresh.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(u"cannot be read"_s)) << lines[0].toStdString();
        const QStringList aside =
            QDir(tempFolder(u"state"_s)).entryList({u"local-cloud.json.corrupt-*"_s}, QDir::Files);
        ASSERT_FALSE(aside.isEmpty());
        // The file is moved with its bytes unchanged, so its content can still be looked at by
        // hand.
        EXPECT_EQ(FileIo::readBytes(tempFolder(u"state"_s) + u"/"_s + aside.last()), broken);
        // Cleared away so that the next round finds only the file it moved aside itself.
        for (const QString &name : aside) {
            QFile::remove(tempFolder(u"state"_s) + u"/"_s + name);
        }
    }
}

TEST_F(DevCloudTest, BadBodiesAndUnknownRoutesGetAMessage)
{
    struct Case
    {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString message;
    };
    const Case cases[] = {
        {"POST", u"/startDesktopEmailSignIn"_s, "not json", 400,
         u"The request body is not JSON."_s},
        {"POST", u"/startDesktopGoogleSignIn"_s, "[1]", 400,
         u"The request body is not a JSON object."_s},
        {"POST", u"/submitFeedback"_s, "", 400, u"The request body is not JSON."_s},
        {"GET", u"/mirror/agents"_s, "", 404,
         u"The local development cloud does not serve /mirror/agents."_s},
        {"GET", u"/startDesktopGoogleSignIn"_s, "", 404,
         u"The local development cloud does not serve /startDesktopGoogleSignIn."_s},
    };
    // The method is part of the route: a GET on /startDesktopGoogleSignIn counts as not served and
    // gets 404. An empty body is not taken for an empty object but refused as not being JSON.
    for (const Case &c : cases) {
        const DevCloudReply reply = send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path.toStdString();
        EXPECT_EQ(message(reply), c.message) << c.path.toStdString();
    }
    // Built by hand because send cannot set bodyTooLarge. The body is left empty, so the flag
    // alone has to decide, ahead of the JSON check that would answer 400.
    HttpRequest tooLarge;
    tooLarge.method = "POST";
    tooLarge.path = u"/submitFeedback"_s;
    tooLarge.bodyTooLarge = true;
    EXPECT_EQ(cloud->handle(tooLarge).status, 413);
}

TEST_F(DevCloudTest, TheManifestNamesThisBuildAndValidates)
{
    const DevCloudReply reply = send("GET", u"/downloads/windows/stable.json"_s);
    ASSERT_EQ(reply.status, 200);
    // Read with the program's own manifest class, so the reply has to fit what that class parses
    // and accepts.
    const WindowsReleaseManifest manifest = WindowsReleaseManifest::fromJson(body(reply));
    EXPECT_NO_THROW(manifest.validate());
    const platform::BuildSettings build = platform::BuildSettings::defaults();
    // makeCloud sets no manifestVersion, so the cloud names this build: version 1.2.3 with build
    // number 45 would give 1.2.3+45.
    EXPECT_EQ(manifest.version, build.appVersion + u'+' + build.buildNumber);
    EXPECT_EQ(manifest.channel, u"local"_s);
    EXPECT_EQ(manifest.releaseNotesUrl, std::nullopt);
}

} // namespace
