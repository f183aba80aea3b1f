#include "services/account_telemetry.h"

namespace tovrin {

namespace {

// Product telemetry is not wired in yet: every call completes without sending anything, and
// the exclusion reads as "not excluded".
class ProductAccountTelemetry final : public AccountTelemetry
{
public:
    QCoro::Task<> track(QString, Json) override { co_return; }
    QCoro::Task<> trackError(QString, std::exception_ptr, Json) override { co_return; }
    QCoro::Task<> identifyUser(QString, QString) override { co_return; }
    QCoro::Task<> clearUser() override { co_return; }
    QCoro::Task<> setExcludeFromTelemetry(bool) override { co_return; }
    QCoro::Task<> reloadConfig() override { co_return; }
    QCoro::Task<bool> refreshAndPersistExcludeFlag(std::optional<QString>) override
    {
        co_return false;
    }
    QCoro::Task<> clearCachedExcludeFlag() override { co_return; }
};

} // namespace

std::unique_ptr<AccountTelemetry> AccountTelemetry::createDefault()
{
    return std::make_unique<ProductAccountTelemetry>();
}

} // namespace tovrin
