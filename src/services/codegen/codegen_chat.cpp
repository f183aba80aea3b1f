// One message of the codegen console's chat: the tools offered to the planner model, the system
// prompt built from the agent's workflow, tools, script and last run, and each tool call run.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/tool_stream_event.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_prompts.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/knowledge_base_folder.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Drives one chat message as a loop between the planner model and the tools it may call.
// sendChatMessage builds the system prompt once, then alternates requests to the model with
// executeChatTool, feeding each tool's output back until a reply asks for no tools or the rounds
// run out. State passes between messages through the stored response id and the chat file, both
// read or written by agent id. Failed tools are answered as text the model can react to, while an
// exception that escapes the loop becomes a failed result instead of leaving the coroutine. The
// logging category defined here also serves the other codegen files.
Q_LOGGING_CATEGORY(lcCodegen, "tovrin.codegen")

namespace {

using codegen::chatMessage;
using codegen::chatSystemPreamble;
using codegen::kFence;
using codegen::paragraphs;

// Limits for one message from the person, not for one request. If the twelfth reply still asks for
// tools, they are run but no thirteenth request is made, so the model never sees those outputs in
// this turn.
constexpr int kChatRounds = 12;
constexpr int kKnowledgeLoads = 5;

// Used twice: builtInWorkspaceTools offers only these names, and executeChatTool sends only these
// to ToolsService. A name added here is thus both offered (if a schema for it exists) and
// runnable; any other workspace tool is answered as unknown.
const QStringList &builtInWorkspaceToolNames()
{
    static const QStringList names{u"read_file"_s, u"write_file"_s, u"grep"_s,
                                   u"run_bash_command"_s};
    return names;
}

// Wraps a description in the function-tool shape, {"type":"function","function":{name,
// description, parameters}}, where parameters is a JSON schema of an object. With no required
// names the "required" key is left out rather than written as an empty list.
Json consoleTool(const char *name, const QString &description, Json properties,
                 const QStringList &required = {})
{
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    if (!required.isEmpty()) {
        parameters["required"] = jsonArray(required);
    }
    parameters["additionalProperties"] = false;
    Json function = Json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

Json describedProperty(const char *type, const QString &description)
{
    Json property = Json::object();
    property["type"] = type;
    property["description"] = description;
    return property;
}

// The call_id must be the id of the model's own call, since it is what ties this output to that
// call when several are answered in one round.
Json toolMessage(const QString &callId, const QString &content)
{
    Json message = Json::object();
    message["role"] = "tool";
    message["call_id"] = callId;
    message["content"] = content;
    return message;
}

// What the model reads of a review started from the chat.
std::pair<QString, bool> reviewContent(const CodegenReviewResult &review)
{
    // The flag says whether the review ran, not whether the run was good: a review that finds an
    // inconsistency still returns true and is shown as a result, not as an error.
    if (!review.ok) {
        return {review.message, false};
    }
    if (review.consistent) {
        return {review.diagnosis.value_or(u"Consistent -- no issues found."_s), true};
    }
    QString content = review.diagnosis.value_or(u"Found an inconsistency."_s) + u'\n';
    // The patched script is only quoted to the model here; this function saves nothing, so the
    // compiled script on disk is unchanged by it.
    if (review.patchedScript) {
        content += paragraphs(
            {QString(), u"Proposed fix:"_s, kFence + u"python"_s, *review.patchedScript, kFence});
    }
    return {content, true};
}

// Call this only from inside a catch block, because currentErrorText takes no argument and reads
// the exception being handled.
void logPromptItemFailure(const char *item)
{
    qCDebug(lcCodegen).noquote() << u"CodegenService._buildChatSystemPrompt: %1 failed: %2"_s.arg(
        QString::fromLatin1(item), currentErrorText());
}

} // namespace

// The names given here must match the branches of executeChatTool, which picks the action by
// comparing text. The argument names must match too: "name" is read there for load_knowledgebase,
// while the arguments of run_workflow_script are passed on whole.
Json CodegenService::consoleTools()
{
    Json tools = Json::array();
    tools.push_back(consoleTool(
        "generate_code",
        u"Compiles this agent's current workflow into a standalone Python script, replacing any "
        u"existing one -- the same action as clicking \"Generate Code\". Call this whenever the "
        u"person asks to generate, regenerate, compile, or recompile the script."_s,
        Json::object()));
    tools.push_back(consoleTool(
        "review_last_run",
        u"Audits the compiled script's most recent run: checks whether its derived output is "
        u"actually supported by the raw data every tool call in that run captured -- the same "
        u"action as clicking \"Review Last Run\". Call this whenever the person asks to review, "
        u"check, or audit the last run. Returns a diagnosis and, if an inconsistency is found, a "
        u"corrected script."_s,
        Json::object()));
    Json runProperties = Json::object();
    runProperties["args"] = describedProperty(
        "object", u"JSON arguments to pass the script, for a workflow with a declared ## Input "
                  u"section (matches tool_schema.json's properties). Omit entirely for a "
                  u"zero-input workflow."_s);
    tools.push_back(consoleTool(
        "run_workflow_script",
        u"Runs this agent's compiled codegen/workflow.py for real, refreshing the MCP server "
        u"snapshot and silently resolving any needed OAuth tokens first. Returns the script's "
        u"plain progress output plus the full raw args/result for every MCP tool call it made, "
        u"so you can compare what it printed against what actually happened -- never conclude a "
        u"script is correct without calling this first."_s,
        std::move(runProperties)));
    Json loadProperties = Json::object();
    loadProperties["name"] =
        describedProperty("string", u"The KB filename without extension (e.g. \"code_structure\", "
                                    u"\"call_tool_contract\")."_s);
    tools.push_back(consoleTool(
        "load_knowledgebase",
        u"Loads a codegen knowledge base file with curated guidance on writing or fixing a "
        u"compiled workflow script -- e.g. how call_tool's return value works, or what "
        u"run_workflow_script does internally. See the index for available names."_s,
        std::move(loadProperties), {u"name"_s}));
    return tools;
}

Json CodegenService::builtInWorkspaceTools()
{
    Json tools = Json::array();
    for (const Json &schema : ToolsService::schemasForCapabilities({u"files"_s, u"shell"_s})) {
        // The two capabilities may bring more tools than the console can run, so each schema is
        // kept only if its function name is in the built-in list.
        if (builtInWorkspaceToolNames().contains(
                textFormOf(objectOr(schema, "function"), "name"))) {
            tools.push_back(schema);
        }
    }
    return tools;
}

Json CodegenService::chatTools()
{
    Json tools = consoleTools();
    for (const Json &tool : builtInWorkspaceTools()) {
        tools.push_back(tool);
    }
    return tools;
}

// The parameters are taken by value because a coroutine may outlive the caller's variables: a
// reference could dangle after the first co_await, while copies live in the coroutine's frame.
QCoro::Task<CodegenChatResult> CodegenService::sendChatMessage(
    std::shared_ptr<Agent> agent, QString userText, QList<Message> history,
    std::optional<QString> llmId, LlmTextDeltaCallback onTextDelta,
    LlmTextDeltaCallback onThinkingDelta, ChatToolMessageCallback onToolMessage)
{
    CodegenChatResult result;
    std::optional<QString> failure;
    try {
        const QString agentId = agent->id;
        // Built once, before the loop. A script generated by a tool during this turn does not
        // change the prompt of later rounds; the model learns of it from the tool's output.
        const QString system = co_await buildChatSystemPrompt(agent);
        const std::optional<QString> storedResponseId = loadChatResponseId(agentId);

        Json priorMessages = Json::array();
        for (const Message &message : history) {
            // Tool lines hold display text with a shortened output, so they are left out of what
            // the model reads as earlier conversation.
            if (!message.isToolEvent) {
                priorMessages.push_back(
                    chatMessage(message.isUser ? "user" : "assistant", message.text));
            }
        }
        // Grows through the turn: system, user, then for each round the model's own items followed
        // by the outputs of its calls.
        Json turnMessages = Json::array();
        turnMessages.push_back(chatMessage("system", system));
        turnMessages.push_back(chatMessage("user", userText));
        const Json tools = chatTools();

        QList<Message> toolEvents;
        int knowledgeLoads = 0;
        Json reply = Json::object();
        bool lastAskedForTools = false;
        for (int round = 0; round < kChatRounds; ++round) {
            PlannerTurnOptions options;
            options.llmId = llmId;
            options.priorMessages = priorMessages;
            // The same stored id is used in every round, not the id of the previous round's reply.
            // That fits turnMessages, which carries the whole turn again each time; chaining to a
            // newer id would repeat items.
            options.previousResponseId = storedResponseId;
            options.tools = tools;
            options.onTextDelta = onTextDelta;
            options.onThinkingDelta = onThinkingDelta;
            // A copy is moved into the request, since turnMessages is still needed for the next
            // round.
            Json messages = turnMessages;
            reply = co_await LlmService::instance().completePlannerJson(std::move(messages),
                                                                        std::move(options));
            const Json toolCalls = arrayOr(reply, "tool_calls");
            lastAskedForTools = !toolCalls.empty();
            if (!lastAskedForTools) {
                break;
            }
            // The model's own items go in before the tool outputs below, so that each output
            // follows the call it answers.
            for (const Json &item : objectElements(arrayOr(reply, "turn_items"))) {
                turnMessages.push_back(item);
            }
            for (const Json &call : objectElements(toolCalls)) {
                const QString id = textFormOf(call, "id");
                const auto function = call.find("function");
                const Json functionValue = function != call.end() ? *function : Json();
                const QString name = textFormOf(functionValue, "name");
                // The text is kept for the chat line and the decoded object goes to the tool.
                // Arguments that do not decode are therefore still shown as the model wrote them,
                // while the tool receives {}.
                const QString argumentsText = chatToolArgumentsText(functionValue);
                const Json arguments = decodeChatToolArguments(argumentsText);
                if (name == u"load_knowledgebase"_s) {
                    // Counted across all rounds of the message, whether or not the file was found:
                    // five loads run and the sixth gets the limit text. The refused call is still
                    // answered, so that no call is left without an output, but it makes no chat
                    // line.
                    if (knowledgeLoads >= kKnowledgeLoads) {
                        turnMessages.push_back(
                            toolMessage(id, u"Knowledge base load limit reached for this turn."_s));
                        continue;
                    }
                    ++knowledgeLoads;
                }
                // Calls are awaited one at a time in the reply's order, so a generate_code call
                // has finished before a run_workflow_script call after it starts.
                const std::pair<QString, bool> outcome = co_await executeChatTool(
                    agent, name, arguments, llmId, onTextDelta, onThinkingDelta);
                const QString &content = outcome.first;
                const bool succeeded = outcome.second;
                // The model gets the full content; only the chat line below uses the summary.
                turnMessages.push_back(toolMessage(id, content));

                ToolStreamEvent event;
                event.kind = succeeded ? u"result"_s : u"error"_s;
                event.id = id;
                event.name = name;
                event.arguments = argumentsText;
                event.output = summarizeToolResult(content);
                const Message shown = chatLine(event.toDisplayText(), ChatLineFrom::toolEvent);
                toolEvents.append(shown);
                // Reported at once so the console can follow a long turn. The same line reaches
                // the chat file only later, together with the final reply.
                if (onToolMessage) {
                    onToolMessage(shown);
                }
            }
        }

        // A reply whose tool calls got no outputs cannot be chained to: the next message then
        // continues from the id stored before this one.
        if (!lastAskedForTools) {
            // A reply without an id is saved as none, replacing the earlier id, so the next
            // message does not continue from a reply older than this one.
            const QString responseId = textFormOf(reply, "response_id");
            saveChatResponseId(agentId, responseId.isEmpty() ? std::nullopt
                                                             : std::optional<QString>(responseId));
        }
        const QString text = EcmaText::trimmed(textFormOf(reply, "text"));
        // Without reply text nothing is appended to the chat file, including the tool lines
        // already reported through onToolMessage.
        if (text.isEmpty()) {
            result.message = u"The model did not return a reply."_s;
        } else {
            // Holds the tool lines in the order they ran, then the reply. The person's own line is
            // not among them, so it has to be saved by the caller.
            QList<Message> added = toolEvents;
            added.append(chatLine(text, ChatLineFrom::assistant));
            QList<Message> whole = co_await appendChatTurns(agentId, std::move(added));
            result.ok = true;
            result.message = u"Reply received."_s;
            result.history = std::move(whole);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.sendChatMessage failed: "_s + *failure;
        // Replaces the whole result, so nothing set before the exception is returned with ok left
        // true.
        result = CodegenChatResult{false, u"Chat failed: "_s + *failure, {}};
    }
    co_return result;
}

// Collects the sections as lines, each opened by an empty string to set it apart from the one
// before. The reads of files, workflow and catalogue each have their own try block, so one that
// fails is logged and its section left out while the chat goes on.
QCoro::Task<QString> CodegenService::buildChatSystemPrompt(std::shared_ptr<Agent> agent)
{
    const AppPaths &paths = AppPaths::instance();
    QStringList lines;
    try {
        const std::optional<QString> index = FileIo::readUtf8IfExists(paths.codegenKbIndexPath());
        if (index && !EcmaText::trimmed(*index).isEmpty()) {
            lines << QString()
                  << u"Knowledge base -- use load_knowledgebase(name) to fetch a full file:"_s
                  << EcmaText::trimmed(*index);
        }
    } catch (...) {
        logPromptItemFailure("KB index read");
    }

    std::optional<QString> body;
    try {
        const QString document = co_await m_planner.readPlan(agent->id);
        body = PlannerService::workflowExecutionBody(document);
    } catch (...) {
        logPromptItemFailure("workflow read");
    }
    if (body && !EcmaText::trimmed(*body).isEmpty()) {
        lines << QString() << u"Current workflow steps:"_s << *body;
    }

    // None means the catalogue could not be built and the section is dropped. An agent without
    // tools gives an empty array, which is still printed and tells the model that there are none.
    std::optional<Json> catalogue;
    try {
        const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
        catalogue = co_await buildToolCatalog(agent, selectedServers(configs, agent->mcpServers));
    } catch (...) {
        logPromptItemFailure("tool catalog");
    }
    if (catalogue) {
        lines << QString() << u"MCP tools available to the compiled script (JSON):"_s
              << dumpPretty(*catalogue);
    }

    try {
        const QString scriptPath = paths.agentCodegenScriptPath(agent->id);
        // An agent that has not been compiled yet has no script file; that is a normal state, not
        // logged as a failure.
        if (FileIo::isFile(scriptPath)) {
            const QString script = FileIo::readUtf8Strict(scriptPath);
            lines << QString() << u"Current compiled script (workflow.py):"_s
                  << kFence + u"python"_s << script << kFence;
        }
    } catch (...) {
        logPromptItemFailure("script read");
    }

    if (const std::optional<Message> run = lastCompiledRunMessage(*agent)) {
        // The payload is used without a check, so lastCompiledRunMessage must return only messages
        // that carry one.
        const Json &payload = *run->payload;
        lines << QString() << u"Most recent compiled run's own output:"_s
              << textFormOf(payload, "progressText");
        const QString error = textFormOf(payload, "error");
        if (!error.isEmpty()) {
            lines << u"That run exited with an error:"_s << error;
        }
        const auto calls = payload.find("toolCalls");
        // A missing or null "toolCalls" is printed as [], so the model sees a run without recorded
        // calls rather than a null.
        const Json toolCalls = calls != payload.end() && !calls->is_null() ? *calls : Json::array();
        lines << u"That run's raw tool-call data (JSON):"_s << dumpPretty(toolCalls);
    }
    co_return chatSystemPreamble() + paragraphs(lines);
}

// Returns the text for the model and whether the tool succeeded. Only one branch runs per call,
// which is why several of them can move the same agent, model id and callbacks.
QCoro::Task<std::pair<QString, bool>>
CodegenService::executeChatTool(std::shared_ptr<Agent> agent, QString name, Json arguments,
                                std::optional<QString> llmId, LlmTextDeltaCallback onTextDelta,
                                LlmTextDeltaCallback onThinkingDelta)
{
    std::pair<QString, bool> answer{QString(), false};
    if (builtInWorkspaceToolNames().contains(name)) {
        std::optional<QString> failure;
        try {
            const ToolExecutionResult result =
                co_await ToolsService::instance().executeLocalTool(name, arguments, agent->id);
            if (result.success()) {
                answer = {result.rawOutput(), true};
            } else {
                answer.first = result.error().value_or(result.summary());
            }
        } catch (...) {
            failure = currentErrorText();
        }
        // A thrown error becomes the tool's answer, so the model can try something else and the
        // turn is not ended by it.
        if (failure) {
            answer.first = u"Error running %1: %2"_s.arg(name, *failure);
        }
    } else if (name == u"run_workflow_script"_s) {
        answer = co_await executeRunWorkflowScript(std::move(agent), std::move(arguments));
    } else if (name == u"load_knowledgebase"_s) {
        // Reported as succeeded whatever loadFile returns, so a text saying that a name was not
        // found would also be shown as a result.
        answer = {executeLoadKnowledgebaseCodegen(EcmaText::trimmed(textFormOf(arguments, "name"))),
                  true};
    } else if (name == u"generate_code"_s) {
        const CodegenResult result = co_await generateForAgent(
            std::move(agent), std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
        // Only the message is passed on, not the script text; to see the new script the model has
        // to read the file.
        answer = {result.message, result.ok};
    } else if (name == u"review_last_run"_s) {
        const CodegenReviewResult review = co_await reviewLastRun(
            std::move(agent), std::move(llmId), std::move(onTextDelta), std::move(onThinkingDelta));
        answer = reviewContent(review);
    } else {
        answer.first = u"Unknown tool: "_s + name;
    }
    co_return answer;
}

QString CodegenService::executeLoadKnowledgebaseCodegen(const QString &name)
{
    return KnowledgeBaseFolder::loadFile(AppPaths::instance().codegenKbPath(), name);
}

// Gives the arguments as JSON text whether the model sent text or a value: the string {"a":1} is
// kept as it is, an object with the same content is dumped compactly, and a missing or blank value
// gives {}.
QString CodegenService::chatToolArgumentsText(const Json &function)
{
    const QString empty = u"{}"_s;
    if (!function.is_object()) {
        return empty;
    }
    const auto arguments = function.find("arguments");
    if (arguments == function.end()) {
        return empty;
    }
    if (arguments->is_string()) {
        const QString text = arguments->get<QString>();
        return EcmaText::trimmed(text).isEmpty() ? empty : text;
    }
    try {
        return dumpCompact(*arguments);
    } catch (...) {
        return empty;
    }
}

// Tools are promised an object, so text that does not parse and valid JSON of another kind, such
// as [1,2], both become {}.
Json CodegenService::decodeChatToolArguments(const QString &text)
{
    std::optional<Json> decoded = tryParseJson(text.toUtf8());
    return decoded && decoded->is_object() ? std::move(*decoded) : Json::object();
}

QString CodegenService::summarizeToolResult(const QString &content)
{
    return ToolStreamEvent::shortOutput(content);
}

} // namespace tovrin
