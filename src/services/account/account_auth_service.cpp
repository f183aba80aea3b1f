#include "services/account/account_auth_service.h"

#include "models/app_config.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "platform/shell_opener.h"
#include "services/account/mcp_config_seeder.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"
#include "services/startup_profiler.h"
#include "services/system/external_url_service.h"
#include "services/task_scope.h"
#include "services/telemetry/telemetry_account_service.h"
#include "services/telemetry/telemetry_service.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcAccount, "tovrin.account")

const QString kFunctionsSetting = u"TOVRINAI_FUNCTIONS_BASE_URL"_s;
const QString kTimedOut = u"Timed out waiting for browser sign-in to complete."_s;
constexpr qint64 kDefaultTokenLifetimeSeconds = 3600;

using HttpReply = HttpExchange::Reply;

struct GoogleSignInStartResult
{
    QString sessionId;
    QString verifier;
};

struct GoogleSignInPollResult
{
    QString uid;
    QString email;
    QString customToken;
};

QString withoutTrailingSlashes(QString url)
{
    url = url.trimmed();
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

// A URL component encoded so that nothing in it can end or extend the surrounding URL.
QString encodeComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

// A cloud function's reply as a map: an empty body is an empty map, an object is itself, a body
// that is not JSON becomes a map holding only a "message" that says what came back.
Json decodeResponse(const HttpReply &reply, const QString &url)
{
    const QString body = QString::fromUtf8(reply.body).trimmed();
    if (body.isEmpty()) {
        return Json::object();
    }
    const std::optional<Json> decoded = tryParseJson(body.toUtf8());
    if (decoded) {
        if (!decoded->is_object()) {
            throw FormatException(
                u"Expected a JSON object from %1 (%2)."_s.arg(url).arg(reply.status));
        }
        return *decoded;
    }
    QString message;
    if (body.startsWith(u"<!doctype html"_s) || body.startsWith(u"<html"_s)
        || body.startsWith(u"<head"_s)) {
        message = u"Unexpected HTML response from %1 (%2). Check %3 or deploy the desktop auth "
                  u"functions."_s.arg(url)
                      .arg(reply.status)
                      .arg(kFunctionsSetting);
    } else {
        message = u"Unexpected response from %1 (%2). Body was not valid JSON."_s.arg(url).arg(
            reply.status);
    }
    return Json{{"message", message}};
}

// The failure text of a reply: its "message", or the fallback when there is none.
QString errorMessageFromPayload(const Json &payload, const QString &fallback)
{
    const QString message = textFormOf(payload, "message").trimmed();
    if (message.isEmpty()) {
        return fallback;
    }
    if (message.contains(u"iam.serviceAccounts.signBlob"_s)) {
        return u"Email sign-in is temporarily unavailable because the desktop auth service is not "
               u"configured to mint Firebase custom tokens."_s;
    }
    return message;
}

QString trimmedText(const Json &payload, const char *key)
{
    return textFormOf(payload, key).trimmed();
}

// The value at key as text, or the fallback when the key is missing, null or blank.
QString textOrFallback(const Json &payload, const char *key, const QString &fallback)
{
    const QString value = textFormOf(payload, key);
    return value.trimmed().isEmpty() ? fallback : value;
}

qint64 lifetimeSeconds(const Json &payload, const char *key)
{
    bool ok = false;
    const qint64 seconds = textFormOf(payload, key).trimmed().toLongLong(&ok);
    return ok ? seconds : kDefaultTokenLifetimeSeconds;
}

QString expiryAfter(qint64 seconds)
{
    return Timestamp::nowUtc().addSecs(seconds).toIso8601();
}

// The web sign-in page, which sends the browser on to the completion page of this session.
QString buildGoogleAuthUrl(const QString &webSiteBaseUrl, const QString &sessionId)
{
    const QString redirect =
        u"/desktop-auth/complete?session="_s + HttpExchange::formValue(sessionId);
    return withoutTrailingSlashes(webSiteBaseUrl) + u"/auth?desktop=1&redirect="_s
           + encodeComponent(redirect);
}

std::chrono::milliseconds remainingOf(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

Json methodProperties(const char *method)
{
    return Json{{"method", method}};
}

Json stageProperties(const char *stage)
{
    return Json{{"stage", stage}};
}

// A named step run through the start-up profiler.
template <typename T> QCoro::Task<T> timed(const char *label, std::function<QCoro::Task<T>()> step)
{
    return StartupProfiler::instance().time<T>(QString::fromLatin1(label), std::move(step));
}

QCoro::Task<> timedStep(const char *label, std::function<QCoro::Task<>()> step)
{
    return StartupProfiler::instance().time<void>(QString::fromLatin1(label), std::move(step));
}

} // namespace

AccountAuthService::Endpoints AccountAuthService::Endpoints::fromBuildSettings()
{
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    return {settings.functionsBaseUrl, settings.webSiteBaseUrl, settings.identityBaseUrl,
            settings.secureTokenBaseUrl, settings.identityWebKey};
}

// Everything the service holds. Work that runs without being awaited keeps it alive through a
// shared pointer, so it may outlive the service object that started it.
struct AccountAuthService::Core : std::enable_shared_from_this<Core>
{
    Core(Collaborators collaborators, Options options);

    QCoro::Task<AccountSession> signInWithGoogle(BrowserFailureReport onBrowserFailed);
    QCoro::Task<AccountSession> signInWithGoogleSteps(BrowserFailureReport onBrowserFailed);
    // Opens the sign-in page; a browser that cannot be opened is reported to onBrowserFailed
    // (with the address to open by hand) and then fails the task, which only logs it.
    QCoro::Task<> launchBrowser(QString url, BrowserFailureReport onBrowserFailed);
    QCoro::Task<DesktopEmailSignInChallenge> startEmailSignIn(QString email);
    QCoro::Task<DesktopEmailSignInChallenge> requestEmailChallenge(QString email);
    QCoro::Task<AccountSession> verifyEmailCode(QString challengeId, QString code, QString email);
    QCoro::Task<AccountSession> verifyEmailCodeSteps(QString challengeId, QString code,
                                                     QString email);
    QCoro::Task<AccountSession> completeSignIn(AccountSession session, const char *method);

    QCoro::Task<GoogleSignInStartResult> startGoogleSession();
    QCoro::Task<GoogleSignInPollResult> pollDesktopGoogleSignInSession(QString sessionId,
                                                                       QString verifier);
    QCoro::Task<AccountSession> exchangeCustomToken(QString customToken, QString email,
                                                    QString uid);
    QCoro::Task<AccountSession> exchangeRefreshToken(QString email, QString uid,
                                                     QString refreshToken);

    QCoro::Task<std::optional<AccountSession>> currentSession();
    QCoro::Task<std::optional<AccountSession>> readStartupSession();
    QCoro::Task<std::optional<QString>> ensureValidIdToken();
    QCoro::Task<std::optional<AccountSession>> ensureStartupAccountState();
    QCoro::Task<std::optional<AccountSession>> reconcileStartupAccount();
    QCoro::Task<> signOut();

    QCoro::Task<> persistSession(AccountSession session);
    QCoro::Task<> saveAccountSummary(std::optional<AccountSession> session);
    QCoro::Task<> ensureAccountStorageExists();
    QCoro::Task<> refreshTelemetryExclusion();

    // Fire-and-forget work through the scope.
    void trackInBackground(const QString &eventName, Json properties);
    void trackErrorInBackground(std::exception_ptr error, const char *stage);

    QString functionUrl(const QString &name) const;
    QString identityUrl(const QString &base, const QString &path) const;
    // POSTs and gives the status and body; none when the limit passes first. A reply that never
    // came (refused connection, broken transfer) throws.
    QCoro::Task<std::optional<HttpReply>> post(QString url, QByteArray body, QByteArray contentType,
                                               std::optional<std::chrono::milliseconds> limit);
    QCoro::Task<HttpReply> postJson(QString url, Json body);

    AppBootstrapConfigService bootstrap;
    AppConfigService appConfig;
    WindowsCredentialService credentials;
    ExternalUrlService browser;
    TelemetryAccountService telemetryAccount;
    std::unique_ptr<McpConfigSeeder> mcpConfig;
    Endpoints endpoints;
    Options options;
    std::unique_ptr<QNetworkAccessManager> network;
    TaskScope background;
};

namespace {

QCoro::Task<> runStartupTelemetrySync(std::shared_ptr<AccountAuthService::Core> core,
                                      AccountSession session)
{
    QCoro::Task<> refreshExclusionStep = timedStep(
        "telemetry.refresh_exclusion", [core] { return core->refreshTelemetryExclusion(); });
    co_await std::move(refreshExclusionStep);
    QCoro::Task<> identifyUserStep = timedStep("telemetry.identify_user", [core, session] {
        return TelemetryService::instance().identifyUser(session.email, session.uid);
    });
    co_await std::move(identifyUserStep);
}

QCoro::Task<> finishSignOutCleanup(std::shared_ptr<AccountAuthService::Core> core)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    qCInfo(lcAccount).noquote() << u"[tovrinai logout] cleanup started"_s;
    try {
        co_await core->telemetryAccount.clearCachedExcludeFlag();
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] telemetry exclude flag cleared at %1ms"_s.arg(
                   stopwatch.elapsed());
        co_await TelemetryService::instance().setExcludeFromTelemetry(false);
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] telemetry exclusion reset at %1ms"_s.arg(stopwatch.elapsed());
        co_await TelemetryService::instance().clearUser();
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] telemetry user cleared at %1ms"_s.arg(stopwatch.elapsed());
    } catch (const std::exception &) {
        qCWarning(lcAccount).noquote()
            << u"[tovrinai logout] cleanup failed at %1ms: %2"_s.arg(stopwatch.elapsed())
                   .arg(currentErrorText());
        core->trackErrorInBackground(std::current_exception(), "sign_out_cleanup");
    }
    qCInfo(lcAccount).noquote() << u"[tovrinai logout] cleanup finished in %1ms"_s.arg(
        stopwatch.elapsed());
}

} // namespace

