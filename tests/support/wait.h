#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace tovrin::test {

// Processes events until the predicate holds or the budget runs out; returns the last answer.
bool waitUntil(const std::function<bool()> &predicate,
               std::chrono::milliseconds budget = std::chrono::seconds(10));

// The same inside a coroutine test body.
QCoro::Task<bool> waitUntilAsync(std::function<bool()> predicate,
                                 std::chrono::milliseconds budget = std::chrono::seconds(10));

} // namespace tovrin::test
