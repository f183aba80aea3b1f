#pragma once

#include <QtGlobal>

#include <chrono>

namespace tovrin::test {

// Whether the process is gone within the budget: no longer in /proc, or ended and waiting to be
// reaped (state "Z"), which is how a process that is not the test's own child stays behind.
bool processIsGone(qint64 pid, std::chrono::milliseconds budget = std::chrono::seconds(10));

} // namespace tovrin::test
