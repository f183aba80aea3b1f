/*
 * Turns events, errors and account changes into JSON posts to the configured analytics host. A
 * tracked event waits for initialize(), which settles the ids and loads the switches, then passes
 * shouldSend, is cleaned by sanitizeMap, wrapped by captureBody and sent by postJson. The user id,
 * distinct id and identified flag are shared state: identifyUser and clearUser change them, and
 * captureBody reads the ids. The singleton can be reset while a coroutine is suspended, so a
 * coroutine that needs members after an await holds a QPointer to the service and checks it first.
 */
#include "services/telemetry/telemetry_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "platform/platform_name.h"
#include "services/config/app_paths.h"
#include "services/http_exchange.h"
#include "services/instance_holder.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcTelemetry, "tovrin.telemetry")

constexpr qsizetype kMaxValueLength = 400;

// Sixteen bytes of the cryptographic random source as 32 lower-case hexadecimal digits.
QString newRandomId()
{
    return Ids::randomHex(16);
}

// Matches by substring after lower-casing, so the net is wide: "accessToken" is caught by "token"
// and "contentLength" by "content". A new event property whose name holds one of these words
// arrives without its value.
bool isSensitiveKey(const QString &key)
{
    static const QStringList kWords = {
        u"api_key"_s, u"apikey"_s, u"token"_s, u"secret"_s,    u"password"_s, u"prompt"_s,
        u"content"_s, u"body"_s,   u"path"_s,  u"arguments"_s, u"headers"_s,
    };
    const QString lower = key.toLower();
    for (const QString &word : kWords) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

// Replaces paths and keys before it shortens, so that something lying across the length limit is
// replaced whole and does not leave a fragment the patterns no longer recognise.
QString sanitizeText(const QString &value)
{
    static const QRegularExpression kWindowsPath(uR"([A-Za-z]:\\[^ \r\n\t]+)"_s);
    static const QRegularExpression kSlashPath(uR"((/[^ \r\n\t]+)+)"_s);
    // Only where a word starts, so ordinary words such as "risk-free" stay readable.
    static const QRegularExpression kSecretKey(uR"((?<![A-Za-z])sk-[A-Za-z0-9_-]+)"_s);
    static const QRegularExpression kBearer(uR"((?<![A-Za-z])Bearer\s+[A-Za-z0-9._-]+)"_s,
                                            QRegularExpression::CaseInsensitiveOption);

    QString text = value.trimmed();
    if (text.isEmpty()) {
        return text;
    }
    text.replace(kWindowsPath, u"[path]"_s);
    text.replace(kSlashPath, u"[path]"_s);
    text.replace(kSecretKey, u"[redacted]"_s);
    text.replace(kBearer, u"Bearer [redacted]"_s);
    // A text of 1000 characters becomes 400 plus the 14 of the suffix, 414 in all. The suffix is
    // not counted in the limit, so a text cleaned twice, as in trackError, is cut again but does
    // not grow.
    if (text.size() > kMaxValueLength) {
        text = text.left(kMaxValueLength) + u"...[truncated]"_s;
    }
    return text;
}

// Declared ahead because sanitizeAny and sanitizeMap call each other for nested values.
Json sanitizeMap(const Json &map);

Json sanitizeAny(const Json &value)
{
    // These kinds cannot hold free text, so they pass through with their JSON type kept.
    if (value.is_null() || value.is_number() || value.is_boolean()) {
        return value;
    }
    if (value.is_string()) {
        return sanitizeText(value.get<QString>());
    }
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &element : value) {
            list.push_back(sanitizeAny(element));
        }
        return list;
    }
    // Going back through sanitizeMap applies the key rules at every depth, also to objects inside
    // lists.
    if (value.is_object()) {
        return sanitizeMap(value);
    }
    // Reached by the kinds not handled above, such as nlohmann's binary values, which leave as
    // cleaned text.
    return sanitizeText(textForm(value));
}

// A new map: keys trimmed (empty ones dropped), sensitive ones redacted, values cleaned.
Json sanitizeMap(const Json &map)
{
    Json result = Json::object();
    if (!map.is_object()) {
        return result;
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Keys that differ only in surrounding blanks fall together after the trim, and the later
        // one wins.
        const QString key = QString::fromStdString(it.key()).trimmed();
        if (key.isEmpty()) {
            continue;
        }
        // A sensitive key replaces its whole value, so an object or list below it becomes the
        // single string "[redacted]" and is not looked into.
        result[key.toStdString()] =
            isSensitiveKey(key) ? Json("[redacted]") : sanitizeAny(it.value());
    }
    return result;
}

