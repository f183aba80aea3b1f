/*
 * Answers the HTTP requests of a local development cloud: sign-in by browser or e-mail code, token
 * exchange and refresh, feedback and two manifests. answer() passes a request to handle(), which
 * picks a handler by method and path, then writes and logs the reply. Both sign-in ways end in a
 * custom token that signInWithCustomToken() trades once for an ID token and a refresh token.
 * Sessions, challenges and custom tokens sit in maps of this object, while accounts and the later
 * tokens go through m_state. The handlers change the maps without taking a lock, so requests must
 * be handled one at a time.
 */
#include "devcloud/dev_cloud.h"

#include "devcloud/loopback_http_server.h"
#include "devcloud/random_token.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::devcloud {

namespace {

// After five wrong tries the challenge is spent: the sixth try is refused even with the right
// code.
constexpr int kMaxWrongCodes = 5;
constexpr qint64 kMicrosPerSecond = 1000 * 1000;
const QString kCompletionPath = u"/desktop-auth/complete"_s;
// Must stay kCompletionPath plus the session query: authPage() accepts redirects by this prefix
// and posts its form there, and handle() routes that post by kCompletionPath.
const QString kCompletionPrefix = u"/desktop-auth/complete?session="_s;
const QString kProductName = u"Tovrin AI Studio"_s;

DevCloudReply jsonReply(const Json &value, int status = 200)
{
    return {status, "application/json", dumpCompactUtf8(value)};
}

DevCloudReply messageReply(int status, const QString &message)
{
    return jsonReply(Json{{"message", message}}, status);
}

// The identity services' own error shape.
DevCloudReply identityError(const char *message)
{
    return jsonReply(Json{{"error", Json{{"code", 400}, {"message", message}}}}, 400);
}

// A small page of the web site; text must be escaped already.
DevCloudReply page(int status, const QString &htmlBody)
{
    const QString html =
        u"<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>\n"
        u"<body style=\"font-family: sans-serif; max-width: 32em; margin: 4em auto\">\n"
        u"<h1>%1</h1>\n%2\n</body></html>\n"_s.arg(kProductName, htmlBody);
    return {status, "text/html; charset=utf-8", html.toUtf8()};
}

// Escapes the message itself, so callers pass plain text here but escaped HTML to page().
DevCloudReply messagePage(int status, const QString &message)
{
    return page(status, u"<p>"_s + message.toHtmlEscaped() + u"</p>"_s);
}

// The uid is a hash of this form, so spellings that differ in case or outer blanks lead to one
// account.
QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

// Asks for no more than an at sign, because the address just names a local account and no mail is
// sent to it.
bool isValidEmail(const QString &email)
{
    return email.contains(u'@');
}

// Text for one output line: control characters (line breaks above all) become spaces, so
// nothing a caller sends can forge another line.
QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control) {
            c = u' ';
        }
    }
    return line;
}

// A form body ("a=1&b=2", "+" for a space) as a query.
QUrlQuery formFields(const QByteArray &body)
{
    QByteArray spaced = body;
    // QUrlQuery does not read "+" as a space, so it is rewritten before parsing. A plus sign the
    // user typed arrives as "%2B" and is not touched.
    spaced.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(spaced));
}

