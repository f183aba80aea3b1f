/*
 * Runs the Codex command line for a prompt in two ways. executeExec starts it as a child process,
 * cuts its standard output into lines, reads them as JSON events and answers with a JSON text of
 * output, thinking and exit code. executeRun launches a prepared console script with a temporary
 * folder, takes the appearance of an exit-code file there as the end of the run, and answers with
 * plain text. Both turn exceptions from the run into answer text.
 */
#include "services/tools/codex_tool.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "platform/codex_console.h"
#include "platform/path_style.h"
#include "platform/process_launcher.h"
#include "platform/process_tree.h"
#include "services/child_process.h"
#include "services/tools/tools_logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr int kDefaultRunTimeoutSeconds = 120;
constexpr std::chrono::milliseconds kExitCodePollInterval{250};
const QString kExecModel = u"gpt-5.3-codex"_s;

// The compact text of one value of an event: text trimmed, numbers and truth values as text,
// lists line by line, objects by their "text", "delta" or "content".
QString toCompactString(const Json *value)
{
    // A null pointer stands for a missing key, so the result of member() can be passed straight
    // in.
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return value->get<QString>().trimmed();
    }
    if (value->is_number() || value->is_boolean()) {
        return textForm(*value);
    }
    if (value->is_array()) {
        QStringList parts;
        for (const Json &element : *value) {
            // Empty parts are dropped and leave no blank lines: ["a", null, " b "] gives "a" and
            // "b" on two lines.
            const QString part = toCompactString(&element);
            if (!part.isEmpty()) {
                parts.append(part);
            }
        }
        return parts.join(u'\n');
    }
    if (value->is_object()) {
        // "text" goes before "delta", and a blank or non-string value falls through to the next
        // choice: {"text": " ", "content": [{"text": "hi"}]} gives "hi".
        for (const char *key : {"text", "delta"}) {
            const auto found = value->find(key);
            if (found != value->end() && found->is_string()) {
                const QString text = found->get<QString>().trimmed();
                if (!text.isEmpty()) {
                    return text;
                }
            }
        }
        const auto content = value->find("content");
        if (content != value->end()) {
            return toCompactString(&*content);
        }
        // An object without any of these keys counts as empty, so its raw JSON does not end up in
        // the answer.
        return {};
    }
    return textForm(*value).trimmed();
}

// The pointer leads into the object passed in, so it holds only while that object lives unchanged.
// On a value that is no object, find gives end() and the result is null.
const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The first non-empty compact value of the object's keys, or empty.
QString firstNonEmptyString(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        QString text = toCompactString(member(object, key));
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// A lower-cased type or status field.
QString lowerField(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return {};
    }
    return (value->is_string() ? value->get<QString>() : textForm(*value)).toLower();
}

std::optional<Json> tryParseJsonObject(const QString &line)
{
    std::optional<Json> parsed = tryParseJson(line.toUtf8());
    // A line such as 42 or "done" in quotes is valid JSON but no event, so it is refused here and
    // kept with the plain lines.
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

QString extractStreamOutput(const Json &event)
{
    const QString type = lowerField(event, "type");
    if (type == u"turn.started"_s) {
        return u"Turn started"_s;
    }
    if (type == u"turn.completed"_s) {
        return u"Turn completed"_s;
    }
    // Other event types give no output; extractStreamThinking still looks at them.
    if (type != u"item.started"_s && type != u"item.completed"_s) {
        return {};
    }
    const Json *item = member(event, "item");
    if (item != nullptr && item->is_object()) {
        // Output collected so far goes before the command itself: a running "ls" without output
        // gives "Running: ls". A finished command without output falls through to the general text
        // keys.
        if (lowerField(*item, "type") == u"command_execution"_s) {
            const QString output = toCompactString(member(*item, "aggregated_output"));
            if (!output.isEmpty()) {
                return output;
            }
            if (lowerField(*item, "status") == u"in_progress"_s) {
                const QString command = toCompactString(member(*item, "command"));
                return command.isEmpty() ? u"Command started"_s : u"Running: "_s + command;
            }
        }
        const QString text = firstNonEmptyString(*item, {"text", "message", "content"});
        if (!text.isEmpty()) {
            return text;
        }
    }
    // Reached when the item is missing or has no text; the order of the keys is their priority.
    return firstNonEmptyString(
        event, {"tool_output", "output", "delta", "text", "message", "content", "result"});
}

// Looks at each event independently of extractStreamOutput, so one event can add to both lists.
// Error texts count as thinking and so stay out of the tool's output.
QString extractStreamThinking(const Json &event)
{
    const QString thinking = firstNonEmptyString(
        event, {"tool_thinking", "thinking", "reasoning", "analysis", "stderr", "error"});
    if (!thinking.isEmpty()) {
        return thinking;
    }
    const QString type = lowerField(event, "type");
    // Here the type decides what the general keys mean: {"type": "reasoning.delta", "delta":
    // "abc"} gives "abc".
    if (type.contains(u"thinking"_s) || type.contains(u"reasoning"_s)) {
        return firstNonEmptyString(event, {"delta", "text", "message", "content"});
    }
    return {};
}

// Cuts decoded text into lines as it arrives; "\n", "\r\n" and "\r" end a line.
class LineSplitter final
{
public:
    explicit LineSplitter(std::function<void(const QString &)> onLine)
        : m_onLine(std::move(onLine))
    {
    }

    void add(const QString &text)
    {
        m_partial += text;
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_partial.size(); ++i) {
            // "\r\n" ends a line twice: "ab\r\ncd" hands on "ab" and an empty line and keeps "cd".
            // The receivers in ExecStreams skip empty lines, which is why the pair needs no
            // special case, even when split between two pieces.
            if (m_partial[i] == u'\n' || m_partial[i] == u'\r') {
                m_onLine(m_partial.mid(start, i - start));
                start = i + 1;
            }
        }
        m_partial.remove(0, start);
    }

    // Hands on a last line that had no line end. To be called after the last add(); a second call
    // does nothing, as the rest has been taken out.
    void finish()
    {
        if (!m_partial.isEmpty()) {
            m_onLine(std::exchange(m_partial, {}));
        }
    }

private:
    std::function<void(const QString &)> m_onLine;
    QString m_partial;
};