AccountAuthService::Core::Core(Collaborators collaborators, Options givenOptions)
    : credentials(std::move(collaborators.credentials))
    , browser(collaborators.browser ? std::move(collaborators.browser)
                                    : platform::ShellOpener::create())
    , mcpConfig(collaborators.mcpConfig ? std::move(collaborators.mcpConfig)
                                        : McpConfigSeeder::createDefault())
    , endpoints(givenOptions.endpoints.value_or(Endpoints::fromBuildSettings()))
    , options(std::move(givenOptions))
    , network(std::make_unique<QNetworkAccessManager>())
{
}

// ---- HTTP

QString AccountAuthService::Core::functionUrl(const QString &name) const
{
    return platform::BuildSettings::cloudFunctionUrl(endpoints.functionsBaseUrl, name);
}

QString AccountAuthService::Core::identityUrl(const QString &base, const QString &path) const
{
    const QString host = withoutTrailingSlashes(base);
    if (host.isEmpty()) {
        throw StateError(u"The identity service host is not configured."_s);
    }
    return host + path + u"?key="_s + HttpExchange::formValue(endpoints.identityWebKey);
}

QCoro::Task<std::optional<HttpReply>>
AccountAuthService::Core::post(QString url, QByteArray body, QByteArray contentType,
                               std::optional<std::chrono::milliseconds> limit)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(contentType));
    QCoro::Task<std::optional<HttpReply>> sending =
        HttpExchange::send(*network, request, "POST", std::move(body), limit);
    std::optional<HttpReply> reply = co_await std::move(sending);
    co_return reply;
}

