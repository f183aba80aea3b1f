#pragma once

#include "services/config/app_config_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

// Asks the maker's cloud whether the signed-in account is excluded from product telemetry and
// keeps the answer in the account configuration, so it still applies when the cloud cannot be
// reached. The caller hands in the account's ID token and passes the result on to telemetry.
class TelemetryAccountService final
{
public:
    TelemetryAccountService();
    ~TelemetryAccountService();
    Q_DISABLE_COPY_MOVE(TelemetryAccountService)

    // Without a token (none or blank) the exclusion is false and nothing is asked. Otherwise
    // POSTs "getTelemetryAccountStatus" with the bearer token and reads "excludeFromTelemetry".
    // The answer is also written to the account configuration while an account is active.
    // Throws on a failing status ("Failed to refresh telemetry account status: <status> <body>"),
    // a transport error, a reply that is not a JSON object and a failed configuration write.
    QCoro::Task<bool> refreshAndPersistExcludeFlag(std::optional<QString> idToken);
    // Stores "not excluded" in the account configuration while an account is active.
    QCoro::Task<> clearCachedExcludeFlag();

private:
    QCoro::Task<> persistExcludeFlag(bool excluded);

    AppConfigService m_configService;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace tovrin
