/*
 * Checks that a wait on a signal ends once, whether by the signal, by its time limit or by the
 * sender's destruction, and that later emissions do not reach it. A test starts waitForDone, which
 * suspends in waitForSignal and on resuming writes its result into a shared Watch. The test then
 * emits, destroys the emitter or lets the limit pass, and turns the event loop until the resumed
 * flag is set. The result has a value only from then on, so it is read after that check.
 */
#include "services/signal_wait.h"

#include "wait.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Q_OBJECT in a .cpp file needs the signal_wait_test.moc include at the end; without it the signal
// has no generated body and linking fails.
class Emitter final : public QObject
{
    Q_OBJECT

public:
    void send(int code, const QString &text) { Q_EMIT done(code, text); }

Q_SIGNALS:
    void done(int code, const QString &text);
};

using DoneResult = SignalWaitResult<int, QString>;

// Held by shared_ptr in both the test and the coroutine, so the coroutine's writes stay valid
// whichever of the two ends first.
struct Watch
{
    bool resumed = false;
    std::optional<DoneResult> result;
};

// Parameters are taken by value because they must live in the coroutine frame across the
// suspension. The emitter may be null, and a limit of nullopt means waiting without one.
QCoro::Task<> waitForDone(Emitter *emitter, std::optional<std::chrono::milliseconds> limit,
                          std::shared_ptr<Watch> watch)
{
    auto waiting = waitForSignal(emitter, &Emitter::done, limit);
    DoneResult result = co_await std::move(waiting);
    watch->resumed = true;
    watch->result = std::move(result);
}

void spinEvents()
{
    // Handling one event can queue another, so several turns are made. processEvents returns when
    // nothing is pending, so idle turns cost no waiting.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(SignalWaitTest, SignalAndLimitInOneTurnResumeOnceAndLeaveNothingBehind)
{
    // The emission is queued before the wait starts, after it, or both; the limit of 0 ms passes
    // in the same turn. Whichever wins, the other must not reach the ended wait.
    enum class Emission { Before, After, Both };
    for (const Emission emission : {Emission::Before, Emission::After, Emission::Both}) {
        auto emitter = std::make_unique<Emitter>();
        Emitter *sender = emitter.get();
        if (emission != Emission::After) {
            QTimer::singleShot(0, sender, [sender] { sender->send(1, u"early"_s); });
        }
        const auto watch = std::make_shared<Watch>();
        // The optional lets the test destroy the task at a chosen moment, before the emitter goes.
        std::optional<QCoro::Task<>> task(waitForDone(sender, std::chrono::milliseconds(0), watch));
        if (emission != Emission::Before) {
            QTimer::singleShot(0, sender, [sender] { sender->send(2, u"late"_s); });
        }
        ASSERT_TRUE(test::waitUntil([&watch] { return watch->resumed; }));
        // With the task gone, a connection left over from the wait would show up in the emission
        // with code 3 or in the turns after it.
        task.reset();
        sender->send(3, u"after the end"_s);
        spinEvents();
        ASSERT_TRUE(watch->result.has_value());
        const DoneResult &result = *watch->result;
        EXPECT_TRUE(result.outcome == SignalWaitOutcome::TimedOut
                    || result.outcome == SignalWaitOutcome::Signalled);
        // Arguments are present exactly when the signal won; a timed-out wait carries none.
        EXPECT_EQ(result.arguments.has_value(), result.signalled());
        if (result.arguments) {
            // Codes 1 and 2 can both win here, but 3 is sent after the end and must not replace
            // the result.
            EXPECT_NE(std::get<0>(*result.arguments), 3);
        }
    }
}

TEST(SignalWaitTest, SignalArgumentsComeBackFromTheEventLoop)
{
    Emitter emitter;
    const auto watch = std::make_shared<Watch>();
    QCoro::Task<> task = waitForDone(&emitter, std::nullopt, watch);
    emitter.send(7, u"seven"_s);
    // Resumed from the event loop, never from inside the emission.
    EXPECT_FALSE(watch->resumed);
    // The wait is already decided by the first emission, though not yet resumed. The result must
    // keep 7 and "seven", not 8.
    emitter.send(8, u"eight"_s);
    ASSERT_TRUE(test::waitUntil([&watch] { return watch->resumed; }));
    ASSERT_TRUE(watch->result->signalled());
    EXPECT_EQ(*watch->result->arguments, std::make_tuple(7, u"seven"_s));
}

TEST(SignalWaitTest, DestroyedSenderEndsTheWait)
{
    auto emitter = std::make_unique<Emitter>();
    const auto watch = std::make_shared<Watch>();
    // Five minutes is far longer than the test waits, so the end can come only from the
    // destruction.
    QCoro::Task<> task = waitForDone(emitter.get(), std::chrono::minutes(5), watch);
    emitter.reset();
    ASSERT_TRUE(test::waitUntil([&watch] { return watch->resumed; }));
    EXPECT_EQ(watch->result->outcome, SignalWaitOutcome::Destroyed);
    EXPECT_FALSE(watch->result->arguments.has_value());

    // A sender gone before the wait starts ends it at once.
    const auto absent = std::make_shared<Watch>();
    QCoro::Task<> none = waitForDone(nullptr, std::nullopt, absent);
    // Checked without turning the event loop: a null sender completes the wait before waitForDone
    // returns.
    EXPECT_TRUE(absent->resumed);
    EXPECT_EQ(absent->result->outcome, SignalWaitOutcome::Destroyed);
}

TEST(SignalWaitTest, LimitEndsAWaitWithoutASignal)
{
    Emitter emitter;
    const auto watch = std::make_shared<Watch>();
    QCoro::Task<> task = waitForDone(&emitter, std::chrono::milliseconds(10), watch);
    ASSERT_TRUE(test::waitUntil([&watch] { return watch->resumed; }));
    EXPECT_EQ(watch->result->outcome, SignalWaitOutcome::TimedOut);
    emitter.send(1, u"late"_s);
    spinEvents();
}

} // namespace

#include "signal_wait_test.moc"