QCoro::Task<HttpReply> AccountAuthService::Core::postJson(QString url, Json body)
{
    const QByteArray bytes = dumpCompactUtf8(body);
    const QByteArray contentType("application/json");
    std::optional<HttpReply> reply =
        co_await post(std::move(url), bytes, contentType, std::nullopt);
    co_return std::move(*reply);
}

// ---- Telemetry

void AccountAuthService::Core::trackInBackground(const QString &eventName, Json properties)
{
    background.start(u"Telemetry event %1"_s.arg(eventName),
                     TelemetryService::instance().track(eventName, std::move(properties)));
}

void AccountAuthService::Core::trackErrorInBackground(std::exception_ptr error, const char *stage)
{
    background.start(u"Telemetry event auth_error"_s,
                     TelemetryService::instance().trackError(u"auth_error"_s, std::move(error),
                                                             stageProperties(stage)));
}

QCoro::Task<> AccountAuthService::Core::refreshTelemetryExclusion()
{
    bool refreshed = false;
    try {
        const std::optional<QString> idToken = co_await ensureValidIdToken();
        const bool excluded = co_await telemetryAccount.refreshAndPersistExcludeFlag(idToken);
        co_await TelemetryService::instance().setExcludeFromTelemetry(excluded);
        refreshed = true;
    } catch (const std::exception &) {
        // The exclusion cached in the account configuration applies instead.
        qCInfo(lcAccount).noquote()
            << u"Telemetry exclusion refresh failed: %1"_s.arg(currentErrorText());
    }
    if (!refreshed) {
        co_await TelemetryService::instance().reloadConfig();
    }
}

// ---- Browser sign-in

QCoro::Task<AccountSession>
AccountAuthService::Core::signInWithGoogle(BrowserFailureReport onBrowserFailed)
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<AccountSession> signInWithGoogleStep =
        timed<AccountSession>("account.sign_in_with_google", [self, onBrowserFailed] {
            return self->signInWithGoogleSteps(onBrowserFailed);
        });
    AccountSession session = co_await std::move(signInWithGoogleStep);
    co_return session;
}

QCoro::Task<> AccountAuthService::Core::launchBrowser(QString url,
                                                      BrowserFailureReport onBrowserFailed)
{
    std::optional<QString> failure;
    try {
        co_await browser.open(url);
    } catch (const Exception &error) {
        failure = error.message();
    }
    if (failure) {
        if (onBrowserFailed) {
            onBrowserFailed(*failure);
        }
        throw Exception(*failure);
    }
}

