/*
 * Runs tasks that nobody awaits, each inside a guard coroutine that logs its failure and passes it
 * to one process-wide handler. The scope and its guards share a State holding the labels of
 * running tasks: start() adds an entry, the guard removes it, and waitForAll() polls until none is
 * left. The guards hold the State themselves, so it outlives the scope for as long as they need
 * it.
 */
#include "services/task_scope.h"

#include "models/exceptions.h"

#include <QLoggingCategory>
#include <QMap>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcTasks, "tovrin.tasks")

TaskScope::FailureHandler &failureHandler()
{
    static TaskScope::FailureHandler handler;
    return handler;
}

void reportFailure(const QString &what, std::exception_ptr error)
{
    // A copy, so a handler that replaces the route while it runs stays alive.
    const TaskScope::FailureHandler handler = failureHandler();
    if (handler) {
        handler(what, std::move(error));
    }
}

} // namespace

// Ids only grow and QMap sorts by key, so the labels come out in start order; two tasks may carry
// the same label.
struct TaskScope::State
{
    quint64 nextId = 1;
    QMap<quint64, QString> running;
};

namespace {

QCoro::Task<> runGuarded(std::shared_ptr<TaskScope::State> state, quint64 id, QString what,
                         QCoro::Task<> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCWarning(lcTasks).noquote() << what << "failed:" << errorText(error);
        failure = std::current_exception();
    } catch (...) {
        qCWarning(lcTasks).noquote() << what << "failed: Unknown error";
        failure = std::current_exception();
    }
    // Removed before the failure is reported, so a handler that asks the scope what is running no
    // longer finds this task.
    state->running.remove(id);
    if (failure) {
        reportFailure(what, failure);
    }
}

} // namespace

TaskScope::TaskScope()
    : m_state(std::make_shared<State>())
{
}

TaskScope::~TaskScope() = default;

void TaskScope::start(QString what, QCoro::Task<> task)
{
    const quint64 id = m_state->nextId++;
    // The entry must exist before the guard starts. QCoro tasks run at once, so a task that is
    // already finished lets the guard remove its id inside the call below; inserting afterwards
    // would leave an entry that keeps waitForAll() from ending.
    m_state->running.insert(id, what);
    // The guard coroutine keeps running on its own after its handle is dropped here.
    runGuarded(m_state, id, std::move(what), std::move(task));
}

void TaskScope::setFailureHandler(FailureHandler handler)
{
    failureHandler() = std::move(handler);
}

int TaskScope::runningCount() const
{
    return int(m_state->running.size());
}

QStringList TaskScope::running() const
{
    return m_state->running.values();
}

QCoro::Task<> TaskScope::waitForAll()
{
    // A local copy keeps the State alive if the scope is destroyed during the wait. Tasks started
    // meanwhile are waited for too.
    const std::shared_ptr<State> state = m_state;
    while (!state->running.isEmpty()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

} // namespace tovrin
