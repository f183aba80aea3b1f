/*
 * Ends a coroutine's wait on the first of several events. begin stores the handle and hooks up the
 * sender's destruction and the optional time limit; both go through settle, which records the
 * outcome and schedules the resume.
 */
#include "services/signal_wait.h"

#include <utility>

namespace tovrin {

SignalWaitState::SignalWaitState(QObject *sender, std::optional<std::chrono::milliseconds> limit)
    : m_sender(sender)
    , m_limit(limit)
    , m_alive(std::make_shared<const int>(0))
{
}

SignalWaitState::~SignalWaitState()
{
    // The lambdas connected in begin capture this without a context object, so a connection left
    // behind would call into a destroyed wait.
    disconnectAll();
}

void SignalWaitState::addConnection(QMetaObject::Connection connection)
{
    m_connections.append(connection);
}

void SignalWaitState::begin(std::coroutine_handle<> handle)
{
    m_handle = handle;
    m_connections.append(QObject::connect(m_sender.data(), &QObject::destroyed,
                                          [this] { settle(SignalWaitOutcome::Destroyed); }));
    if (m_limit) {
        m_timer.setSingleShot(true);
        m_connections.append(QObject::connect(&m_timer, &QTimer::timeout,
                                              [this] { settle(SignalWaitOutcome::TimedOut); }));
        m_timer.start(*m_limit);
    }
}

// The first call wins and returns true; later ones return false and leave the outcome alone.
// Resuming through a zero timer lets the signal being delivered finish before the coroutine runs
// on.
bool SignalWaitState::settle(SignalWaitOutcome outcome)
{
    if (m_settled) {
        return false;
    }
    m_settled = true;
    m_outcome = outcome;
    disconnectAll();
    m_timer.stop();
    if (m_handle) {
        // A wait destroyed before this runs (its coroutine destroyed) is not resumed.
        QTimer::singleShot(
            0, [waiting = std::exchange(m_handle, {}), alive = std::weak_ptr<const int>(m_alive)] {
                if (!alive.expired()) {
                    waiting.resume();
                }
            });
    }
    return true;
}

void SignalWaitState::disconnectAll()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections)) {
        QObject::disconnect(connection);
    }
    m_connections.clear();
}

} // namespace tovrin