// The class name of an error without namespaces ("StateError", "runtime_error").
QString errorTypeName(const std::exception &error)
{
    // Through a reference to a polymorphic class typeid gives the dynamic type, so a derived error
    // caught as std::exception is reported under its own name.
    const char *raw = typeid(error).name();
    QString name = QString::fromLatin1(raw);
#if defined(__GNUG__)
    int status = 0;
    char *demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        name = QString::fromLatin1(demangled);
    }
    // __cxa_demangle allocates the text with malloc, so it is released with free; after a failed
    // call the pointer is null, which free accepts.
    std::free(demangled);
#endif
    // Some compilers put the kind of type in front: "class std::runtime_error" loses "class " here
    // and "std::" below, leaving "runtime_error".
    for (const QString &prefix : {u"class "_s, u"struct "_s}) {
        if (name.startsWith(prefix)) {
            name = name.mid(prefix.size());
        }
    }
    const qsizetype scope = name.lastIndexOf(u"::"_s);
    return scope >= 0 ? name.mid(scope + 2) : name;
}

QString withoutTrailingSlashes(QString url)
{
    url = url.trimmed();
    while (url.endsWith(u'/')) {
        url.chop(1);
    }
    return url;
}

} // namespace

TelemetryService &TelemetryService::instance()
{
    auto &instance = instanceHolder<TelemetryService>();
    if (!instance) {
        // The paths are created first, so they are reset after this service.
        AppPaths::instance();
        instance.reset(new TelemetryService);
        Singletons::registerReset(&TelemetryService::resetInstance);
    }
    return *instance;
}

// Destroying the service also destroys its child network manager and turns the QPointers of
// suspended coroutines null. The next instance() call builds a new service with a new session id.
void TelemetryService::resetInstance()
{
    instanceHolder<TelemetryService>().reset();
}

TelemetryService::TelemetryService()
    : m_network(new QNetworkAccessManager(this))
    , m_analyticsHost(platform::BuildSettings::current().analyticsHost)
    , m_projectKey(platform::BuildSettings::current().analyticsKey)
    , m_platform(platform::platformName())
{
}

TelemetryService::~TelemetryService() = default;

QCoro::Task<> TelemetryService::initialize()
{
    if (m_initialized) {
        co_return;
    }
    // A second caller arriving while the first one reloads the configuration keeps the ids.
    if (m_sessionId.isEmpty()) {
        m_sessionId = newRandomId();
        m_installId = loadOrCreateInstallId();
        m_distinctId = m_installId;
        const platform::BuildSettings &build = platform::BuildSettings::current();
        const QString version = build.appVersion.trimmed();
        const QString buildNumber = build.buildNumber.trimmed();
        if (!version.isEmpty()) {
            // Version "1.4.0" with build number "27" gives "1.4.0+27". Without a version the
            // member stays unset, even if there is a build number, and captureBody leaves the
            // property out.
            m_appVersion = buildNumber.isEmpty() ? version : version + u'+' + buildNumber;
        }
    }
    QPointer<TelemetryService> self(this);
    co_await reloadConfig();
    if (!self) {
        co_return;
    }
    // Set only after the reload, so a caller that arrives during it also waits for a reload
    // instead of going on with the default switches.
    m_initialized = true;
}

// A file holding only blanks counts as missing and is written anew. If reading or writing fails,
// the id returned is not the stored one and serves for this process only, so telemetry still works
// without a writable folder.
QString TelemetryService::loadOrCreateInstallId()
{
    try {
        const QString dataRoot = AppPaths::instance().appDataRoot();
        const QString path = AppPaths::join(dataRoot, u"telemetry_install_id.txt"_s);
        const std::optional<QString> existing = FileIo::readUtf8IfExists(path);
        if (existing && !existing->trimmed().isEmpty()) {
            return existing->trimmed();
        }
        const QString created = newRandomId();
        FileIo::ensureDirectory(dataRoot);
        FileIo::writeTextAtomic(path, created);
        return created;
    } catch (const std::exception &) {
        qCWarning(lcTelemetry).noquote()
            << u"Failed to load telemetry install id: "_s + currentErrorText();
        return newRandomId();
    }
}

void TelemetryService::setPostLimit(std::chrono::milliseconds limit)
{
    m_postLimit = limit;
}