QCoro::Task<AccountSession>
AccountAuthService::Core::signInWithGoogleSteps(BrowserFailureReport onBrowserFailed)
{
    trackInBackground(u"signin_started"_s, Json::object());
    try {
        const std::shared_ptr<Core> self = shared_from_this();
        QCoro::Task<GoogleSignInStartResult> startSessionStep = timed<GoogleSignInStartResult>(
            "account.google.start_session", [self] { return self->startGoogleSession(); });
        const GoogleSignInStartResult started = co_await std::move(startSessionStep);

        const QString authUrl = buildGoogleAuthUrl(endpoints.webSiteBaseUrl, started.sessionId);
        qCInfo(lcAccount).noquote()
            << u"[tovrinai desktop auth] signInWithGoogle starting: sessionId=%1 authUrl=%2"_s.arg(
                   started.sessionId, authUrl);

        // Polling does not wait for the browser, and a failed launch does not stop it.
        background.start(u"account.google.launch_browser"_s,
                         StartupProfiler::instance().time<void>(
                             u"account.google.launch_browser"_s, [self, authUrl, onBrowserFailed] {
                                 return self->launchBrowser(authUrl, onBrowserFailed);
                             }));

        QCoro::Task<GoogleSignInPollResult> pollForCompletionStep =
            timed<GoogleSignInPollResult>("account.google.poll_for_completion", [self, started] {
                return self->pollDesktopGoogleSignInSession(started.sessionId, started.verifier);
            });
        const GoogleSignInPollResult completed = co_await std::move(pollForCompletionStep);
        qCInfo(lcAccount).noquote()
            << u"[tovrinai desktop auth] desktop Google session completed: email=%1 uid=%2 "
               u"hasCustomToken=%3"_s.arg(completed.email, completed.uid,
                                          completed.customToken.trimmed().isEmpty() ? u"false"_s
                                                                                    : u"true"_s);

        QCoro::Task<AccountSession> exchangeCustomTokenStep =
            timed<AccountSession>("account.google.exchange_custom_token", [self, completed] {
                return self->exchangeCustomToken(completed.customToken, completed.email,
                                                 completed.uid);
            });
        const AccountSession exchanged = co_await std::move(exchangeCustomTokenStep);
        qCInfo(lcAccount).noquote()
            << u"[tovrinai desktop auth] custom token exchanged: email=%1 uid=%2"_s.arg(
                   exchanged.email, exchanged.uid);

        AccountSession session = co_await completeSignIn(exchanged, "google");
        co_return session;
    } catch (const std::exception &) {
        trackErrorInBackground(std::current_exception(), "sign_in_with_google");
        trackInBackground(u"signin_failed"_s, methodProperties("google"));
        throw;
    }
}

QCoro::Task<GoogleSignInStartResult> AccountAuthService::Core::startGoogleSession()
{
    const QString url = functionUrl(u"startDesktopGoogleSignIn"_s);
    const Json empty = Json::object();
    const HttpReply reply = co_await postJson(url, empty);
    const Json payload = decodeResponse(reply, url);
    if (!reply.ok()) {
        throw Exception(errorMessageFromPayload(
            payload,
            u"Failed to start desktop Google sign-in. Check %1 or deploy the endpoint."_s.arg(
                kFunctionsSetting)));
    }
    GoogleSignInStartResult result{trimmedText(payload, "sessionId"),
                                   trimmedText(payload, "verifier")};
    if (result.sessionId.isEmpty() || result.verifier.isEmpty()) {
        throw Exception(u"Desktop Google sign-in did not return a valid session."_s);
    }
    co_return result;
}

QCoro::Task<GoogleSignInPollResult>
AccountAuthService::Core::pollDesktopGoogleSignInSession(QString sessionId, QString verifier)
{
    const QString url = functionUrl(u"pollDesktopGoogleSignIn"_s);
    const Json request{{"sessionId", sessionId}, {"verifier", verifier}};
    const QByteArray body = dumpCompactUtf8(request);
    const QByteArray contentType("application/json");
    const QDeadlineTimer deadline(options.browserSignInLimit);
    while (true) {
        const std::chrono::milliseconds remaining = remainingOf(deadline);
        if (remaining <= std::chrono::milliseconds(0)) {
            throw TimeoutException(kTimedOut);
        }
        const std::optional<HttpReply> reply = co_await post(url, body, contentType, remaining);
        if (!reply) {
            throw TimeoutException(kTimedOut);
        }
        const Json payload = decodeResponse(*reply, url);
        if (reply->ok()) {
            const QString status = trimmedText(payload, "status");
            qCInfo(lcAccount).noquote()
                << u"[tovrinai desktop auth] pollDesktopGoogleSignIn: status=%1 sessionId=%2"_s.arg(
                       status, sessionId);
            if (status == u"completed"_s) {
                co_return GoogleSignInPollResult{trimmedText(payload, "uid"),
                                                 trimmedText(payload, "email"),
                                                 trimmedText(payload, "customToken")};
            }
            const std::chrono::milliseconds wait =
                std::min(options.pollInterval, remainingOf(deadline));
            co_await QCoro::sleepFor(wait);
            continue;
        }
        if (reply->status == 404 || reply->status == 410) {
            throw Exception(errorMessageFromPayload(
                payload, u"Desktop Google sign-in session expired or is invalid."_s));
        }
        throw Exception(errorMessageFromPayload(
            payload,
            u"Failed to poll desktop Google sign-in. Check %1 or deploy the endpoint."_s.arg(
                kFunctionsSetting)));
    }
}

