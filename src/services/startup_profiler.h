#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <type_traits>

namespace tovrin {

// Runs named start-up, sign-in and MCP steps ("app_paths.initialize"). It keeps no timings:
// time() gives the step's result and lets the step's exception through unchanged.
class StartupProfiler final
{
public:
    static StartupProfiler &instance();
    static void resetInstance();

    template <typename T> QCoro::Task<T> time(QString label, std::function<QCoro::Task<T>()> step)
    {
        Q_UNUSED(label);
        if constexpr (std::is_void_v<T>) {
            co_await step();
        } else {
            T result = co_await step();
            co_return result;
        }
    }

private:
    StartupProfiler() = default;
};

} // namespace tovrin
