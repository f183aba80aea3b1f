// The handlers that read a call's arguments and hand them to a tool: memory, skills, Codex, shell
// commands, file functions, the IIM module and the workspace actions.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/tools/tools_service.h"
#include "services/tools/tools_service_arguments.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace tools_service_arguments {

// Returns a pointer into the caller's object, not a copy, so it must not outlive that object or be
// used after the object changes. A key that is present with null gives a pointer to a JSON null,
// while a missing key gives nullptr: {"value": null} and {} are told apart here, and the helpers
// below decide whether that matters.
const Json *argumentOf(const Json &arguments, const char *key)
{
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// The lenient reader: where requiredText raises on a missing key, this one answers with the
// fallback. Handlers use it where the tool can deal with missing text itself.
QString textArgument(const Json &arguments, const char *key, const QString &fallback)
{
    return optionalTextFormOf(arguments, key).value_or(fallback);
}

} // namespace tools_service_arguments

namespace {

using tools_service_arguments::argumentOf;
using tools_service_arguments::textArgument;

// required text: a JSON string, else the call raises before the tool runs.
QString requiredText(const Json &arguments, const char *key, const QString &toolName)
{
    const Json *value = argumentOf(arguments, key);
    // A null or a number raises just like a missing key, since neither is a JSON string. An empty
    // string passes, so {"command": ""} reaches the tool.
    if (value == nullptr || !value->is_string()) {
        throw ArgumentError(u"%1 requires \"%2\" as text."_s.arg(toolName, QString::fromUtf8(key)));
    }
    return QString::fromStdString(value->get<std::string>());
}

// optional text: a JSON string or absent (null counts as absent); another type raises.
std::optional<QString> optionalText(const Json &arguments, const char *key, const QString &toolName)
{
    const Json *value = argumentOf(arguments, key);
    // The null test has to come before the string test below, or an explicit null would raise
    // instead of counting as absent.
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw ArgumentError(
            u"%1 requires \"%2\" as text when given."_s.arg(toolName, QString::fromUtf8(key)));
    }
    return QString::fromStdString(value->get<std::string>());
}

