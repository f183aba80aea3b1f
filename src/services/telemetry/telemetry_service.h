#pragma once

#include "models/json_support.h"
#include "services/config/app_config_service.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

// The process-wide client of the product-analytics service. It attributes events to the
// installation, the process run and, once known, the signed-in account, strips sensitive content
// from their properties and posts them while the user's switch is on and the account is not
// excluded. No operation fails its caller: a failed or timed-out post is logged and dropped.
class TelemetryService final : public QObject
{
    Q_OBJECT

public:
    static TelemetryService &instance();
    static void resetInstance();

    ~TelemetryService() override;

    // Once per process: session id, install id (file "telemetry_install_id.txt" in the data
    // root), app version, then the switches of the account configuration.
    QCoro::Task<> initialize();

    // Posts one capture event when sending is allowed; an event name of blanks sends nothing.
    // Properties that are not a JSON object count as none.
    QCoro::Task<> track(QString eventName);
    QCoro::Task<> track(QString eventName, Json properties);
    // Records an error event: the properties plus "error_type", "error_message" and, when given,
    // "stack_trace". An error that is no exception class gives the type "UnknownError".
    QCoro::Task<> trackError(QString eventName, std::exception_ptr error);
    QCoro::Task<> trackError(QString eventName, std::exception_ptr error, Json properties,
                             std::optional<QString> stackTrace = std::nullopt);

    // Links the installation to the account (alias, then identify) once per uid and process.
    // Gated by the switch and the analytics settings only, never by the account's exclusion.
    QCoro::Task<> identifyUser(QString email, QString uid);
    QCoro::Task<> aliasInstallToUser(QString uid);
    // Events go back to the install id.
    QCoro::Task<> clearUser();

    QCoro::Task<> setEnabled(bool enabled);
    QCoro::Task<> setExcludeFromTelemetry(bool excluded);
    // Re-reads the switch and the exclusion from the account configuration (a failed load turns
    // telemetry on and keeps the exclusion) and the analytics host and key from the build.
    QCoro::Task<> reloadConfig();

    // How long a post may take before it is dropped as timed out (5 seconds unless set).
    void setPostLimit(std::chrono::milliseconds limit);

private:
    TelemetryService();

    QString loadOrCreateInstallId();
    bool hasSinkConfiguration() const;
    bool shouldSend(const QString &eventName) const;
    Json captureBody(const QString &eventName, const Json &eventProperties) const;
    QCoro::Task<> postJson(QString path, Json body);

    AppConfigService m_configService;
    QNetworkAccessManager *m_network = nullptr; // child of this object
    std::chrono::milliseconds m_postLimit = std::chrono::seconds(5);

    bool m_initialized = false;
    bool m_enabled = true;
    bool m_excluded = false;
    QString m_analyticsHost;
    QString m_projectKey;
    QString m_installId;
    QString m_sessionId;
    QString m_distinctId;
    std::optional<QString> m_userId;
    std::optional<QString> m_appVersion;
    QString m_platform;
    bool m_identified = false;
};

} // namespace tovrin
