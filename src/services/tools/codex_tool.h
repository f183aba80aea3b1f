#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

namespace platform {
class ProcessLauncher;
}

// The coding agent's command line ("codex") for a tool call: codex_exec runs it headless with
// JSON events and answers with what it said; run_codex opens it for the user in a console and
// waits for the exit code that its launcher script leaves behind.
class CodexTool final
{
public:
    CodexTool();
    ~CodexTool();
    Q_DISABLE_COPY_MOVE(CodexTool)

    // Runs the launcher of the build settings ("codexLauncherPath") with "exec" and the prompt in
    // the working folder (blank: none) and waits as long as it runs. Returns the compact JSON
    // text of {"tool_output", "tool_thinking", "exit_code"}; a launcher that cannot be run, or
    // output that is not UTF-8, gives "Error running codex exec: <error>" with exit code -1.
    // Never throws.
    QCoro::Task<QString> executeExec(QString prompt, QString workingDirectory);

    // Runs codex with the prompt through a launcher script in a temporary "codex_tool_…" folder
    // (deleted afterwards in every case) and waits for its exit code for at most the time-out
    // (below 1 second: 120 seconds). Returns codex's output, "Codex completed with no output.",
    // "Codex failed with exit code <code>: <output>", "Codex launcher timed out after <n>
    // seconds.", "Codex command timed out after <n> seconds." or "Error running Codex: <error>".
    // Never throws.
    QCoro::Task<QString> executeRun(QString prompt, int timeoutSeconds, QString workingDirectory);

private:
    std::unique_ptr<platform::ProcessLauncher> m_launcher;
};

} // namespace tovrin