// integer: a JSON number with its fraction dropped; anything else counts as absent.
std::optional<qint64> integerArgument(const Json &arguments, const char *key)
{
    const Json *value = argumentOf(arguments, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    // Tested first because nlohmann also reports unsigned numbers as integers. Reading a value
    // above the signed maximum as qint64 would wrap to a negative number; here
    // 18446744073709551615 becomes 9223372036854775807.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return qint64(std::min<std::uint64_t>(unsignedValue, std::numeric_limits<qint64>::max()));
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    // Rounds toward zero, so 7.9 gives 7 and -7.9 gives -7.
    const double number = std::trunc(value->get<double>());
    // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined
    // behaviour, so it counts as absent.
    if (std::isnan(number)) {
        return std::nullopt;
    }
    // Sits just below 2^63, about 9.223e18. The exact qint64 maximum cannot be held in a double
    // and would round up to 2^63, which is out of range for the cast. An input of 1e300 ends up as
    // 9200000000000000000.
    constexpr double kLimit = 9.2e18;
    return qint64(std::clamp(number, -kLimit, kLimit));
}

// The fallback also covers a value of the wrong type: "30" as text is not a JSON number and so
// gives the fallback, not 30.
qint64 integerArgument(const Json &arguments, const char *key, qint64 fallback)
{
    return integerArgument(arguments, key).value_or(fallback);
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647, where a plain cast would typically
// give 705032704. Zero and negative values pass through unchanged.
int toInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

// Like the other handlers, this coroutine takes the call by value, so the call lives in the
// coroutine frame and can still be read after a suspension; a reference could dangle by then. An
// exception from the tool passes through co_await to whoever awaits this task.
QCoro::Task<ToolExecutionResult> ToolsService::executeReadMemoryKeyValue(LocalToolCall call)
{
    const QString output = co_await m_memoryTool.executeReadKeyValue(call.agentId);
    // The tool's text is the object itself, so an empty store is exactly "{}".
    const bool empty = EcmaText::trimmed(output) == u"{}"_s;
    // An empty store is still a success; the check changes the summary line and nothing else. The
    // duration is taken after the await, so it includes the tool's own time.
    co_return ToolExecutionResult::success(
        empty ? u"Key-value memory is empty."_s : u"Key-value memory read successfully."_s, output,
        toolMetadata(call), durationMsSince(call.startMicros));
}

// An empty key does not stop the call. The tool still runs and its text is returned as a success,
// with a summary saying that no key was provided.
QCoro::Task<ToolExecutionResult> ToolsService::executeGetMemoryValue(LocalToolCall call)
{
    const QString key = textArgument(call.arguments, "key");
    const QString output = co_await m_memoryTool.executeGetValue(call.agentId, key);
    Json metadata = toolMetadata(call);
    metadata["key"] = utf8ForJson(key);
    co_return ToolExecutionResult::success(
        key.isEmpty() ? u"Memory key was not provided."_s : u"Memory value read successfully."_s,
        output, std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSetMemoryValue(LocalToolCall call)
{
    const QString key = textArgument(call.arguments, "key");
    const Json *given = argumentOf(call.arguments, "value");
    // A missing value becomes JSON null, so the tool cannot tell it from an explicit null. The
    // value is copied first because it is moved into the tool below, which leaves call.arguments
    // whole for building the metadata afterwards.
    Json value = given == nullptr ? Json() : *given;
    const QString output =
        co_await m_memoryTool.executeSetValue(call.agentId, key, std::move(value));
    Json metadata = toolMetadata(call);
    metadata["key"] = utf8ForJson(key);
    co_return ToolExecutionResult::success(
        key.isEmpty() ? u"Memory key was not provided."_s : u"Memory value updated successfully."_s,
        output, std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReadMemoryFreeform(LocalToolCall call)
{
    const QString output = co_await m_memoryTool.executeReadFreeform(call.agentId);
    // Text made of whitespace alone counts as empty for the summary, but the output is passed on
    // untrimmed.
    const bool empty = EcmaText::trimmed(output).isEmpty();
    co_return ToolExecutionResult::success(
        empty ? u"Freeform memory is empty."_s : u"Freeform memory read successfully."_s, output,
        toolMetadata(call), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeAppendMemoryFreeform(LocalToolCall call)
{
    const QString content = textArgument(call.arguments, "content");
    const QString output = co_await m_memoryTool.executeAppendFreeform(call.agentId, content);
    co_return ToolExecutionResult::success(u"Freeform memory updated successfully."_s, output,
                                           toolMetadata(call), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSearchMemory(LocalToolCall call)
{
    const QString query = textArgument(call.arguments, "query");
    // The metadata records the limit after conversion, not as sent: 7.9 is used and recorded as 7,
    // and a limit given as text as 10.
    const int limit = toInt(integerArgument(call.arguments, "limit", 10));
    const QString output = co_await m_memoryTool.executeSearch(call.agentId, query, limit);
    Json metadata = toolMetadata(call);
    metadata["query"] = utf8ForJson(query);
    metadata["limit"] = limit;
    co_return ToolExecutionResult::success(u"Memory search completed successfully."_s, output,
                                           std::move(metadata), durationMsSince(call.startMicros));
}

QCoro::Task<ToolExecutionResult> ToolsService::executeLoadSkill(LocalToolCall call)
{
    const std::optional<QString> skillName = optionalTextFormOf(call.arguments, "skill_name");
    // A blank name is refused before the tool runs. Trimming serves this test alone: the loader
    // and the artifact get the name as it was given.
    if (!skillName || EcmaText::trimmed(*skillName).isEmpty()) {
        throw Exception(u"load_skill requires \"skill_name\"."_s);
    }
    const QString output = co_await m_skillTool.executeLoad(call.agentId, *skillName);
    Json metadata = toolMetadata(call);
    // Keeps the argument in its original JSON form, while the loader received its text form. The
    // check above has already found a value under this key, which at() relies on.
    metadata["skill_name"] = call.arguments.at("skill_name");
    co_return ToolExecutionResult::success(u"Skill loaded successfully."_s, output,
                                           std::move(metadata), durationMsSince(call.startMicros),
                                           {ToolExecutionResult::skillArtifact(*skillName)});
}

// The prompt is read from the raw arguments, the directory from the normalised copy. Both are
// checked before the await, so a wrong type raises before Codex is started.
QCoro::Task<ToolExecutionResult> ToolsService::executeRunCodex(LocalToolCall call)
{
    const QString prompt = requiredText(call.arguments, "prompt", call.toolName);
    const int timeoutSeconds = toInt(integerArgument(call.arguments, "timeout_seconds", 120));
    const std::optional<QString> workingDirectory =
        optionalText(call.normalized, "working_directory", call.toolName);
    const QString output = co_await m_codexTool.executeRun(prompt, timeoutSeconds,
                                                           workingDirectory.value_or(QString()));
    Json metadata = toolMetadata(call);
    // A directory that was not given is recorded as null, although the tool received an empty
    // string for it.
    metadata["working_directory"] = jsonOrNull(workingDirectory);
    metadata["timeout_seconds"] = timeoutSeconds;
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

// Works like executeRunCodex, except that no timeout is read, passed on or recorded.
QCoro::Task<ToolExecutionResult> ToolsService::executeCodexExec(LocalToolCall call)
{
    const QString prompt = requiredText(call.arguments, "prompt", call.toolName);
    const std::optional<QString> workingDirectory =
        optionalText(call.normalized, "working_directory", call.toolName);
    const QString output =
        co_await m_codexTool.executeExec(prompt, workingDirectory.value_or(QString()));
    Json metadata = toolMetadata(call);
    metadata["working_directory"] = jsonOrNull(workingDirectory);
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeShellCommand(LocalToolCall call)
{
    const QString command = requiredText(call.arguments, "command", call.toolName);
    const int timeoutSeconds = toInt(integerArgument(call.arguments, "timeout_seconds", 60));
    QString workingDirectory =
        EcmaText::trimmed(textArgument(call.normalized, "working_directory"));
    // A missing or blank directory falls back to the agent's own, so the command gets a resolved
    // directory in either case. The metadata later records this final value and not the argument
    // as sent.
    if (workingDirectory.isEmpty()) {
        workingDirectory = m_workspace.resolveWorkingDirectory(call.agentId);
    }
    QString output;
    // One handler serves both shells. An exact match on this name picks bash, and any other tool
    // name routed here goes to the other shell tool.
    if (call.toolName == u"run_bash_command"_s) {
        output = co_await m_bashTool.executeRunCommand(command, timeoutSeconds, workingDirectory);
    } else {
        output = co_await m_shellTool.executeRunCommand(command, timeoutSeconds, workingDirectory);
    }
    Json metadata = toolMetadata(call);
    metadata["command"] = call.arguments.at("command");
    metadata["working_directory"] = utf8ForJson(workingDirectory);
    metadata["timeout_seconds"] = timeoutSeconds;
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

// Serves both tools by name: "move_file" moves, and any other name copies. The artifact points at
// the destination, because after a move the source path no longer holds the file.
QCoro::Task<ToolExecutionResult> ToolsService::executeCopyOrMove(LocalToolCall call)
{
    const QString source = requiredText(call.normalized, "source_path", call.toolName);
    const QString destination = requiredText(call.normalized, "destination_path", call.toolName);
    QString output;
    if (call.toolName == u"move_file"_s) {
        output = co_await m_fileFunctionsTool.executeMove(source, destination);
    } else {
        output = co_await m_fileFunctionsTool.executeCopy(source, destination);
    }
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(destination)});
}

// The created path is reported as a directory artifact, where the handlers that work on a single
// file report a file artifact.
QCoro::Task<ToolExecutionResult> ToolsService::executeCreateDirectory(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "directory_path", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeCreateDirectory(path);
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::directoryArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReadFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    // Line bounds come from the raw arguments, offset and length from the normalised copy. They
    // stay optional with no fallback, so the tool can tell a bound that was not given from one set
    // to 0.
    const QString output = co_await m_fileFunctionsTool.executeRead(
        path, integerArgument(call.arguments, "start_line"),
        integerArgument(call.arguments, "end_line"), integerArgument(call.normalized, "offset"),
        integerArgument(call.normalized, "length"));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

// The data must be a JSON string, though an empty one is accepted, so a missing "data" raises
// instead of writing nothing.
QCoro::Task<ToolExecutionResult> ToolsService::executeWriteFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString data = requiredText(call.arguments, "data", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeWrite(
        path, data, integerArgument(call.arguments, "start_line"),
        integerArgument(call.arguments, "end_line"));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeGrep(LocalToolCall call)
{
    const QString pattern = textArgument(call.arguments, "pattern");
    // The argument of value_or is evaluated even when a path is given, so the agent's working
    // directory is resolved on every call.
    const QString path = optionalTextFormOf(call.normalized, "path")
                             .value_or(m_workspace.resolveWorkingDirectory(call.agentId));
    const std::optional<QString> fileGlob = optionalTextFormOf(call.arguments, "file_glob");
    // value() supplies a null when the key is missing and leaves its meaning to optionalBool.
    // Unlike argumentOf, it throws when the arguments are not a JSON object.
    const QString output = co_await m_fileFunctionsTool.executeGrep(
        pattern, path, optionalBool(call.arguments.value("case_insensitive", Json())), fileGlob,
        integerArgument(call.arguments, "max_results"));
    Json metadata = toolMetadata(call);
    metadata["pattern"] = utf8ForJson(pattern);
    metadata["path"] = utf8ForJson(path);
    co_return legacyResult(durationMsSince(call.startMicros), std::move(metadata), output);
}

// Takes no line bounds, unlike executeWriteFile, since the text goes at the end.
QCoro::Task<ToolExecutionResult> ToolsService::executeAppendFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    const QString data = requiredText(call.arguments, "data", call.toolName);
    const QString output = co_await m_fileFunctionsTool.executeAppend(path, data);
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeReplaceInFile(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    // The path is required, but missing old or new text does not raise here and is left to the
    // tool.
    const QString output = co_await m_fileFunctionsTool.executeReplace(
        path, textArgument(call.arguments, "old_text"), textArgument(call.arguments, "new_text"),
        optionalBool(call.arguments.value("allow_multiple", Json())));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeUpdateMarkdownSection(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "filename", call.toolName);
    // A missing or non-numeric level becomes 2, which is a "##" heading in Markdown.
    const QString output = co_await m_fileFunctionsTool.executeUpdateMarkdownSection(
        path, textArgument(call.arguments, "heading"), textArgument(call.arguments, "content"),
        integerArgument(call.arguments, "level", 2));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::fileArtifact(path)});
}

QCoro::Task<ToolExecutionResult> ToolsService::executeListDirectoryFiles(LocalToolCall call)
{
    const QString path = requiredText(call.normalized, "directory_path", call.toolName);
    // Both flags reach the tool through optionalBool, so a missing flag is read as null and not as
    // an explicit false.
    const QString output = co_await m_fileFunctionsTool.executeListDirectoryFiles(
        path, optionalBool(call.arguments.value("include_size_bytes", Json())),
        optionalBool(call.arguments.value("include_timestamps", Json())));
    co_return legacyResult(durationMsSince(call.startMicros), toolMetadata(call), output,
                           {ToolExecutionResult::directoryArtifact(path)});
}

// The duration is measured before the module starts, so it covers the time spent up to this
// hand-over. The normalised arguments are moved out, so nothing after the call may read them.
QCoro::Task<ToolExecutionResult> ToolsService::executeIimTool(LocalToolCall call)
{
    // The module reads the normalised copy and answers with its own result, unchanged.
    ToolExecutionResult result = co_await m_iim.tool().execute(
        call.agentId, std::move(call.normalized), durationMsSince(call.startMicros), call.toolName);
    co_return result;
}

// Passes the raw arguments, not the normalised copy, and the start time instead of a finished
// duration, so the action can measure its own end. Its result is returned without added metadata.
QCoro::Task<ToolExecutionResult> ToolsService::executeWorkspaceAction(LocalToolCall call)
{
    ToolExecutionResult result = co_await m_workspaceActions.execute(
        call.toolName, std::move(call.arguments), call.agentId, call.executionId, call.startMicros);
    co_return result;
}

} // namespace tovrin
