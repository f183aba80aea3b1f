/*
 * Runs external programs in two ways that share commandFor, which wraps the command for the shell
 * on request. An awaited run goes through a ChildProcess and collects its output; a detached start
 * goes straight to the launcher.
 */
#include "services/process_command_runner.h"

#include "platform/command_shell.h"
#include "platform/process_launcher.h"
#include "services/child_process.h"

namespace tovrin {

namespace {

platform::LaunchCommand commandFor(QString executable, QStringList arguments, bool runInShell)
{
    platform::LaunchCommand command{std::move(executable), std::move(arguments)};
    return runInShell ? platform::throughCommandShell(command) : command;
}

} // namespace

ProcessCommandRunner::ProcessCommandRunner()
    : m_launcher(platform::ProcessLauncher::create())
{
}

// Defined here because the header only forward-declares ProcessLauncher, and unique_ptr needs the
// complete type to delete it.
ProcessCommandRunner::~ProcessCommandRunner() = default;

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString executable, QStringList arguments,
                                                     bool runInShell)
{
    const platform::LaunchCommand command =
        commandFor(std::move(executable), std::move(arguments), runInShell);
    ChildProcess child(command.program, command.arguments, {});
    child.closeStandardInput();
    co_await child.start();
    co_await child.waitForExit(std::nullopt);
    // Read after the exit has been awaited.
    co_return CommandResult{child.exitCode(), child.standardOutput(), child.standardError()};
}

QCoro::Task<> ProcessCommandRunner::startDetached(QString executable, QStringList arguments,
                                                  bool runInShell)
{
    const platform::LaunchCommand command =
        commandFor(std::move(executable), std::move(arguments), runInShell);
    m_launcher->startDetached(command, {}, platform::DetachedStreams::discarded);
    // Makes this function a coroutine, so a launcher exception reaches the caller through the
    // task.
    co_return;
}

} // namespace tovrin