QString formValue(const QUrlQuery &fields, const QString &name)
{
    // Full decoding is asked for because the default form may leave some percent sequences as they
    // are.
    return fields.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// m_state is built from m_options, so m_options must be declared before it in the class. The
// callback given to m_state captures this, so the object must stay at its address for as long as
// m_state may report.
DevCloud::DevCloud(Options options)
    : m_options(std::move(options))
    , m_state(m_options.stateFile, [this](const QString &line) { say(line); })
    , m_startedAt(Timestamp::nowUtc().toIso8601())
{
    m_state.load();
    // Reference numbers go on from those already in the feedback file.
    const QString feedbackFile =
        QFileInfo(m_options.stateFile).absoluteDir().filePath(u"feedback.jsonl"_s);
    // With 3 records read, the next report becomes "local-4".
    m_feedbackCount = int(FileIo::readJsonLines(feedbackFile).size());
}

// Derives the uid from the address alone, as "local-" and the first 16 hex digits of its SHA-256
// hash. The same address therefore gets the same uid in each run, without a lookup table.
QString DevCloud::uidForEmail(const QString &email)
{
    const QByteArray digest =
        QCryptographicHash::hash(normalizedEmail(email).toUtf8(), QCryptographicHash::Sha256);
    return u"local-"_s + QString::fromLatin1(digest.toHex().left(16));
}

// Routes by method first and then by exact path, so a known path asked for with the wrong method
// ends in the 404 at the bottom. The query is held apart from the path and plays no part in the
// choice of route.
DevCloudReply DevCloud::handle(const HttpRequest &request)
{
    // Tested before routing, so an oversized body gets 413 whatever its path, and no handler
    // parses it.
    if (request.bodyTooLarge) {
        return messageReply(413, u"The request body is larger than 64 KiB."_s);
    }
    const QString &path = request.path;
    if (request.method == "GET") {
        if (path == u"/auth"_s) {
            return authPage(request);
        }
        if (path == u"/downloads/windows/stable.json"_s) {
            return manifest();
        }
        if (path == u"/simple/manifest.json"_s) {
            return registryManifest();
        }
    } else if (request.method == "POST") {
        if (path == kCompletionPath) {
            return completeBrowserSignIn(request);
        }
        if (path == u"/v1/token"_s) {
            return refreshIdToken(request);
        }
        // The routes that share the JSON checks below. A new one needs an entry here and a branch
        // further down: without the entry it is answered 404, and without the branch it falls
        // through to submitFeedback().
        static const QStringList jsonRoutes{u"/startDesktopGoogleSignIn"_s,
                                            u"/pollDesktopGoogleSignIn"_s,
                                            u"/startDesktopEmailSignIn"_s,
                                            u"/verifyDesktopEmailCode"_s,
                                            u"/v1/accounts:signInWithCustomToken"_s,
                                            u"/getTelemetryAccountStatus"_s,
                                            u"/submitFeedback"_s};
        if (jsonRoutes.contains(path)) {
            // Tested before the body is parsed, so a wrong key gets the identity services' error
            // shape even when the body is not JSON.
            if (path == u"/v1/accounts:signInWithCustomToken"_s
                && request.query.queryItemValue(u"key"_s, QUrl::FullyDecoded) != m_options.webKey) {
                return identityError("API key not valid.");
            }
            const std::optional<Json> body = tryParseJson(request.body);
            if (!body) {
                return messageReply(400, u"The request body is not JSON."_s);
            }
            // Arrays, numbers and strings are valid JSON too, but the handlers look their fields
            // up by name.
            if (!body->is_object()) {
                return messageReply(400, u"The request body is not a JSON object."_s);
            }
            if (path == u"/startDesktopGoogleSignIn"_s) {
                return startGoogleSignIn(*body);
            }
            if (path == u"/pollDesktopGoogleSignIn"_s) {
                return pollGoogleSignIn(*body);
            }
            if (path == u"/startDesktopEmailSignIn"_s) {
                return startEmailSignIn(*body);
            }
            if (path == u"/verifyDesktopEmailCode"_s) {
                return verifyEmailCode(*body);
            }
            if (path == u"/v1/accounts:signInWithCustomToken"_s) {
                return signInWithCustomToken(*body);
            }
            if (path == u"/getTelemetryAccountStatus"_s) {
                return telemetryAccountStatus(request);
            }
            // The one listed route left at this point.
            return submitFeedback(request, *body);
        }
    }
    return messageReply(404, u"The local development cloud does not serve %1."_s.arg(path));
}

void DevCloud::answer(const HttpRequest &request, QTcpSocket *socket)
{
    const DevCloudReply reply = handle(request);
    // Replies can carry tokens, and a poll must see the current state of its session, so no reply
    // may be cached.
    const QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", reply.contentType},
                                                       {"Cache-Control", "no-store"}};
    LoopbackHttpServer::writeResponse(socket, reply.status, headers, reply.body);
    // Logs the path without the query, which can hold a session id or the web key. Method and path
    // come from the caller and go through oneLine().
    say(u"%1 %2 %3"_s.arg(oneLine(QString::fromUtf8(request.method)), oneLine(request.path))
            .arg(reply.status));
}

// ---- Browser sign-in