// What codex_exec gathers from the streams: the events' output and thinking, the lines that are
// not events and the standard-error lines.
struct ExecStreams
{
    QStringList output;
    QStringList thinking;
    QStringList plain;
    QStringList errors;

    void addStandardOutputLine(const QString &rawLine)
    {
        const QString line = rawLine.trimmed();
        if (line.isEmpty()) {
            return;
        }
        qCDebug(lcTools).noquote() << u"codex_exec stdout> "_s + line;
        const std::optional<Json> event = tryParseJsonObject(line);
        if (!event) {
            // Kept apart from the events because executeExec shows these lines only when no event
            // gave any output.
            plain.append(line);
            return;
        }
        const QString text = extractStreamOutput(*event);
        if (!text.isEmpty()) {
            output.append(text);
        }
        const QString thought = extractStreamThinking(*event);
        if (!thought.isEmpty()) {
            thinking.append(thought);
        }
    }

    void addStandardErrorLine(const QString &rawLine)
    {
        const QString line = rawLine.trimmed();
        if (!line.isEmpty()) {
            errors.append(line);
        }
    }
};

QString execAnswer(const QString &output, const QString &thinking, qint64 exitCode)
{
    return dumpCompact(Json{
        {"tool_output", output},
        {"tool_thinking", thinking},
        {"exit_code", exitCode},
    });
}

// Whether the file appears before the time-out: looked for every 250 ms until the deadline,
// then once more.
QCoro::Task<bool> waitForFile(QString path, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(path)) {
            co_return true;
        }
        // Suspends the coroutine instead of blocking the thread; a file may thus be noticed up to
        // about 250 ms late.
        co_await QCoro::sleepFor(kExitCodePollInterval);
    }
    co_return QFileInfo::exists(path);
}

// The exit code the script left: a whole number, else -1.
qint64 readExitCode(const QString &path)
{
    bool ok = false;
    // "0" with a line end gives 0. An empty file or any other text gives -1, so a missing number
    // counts as a failure and not as success.
    const qint64 code = QString::fromUtf8(FileIo::readBytes(path)).trimmed().toLongLong(&ok, 10);
    return ok ? code : -1;
}

} // namespace

CodexTool::CodexTool()
    : m_launcher(platform::ProcessLauncher::create())
{
}

CodexTool::~CodexTool() = default;

