/*
 * Turns the active account's profile file into decrypted profiles and back, and answers lookups by
 * profile id. Loading runs read, parse, decrypt and build for one array element after another;
 * saving runs the opposite way and writes once at the end. The header and environment lookups both
 * go through findProfileById, which asks the feature flag first and then loads the whole list.
 * Loading and saving themselves do not ask the flag, so profiles can be read and stored while
 * lookups are off.
 */
#include "services/config/auth_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcAuthProfiles, "tovrin.config")

const QString kFlag = u"authentication_profiles"_s;

// The parser quotes the text it last read, which may be part of a secret: the log keeps only
// where and why decoding failed.
QString withoutQuotedText(const QString &error)
{
    // Cuts at the first marker: "invalid literal; last read: 'abc'" becomes "invalid literal". A
    // message without the marker passes unchanged.
    const qsizetype quote = error.indexOf(u"; last read: "_s);
    return quote < 0 ? error : error.left(quote);
}

} // namespace

AuthService &AuthService::instance()
{
    auto &instance = instanceHolder<AuthService>();
    if (!instance) {
        // The paths are created first, so they are reset after this service.
        AppPaths::instance();
        // The constructor is private, so std::make_unique could not call it from outside the
        // class.
        instance.reset(new AuthService);
        Singletons::registerReset(&AuthService::resetInstance);
    }
    return *instance;
}

void AuthService::resetInstance()
{
    // References obtained from instance() dangle after this, and a lookup suspended at a co_await
    // would resume on a destroyed object. The next instance() call creates and registers a new
    // one.
    instanceHolder<AuthService>().reset();
}

AuthService::AuthService() = default;

QCoro::Task<QList<AuthProfile>> AuthService::loadProfiles()
{
    const QString path = AppPaths::instance().authProfilesPath();
    if (path.trimmed().isEmpty()) {
        co_return {};
    }
    QList<AuthProfile> profiles;
    try {
        const std::optional<QString> text = FileIo::readUtf8IfExists(path);
        if (!text || text->trimmed().isEmpty()) {
            co_return {};
        }
        const Json json = parseJson(*text);
        // The try block encloses the whole loop, so an exception at the second of three elements
        // also discards the first.
        for (const Json &element : objectElements(json)) {
            const QString secret = m_cipher.decrypt(AuthProfile::storedSecretOf(element));
            AuthProfile profile = AuthProfile::fromStorageJson(element, secret);
            // Trimming serves only this test; the id itself is stored as it was read.
            if (!profile.id.trimmed().isEmpty()) {
                profiles.append(std::move(profile));
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcAuthProfiles).noquote()
            << u"Failed to load auth profiles: "_s + withoutQuotedText(errorText(error));
        co_return {};
    }
    co_return profiles;
}

QCoro::Task<> AuthService::saveProfiles(QList<AuthProfile> profiles)
{
    const QString path = AppPaths::instance().authProfilesPath();
    if (path.trimmed().isEmpty()) {
        // Thrown inside a coroutine, this reaches the caller when the task is awaited.
        throw StateError(u"Cannot save auth profiles before a user is signed in."_s);
    }
    // Every secret is protected before anything touches the disk, so a secret that cannot be
    // protected leaves the old file as it was.
    Json array = Json::array();
    for (const AuthProfile &profile : profiles) {
        array.push_back(profile.toStorageJson(m_cipher.encrypt(profile.secret)));
    }
    // An empty list is written as an empty array, not as null, because the value starts as
    // Json::array().
    FileIo::writeTextAtomic(path, dumpPretty(array));
    co_return;
}

QCoro::Task<std::optional<AuthProfile>> AuthService::findProfileById(std::optional<QString> id)
{
    if (!id || id->trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    // Asked before loading, so no secret is decrypted for a lookup while the flag is off.
    const bool enabled = co_await authenticationProfilesEnabled();
    if (!enabled) {
        co_return std::nullopt;
    }
    const QList<AuthProfile> profiles = co_await loadProfiles();
    for (const AuthProfile &profile : profiles) {
        // With duplicate ids, the later profile cannot be reached through this lookup.
        if (profile.id == *id) {
            co_return profile;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QMap<QString, QString>> AuthService::headersForProfileId(std::optional<QString> id)
{
    const std::optional<AuthProfile> profile = co_await findProfileById(std::move(id));
    co_return profile ? profile->httpHeaders() : QMap<QString, QString>();
}

QCoro::Task<QMap<QString, QString>> AuthService::environmentForProfileId(std::optional<QString> id)
{
    const std::optional<AuthProfile> profile = co_await findProfileById(std::move(id));
    co_return profile ? profile->environmentVariables() : QMap<QString, QString>();
}

QCoro::Task<bool> AuthService::authenticationProfilesEnabled()
{
    const FeatureFlagSnapshot snapshot = co_await m_featureFlags.loadSnapshot();
    co_return snapshot.isEnabled(kFlag);
}

} // namespace tovrin
