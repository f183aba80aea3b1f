#pragma once

#include "services/command_runner.h"

#include <memory>

namespace tovrin {

namespace platform {
class ProcessLauncher;
}

// The command runner of the program, with real child processes started directly (or through
// the command shell when asked, with every argument quoted for it).
//
// run: standard input is empty, both streams are read as they come and decoded as UTF-8 (invalid
// bytes replaced); a program ended by a signal gives 128 + the signal as its exit code; a program
// that cannot be started throws Exception "Failed to start <program>: <reason>".
// startDetached: the program gets a session of its own with its standard streams on the null
// device and outlives this program; a failed start throws the launcher's Exception.
class ProcessCommandRunner final : public CommandRunner
{
public:
    ProcessCommandRunner();
    ~ProcessCommandRunner() override;
    Q_DISABLE_COPY_MOVE(ProcessCommandRunner)

    QCoro::Task<CommandResult> run(QString executable, QStringList arguments,
                                   bool runInShell = false) override;
    QCoro::Task<> startDetached(QString executable, QStringList arguments,
                                bool runInShell = false) override;

private:
    std::unique_ptr<platform::ProcessLauncher> m_launcher;
};

} // namespace tovrin