QCoro::Task<QString> CodexTool::executeExec(QString prompt, QString workingDirectory)
{
    qCDebug(lcTools).noquote() << u"Starting codex_exec request."_s;
    const QString folder = platform::PathStyle::toNative(workingDirectory.trimmed());
    QStringList arguments{u"exec"_s, u"--skip-git-repo-check"_s, u"--model"_s, kExecModel};
    // A blank folder leaves out "--cd"; otherwise the same folder is also given to the child
    // process below.
    if (!folder.isEmpty()) {
        arguments << u"--cd"_s << folder;
    }
    // After the end-of-options marker a prompt that begins with "-" stays the prompt.
    arguments << u"--json"_s << u"--"_s << prompt;
    try {
        ExecStreams streams;
        LineSplitter stdoutLines(
            [&streams](const QString &line) { streams.addStandardOutputLine(line); });
        // Declared after the splitter and the streams its callback refers to, so it is destroyed
        // before them.
        ChildProcess child(platform::BuildSettings::current().codexLauncherPath, arguments, folder);
        // Set before start() so that the first output already has a receiver.
        child.onStandardOutput([&stdoutLines](const QString &text) { stdoutLines.add(text); });
        co_await child.start();
        // No time limit is passed: this call lasts as long as Codex runs, unlike executeRun.
        co_await child.waitForExit(std::nullopt);
        // Must come before the streams are read, or a final event without a line end would be
        // lost.
        stdoutLines.finish();
        // Invalid bytes discard everything gathered: the handler below answers with the error text
        // and -1.
        if (child.hadInvalidUtf8()) {
            throw FormatException(u"codex exec output is not valid UTF-8"_s);
        }
        LineSplitter stderrLines(
            [&streams](const QString &line) { streams.addStandardErrorLine(line); });
        // Standard error is cut only after the exit, in one piece, and goes through the same
        // trimming and skipping of empty lines.
        stderrLines.add(child.standardError());
        stderrLines.finish();

        const int exitCode = child.exitCode();
        qCDebug(lcTools).noquote() << u"codex_exec exit code: %1"_s.arg(exitCode);
        QString output = streams.output.join(u'\n').trimmed();
        if (streams.output.isEmpty()) {
            output = streams.plain.join(u'\n').trimmed();
        }
        if (exitCode != 0) {
            // Exit code 2 with the output "bad" gives "codex exec failed with exit code 2." and
            // "bad" on the next line.
            const QString failure = u"codex exec failed with exit code %1."_s.arg(exitCode);
            output = output.isEmpty() ? failure : failure + u'\n' + output;
        }
        QStringList thoughts;
        // Standard-error lines follow the events' thinking, also after a successful run, so
        // warnings are reported without mixing with the output.
        for (const QString &entry : streams.thinking + streams.errors) {
            if (!entry.isEmpty()) {
                thoughts.append(entry);
            }
        }
        co_return execAnswer(output, thoughts.join(u'\n').trimmed(), exitCode);
    } catch (...) {
        // -1 stands for a run that gave no usable result, whatever code the process may have ended
        // with.
        co_return execAnswer(u"Error running codex exec: "_s + currentErrorText(), {}, -1);
    }
}

QCoro::Task<QString> CodexTool::executeRun(QString prompt, int timeoutSeconds,
                                           QString workingDirectory)
{
    // Zero and negative values select the default of 120 seconds; from 1 upwards the caller's
    // value is taken without an upper bound.
    const int seconds = timeoutSeconds < 1 ? kDefaultRunTimeoutSeconds : timeoutSeconds;
    const std::chrono::seconds timeout(seconds);
    const QString folder = platform::PathStyle::toNative(workingDirectory.trimmed());
    try {
        // Owner-only, and removed with everything in it when the call ends, whatever happens.
        QTemporaryDir temp(QDir(QDir::tempPath()).filePath(u"codex_tool_XXXXXX"_s));
        if (!temp.isValid()) {
            throw FileSystemException(u"Cannot create a temporary folder"_s, temp.path(),
                                      temp.errorString(), 0);
        }
        const platform::CodexConsoleLaunch launch =
            platform::CodexConsole::prepare(temp.path(), prompt, folder);
        qCDebug(lcTools).noquote() << u"Launching run_codex script at "_s + launch.scriptPath;

        qint64 startedProcess = 0;
        QString launcherError;
        // A detached start leaves only a process id, needed for ending it later. Otherwise a
        // launcher process is waited for first, and its standard error is kept as a fallback
        // message.
        if (launch.detached) {
            startedProcess = m_launcher->startDetached(launch.command, folder,
                                                       platform::DetachedStreams::discarded);
        } else {
            ChildProcess launcher(launch.command.program, launch.command.arguments, folder);
            co_await launcher.start();
            // This wait and the one for the exit-code file each get the full time-out, so with 120
            // seconds the two together can take about 240.
            const bool exited = co_await launcher.waitForExit(timeout);
            if (!exited) {
                co_await launcher.killTree();
                co_return u"Codex launcher timed out after %1 seconds."_s.arg(seconds);
            }
            if (launcher.hadInvalidUtf8()) {
                throw FormatException(u"Codex launcher output is not valid UTF-8"_s);
            }
            launcherError = launcher.standardError().trimmed();
        }

        // The end of the launcher does not tell that Codex is done, so both ways of starting meet
        // here and wait for the file.
        const bool reported =
            co_await waitForFile(temp.filePath(u"codex_exit_code.txt"_s), timeout);
        if (!reported) {
            if (launch.endWhenTimedOut) {
                co_await platform::killProcessTree(startedProcess);
            }
            co_return u"Codex command timed out after %1 seconds."_s.arg(seconds);
        }
        // A missing output file counts as empty output; the exit code alone decides between
        // success and failure.
        const QString output = FileIo::readUtf8IfExists(temp.filePath(u"codex_output.txt"_s))
                                   .value_or(QString())
                                   .trimmed();
        const qint64 exitCode = readExitCode(temp.filePath(u"codex_exit_code.txt"_s));
        if (exitCode != 0) {
            // The text goes in last, so percent signs in Codex's own output are not taken as
            // markers. Exit code 3 without output shows the launcher's standard error instead.
            co_return u"Codex failed with exit code %1: %2"_s.arg(exitCode).arg(
                output.isEmpty() ? launcherError : output);
        }
        co_return output.isEmpty() ? u"Codex completed with no output."_s : output;
    } catch (...) {
        co_return u"Error running Codex: "_s + currentErrorText();
    }
}

} // namespace tovrin
