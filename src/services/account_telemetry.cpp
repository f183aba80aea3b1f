/*
 * Joins two telemetry services behind the single interface that account sign-in uses. Events,
 * identity, the exclusion switch and configuration reloads go to the process-wide
 * TelemetryService, looked up at each call. Fetching and clearing the cached exclusion flag go to
 * a TelemetryAccountService that each object owns.
 */
#include "services/account_telemetry.h"

#include "services/telemetry_account_service.h"
#include "services/telemetry_service.h"

namespace tovrin {

namespace {

// The process-wide TelemetryService and a TelemetryAccountService of its own.
class ProductAccountTelemetry final : public AccountTelemetry
{
public:
    QCoro::Task<> track(QString eventName, Json properties) override
    {
        // The forwarding methods are not coroutines: they return the service's own task, so
        // anything thrown before that task exists comes out of the call itself, not out of the
        // co_await.
        return TelemetryService::instance().track(std::move(eventName), std::move(properties));
    }
    QCoro::Task<> trackError(QString eventName, std::exception_ptr error, Json properties) override
    {
        return TelemetryService::instance().trackError(std::move(eventName), std::move(error),
                                                       std::move(properties));
    }
    QCoro::Task<> identifyUser(QString email, QString uid) override
    {
        return TelemetryService::instance().identifyUser(std::move(email), std::move(uid));
    }
    QCoro::Task<> clearUser() override { return TelemetryService::instance().clearUser(); }
    QCoro::Task<> setExcludeFromTelemetry(bool excluded) override
    {
        return TelemetryService::instance().setExcludeFromTelemetry(excluded);
    }
    QCoro::Task<> reloadConfig() override { return TelemetryService::instance().reloadConfig(); }
    QCoro::Task<bool> refreshAndPersistExcludeFlag(std::optional<QString> idToken) override
    {
        // The flag is only returned here; this class does not pass it on to
        // setExcludeFromTelemetry.
        return m_account.refreshAndPersistExcludeFlag(std::move(idToken));
    }
    QCoro::Task<> clearCachedExcludeFlag() override { return m_account.clearCachedExcludeFlag(); }

private:
    TelemetryAccountService m_account;
};

} // namespace

std::unique_ptr<AccountTelemetry> AccountTelemetry::createDefault()
{
    return std::make_unique<ProductAccountTelemetry>();
}

} // namespace tovrin
