#pragma once

#include <QString>

#include <chrono>

namespace tovrin::test {

// Whether the process is gone within the budget: no longer in /proc, or ended and waiting to be
// reaped (state "Z"), which is how a process that is not the test's own child stays behind.
bool processIsGone(qint64 pid, std::chrono::milliseconds budget = std::chrono::seconds(10));

// The pid that a program writes to the file ("echo $$ > file"), once the line is complete;
// 0 when none comes within the budget.
qint64 pidFromFile(const QString &path,
                   std::chrono::milliseconds budget = std::chrono::seconds(10));

} // namespace tovrin::test
