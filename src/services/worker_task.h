#pragma once

#include <QException>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>

namespace tovrin {

// Runs function(arguments...) on a worker thread; its result or its exception comes back to the
// awaiting coroutine. Only for pure work: the function must touch no object another thread uses.
template <typename Function, typename... Arguments>
QCoro::Task<std::invoke_result_t<Function, Arguments...>> runOnWorker(Function function,
                                                                      Arguments... arguments)
{
    using Result = std::invoke_result_t<Function, Arguments...>;
    QFuture<Result> future = QtConcurrent::run(function, std::move(arguments)...);
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await future;
        } else {
            // The result is moved out of the future: awaiting it would copy it, and the copy
            // left behind would then be freed here, on the awaiting thread.
            co_await QFuture<void>(future);
            co_return future.takeResult();
        }
    } catch (const QUnhandledException &wrapped) {
        // QtConcurrent wraps every exception that is not a QException.
        if (!wrapped.exception()) {
            throw;
        }
        std::rethrow_exception(wrapped.exception());
    }
}

} // namespace tovrin