DevCloudReply DevCloud::startGoogleSignIn(const Json &)
{
    // The id travels through the browser in the link, while the verifier is returned to the
    // starting program alone. pollGoogleSignIn() asks for both, so knowing the link is not enough
    // to collect the sign-in.
    const QString id = randomToken(16);
    BrowserSession session;
    session.verifier = randomToken(32);
    session.expiresAt = Clock::nowMicros() + micros(m_options.codeLifetime);
    m_sessions[id] = session;
    return jsonReply(Json{{"sessionId", id}, {"verifier", session.verifier}});
}

// Finds a session that may still be completed; an unknown, completed or expired one gives null. A
// filled e-mail field is the mark of completion. The pointer leads into m_sessions and is valid
// only as long as that entry exists.
DevCloud::BrowserSession *DevCloud::waitingSession(const QString &id)
{
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end() || !found->second.email.isEmpty()
        || found->second.expiresAt <= Clock::nowMicros()) {
        return nullptr;
    }
    return &found->second;
}

// Shows the e-mail form for a waiting session. The session id is whatever follows the prefix:
// "/desktop-auth/complete?session=abc" gives "abc". The checked redirect becomes the form's
// target, so sending the form calls completeBrowserSignIn() with the same session id.
DevCloudReply DevCloud::authPage(const HttpRequest &request)
{
    const QString redirect = request.query.queryItemValue(u"redirect"_s, QUrl::FullyDecoded);
    // Only the completion page of a session that waits: the page never sends anyone elsewhere.
    const bool valid = request.query.queryItemValue(u"desktop"_s) == u"1"_s
                       && redirect.startsWith(kCompletionPrefix)
                       && waitingSession(redirect.mid(kCompletionPrefix.size()));
    if (!valid) {
        return messagePage(400, u"This sign-in link is not valid or has expired. Start the "
                                u"sign-in again from Tovrin AI Studio."_s);
    }
    // The redirect comes from the request, so it is escaped before it goes into the attribute.
    const QString form =
        u"<p>Sign in to the local development cloud. Each e-mail address is its own local "
        u"account; nothing is sent anywhere.</p>\n"
        u"<form method=\"post\" action=\"%1\">\n"
        u"<label>E-mail <input type=\"email\" name=\"email\" required autofocus></label>\n"
        u"<button type=\"submit\">Continue</button>\n</form>"_s.arg(redirect.toHtmlEscaped());
    return page(200, form);
}

// Takes the posted form and completes the session. A bad address changes nothing, so the user can
// go back and send the form again until the session expires. A second post after success is
// refused, because waitingSession() no longer returns the session.
DevCloudReply DevCloud::completeBrowserSignIn(const HttpRequest &request)
{
    BrowserSession *session =
        waitingSession(request.query.queryItemValue(u"session"_s, QUrl::FullyDecoded));
    if (!session) {
        return messagePage(400, u"This sign-in session is not valid or has expired. Start the "
                                u"sign-in again from Tovrin AI Studio."_s);
    }
    const QString email = normalizedEmail(formValue(formFields(request.body), u"email"_s));
    if (!isValidEmail(email)) {
        return messagePage(400, u"Enter a valid email address."_s);
    }
    const DevCloudState::Account account{uidForEmail(email), email};
    // From here on the session counts as completed. Uid and token are filled in within the same
    // call, so a poll handled afterwards finds all three.
    session->email = email;
    session->uid = account.uid;
    // The token's lifetime starts now, not when the program polls for it.
    session->customToken = issueCustomToken(account);
    return page(200, u"<p>Signed in as %1. You can close this tab and return to Tovrin AI "
                     u"Studio.</p>"_s.arg(email.toHtmlEscaped()));
}

// Reports how the browser part stands: 404 for an unknown session, 410 for an expired one,
// otherwise "pending" or "completed". Polling leaves the session in place, so a repeated poll gets
// the same custom token again.
DevCloudReply DevCloud::pollGoogleSignIn(const Json &body)
{
    const auto found = m_sessions.find(textFormOf(body, "sessionId"));
    // A wrong verifier gets the same answer as an unknown id, so the reply does not reveal whether
    // the session exists.
    if (found == m_sessions.end() || found->second.verifier != textFormOf(body, "verifier")) {
        return messageReply(404, u"Desktop Google sign-in session not found."_s);
    }
    const BrowserSession &session = found->second;
    // Comes before the completion test, so a completed sign-in must also be collected within the
    // code lifetime, counted from the start of the session.
    if (session.expiresAt <= Clock::nowMicros()) {
        return messageReply(410, u"Desktop Google sign-in session expired."_s);
    }
    if (session.email.isEmpty()) {
        return jsonReply(Json{{"status", "pending"}});
    }
    return jsonReply(Json{{"status", "completed"},
                          {"uid", session.uid},
                          {"email", session.email},
                          {"customToken", session.customToken}});
}