// ---- E-mail code

QCoro::Task<DesktopEmailSignInChallenge> AccountAuthService::Core::startEmailSignIn(QString email)
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<DesktopEmailSignInChallenge> startEmailSignInStep =
        timed<DesktopEmailSignInChallenge>("account.start_email_sign_in", [self, email] {
            return self->requestEmailChallenge(email);
        });
    DesktopEmailSignInChallenge challenge = co_await std::move(startEmailSignInStep);
    co_return challenge;
}

QCoro::Task<DesktopEmailSignInChallenge>
AccountAuthService::Core::requestEmailChallenge(QString email)
{
    trackInBackground(u"signin_started"_s, methodProperties("email_code"));
    try {
        const QString normalized = email.trimmed().toLower();
        const std::shared_ptr<Core> self = shared_from_this();
        QCoro::Task<HttpReply> requestChallengeStep =
            timed<HttpReply>("account.email.request_challenge", [self, normalized] {
                return self->postJson(self->functionUrl(u"startDesktopEmailSignIn"_s),
                                      Json{{"email", normalized}});
            });
        const HttpReply reply = co_await std::move(requestChallengeStep);
        const QString url = functionUrl(u"startDesktopEmailSignIn"_s);
        const Json payload = decodeResponse(reply, url);
        if (!reply.ok()) {
            throw Exception(errorMessageFromPayload(
                payload,
                u"Failed to start desktop email sign-in. Check %1 or deploy the endpoint."_s.arg(
                    kFunctionsSetting)));
        }
        co_return DesktopEmailSignInChallenge{textFormOf(payload, "challengeId"), normalized};
    } catch (const std::exception &) {
        trackErrorInBackground(std::current_exception(), "start_email_sign_in");
        trackInBackground(u"signin_failed"_s, methodProperties("email_code"));
        throw;
    }
}

QCoro::Task<AccountSession> AccountAuthService::Core::verifyEmailCode(QString challengeId,
                                                                      QString code, QString email)
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<AccountSession> verifyEmailCodeStep =
        timed<AccountSession>("account.verify_email_code", [self, challengeId, code, email] {
            return self->verifyEmailCodeSteps(challengeId, code, email);
        });
    AccountSession session = co_await std::move(verifyEmailCodeStep);
    co_return session;
}

QCoro::Task<AccountSession>
AccountAuthService::Core::verifyEmailCodeSteps(QString challengeId, QString code, QString email)
{
    try {
        const std::shared_ptr<Core> self = shared_from_this();
        const Json body{{"email", email.trimmed().toLower()},
                        {"challengeId", challengeId.trimmed()},
                        {"code", code.trimmed()}};
        QCoro::Task<HttpReply> verifyCodeRequestStep =
            timed<HttpReply>("account.email.verify_code_request", [self, body] {
                return self->postJson(self->functionUrl(u"verifyDesktopEmailCode"_s), body);
            });
        const HttpReply reply = co_await std::move(verifyCodeRequestStep);
        const Json payload = decodeResponse(reply, functionUrl(u"verifyDesktopEmailCode"_s));
        if (!reply.ok()) {
            throw Exception(errorMessageFromPayload(
                payload,
                u"Failed to verify desktop sign-in code. Check %1 or deploy the endpoint."_s.arg(
                    kFunctionsSetting)));
        }
        const QString customToken = textFormOf(payload, "customToken");
        const QString replyEmail = textFormOf(payload, "email");
        const QString uid = textFormOf(payload, "uid");
        QCoro::Task<AccountSession> exchangeCustomTokenStep = timed<AccountSession>(
            "account.email.exchange_custom_token", [self, customToken, replyEmail, uid] {
                return self->exchangeCustomToken(customToken, replyEmail, uid);
            });
        const AccountSession exchanged = co_await std::move(exchangeCustomTokenStep);
        AccountSession session = co_await completeSignIn(exchanged, "email_code");
        co_return session;
    } catch (const std::exception &) {
        trackErrorInBackground(std::current_exception(), "verify_email_code");
        trackInBackground(u"signin_failed"_s, methodProperties("email_code"));
        throw;
    }
}

