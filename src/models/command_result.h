#pragma once

#include <QString>

namespace tovrin {

// How a program run to completion ended: its exit code and both of its output streams as text.
struct CommandResult
{
    int exitCode = 0;
    QString standardOutput;
    QString standardError;

    friend bool operator==(const CommandResult &, const CommandResult &) = default;
};

} // namespace tovrin
