#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// The work that must end before the paths move to another account's folders. AppPaths runs it
// while the paths in force still hold, so that whatever the leaving account still writes lands
// in its own folders; the home screen sets it to stop the runs and cron tasks it shows.
class AccountSwitchGuard final
{
public:
    using Guard = std::function<QCoro::Task<>()>;

    // One guard at a time; an empty function removes it.
    static void set(Guard guard);
    // Awaits the guard when one is set. A guard that throws is logged and passed over, so that
    // the switch itself always happens.
    static QCoro::Task<> run();
};

} // namespace tovrin
