/*
 * Runs one command line through a given shell program and turns whatever happens into a single
 * text for the model. runShellCommand checks the input, starts a ChildProcess and waits for it;
 * resultText then words the outcome as a time-out, a failure or a success. Errors raised while
 * locating, starting or awaiting the program end up as text too. shellCommandDefinition builds the
 * matching tool schema.
 */
#include "services/tools/shell_command_runner.h"

#include "models/exceptions.h"
#include "models/tool_schema.h"
#include "services/child_process.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The schema text below also names 60 seconds, so change both together.
constexpr int kDefaultTimeoutSeconds = 60;

QString resultText(const ShellCommandProgram &shell, int exitCode, const QString &output,
                   const QString &error, int timeoutSeconds)
{
    // runShellCommand passes -1 with empty texts when the time runs out.
    if (exitCode == -1) {
        return u"%1 command timed out after %2 seconds."_s.arg(shell.title).arg(timeoutSeconds);
    }
    if (exitCode != 0) {
        QStringList parts;
        if (!output.isEmpty()) {
            parts.append(u"stdout:\n"_s + output);
        }
        if (!error.isEmpty()) {
            parts.append(u"stderr:\n"_s + error);
        }
        if (parts.isEmpty()) {
            return u"%1 command failed with exit code %2 and no output."_s.arg(shell.title)
                .arg(exitCode);
        }
        // The output is added after the arg calls, so a "%1" inside it stays as it is.
        return u"%1 command failed with exit code %2.\n"_s.arg(shell.title).arg(exitCode)
               + parts.join(u"\n\n"_s);
    }
    QStringList texts;
    for (const QString &text : {output, error}) {
        if (!text.isEmpty()) {
            texts.append(text);
        }
    }
    if (texts.isEmpty()) {
        return u"%1 command completed with no output."_s.arg(shell.title);
    }
    // Success carries no stream labels: output "a" and error "b" give "a", a line feed and "b".
    return texts.join(u'\n');
}

} // namespace

QCoro::Task<QString> runShellCommand(ShellCommandProgram shell, QString command, int timeoutSeconds,
                                     QString workingDirectory)
{
    const QString trimmedCommand = command.trimmed();
    if (trimmedCommand.isEmpty()) {
        co_return u"Error running %1 command: command cannot be empty."_s.arg(shell.word);
    }
    // 0 and -5 both become 60, while 1 stays 1; there is no upper limit.
    const int seconds = timeoutSeconds < 1 ? kDefaultTimeoutSeconds : timeoutSeconds;
    try {
        // locate() is called inside the try, so a missing program becomes an error text instead of
        // an exception.
        ChildProcess child(shell.locate(), shell.arguments + QStringList{trimmedCommand},
                           workingDirectory.trimmed());
        co_await child.start();
        const bool exited = co_await child.waitForExit(std::chrono::seconds(seconds));
        if (!exited) {
            co_await child.killTree();
            co_return resultText(shell, -1, {}, {}, seconds);
        }
        co_return resultText(shell, child.exitCode(), child.standardOutput().trimmed(),
                             child.standardError().trimmed(), seconds);
    } catch (...) {
        co_return u"Error running %1 command: "_s.arg(shell.word) + currentErrorText();
    }
}

Json shellCommandDefinition(const QString &name, const QString &description,
                            const QString &commandDescription)
{
    Json properties = Json::object();
    properties["command"] = ToolSchema::property("string", commandDescription);
    properties["working_directory"] = ToolSchema::property(
        "string", u"Optional working directory where the command should run."_s);
    properties["timeout_seconds"] =
        ToolSchema::property("integer", u"Optional timeout in seconds. Defaults to 60 seconds."_s);
    return ToolSchema::function(
        name, description, ToolSchema::parameters(std::move(properties), Json::array({"command"})));
}

} // namespace tovrin
