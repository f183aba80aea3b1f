#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace tovrin {

// Owns work that is started and not awaited. A failure is logged as "<what> failed: <error>"
// instead of vanishing, and the scope knows what still runs (for shutdown and tests). Tasks
// outlive a destroyed scope safely; they are just no longer tracked.
class TaskScope final
{
public:
    TaskScope();
    ~TaskScope();
    Q_DISABLE_COPY_MOVE(TaskScope)

    void start(QString what, QCoro::Task<> task);

    // Receives every failure of every scope, after its log line: the process-wide route for
    // errors nobody awaited. An empty handler removes the route.
    using FailureHandler = std::function<void(const QString &what, std::exception_ptr error)>;
    static void setFailureHandler(FailureHandler handler);

    int runningCount() const;
    // The labels of the tasks still running, in start order.
    QStringList running() const;
    // Completes once no task of this scope runs any more.
    QCoro::Task<> waitForAll();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tovrin
