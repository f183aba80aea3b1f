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
        scope.start(u"detached"_s, sleepOnly(10ms, &finished));
    }
    const bool done = co_await test::waitUntilAsync([&finished] { return finished; });
    EXPECT_TRUE(done);
}
