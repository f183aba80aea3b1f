/*
 * Runs a coroutine to its end from an ordinary test function by turning a local event loop, with a
 * single-shot timer as the limit. A wrapper coroutine reports completion and any exception through
 * pointers to the caller's locals, and the caller then turns an exception into a test failure.
 */
#include "coro_test.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tovrin::test {

namespace {

// Takes the body by value, so the callable lives in this coroutine's frame for as long as the body
// may be suspended.
QCoro::Task<> runAndSignal(std::function<QCoro::Task<>()> body, bool *done,
                           std::exception_ptr *failure, QEventLoop *loop)
{
    try {
        co_await body();
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}

} // namespace

void runCoroutineTest(const std::function<QCoro::Task<>()> &body,
                      std::chrono::milliseconds watchdog)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "Coroutine test %s.%s did not finish within %lld ms\n",
                     info ? info->test_suite_name() : "?", info ? info->name() : "?",
                     static_cast<long long>(watchdog.count()));
        std::fflush(stderr);
        std::abort();
    });
    timer.start(watchdog);
    auto task = runAndSignal(body, &done, &failure, &loop);
    // A body that never suspends is finished already, and its quit() came before exec(), where it
    // has no effect; entering the loop would then wait for the watchdog.
    if (!done) {
        loop.exec();
    }
    timer.stop();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "Coroutine test threw: " << error.what();
        } catch (...) {
            ADD_FAILURE() << "Coroutine test threw a non-standard exception";
        }
    }
}

} // namespace tovrin::test
