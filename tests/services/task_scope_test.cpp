/*
 * Runs short coroutines in the background through TaskScope and checks what becomes of them. The
 * helper coroutines sleep, then either set a flag or throw, so a test can tell finished work from
 * failed work. Failures are observed by two routes: the Qt message log, caught in a global list,
 * and a process-wide handler. Both routes outlive a single scope, so a test that replaces one puts
 * it back itself.
 */
#include "services/task_scope.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "wait.h"

#include <QLoggingCategory>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;

namespace {

QStringList g_messages;

// Qt takes a plain function pointer here, so the text has to go to a global list instead of a
// lambda's capture.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

QCoro::Task<> sleepThenFail(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw StateError(u"late failure"_s);
}

QCoro::Task<> sleepOnly(std::chrono::milliseconds delay, bool *finished)
{
    co_await QCoro::sleepFor(delay);
    *finished = true;
}

} // namespace

CORO_TEST(TaskScopeTest, TracksRunningWorkAndLogsFailures)
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);

    TaskScope scope;
    bool finished = false;
    // The failing task ends first, at 10 ms against 30 ms, and the wait must still last until the
    // slow one has set its flag.
    scope.start(u"slow save"_s, sleepOnly(30ms, &finished));
    scope.start(u"telemetry post"_s, sleepThenFail(10ms));
    EXPECT_EQ(scope.running(), (QStringList{u"slow save"_s, u"telemetry post"_s}));

    co_await scope.waitForAll();
    qInstallMessageHandler(previous);

    EXPECT_TRUE(finished);
    EXPECT_EQ(scope.runningCount(), 0);
    EXPECT_TRUE(g_messages.contains(u"telemetry post failed: Bad state: late failure"_s))
        << g_messages.join(u'\n').toStdString();
}

CORO_TEST(TaskScopeTest, WorkOutlivesADestroyedScope)
{
    bool finished = false;
    {
        TaskScope scope;
        // The flag is declared outside this block because the coroutine writes through its pointer
        // after the scope is gone.
        scope.start(u"detached"_s, sleepOnly(10ms, &finished));
    }
    const bool done = co_await test::waitUntilAsync([&finished] { return finished; });
    EXPECT_TRUE(done);
}

CORO_TEST(TaskScopeTest, FailuresOfEveryScopeReachTheProcessWideRoute)
{
    QStringList reported;
    TaskScope::setFailureHandler([&reported](const QString &what, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            reported.append(what + u": "_s + currentErrorText());
        }
    });
    TaskScope first;
    TaskScope second;
    bool finished = false;
    first.start(u"one"_s, sleepThenFail(1ms));
    second.start(u"two"_s, sleepOnly(1ms, &finished));
    co_await first.waitForAll();
    co_await second.waitForAll();

    // The handler refers to the local list, so it is removed before the test ends; the later
    // failure must not reach that list.
    TaskScope::setFailureHandler({});
    first.start(u"after"_s, sleepThenFail(1ms));
    co_await first.waitForAll();

    EXPECT_TRUE(finished);
    EXPECT_EQ(reported, (QStringList{u"one: Bad state: late failure"_s}));
}
