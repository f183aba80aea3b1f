/*
 * Polls a condition against a time budget, once by pumping the Qt event loop in place and once by
 * suspending a coroutine so that the running loop goes on.
 */
#include "wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <qcoro/qcorotimer.h>

namespace tovrin::test {

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds budget)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The predicate is asked before the clock, so it runs even with a zero budget.
    while (!predicate()) {
        if (elapsed.elapsed() >= budget.count()) {
            return predicate();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// The predicate is taken by value so that the coroutine frame owns it across suspensions.
QCoro::Task<bool> waitUntilAsync(std::function<bool()> predicate, std::chrono::milliseconds budget)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() >= budget.count()) {
            co_return predicate();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    co_return true;
}

} // namespace tovrin::test