QCoro::Task<> TelemetryService::reloadConfig()
{
    QPointer<TelemetryService> self(this);
    std::optional<AppConfig> config;
    try {
        // The result lands in a local first, as no member may be touched until the check of self
        // below. A failed load leaves config empty, which selects the fallback branch.
        AppConfig loaded = co_await m_configService.loadOrDefault();
        config = std::move(loaded);
    } catch (const std::exception &) {
        qCWarning(lcTelemetry).noquote()
            << u"Failed to load telemetry settings: "_s + currentErrorText();
    }
    if (!self) {
        co_return;
    }
    if (config) {
        m_enabled = config->telemetryEnabled;
        m_excluded = config->excludeFromTelemetry;
    } else {
        // m_excluded is left alone on purpose: a read error must not lift an exclusion already
        // known.
        m_enabled = true;
    }
    const platform::BuildSettings &build = platform::BuildSettings::current();
    m_analyticsHost = build.analyticsHost;
    m_projectKey = build.analyticsKey;
}

// Changes the switch in memory only; the next reloadConfig, including the one inside initialize(),
// sets it again.
QCoro::Task<> TelemetryService::setEnabled(bool enabled)
{
    m_enabled = enabled;
    co_return;
}

QCoro::Task<> TelemetryService::setExcludeFromTelemetry(bool excluded)
{
    m_excluded = excluded;
    co_return;
}

bool TelemetryService::hasSinkConfiguration() const
{
    // Both are needed: the host forms the address and the key goes into each body. A build without
    // either one sends nothing.
    return !m_projectKey.trimmed().isEmpty() && !m_analyticsHost.trimmed().isEmpty();
}

bool TelemetryService::shouldSend(const QString &eventName) const
{
    return m_enabled && !m_excluded && hasSinkConfiguration() && !eventName.trimmed().isEmpty();
}

Json TelemetryService::captureBody(const QString &eventName, const Json &eventProperties) const
{
    Json properties = Json::object();
    properties["distinct_id"] = m_distinctId;
    properties["install_id"] = m_installId;
    properties["session_id"] = m_sessionId;
    if (m_userId) {
        properties["user_id"] = *m_userId;
    }
    if (m_appVersion && !m_appVersion->trimmed().isEmpty()) {
        properties["app_version"] = *m_appVersion;
    }
    properties["platform"] = m_platform;
    // Event properties win over the identity keys they repeat, which keep their place.
    for (auto it = eventProperties.begin(); it != eventProperties.end(); ++it) {
        // Running after the identity keys is what lets aliasInstallToUser put the new uid in
        // "distinct_id" while m_distinctId still holds the install id.
        properties[it.key()] = it.value();
    }

    Json body = Json::object();
    // Added after the properties were cleaned; inside sanitizeMap this key would match "api_key"
    // and be redacted.
    body["api_key"] = m_projectKey;
    body["event"] = eventName;
    body["properties"] = std::move(properties);
    body["timestamp"] = Timestamp::nowUtc().toIso8601();
    return body;
}

QCoro::Task<> TelemetryService::track(QString eventName)
{
    return track(std::move(eventName), Json::object());
}

QCoro::Task<> TelemetryService::track(QString eventName, Json properties)
{
    QPointer<TelemetryService> self(this);
    co_await initialize();
    // The order matters: shouldSend reads members, so self is tested first. The gate comes after
    // initialize() because the switches are loaded there.
    if (!self || !shouldSend(eventName)) {
        co_return;
    }
    Json body = captureBody(eventName, sanitizeMap(properties));
    co_await postJson(u"/capture/"_s, std::move(body));
}

QCoro::Task<> TelemetryService::trackError(QString eventName, std::exception_ptr error)
{
    return trackError(std::move(eventName), std::move(error), Json::object());
}

QCoro::Task<> TelemetryService::trackError(QString eventName, std::exception_ptr error,
                                           Json properties, std::optional<QString> stackTrace)
{
    QString type = u"UnknownError"_s;
    QString message = u"Unknown error"_s;
    if (error) {
        try {
            // Rethrowing is the way to reach the object inside an exception_ptr; it is caught
            // again at once and does not leave this function.
            std::rethrow_exception(error);
        } catch (const std::exception &caught) {
            type = errorTypeName(caught);
            message = errorText(caught);
        } catch (...) {
            // Not an exception class: the type and message above stand for it.
        }
    }

    Json withError = properties.is_object() ? properties : Json::object();
    // Written after the caller's properties are copied, so these names replace any the caller
    // used.
    withError["error_type"] = type;
    withError["error_message"] = sanitizeText(message);
    if (stackTrace) {
        withError["stack_trace"] = sanitizeText(*stackTrace);
    }
    co_await track(std::move(eventName), sanitizeMap(withError));
}