// ---- E-mail code

DevCloudReply DevCloud::startEmailSignIn(const Json &body)
{
    const QString email = normalizedEmail(textFormOf(body, "email"));
    if (!isValidEmail(email)) {
        return messageReply(400, u"Enter a valid email address."_s);
    }
    // Each request gets its own challenge, so asking for another code does not cancel an earlier
    // one for the same address.
    const QString id = randomToken(16);
    EmailChallenge challenge;
    challenge.email = email;
    // The bound is exclusive, which gives 0 to 999999.
    const int code = int(QRandomGenerator::system()->bounded(1000000U));
    // Padded with zeros to six digits, so 42 becomes "000042". The code is kept and compared as
    // text, which preserves the zeros.
    challenge.code = u"%1"_s.arg(code, 6, 10, QChar(u'0'));
    challenge.expiresAt = Clock::nowMicros() + micros(m_options.codeLifetime);
    m_challenges[id] = challenge;
    // This output line is how the code reaches the user; the reply carries just the challenge id.
    say(u"Sign-in code for %1: %2"_s.arg(oneLine(email), challenge.code));
    return jsonReply(Json{{"challengeId", id}});
}

// Trades a correct code for a custom token. Unknown, expired and used-up challenges share one
// message, which tells the user to request a new code. A wrong entry gets another message and
// leaves the challenge open for a further try.
DevCloudReply DevCloud::verifyEmailCode(const Json &body)
{
    const QString expired = u"The code has expired. Request a new one."_s;
    const auto found = m_challenges.find(textFormOf(body, "challengeId").trimmed());
    if (found == m_challenges.end()) {
        return messageReply(400, expired);
    }
    EmailChallenge &challenge = found->second;
    // Tested before the code is compared, so a right code that comes too late or after too many
    // wrong ones does not sign in.
    if (challenge.expiresAt <= Clock::nowMicros() || challenge.wrongCodes >= kMaxWrongCodes) {
        m_challenges.erase(found);
        return messageReply(400, expired);
    }
    // The address must match the one the code was issued for, and a mismatch uses up a try just as
    // a wrong code does.
    if (textFormOf(body, "code").trimmed() != challenge.code
        || normalizedEmail(textFormOf(body, "email")) != challenge.email) {
        ++challenge.wrongCodes;
        return messageReply(400, u"The code is not valid."_s);
    }
    // Copied out first, because challenge refers into the map entry that the next line erases.
    const DevCloudState::Account account{uidForEmail(challenge.email), challenge.email};
    // Removing the challenge makes the code work once.
    m_challenges.erase(found);
    const QString token = issueCustomToken(account);
    return jsonReply(Json{{"customToken", token}, {"email", account.email}, {"uid", account.uid}});
}

// ---- Identity services

QString DevCloud::issueCustomToken(const DevCloudState::Account &account)
{
    const QString token = randomToken(32);
    // The account is stored with the token, so the exchange needs no link back to the session or
    // challenge it came from. The last field says that the token is not used yet.
    m_customTokens[token] =
        CustomToken{account, Clock::nowMicros() + micros(m_options.customTokenLifetime), false};
    return token;
}

// Exchanges a custom token for an ID token and a refresh token. Unknown, used and expired tokens
// all get the same error.
DevCloudReply DevCloud::signInWithCustomToken(const Json &body)
{
    const auto found = m_customTokens.find(textFormOf(body, "token"));
    if (found == m_customTokens.end() || found->second.used
        || found->second.expiresAt <= Clock::nowMicros()) {
        return identityError("INVALID_CUSTOM_TOKEN");
    }
    // The entry stays in the map with this mark, so a second exchange of the token fails.
    found->second.used = true;
    const DevCloudState::Account account = found->second.account;
    // The tokens below are issued for the uid alone, so the account with its address is recorded
    // first.
    m_state.rememberAccount(account);
    const QString refreshToken = m_state.issueRefreshToken(account.uid);
    const QString idToken =
        m_state.issueIdToken(account.uid, Clock::nowMicros() + micros(m_options.idTokenLifetime));
    // The lifetime goes out as a string of whole seconds, so one hour is "3600".
    return jsonReply(Json{{"localId", account.uid},
                          {"email", account.email},
                          {"idToken", idToken},
                          {"refreshToken", refreshToken},
                          {"expiresIn", QString::number(m_options.idTokenLifetime.count())}});
}

