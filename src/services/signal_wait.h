#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace tovrin {

// How a SignalWait ended.
enum class SignalWaitOutcome { Signalled, Destroyed, TimedOut };

// The bookkeeping of one wait, kept on the heap so that the awaiter can move. Whichever comes
// first (the signal, the sender's destruction or the limit) settles it; it then drops every
// connection and resumes the coroutine once, from the event loop, so nothing queued can reach a
// wait that has ended.
class SignalWaitState final
{
public:
    SignalWaitState(QObject *sender, std::optional<std::chrono::milliseconds> limit);
    ~SignalWaitState();
    SignalWaitState(const SignalWaitState &) = delete;
    SignalWaitState &operator=(const SignalWaitState &) = delete;

    bool senderGone() const { return m_sender.isNull(); }
    SignalWaitOutcome outcome() const { return m_outcome; }
    void addConnection(QMetaObject::Connection connection);
    // Watches the sender's destruction and the limit, then suspends the coroutine.
    void begin(std::coroutine_handle<> handle);
    // Settles the wait (and resumes the coroutine if it is suspended); calls after the first are
    // ignored. Returns whether this call settled it.
    bool settle(SignalWaitOutcome outcome);

private:
    void disconnectAll();

    QPointer<QObject> m_sender;
    std::optional<std::chrono::milliseconds> m_limit;
    QTimer m_timer;
    // Lives as long as the state: a resumption still queued checks it.
    std::shared_ptr<const int> m_alive;
    QList<QMetaObject::Connection> m_connections;
    std::coroutine_handle<> m_handle;
    bool m_settled = false;
    SignalWaitOutcome m_outcome = SignalWaitOutcome::Destroyed;
};

// What a SignalWait gives back: how it ended and, when the signal came, its arguments.
template <typename... Args> struct SignalWaitResult
{
    SignalWaitOutcome outcome = SignalWaitOutcome::TimedOut;
    std::optional<std::tuple<Args...>> arguments;

    bool signalled() const { return outcome == SignalWaitOutcome::Signalled; }
};

// Awaits one signal of an object, the object's destruction, or a time limit (none: no limit),
// whichever comes first, and resumes once from the event loop. The sender lives on the waiting
// coroutine's thread. Safe where a signal and the limit come in the same event-loop turn.
template <typename Sender, typename... Args> class SignalWait final
{
public:
    using Result = SignalWaitResult<std::decay_t<Args>...>;

    SignalWait(Sender *sender, void (Sender::*signal)(Args...),
               std::optional<std::chrono::milliseconds> limit = std::nullopt)
        : m_sender(sender)
        , m_signal(signal)
        , m_state(std::make_unique<SignalWaitState>(sender, limit))
        , m_result(std::make_unique<Result>())
    {
    }

    bool await_ready() const noexcept
    {
        return m_state->senderGone() && m_state->settle(SignalWaitOutcome::Destroyed);
    }

    void await_suspend(std::coroutine_handle<> handle)
    {
        SignalWaitState *state = m_state.get();
        Result *result = m_result.get();
        state->addConnection(QObject::connect(
            m_sender, m_signal, [state, result](const std::decay_t<Args> &...arguments) {
                if (state->settle(SignalWaitOutcome::Signalled)) {
                    result->arguments.emplace(arguments...);
                }
            }));
        state->begin(handle);
    }

    Result await_resume()
    {
        m_result->outcome = m_state->outcome();
        Result result = std::move(*m_result);
        return result;
    }

private:
    Sender *m_sender;
    void (Sender::*m_signal)(Args...);
    std::unique_ptr<SignalWaitState> m_state;
    std::unique_ptr<Result> m_result;
};

// Deduces the sender's class from the signal, so a derived object can wait on a base's signal.
template <typename Object, typename Sender, typename... Args>
SignalWait<Sender, Args...>
waitForSignal(Object *object, void (Sender::*signal)(Args...),
              std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return SignalWait<Sender, Args...>(object, signal, limit);
}

} // namespace tovrin
