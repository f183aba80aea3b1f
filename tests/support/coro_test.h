#pragma once

#include "models/exceptions.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin::test {

// Runs a coroutine test body in the event loop until it finishes. A body still running when the
// watchdog fires fails the test and ends the process, so a hung peer never hangs the suite.
void runCoroutineTest(const std::function<QCoro::Task<>()> &body,
                      std::chrono::milliseconds watchdog = std::chrono::seconds(60));

// The error text (currentErrorText) a task ends with, empty when it succeeds.
template <typename T> QCoro::Task<QString> errorTextOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return currentErrorText();
    }
    co_return QString();
}

// The exception of type E that a task ends with, none when it succeeds; any other exception
// passes through.
template <typename E, typename T> QCoro::Task<std::optional<E>> throwsA(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const E &error) {
        co_return error;
    }
    co_return std::nullopt;
}

// The same, waited for outside a coroutine (QCoro::waitFor alone cannot pass errors on).
template <typename T> QString errorOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(errorTextOf(std::move(task)));
}

} // namespace tovrin::test

// A test whose body is a coroutine: use co_await, EXPECT_* and CO_ASSERT_* (never ASSERT_*).
#define CORO_TEST(Suite, Name) CORO_TEST_F_IMPL(Suite, Name, ::testing::Test)
// The same with a fixture; the body can use the fixture's members.
#define CORO_TEST_F(Fixture, Name) CORO_TEST_F_IMPL(Fixture, Name, Fixture)

#define CORO_TEST_F_IMPL(Suite, Name, Parent)                                                      \
    class Suite##_##Name##_CoroBase : public Parent                                                \
    {                                                                                              \
    protected:                                                                                     \
        QCoro::Task<> coroBody();                                                                  \
    };                                                                                             \
    GTEST_TEST_(Suite, Name, Suite##_##Name##_CoroBase, ::testing::internal::GetTypeId<Parent>())  \
    {                                                                                              \
        ::tovrin::test::runCoroutineTest([this] { return coroBody(); });                           \
    }                                                                                              \
    QCoro::Task<> Suite##_##Name##_CoroBase::coroBody()

// Assertions that end a coroutine test body on failure.
#define CO_ASSERT_TRUE(condition)                                                                  \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ADD_FAILURE() << "Expected true: " #condition;                                         \
            co_return;                                                                             \
        }                                                                                          \
    } while (false)

#define CO_ASSERT_FALSE(condition) CO_ASSERT_TRUE(!(condition))

#define CO_ASSERT_EQ(actual, expected)                                                             \
    do {                                                                                           \
        const ::testing::AssertionResult coAssertResult_ =                                         \
            ::testing::internal::EqHelper::Compare(#actual, #expected, actual, expected);          \
        if (!coAssertResult_) {                                                                    \
            ADD_FAILURE() << coAssertResult_.message();                                            \
            co_return;                                                                             \
        }                                                                                          \
    } while (false)