// Issues a new ID token for a refresh token. The request is a form, not JSON, which is why
// handle() routes it before the JSON checks and why the web key is tested here again. The refresh
// token is handed back unchanged, so the caller can go on using it.
DevCloudReply DevCloud::refreshIdToken(const HttpRequest &request)
{
    if (request.query.queryItemValue(u"key"_s, QUrl::FullyDecoded) != m_options.webKey) {
        return identityError("API key not valid.");
    }
    const QUrlQuery fields = formFields(request.body);
    if (formValue(fields, u"grant_type"_s) != u"refresh_token"_s) {
        return identityError("INVALID_GRANT_TYPE");
    }
    const QString refreshToken = formValue(fields, u"refresh_token"_s);
    const std::optional<DevCloudState::Account> account =
        m_state.accountOfRefreshToken(refreshToken);
    if (!account) {
        return identityError("INVALID_REFRESH_TOKEN");
    }
    const QString idToken =
        m_state.issueIdToken(account->uid, Clock::nowMicros() + micros(m_options.idTokenLifetime));
    return jsonReply(Json{{"user_id", account->uid},
                          {"id_token", idToken},
                          {"refresh_token", refreshToken},
                          {"expires_in", QString::number(m_options.idTokenLifetime.count())},
                          {"token_type", "Bearer"}});
}

// ---- Functions called with an ID token

std::optional<DevCloudState::Account> DevCloud::bearerAccount(const HttpRequest &request) const
{
    const QByteArray authorization = request.header("authorization").trimmed();
    if (!authorization.startsWith("Bearer ")) {
        return std::nullopt;
    }
    // 7 is the length of "Bearer " with its blank; further blanks before the token are trimmed.
    const QString token = QString::fromUtf8(authorization.mid(7).trimmed());
    return m_state.accountOfIdToken(token, Clock::nowMicros());
}

DevCloudReply DevCloud::telemetryAccountStatus(const HttpRequest &request)
{
    // Only the validity of the token matters, as the answer is the same for each account.
    if (!bearerAccount(request)) {
        return messageReply(401, u"The ID token is missing, unknown or expired."_s);
    }
    return jsonReply(Json{{"excludeFromTelemetry", false}});
}

// Stores a report as one JSON line beside the state file, with the account taken from the ID token
// and not from the body. The body is kept whole under "feedback", so its fields cannot collide
// with those added here.
DevCloudReply DevCloud::submitFeedback(const HttpRequest &request, const Json &body)
{
    const std::optional<DevCloudState::Account> account = bearerAccount(request);
    if (!account) {
        return messageReply(401, u"The ID token is missing, unknown or expired."_s);
    }
    // The counter goes up only after the line was written, so a failed attempt leaves its number
    // to the next report.
    const QString referenceId = u"local-%1"_s.arg(m_feedbackCount + 1);
    const Json record{{"referenceId", referenceId},
                      {"receivedAt", Timestamp::nowUtc().toIso8601()},
                      {"uid", account->uid},
                      {"email", account->email},
                      {"feedback", body}};
    const QString file = QFileInfo(m_options.stateFile).absoluteDir().filePath(u"feedback.jsonl"_s);
    // Created owner-only: reports may hold what users would not show everyone.
    QFile created(file);
    // Opened only when the file is missing, since WriteOnly alone would truncate the reports
    // already stored.
    if (!created.exists()
        && !created.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return messageReply(500,
                            u"The feedback could not be stored: %1"_s.arg(created.errorString()));
    }
    // Closed before appendJsonLine() gets the same path. If the file existed it was never opened,
    // and close() does nothing.
    created.close();
    try {
        FileIo::appendJsonLine(file, record);
    } catch (const std::exception &error) {
        return messageReply(500, u"The feedback could not be stored: %1"_s.arg(errorText(error)));
    }
    ++m_feedbackCount;
    // Shows type and title only; the rest of the report is left to the file.
    say(u"Feedback %1 from %2: %3 \"%4\""_s.arg(referenceId, oneLine(account->email),
                                                oneLine(textFormOf(body, "type")),
                                                oneLine(textFormOf(body, "title"))));
    return jsonReply(Json{{"referenceId", referenceId}});
}

