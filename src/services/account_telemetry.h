#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace tovrin {

// What account sign-in needs of product telemetry: events, the account's identity and its
// exclusion from telemetry. The product implementation forwards to TelemetryService and to a
// TelemetryAccountService of its own; tests may hand in another.
class AccountTelemetry
{
public:
    virtual ~AccountTelemetry() = default;

    static std::unique_ptr<AccountTelemetry> createDefault();

    // Never fail their caller.
    virtual QCoro::Task<> track(QString eventName, Json properties) = 0;
    virtual QCoro::Task<> trackError(QString eventName, std::exception_ptr error,
                                     Json properties) = 0;
    virtual QCoro::Task<> identifyUser(QString email, QString uid) = 0;
    virtual QCoro::Task<> clearUser() = 0;
    virtual QCoro::Task<> setExcludeFromTelemetry(bool excluded) = 0;
    virtual QCoro::Task<> reloadConfig() = 0;

    // Asks the maker's cloud whether the account is excluded and caches the answer in the account
    // configuration; throws when the cloud or the write fails.
    virtual QCoro::Task<bool> refreshAndPersistExcludeFlag(std::optional<QString> idToken) = 0;
    // Caches "not excluded" while an account is active.
    virtual QCoro::Task<> clearCachedExcludeFlag() = 0;
};

} // namespace tovrin
