// The routing table of the built-in tools, the dispatch of one call to its handler, and the
// text-result rule the handlers answer with.

#include "models/clock.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/tools/tools_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// ---- Local tool dispatch ------------------------------------------------------------------

void ToolsService::registerLocalTool(const QString &toolName, LocalToolHandler handler)
{
    // A name has one row; registering it again replaces the handler.
    m_localTools.insert(toolName, handler);
}

void ToolsService::registerLocalTools()
{
    registerLocalTool(u"read_memory_key_value"_s, &ToolsService::executeReadMemoryKeyValue);
    registerLocalTool(u"get_memory_value"_s, &ToolsService::executeGetMemoryValue);
    registerLocalTool(u"set_memory_value"_s, &ToolsService::executeSetMemoryValue);
    registerLocalTool(u"read_memory_freeform"_s, &ToolsService::executeReadMemoryFreeform);
    registerLocalTool(u"append_memory_freeform"_s, &ToolsService::executeAppendMemoryFreeform);
    registerLocalTool(u"search_memory"_s, &ToolsService::executeSearchMemory);
    registerLocalTool(u"load_skill"_s, &ToolsService::executeLoadSkill);
    registerLocalTool(u"run_codex"_s, &ToolsService::executeRunCodex);
    registerLocalTool(u"codex_exec"_s, &ToolsService::executeCodexExec);
    // Several names may share a handler, as the two shell commands and copy and move do. The name
    // that was called stays in call.toolName, where the handler can tell them apart.
    registerLocalTool(u"run_shell_command"_s, &ToolsService::executeShellCommand);
    registerLocalTool(u"run_bash_command"_s, &ToolsService::executeShellCommand);
    registerLocalTool(u"copy_file"_s, &ToolsService::executeCopyOrMove);
    registerLocalTool(u"move_file"_s, &ToolsService::executeCopyOrMove);
    registerLocalTool(u"create_directory"_s, &ToolsService::executeCreateDirectory);
    registerLocalTool(u"read_file"_s, &ToolsService::executeReadFile);
    registerLocalTool(u"write_file"_s, &ToolsService::executeWriteFile);
    registerLocalTool(u"grep"_s, &ToolsService::executeGrep);
    registerLocalTool(u"append_file"_s, &ToolsService::executeAppendFile);
    registerLocalTool(u"replace_in_file"_s, &ToolsService::executeReplaceInFile);
    registerLocalTool(u"update_markdown_section"_s, &ToolsService::executeUpdateMarkdownSection);
    registerLocalTool(u"list_directory_files"_s, &ToolsService::executeListDirectoryFiles);
    // These rows come from the tool's own definitions, so a new definition is routed without a
    // change here. They are added after the fixed file and memory rows and would replace one of
    // the same name.
    for (const Json &schema : iim::IimTool::definitions()) {
        registerLocalTool(schema["function"]["name"].get<QString>(), &ToolsService::executeIimTool);
    }
    for (const QString &name : WorkspaceActionHandlers::toolNames()) {
        registerLocalTool(name, &ToolsService::executeWorkspaceAction);
    }
    registerLocalTool(u"send_message"_s, &ToolsService::executeSendMessage);
    registerLocalTool(u"delegate_work"_s, &ToolsService::executeDelegateWork);
    registerLocalTool(u"chat_message"_s, &ToolsService::executeChatMessage);
    registerLocalTool(u"run_agent_workflow"_s, &ToolsService::executeRunAgentWorkflow);
    registerLocalTool(u"update_agent_workflow"_s, &ToolsService::executeUpdateAgentWorkflow);
    registerLocalTool(u"auto_file_access"_s, &ToolsService::executeAutoFileAccess);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeLocalTool(QString toolName, Json arguments,
                                                                QString agentId,
                                                                std::optional<QString> executionId)
{
    LocalToolCall call;
    // Taken before anything else, so the reported duration includes the normalisation of the
    // arguments.
    call.startMicros = Clock::nowMicros();
    // Arguments such as null, a list or a text become an empty object, so the handlers can count
    // on an object and treat each argument as missing.
    if (!arguments.is_object()) {
        arguments = Json::object();
    }
    // Normalisation comes first, so a path escape raises even for a name no row matches.
    call.normalized = m_workspace.normalizeToolArgs(agentId, arguments, toolName);
    const auto handler = m_localTools.constFind(toolName);
    if (handler == m_localTools.cend()) {
        // An unknown name is an exception and not a failed result. As this is a coroutine, it
        // surfaces when the returned task is awaited.
        throw Exception(u"Unknown local tool: "_s + toolName);
    }
    // The strings are moved only now, because the normalisation, the lookup and the error text
    // above still need them. The handlers get the arguments in both forms, raw in call.arguments
    // and normalised in call.normalized.
    call.toolName = std::move(toolName);
    call.arguments = std::move(arguments);
    call.agentId = std::move(agentId);
    call.executionId = std::move(executionId);
    // The member pointer is copied out of the table, so the call does not depend on the iterator
    // once the handler suspends.
    const LocalToolHandler execute = *handler;
    ToolExecutionResult result = co_await (this->*execute)(std::move(call));
    co_return result;
}

Json ToolsService::toolMetadata(const LocalToolCall &call)
{
    Json metadata = Json::object();
    metadata["tool_name"] = utf8ForJson(call.toolName);
    return metadata;
}

// ---- Text results -------------------------------------------------------------------------

ToolExecutionResult ToolsService::legacyResult(qint64 durationMs, Json metadata,
                                               const QString &output, std::vector<Json> artifacts)
{
    // The trimmed text serves the failure test and the message, while the output itself is passed
    // on untrimmed.
    const QString trimmed = EcmaText::trimmed(output);
    if (looksLikeFailure(trimmed)) {
        // The text stands in for the error code too, as a plain text result has no separate code.
        // Note that failure() takes the artifacts before the duration and success() after it.
        return ToolExecutionResult::failure(trimmed, trimmed, output, std::move(metadata),
                                            std::move(artifacts), durationMs);
    }
    // Blank output counts as success and gets a fixed message, so the summary is not empty.
    return ToolExecutionResult::success(
        trimmed.isEmpty() ? u"Tool completed successfully."_s : trimmed, output,
        std::move(metadata), durationMs, std::move(artifacts));
}

bool ToolsService::looksLikeFailure(const QString &text)
{
    // Case does not matter, but leading blanks do: the prefixes match only at the very start,
    // which is why legacyResult() trims first. "Timed out" may stand anywhere. "Tool x not found."
    // needs both its beginning and its final full stop, so "Tool x not found" is no failure.
    const QString lower = text.toLower();
    return lower.startsWith(u"error"_s) || lower.startsWith(u"shell command failed"_s)
           || lower.startsWith(u"bash command failed"_s) || lower.startsWith(u"codex failed"_s)
           || (lower.startsWith(u"tool "_s) && lower.endsWith(u" not found."_s))
           || lower.contains(u"timed out"_s);
}

bool ToolsService::optionalBool(const Json &value)
{
    // Only the JSON value true and the text "true" in any case give true. The number 1, the text
    // "1", " true" with a blank, and null all give false.
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_string()
           && QString::fromStdString(value.get<std::string>())
                      .compare(u"true"_s, Qt::CaseInsensitive)
                  == 0;
}

qint64 ToolsService::durationMsSince(qint64 startMicros)
{
    // Microseconds to whole milliseconds, rounded down: 1999 microseconds give 1, and anything
    // under 1000 gives 0.
    return (Clock::nowMicros() - startMicros) / 1000;
}

} // namespace tovrin
