/*
 * Holds one process-wide asynchronous callback and awaits it on request, turning a std::exception
 * from it into a log line.
 */
#include "services/config/account_switch_guard.h"

#include "models/exceptions.h"
#include "services/config/config_logging.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

AccountSwitchGuard::Guard &current()
{
    static AccountSwitchGuard::Guard guard;
    return guard;
}

} // namespace

void AccountSwitchGuard::set(Guard guard)
{
    current() = std::move(guard);
}

QCoro::Task<> AccountSwitchGuard::run()
{
    // The copy keeps the callable alive across the suspension, even when set() replaces the stored
    // one while it is still running.
    const Guard guard = current();
    if (!guard) {
        co_return;
    }
    try {
        QCoro::Task<> guarding = guard();
        co_await std::move(guarding);
    } catch (const std::exception &error) {
        qCWarning(lcConfig).noquote()
            << u"Ending the work of the previous account failed: "_s + errorText(error);
    }
}

} // namespace tovrin