// The steps after a successful exchange, common to both sign-in methods.
QCoro::Task<AccountSession> AccountAuthService::Core::completeSignIn(AccountSession session,
                                                                     const char *method)
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<> persistSessionStep = timedStep(
        "account.persist_session", [self, session] { return self->persistSession(session); });
    co_await std::move(persistSessionStep);
    QCoro::Task<> saveAccountSummaryStep =
        timedStep("account.save_account_summary",
                  [self, session] { return self->saveAccountSummary(session); });
    co_await std::move(saveAccountSummaryStep);
    QCoro::Task<> refreshExclusionStep = timedStep(
        "telemetry.refresh_exclusion", [self] { return self->refreshTelemetryExclusion(); });
    co_await std::move(refreshExclusionStep);
    QCoro::Task<> identifyUserStep = timedStep("telemetry.identify_user", [self, session] {
        return TelemetryService::instance().identifyUser(session.email, session.uid);
    });
    co_await std::move(identifyUserStep);
    const Json properties = methodProperties(method);
    QCoro::Task<> trackSigninSucceededStep =
        timedStep("telemetry.track_signin_succeeded", [self, properties] {
            return TelemetryService::instance().track(u"signin_succeeded"_s, properties);
        });
    co_await std::move(trackSigninSucceededStep);
    co_return session;
}

// ---- Identity service

QCoro::Task<AccountSession>
AccountAuthService::Core::exchangeCustomToken(QString customToken, QString email, QString uid)
{
    if (customToken.trimmed().isEmpty()) {
        throw Exception(u"Desktop sign-in did not return a custom token."_s);
    }
    const QString url =
        identityUrl(endpoints.identityBaseUrl, u"/v1/accounts:signInWithCustomToken"_s);
    const Json body{{"token", customToken}, {"returnSecureToken", true}};
    const HttpReply reply = co_await postJson(url, body);
    if (!reply.ok()) {
        throw Exception(u"Failed to exchange desktop custom token: %1 %2"_s.arg(reply.status)
                            .arg(QString::fromUtf8(reply.body)));
    }
    const Json payload = parseJson(reply.body);
    if (!payload.is_object()) {
        throw FormatException(u"The identity service's reply is not a JSON object."_s);
    }
    AccountSession session;
    session.uid = textOrFallback(payload, "localId", uid);
    session.email = textOrFallback(payload, "email", email);
    session.idToken = textFormOf(payload, "idToken");
    session.refreshToken = textFormOf(payload, "refreshToken");
    session.idTokenExpiresAt = expiryAfter(lifetimeSeconds(payload, "expiresIn"));
    // A session missing any of these would be stored and then thrown away at the next read:
    // the user would be told they are signed in while they are not.
    if (session.isEmpty()) {
        throw Exception(u"Desktop sign-in did not return a complete session."_s);
    }
    co_return session;
}

QCoro::Task<AccountSession>
AccountAuthService::Core::exchangeRefreshToken(QString email, QString uid, QString refreshToken)
{
    if (refreshToken.isEmpty()) {
        throw Exception(u"Desktop sign-in did not return a refresh token."_s);
    }
    const QString url = identityUrl(endpoints.secureTokenBaseUrl, u"/v1/token"_s);
    const QByteArray form = HttpExchange::formEncode(
        {{u"grant_type"_s, u"refresh_token"_s}, {u"refresh_token"_s, refreshToken}});
    const QByteArray contentType("application/x-www-form-urlencoded");
    const std::optional<HttpReply> reply = co_await post(url, form, contentType, std::nullopt);
    if (!reply->ok()) {
        throw Exception(u"Failed to refresh desktop Firebase session: %1 %2"_s.arg(reply->status)
                            .arg(QString::fromUtf8(reply->body)));
    }
    const Json payload = parseJson(reply->body);
    if (!payload.is_object()) {
        throw FormatException(u"The secure-token service's reply is not a JSON object."_s);
    }
    AccountSession session;
    session.uid = textOrFallback(payload, "user_id", uid);
    session.email = email;
    session.idToken = textFormOf(payload, "id_token");
    session.refreshToken = textOrFallback(payload, "refresh_token", refreshToken);
    session.idTokenExpiresAt = expiryAfter(lifetimeSeconds(payload, "expires_in"));
    // Storing a session without an ID token would delete it, and with it the refresh token,
    // at the next read.
    if (session.idToken.trimmed().isEmpty()) {
        throw Exception(
            u"Failed to refresh desktop Firebase session: the reply held no ID token."_s);
    }
    co_return session;
}

// ---- Session and account state

QCoro::Task<> AccountAuthService::Core::persistSession(AccountSession session)
{
    Json values = session.toJson();
    co_await credentials.writeJson(std::move(values));
}

