#pragma once

#include "models/command_result.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Runs outside programs: to completion with their output, or detached to live on their own.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;

    // Runs the program with the arguments to completion, without a time limit, and returns its
    // exit code and output. With runInShell the system's command shell runs it. Throws when the
    // program cannot be started.
    virtual QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                           bool runInShell = false) = 0;

    // Starts the program on its own and completes once it has started, without waiting for it
    // or reading its output. Throws when it cannot be started.
    virtual QCoro::Task<> startDetached(QString executable, QStringList arguments,
                                        bool runInShell = false) = 0;
};

} // namespace tovrin
