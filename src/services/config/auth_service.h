#pragma once

#include "models/auth_profile.h"
#include "services/config/feature_flag_service.h"
#include "services/system/credential_cipher_service.h"

#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Loads, saves and looks up the signed-in account's authentication profiles in
// "auth_profiles.json", each secret protected at rest. A process-wide singleton that caches
// nothing: every call reads the paths, the account configuration and the file anew. Lookups
// answer only while the feature flag "authentication_profiles" is on.
class AuthService final
{
public:
    static AuthService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(AuthService)

    // The profiles in file order; never fails. No account, no file, blank text or a top-level
    // value other than an array give none; profiles with a blank id are dropped; any other
    // failure is logged ("Failed to load auth profiles: <error>") and gives none.
    QCoro::Task<QList<AuthProfile>> loadProfiles();
    // Replaces the file with the given profiles, unfiltered, every secret protected first.
    // Throws StateError without an account; a secret that cannot be protected or a failed write
    // throws and leaves the file as it was.
    QCoro::Task<> saveProfiles(QList<AuthProfile> profiles);

    // The first profile whose id equals the given one exactly, while the flag is on and the id
    // is not blank; none otherwise.
    QCoro::Task<std::optional<AuthProfile>> findProfileById(std::optional<QString> id);
    // The found profile's headers or variables; empty when none is found.
    QCoro::Task<QMap<QString, QString>> headersForProfileId(std::optional<QString> id);
    QCoro::Task<QMap<QString, QString>> environmentForProfileId(std::optional<QString> id);

private:
    AuthService();

    QCoro::Task<bool> authenticationProfilesEnabled();

    CredentialCipherService m_cipher;
    FeatureFlagService m_featureFlags;
};

} // namespace tovrin