QCoro::Task<> AccountAuthService::Core::saveAccountSummary(std::optional<AccountSession> session)
{
    AppBootstrapConfig config = co_await bootstrap.loadOrDefault();
    config.activeAccountUid = session ? session->uid : QString();
    config.activeAccountEmail = session ? session->email : QString();
    co_await bootstrap.saveConfig(config);
    co_await AppPaths::initialize();
    if (session) {
        co_await ensureAccountStorageExists();
    }
}

QCoro::Task<> AccountAuthService::Core::ensureAccountStorageExists()
{
    if (!AppPaths::instance().hasActiveAccount()) {
        co_return;
    }
    const bool exists = co_await appConfig.configExists();
    if (!exists) {
        AppConfig defaults = AppConfig::freeLocalDefaults(appConfig.defaultAgentsRootPath());
        co_await appConfig.saveConfig(std::move(defaults));
    }
    co_await mcpConfig->ensureConfigExists();
}

QCoro::Task<std::optional<AccountSession>> AccountAuthService::Core::currentSession()
{
    const std::optional<Json> stored = co_await credentials.readJson();
    if (!stored) {
        co_return std::nullopt;
    }
    const AccountSession session = AccountSession::fromJson(*stored);
    if (session.isEmpty()) {
        co_await credentials.remove();
        co_return std::nullopt;
    }
    co_return session;
}

QCoro::Task<std::optional<QString>> AccountAuthService::Core::ensureValidIdToken()
{
    const std::optional<AccountSession> session = co_await currentSession();
    if (!session) {
        co_return std::nullopt;
    }
    if (session->isTokenFresh()) {
        co_return session->idToken;
    }
    const AccountSession refreshed =
        co_await exchangeRefreshToken(session->email, session->uid, session->refreshToken);
    co_await persistSession(refreshed);
    co_await saveAccountSummary(refreshed);
    co_return refreshed.idToken;
}

QCoro::Task<std::optional<AccountSession>> AccountAuthService::Core::ensureStartupAccountState()
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<std::optional<AccountSession>> ensureStartupStateStep =
        timed<std::optional<AccountSession>>("account.ensure_startup_state",
                                             [self] { return self->reconcileStartupAccount(); });
    std::optional<AccountSession> session = co_await std::move(ensureStartupStateStep);
    co_return session;
}

// The session for start-up. A stored value the credential store cannot decode would otherwise
// stop every start with an error nobody can act on; it is deleted and the user signs in again.
QCoro::Task<std::optional<AccountSession>> AccountAuthService::Core::readStartupSession()
{
    bool unreadable = false;
    try {
        std::optional<AccountSession> session = co_await currentSession();
        co_return session;
    } catch (const FormatException &) {
        unreadable = true;
        qCWarning(lcAccount).noquote()
            << u"Removing the stored account session, which cannot be read: %1"_s.arg(
                   currentErrorText());
    }
    if (unreadable) {
        co_await credentials.remove();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AccountSession>> AccountAuthService::Core::reconcileStartupAccount()
{
    const std::shared_ptr<Core> self = shared_from_this();
    QCoro::Task<std::optional<AccountSession>> currentSessionStep =
        timed<std::optional<AccountSession>>("account.current_session",
                                             [self] { return self->readStartupSession(); });
    const std::optional<AccountSession> session = co_await std::move(currentSessionStep);
    QCoro::Task<AppBootstrapConfig> loadOrDefaultStep = timed<AppBootstrapConfig>(
        "bootstrap_config.load_or_default", [self] { return self->bootstrap.loadOrDefault(); });
    const AppBootstrapConfig config = co_await std::move(loadOrDefaultStep);

    if (!session) {
        if (!config.activeAccountUid.trimmed().isEmpty()
            || !config.activeAccountEmail.trimmed().isEmpty()) {
            QCoro::Task<> clearBootstrapSummaryStep =
                timedStep("account.clear_bootstrap_summary",
                          [self] { return self->saveAccountSummary(std::nullopt); });
            co_await std::move(clearBootstrapSummaryStep);
        } else {
            QCoro::Task<> initializeForSignedOutStateStep = timedStep(
                "app_paths.initialize_for_signed_out_state", [] { return AppPaths::initialize(); });
            co_await std::move(initializeForSignedOutStateStep);
        }
        co_return std::nullopt;
    }

    const AccountSession current = *session;
    if (current.uid.trimmed() == config.activeAccountUid.trimmed()
        && current.email.trimmed() == config.activeAccountEmail.trimmed()) {
        QCoro::Task<> initializeForAccountStep =
            timedStep("app_paths.initialize_for_account", [] { return AppPaths::initialize(); });
        co_await std::move(initializeForAccountStep);
        QCoro::Task<> ensureStorageExistsStep = timedStep(
            "account.ensure_storage_exists", [self] { return self->ensureAccountStorageExists(); });
        co_await std::move(ensureStorageExistsStep);
    } else {
        QCoro::Task<> saveBootstrapSummaryStep =
            timedStep("account.save_bootstrap_summary",
                      [self, current] { return self->saveAccountSummary(current); });
        co_await std::move(saveBootstrapSummaryStep);
    }
    background.start(u"Start-up telemetry sync"_s, runStartupTelemetrySync(self, current));
    co_return current;
}

QCoro::Task<> AccountAuthService::Core::signOut()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto finished = qScopeGuard([&stopwatch] {
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] signOut finished in %1ms"_s.arg(stopwatch.elapsed());
    });
    qCInfo(lcAccount).noquote() << u"[tovrinai logout] signOut started"_s;
    try {
        trackInBackground(u"signout"_s, Json::object());
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] telemetry signout queued at %1ms"_s.arg(stopwatch.elapsed());
        co_await credentials.remove();
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] credential delete finished at %1ms"_s.arg(stopwatch.elapsed());
        co_await saveAccountSummary(std::nullopt);
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] account summary cleared at %1ms"_s.arg(stopwatch.elapsed());
        background.start(u"Sign-out cleanup"_s, finishSignOutCleanup(shared_from_this()));
        qCInfo(lcAccount).noquote()
            << u"[tovrinai logout] cleanup queued at %1ms"_s.arg(stopwatch.elapsed());
    } catch (const std::exception &) {
        qCWarning(lcAccount).noquote()
            << u"[tovrinai logout] signOut failed at %1ms: %2"_s.arg(stopwatch.elapsed())
                   .arg(currentErrorText());
        trackErrorInBackground(std::current_exception(), "sign_out");
        throw;
    }
}