// ---- Web site

DevCloudReply DevCloud::manifest() const
{
    // A configured version wins, which lets a run announce another one. Otherwise the build's own
    // is used: version 1.4.0 with build number 12 gives "1.4.0+12", and without a build number
    // "1.4.0".
    QString version = m_options.manifestVersion;
    if (version.isEmpty()) {
        const platform::BuildSettings build = platform::BuildSettings::defaults();
        version = build.buildNumber.isEmpty() ? build.appVersion
                                              : build.appVersion + u'+' + build.buildNumber;
    }
    // No installer is served: a program of this build finds no update and never downloads.
    const QByteArray emptyDigest =
        QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex();
    const Json windows{
        {"installerUrl", m_options.baseUrl + u"/downloads/windows/TovrinAIStudioSetup-local.exe"_s},
        {"installerSha256", QString::fromLatin1(emptyDigest)},
        {"sizeBytes", 1}};
    // The publishing time is the start of this server, so it stays the same for each request of a
    // run.
    return jsonReply(Json{{"version", version},
                          {"channel", "local"},
                          {"publishedAt", m_startedAt},
                          {"windows", windows}});
}

// Lists the installable MCP servers, each built by the local helper from what differs between
// them. One version constant goes into the start command, the latest stable version and the pin,
// so the three cannot drift apart.
DevCloudReply DevCloud::registryManifest() const
{
    // A few public reference MCP servers from the npm registry, pinned, started by npx: enough
    // to install one from the MCP setup page and run it.
    const QString version = u"2026.8.31"_s;
    const auto package = [&](const char *serverId, const QString &name, const QString &displayName,
                             const QString &summary, Json extraArgs) {
        Json args = Json::array({"-y", name + u'@' + version});
        for (const Json &argument : extraArgs) {
            args.push_back(argument);
        }
        return Json{
            {"packageName", name},
            {"serverId", serverId},
            {"displayName", displayName},
            {"summary", summary},
            {"transport", "stdio"},
            {"runtime", "npx"},
            {"latestStableVersion", version},
            {"commandTemplate", Json{{"command", "npx"}, {"args", args}}},
            {"requirements",
             Json::array(
                 {Json{{"kind", "runtime"}, {"name", "Node.js with npx"}, {"required", true}},
                  Json{{"kind", "network"},
                       {"name", "npm registry on first start"},
                       {"required", true}}})},
            {"trust", Json{{"publisher", "MCP reference servers"},
                           {"distribution", "npm"},
                           {"license", "MIT"},
                           {"pinned", version}}},
        };
    };
    const Json packages = Json::array({
        package("everything", u"@modelcontextprotocol/server-everything"_s, u"Everything"_s,
                u"Reference server that exercises every MCP feature: tools, resources, prompts "
                "and sampling."_s,
                Json::array({"stdio"})),
        package("filesystem", u"@modelcontextprotocol/server-filesystem"_s, u"Filesystem"_s,
                u"Reads, writes and searches files inside the folders the client shares with it."_s,
                Json::array()),
        package("memory", u"@modelcontextprotocol/server-memory"_s, u"Memory"_s,
                u"A knowledge graph of entities, relations and observations that persists "
                "between sessions."_s,
                Json::array()),
    });
    return jsonReply(
        Json{{"registryUrl", m_options.baseUrl + u"/simple"_s}, {"packages", packages}});
}

// Converts to the unit of Clock::nowMicros(), so the result can be added to it as a deadline: 600
// seconds give 600,000,000.
qint64 DevCloud::micros(std::chrono::seconds lifetime) const
{
    return qint64(lifetime.count()) * kMicrosPerSecond;
}

// Without an output function the line is dropped, and that includes the sign-in codes of
// startEmailSignIn().
void DevCloud::say(const QString &line) const
{
    if (m_options.output) {
        m_options.output(line);
    }
}

} // namespace tovrin::devcloud
