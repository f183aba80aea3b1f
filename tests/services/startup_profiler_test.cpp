/*
 * Checks that timing a startup step changes nothing for its caller: the step's value comes back
 * and its exception passes through.
 */
#include "services/startup_profiler.h"

#include "coro_test.h"
#include "models/exceptions.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

QCoro::Task<int> answer()
{
    co_return 42;
}

QCoro::Task<> failing()
{
    throw StateError(u"step failed"_s);
    // Not reached, but it makes this a coroutine, so the throw is kept in the task and surfaces at
    // co_await.
    co_return;
}

} // namespace

CORO_TEST(StartupProfilerTest, ReturnsTheResultAndPassesFailuresOn)
{
    const int value = co_await StartupProfiler::instance().time<int>(u"answer.step"_s, answer);
    EXPECT_EQ(value, 42);

    bool caught = false;
    try {
        co_await StartupProfiler::instance().time<void>(u"failing.step"_s, failing);
    } catch (const StateError &error) {
        caught = error.message() == u"step failed"_s;
    }
    EXPECT_TRUE(caught);
}