// ---- The service

AccountAuthService::AccountAuthService()
    : AccountAuthService(Collaborators{}, Options{})
{
}

AccountAuthService::AccountAuthService(Collaborators collaborators)
    : AccountAuthService(std::move(collaborators), Options{})
{
}

AccountAuthService::AccountAuthService(Collaborators collaborators, Options options)
    : m_core(std::make_shared<Core>(std::move(collaborators), std::move(options)))
{
}

AccountAuthService::~AccountAuthService() = default;

QCoro::Task<AccountSession>
AccountAuthService::signInWithGoogle(BrowserFailureReport onBrowserFailed)
{
    const std::shared_ptr<Core> core = m_core;
    AccountSession session = co_await core->signInWithGoogle(std::move(onBrowserFailed));
    co_return session;
}

QCoro::Task<DesktopEmailSignInChallenge> AccountAuthService::startEmailSignIn(QString email)
{
    const std::shared_ptr<Core> core = m_core;
    DesktopEmailSignInChallenge challenge = co_await core->startEmailSignIn(std::move(email));
    co_return challenge;
}

QCoro::Task<AccountSession> AccountAuthService::verifyEmailCode(QString challengeId, QString code,
                                                                QString email)
{
    const std::shared_ptr<Core> core = m_core;
    AccountSession session =
        co_await core->verifyEmailCode(std::move(challengeId), std::move(code), std::move(email));
    co_return session;
}

QCoro::Task<std::optional<AccountSession>> AccountAuthService::currentSession()
{
    const std::shared_ptr<Core> core = m_core;
    std::optional<AccountSession> session = co_await core->currentSession();
    co_return session;
}

QCoro::Task<bool> AccountAuthService::isSignedIn()
{
    const std::optional<AccountSession> session = co_await currentSession();
    co_return session.has_value();
}

QCoro::Task<std::optional<QString>> AccountAuthService::ensureValidIdToken()
{
    const std::shared_ptr<Core> core = m_core;
    std::optional<QString> token = co_await core->ensureValidIdToken();
    co_return token;
}

QCoro::Task<std::optional<AccountSession>> AccountAuthService::ensureStartupAccountState()
{
    const std::shared_ptr<Core> core = m_core;
    std::optional<AccountSession> session = co_await core->ensureStartupAccountState();
    co_return session;
}

QCoro::Task<> AccountAuthService::signOut()
{
    const std::shared_ptr<Core> core = m_core;
    co_await core->signOut();
}

QString AccountAuthService::buildDesktopGoogleAuthUrl(const QString &sessionId) const
{
    return buildGoogleAuthUrl(m_core->endpoints.webSiteBaseUrl, sessionId);
}

QCoro::Task<> AccountAuthService::launchDesktopGoogleAuthUrl(QString url)
{
    const std::shared_ptr<Core> core = m_core;
    co_await core->browser.open(std::move(url));
}

platform::LaunchCommand AccountAuthService::desktopAuthBrowserLaunchCommand(const QString &url)
{
    return ExternalUrlService::browserLaunchCommand(url);
}

QCoro::Task<> AccountAuthService::waitForBackgroundWork()
{
    const std::shared_ptr<Core> core = m_core;
    co_await core->background.waitForAll();
}

} // namespace tovrin