// With sending off the account is only remembered; with sending on it is aliased and identified. A
// blank uid clears the remembered account in the first case and changes nothing in the second.
QCoro::Task<> TelemetryService::identifyUser(QString email, QString uid)
{
    QPointer<TelemetryService> self(this);
    co_await initialize();
    if (!self) {
        co_return;
    }
    const QString trimmedUid = uid.trimmed();

    if (!m_enabled || !hasSinkConfiguration()) {
        // Remember the account so later events carry it once the switch is on.
        const std::optional<QString> userId =
            trimmedUid.isEmpty() ? std::nullopt : std::optional<QString>(trimmedUid);
        // Another account has not been identified yet, whatever the previous one was.
        if (userId != m_userId) {
            m_identified = false;
        }
        m_userId = userId;
        m_distinctId = m_userId.value_or(m_installId);
        co_return;
    }
    if (trimmedUid.isEmpty()) {
        co_return;
    }
    if (m_userId == trimmedUid && m_identified) {
        co_return;
    }
    if (m_distinctId != trimmedUid) {
        co_await aliasInstallToUser(trimmedUid);
        if (!self) {
            co_return;
        }
    }
    m_userId = trimmedUid;
    m_distinctId = trimmedUid;
    // Set before the post is awaited, so a second call with the same uid returns early meanwhile.
    // postJson hands no failure back, so the flag means tried, not delivered.
    m_identified = true;

    Json properties = Json::object();
    const QString trimmedEmail = email.trimmed();
    if (!trimmedEmail.isEmpty()) {
        properties["email"] = trimmedEmail;
    }
    properties["user_id"] = trimmedUid;

    Json body = Json::object();
    body["api_key"] = m_projectKey;
    body["distinct_id"] = trimmedUid;
    body["properties"] = sanitizeMap(properties);
    co_await postJson(u"/identify/"_s, std::move(body));
}

QCoro::Task<> TelemetryService::aliasInstallToUser(QString uid)
{
    QPointer<TelemetryService> self(this);
    // Returns at once when called from identifyUser, but this method is public and may be the
    // first one used.
    co_await initialize();
    if (!self) {
        co_return;
    }
    const QString trimmedUid = uid.trimmed();
    if (!m_enabled || !hasSinkConfiguration() || trimmedUid.isEmpty()) {
        co_return;
    }
    // Not sanitised: the ids are the point of this event.
    Json properties = Json::object();
    properties["distinct_id"] = trimmedUid;
    properties["$anon_distinct_id"] = m_installId;
    co_await postJson(u"/capture/"_s, captureBody(u"$identify"_s, properties));
}

QCoro::Task<> TelemetryService::clearUser()
{
    QPointer<TelemetryService> self(this);
    co_await initialize();
    if (!self) {
        co_return;
    }
    // The install and session ids stay. With the flag cleared too, signing in again with the same
    // uid is announced afresh.
    m_userId.reset();
    m_distinctId = m_installId;
    m_identified = false;
}

QCoro::Task<> TelemetryService::postJson(QString path, Json body)
{
    QPointer<TelemetryService> self(this);
    try {
        QNetworkRequest request(QUrl(withoutTrailingSlashes(m_analyticsHost) + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        // Copied because the time-out message below needs it when the service may already be gone;
        // a later setPostLimit does not affect this post.
        const std::chrono::milliseconds limit = m_postLimit;
        QCoro::Task<std::optional<HttpExchange::Reply>> sending =
            HttpExchange::send(*m_network, request, "POST", dumpCompactUtf8(body), limit);
        std::optional<HttpExchange::Reply> reply;
        try {
            reply = co_await std::move(sending);
        } catch (const NetworkException &failure) {
            // The outer handler then logs the text from networkError() in place of the original
            // exception's own.
            throw Exception(failure.networkError());
        }
        // An empty reply means the limit ran out: 5000 ms reads "No reply within 5 seconds", 1500
        // ms "1.5 seconds".
        if (!reply) {
            throw TimeoutException(u"No reply within %1 seconds"_s.arg(
                QString::number(double(limit.count()) / 1000.0)));
        }
        // A failing status is logged and the post dropped; it is neither thrown nor repeated.
        if (!reply->ok()) {
            qCWarning(lcTelemetry).noquote() << u"Telemetry request failed (%1) for %2."_s.arg(
                QString::number(reply->status), path);
        }
    } catch (const std::exception &) {
        // A post cut short by the service's own destruction is not worth a line.
        if (self) {
            qCWarning(lcTelemetry).noquote()
                << u"Telemetry request failed for %1: %2"_s.arg(path, currentErrorText());
        }
    }
}

} // namespace tovrin
