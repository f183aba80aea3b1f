/*
 * Runs the tool loop of the orchestrator against a scripted model and checks what it sends,
 * reports and returns, and when it stops. A test queues replies in ModelScript, builds a
 * LoopRequest with request() and awaits runToolLoop; each send lands in scriptedTurn, which
 * records its input before it takes the next reply. Tool calls that the loop lets through reach
 * ScriptedDispatch, which answers from ScriptedTools or passes them to the real tools, while the
 * request's callbacks fill Recorder. The fixture shares these objects by shared_ptr, so they can
 * still be read after the request has been moved into the loop. Replies and scripted tools have to
 * be in place before the loop is awaited, because a send with no reply left throws.
 */
#include "services/llm/llm_tool_orchestrator_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/tool_call.h"
#include "services/config/app_paths.h"
#include "services/llm/tools_service_dispatch.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <nlohmann/json.hpp>

#include <deque>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using Orchestrator = LlmToolOrchestratorService;

// Tools whose results no built-in tool gives yet; every other name goes to the real tools.
struct ScriptedTools
{
    QHash<QString, std::function<ToolExecutionResult(const Json &)>> tools;
    // Names in the order they reached the dispatch. Calls that the loop refuses, defers or handles
    // itself leave no entry, which is how the tests tell them from calls that ran.
    QStringList ran;
};

class ScriptedDispatch final : public LlmToolDispatch
{
public:
    explicit ScriptedDispatch(std::shared_ptr<ScriptedTools> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<SharedToolList> availableTools(QString agentId, QStringList serverIds) override
    {
        // The list comes from the real tools alone; scripted tools are not added to it. A test
        // offers those through the request instead.
        SharedToolList tools = co_await m_real.availableTools(agentId, serverIds);
        co_return tools;
    }
    QCoro::Task<ToolExecutionResult> executeLocalTool(QString toolName, Json arguments,
                                                      QString agentId,
                                                      std::optional<QString> executionId) override
    {
        // Logged before the tool runs, so a call that throws is counted as well.
        m_script->ran.append(toolName);
        if (m_script->tools.contains(toolName)) {
            co_return m_script->tools.value(toolName)(arguments);
        }
        ToolExecutionResult result =
            co_await m_real.executeLocalTool(toolName, arguments, agentId, executionId);
        co_return result;
    }
    QCoro::Task<ToolExecutionResult> executeMcpTool(QString toolName, Json arguments,
                                                    QString agentId, QStringList serverIds,
                                                    QString executionId, QString callId) override
    {
        // The prefix shows which of the two routes a call took. The lookup below uses the bare
        // name, so one scripted entry answers on both routes.
        m_script->ran.append(u"mcp:"_s + toolName);
        if (m_script->tools.contains(toolName)) {
            co_return m_script->tools.value(toolName)(arguments);
        }
        ToolExecutionResult result = co_await m_real.executeMcpTool(toolName, arguments, agentId,
                                                                    serverIds, executionId, callId);
        co_return result;
    }

private:
    // Shared with the fixture, because the orchestrator owns this dispatch: a test can add tools
    // and read the log without reaching into the orchestrator.
    std::shared_ptr<ScriptedTools> m_script;
    ToolsServiceDispatch m_real;
};

// The model: scripted replies taken in order, every request recorded.
struct ModelScript
{
    // One reply is used up per send. A reply still queued at the end was never asked for.
    std::deque<Json> replies;
    std::vector<Json> conversations;
    std::vector<Json> deltas;
    std::vector<std::optional<QString>> previousIds;
    // Runs in the middle of a send, after the request was recorded and before a reply is taken.
    // Leave it empty for no effect.
    std::function<void()> onSend;
};

// Takes its arguments by value so that the coroutine frame owns them and keeps the script alive,
// whatever happens to the caller's copies.
QCoro::Task<Json> scriptedTurn(std::shared_ptr<ModelScript> model, Json conversation, Json delta,
                               std::optional<QString> previousId)
{
    // Recording comes first, so a send that then fails for want of a reply still counts in
    // conversations.size().
    model->conversations.push_back(std::move(conversation));
    model->deltas.push_back(std::move(delta));
    model->previousIds.push_back(std::move(previousId));
    if (model->onSend) {
        model->onSend();
    }
    // Calling front() on an empty deque is undefined behaviour; the exception turns one send too
    // many into a readable failure.
    if (model->replies.empty()) {
        throw Exception(u"no more replies"_s);
    }
    // Copied out before pop_front() destroys the element.
    Json reply = model->replies.front();
    model->replies.pop_front();
    co_return reply;
}

// Events and results are kept apart because they do not pair up: a deferred call, for one,
// produces a result event but no ToolExecutionResult callback.
struct Recorder
{
    std::vector<ToolStreamEvent> events;
    std::vector<ToolExecutionResult> results;

    // Flattens the events to "kind:name", such as "result:get_memory_value", so that one list
    // comparison checks both their order and their number.
    QStringList kinds() const
    {
        QStringList list;
        for (const ToolStreamEvent &event : events) {
            list.append(event.kind + u':' + event.name);
        }
        return list;
    }
};

// The arguments are JSON text, not a parsed value, so a test can also pass text that does not
// parse. An empty id or name is allowed too.
Json toolCall(const char *id, const char *name, const char *arguments)
{
    return ToolCall{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(arguments)}
        .toJson();
}

// Without usage the key is left out altogether, which differs from sending zero counts. The output
// list is present but empty, so calls come from tool_calls unless a test overwrites output.
Json reply(const char *id, const char *text, Json calls = Json::array(), Json usage = Json())
{
    Json map = Json::object();
    map["response_id"] = id;
    map["text"] = text;
    map["output"] = Json::array();
    map["tool_calls"] = std::move(calls);
    if (!usage.is_null()) {
        map["usage"] = std::move(usage);
    }
    return map;
}

Json usageOf(int input, int output)
{
    TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.provider = u"openai"_s;
    usage.model = u"gpt-5.5"_s;
    return usage.toJson();
}

// Naming an MCP server adds mcpServerName to the function, and calls of that tool then go to
// executeMcpTool instead of executeLocalTool.
Json schema(const char *name, const char *mcpServer = nullptr)
{
    Json function = Json::object();
    function["name"] = name;
    function["description"] = "scripted";
    if (mcpServer) {
        function["mcpServerName"] = mcpServer;
    }
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

// Schemas of the real memory tools. Nothing is scripted under their names, so calls to them go
// through the dispatch to the real implementation.
std::vector<Json> memoryTools()
{
    return ToolsService::schemasForCapabilities({u"memory"_s});
}

// A tool message carries its content as a string of JSON, so it has to be parsed a second time
// before single fields can be compared.
Json parsedContent(const Json &toolMessage)
{
    return parseJson(toolMessage["content"].get<QString>());
}

// Combines a failed result with a runtime_action in its metadata, to show that the action alone
// decides whether the turn pauses.
ToolExecutionResult delegatingFailure(const Json &)
{
    Json metadata = Json::object();
    metadata["tool_name"] = "delegate_work";
    metadata["runtime_action"] = Json::parse(R"({"type": "delegate_work", "itemId": "a2a_1"})");
    return ToolExecutionResult::failure(u"partial"_s, u"Delegated to Bob."_s, QString(), metadata);
}

// The blanks around the summary are there to show that the event output is trimmed.
ToolExecutionResult plainFailure(const Json &)
{
    return ToolExecutionResult::failure(u"bad"_s, u"  It failed.  "_s);
}

ToolExecutionResult throwingTool(const Json &)
{
    throw Exception(u"boom"_s);
}

// A success as far as the tool is concerned. Its raw output has to match the text that
// poisonedResultCallback looks for, or nothing fails.
ToolExecutionResult poisonResult(const Json &)
{
    return ToolExecutionResult::success(u"ok"_s, u"poison output"_s, Json::object(), 1);
}

// An MCP tool refused by its server for the path in "file".
ToolExecutionResult deniedBook(const Json &arguments)
{
    Json metadata = Json::object();
    metadata["tool_name"] = "open_book";
    Json denial = Json::object();
    denial["code"] = "excel_access_denied";
    // Taken from the call, so calls for different files leave different denials behind.
    denial["path"] = arguments["file"];
    denial["operation"] = "read";
    denial["recommendedGrant"] = "file";
    denial["toolName"] = "open_book";
    denial["mcpServerId"] = "excel";
    metadata["mcp_access_denied"] = std::move(denial);
    return ToolExecutionResult::failure(u"excel_access_denied"_s, u"Denied."_s, QString(),
                                        metadata);
}

// The switch a test flips, and the callbacks that read or flip it.
struct StopSwitch
{
    // The callbacks only ever set it. A test that runs several loops has to clear it between them.
    bool stop = false;
};

// Stands for a stop that arrives while a tool is running: the flag is set, yet the tool still
// returns its result as usual.
struct StopOnCall
{
    std::shared_ptr<StopSwitch> flag;
    ToolExecutionResult operator()(const Json &) const
    {
        flag->stop = true;
        return ToolExecutionResult::success(u"done"_s, u"out"_s, Json::object(), 1);
    }
};

// The predicate reads the flag each time it is asked, so a flip in the middle of a loop is seen at
// the next check.
LlmCancelPredicate stopWhenFlipped(std::shared_ptr<StopSwitch> flag)
{
    return [flag] { return flag->stop; };
}

std::function<void()> flipOnSend(std::shared_ptr<StopSwitch> flag)
{
    return [flag] { flag->stop = true; };
}

// Records results and refuses to show the poisoned one.
std::function<void(const ToolExecutionResult &)>
poisonedResultCallback(std::shared_ptr<Recorder> rec)
{
    // The result is stored before the throw, so even the poisoned one ends up in rec->results.
    return [rec](const ToolExecutionResult &result) {
        rec->results.push_back(result);
        if (result.rawOutput() == u"poison output"_s) {
            throw ArgumentError(u"cannot show it"_s);
        }
    };
}

// Each test gets a new script, model, recorder and orchestrator. Within one test they are shared
// by all runs, so the logs keep growing from one runToolLoop to the next.
class LlmToolOrchestratorTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Every request built here runs as agent a1, and usageLines() reads that agent's log below
        // this folder.
        QDir().mkpath(underAgents(u"a1"_s));
        scripted = std::make_shared<ScriptedTools>();
        model = std::make_shared<ModelScript>();
        recorder = std::make_shared<Recorder>();
        orchestrator = std::make_unique<Orchestrator>(AppPaths::instance(),
                                                      std::make_unique<ScriptedDispatch>(scripted));
    }

    void TearDown() override
    {
        // Members are destroyed only after TearDown has returned. Without this reset the
        // orchestrator would outlive the environment that the base class takes down.
        orchestrator.reset();
        TestEnvironment::TearDown();
    }

    // Builds a two-message conversation, system then user, with all callbacks wired to the
    // fixture. The user text matters for file access: a path named in it can back a
    // request_file_access call.
    Orchestrator::LoopRequest request(std::vector<Json> tools,
                                      const char *userText = "Remember things.")
    {
        Orchestrator::LoopRequest r;
        r.agentId = u"a1"_s;
        r.executionId = u"exec_1"_s;
        r.messages = Json::array();
        r.messages.push_back(Json::parse(R"({"role": "system", "content": "Be helpful."})"));
        Json user = Json::object();
        user["role"] = "user";
        user["content"] = userText;
        r.messages.push_back(std::move(user));
        // The lambdas capture copies of the shared pointers and not the fixture, so the request
        // does not depend on where it is moved or how long it is kept.
        std::shared_ptr<Recorder> rec = recorder;
        r.onToolEvent = [rec](const ToolStreamEvent &event) { rec->events.push_back(event); };
        r.onToolResult = [rec](const ToolExecutionResult &result) {
            rec->results.push_back(result);
        };
        std::shared_ptr<ModelScript> script = model;
        r.sendTurn = [script](Json conversation, Json delta, std::optional<QString> previousId) {
            return scriptedTurn(script, std::move(conversation), std::move(delta),
                                std::move(previousId));
        };
        r.tools = std::move(tools);
        return r;
    }

    // A log that does not exist gives an empty list, so "nothing was written" needs no special
    // case. Await waitForUsageWrites() first, or the read may come before the write.
    QStringList usageLines() const
    {
        QFile file(underAgents(u"a1/usage/usage.jsonl"_s));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // The newline that ends the last line would otherwise count as one more, empty entry.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::shared_ptr<ScriptedTools> scripted;
    std::shared_ptr<ModelScript> model;
    std::shared_ptr<Recorder> recorder;
    std::unique_ptr<Orchestrator> orchestrator;
};

// Two calls in one reply run in order, the second reading what the first stored, and both results
// go into the next request. The final result holds the last text and response id with the usage of
// both turns.
CORO_TEST_F(LlmToolOrchestratorTest, TwoStepTurnFeedsToolResultsBack)
{
    // The second call has no id and blanks around its name. The name is expected back trimmed,
    // while the id stays empty in the tool message.
    model->replies.push_back(reply(
        "r1", "Saving.",
        Json::array({toolCall("c1", "set_memory_value", R"({"key": "colour", "value": "blue"})"),
                     toolCall("", " get_memory_value ", R"({"key": "colour"})")}),
        usageOf(10, 5)));
    model->replies.push_back(reply("r2", "Saved blue.", Json::array(), usageOf(0, 0)));
    Orchestrator::LoopRequest r = request(memoryTools());
    r.previousResponseId = u"r0"_s;
    // Copied now because r is moved into the loop below.
    const Json opening = r.messages;

    const Json result = co_await orchestrator->runToolLoop(std::move(r));

    // The second reply reports 0 and 0, so the sum over both turns equals the first turn's 10 and
    // 5.
    TokenUsage total = TokenUsage::fromJson(usageOf(10, 5));
    Json expected = Json::object();
    expected["message"] = Json::parse(R"({"role": "assistant", "content": "Saved blue."})");
    expected["response_id"] = "r2";
    expected["usage"] = total.toJson();
    EXPECT_EQ(result, expected);

    CO_ASSERT_EQ(model->conversations.size(), 2u);
    EXPECT_EQ(model->conversations[0], opening);
    // On the first send the delta is the whole conversation, even though the request already has a
    // previous response id.
    EXPECT_EQ(model->deltas[0], opening);
    EXPECT_EQ(model->previousIds[0], u"r0"_s);
    // From the second send on, the id comes from the reply before it and no longer from the
    // request.
    EXPECT_EQ(model->previousIds[1], u"r1"_s);

    CO_ASSERT_EQ(recorder->results.size(), 2u);
    EXPECT_TRUE(recorder->results[0].success());
    EXPECT_TRUE(recorder->results[1].rawOutput().contains(u"blue"_s));
    Json toolMessages = Json::array();
    const std::vector<const char *> names = {"set_memory_value", "get_memory_value"};
    const std::vector<const char *> ids = {"c1", ""};
    for (int i = 0; i < 2; ++i) {
        Json message = Json::object();
        message["role"] = "tool";
        message["call_id"] = ids[i];
        message["tool_name"] = names[i];
        message["content"] = recorder->results[i].toModelOutput();
        toolMessages.push_back(std::move(message));
    }
    // The second delta holds the two tool messages only. The assistant message that made the calls
    // appears just in the full conversation.
    EXPECT_EQ(model->deltas[1], toolMessages);
    // In the history the argument text has become an object, each call has its index, and the id
    // key is left out where the id was empty.
    const Json assistant = Json::parse(R"({"role": "assistant", "content": "Saving.",
        "tool_calls": [
          {"id": "c1", "type": "function", "function": {"index": 0, "name": "set_memory_value",
           "arguments": {"key": "colour", "value": "blue"}}},
          {"type": "function", "function": {"index": 1, "name": "get_memory_value",
           "arguments": {"key": "colour"}}}]})");
    Json conversation = opening;
    conversation.push_back(assistant);
    conversation.insert(conversation.end(), toolMessages.begin(), toolMessages.end());
    // Five messages in order: the two opening ones, the assistant's, then one tool message per
    // call.
    EXPECT_EQ(model->conversations[1], conversation);

    // The first result is reported before the second call starts, so the calls run one after the
    // other.
    EXPECT_EQ(recorder->kinds(),
              (QStringList{u"call_started:set_memory_value"_s, u"result:set_memory_value"_s,
                           u"call_started:get_memory_value"_s, u"result:get_memory_value"_s}));
    EXPECT_EQ(recorder->events[1].id, u"c1"_s);
    EXPECT_EQ(recorder->events[1].arguments, uR"({"key":"colour","value":"blue"})"_s);
    EXPECT_EQ(recorder->events[1].output, recorder->results[0].rawOutput().trimmed());

    // Only the turn with token counts leaves a usage line.
    co_await orchestrator->waitForUsageWrites();
    const QStringList lines = usageLines();
    CO_ASSERT_EQ(lines.size(), 1);
    const Json line = parseJson(lines[0]);
    EXPECT_EQ(line["agentId"], "a1");
    EXPECT_EQ(line["executionId"], "exec_1");
    EXPECT_EQ(line["inputTokens"], 10);
    EXPECT_EQ(line["outputTokens"], 5);
}

// The first pausing call, c2, claims the turn. What ran before it keeps its output, and everything
// after it is deferred, be it an ordinary tool (c3) or a second pause (c4).
CORO_TEST_F(LlmToolOrchestratorTest, PauseDefersLaterCallsAndKeepsSiblingOutputs)
{
    // The blanks around prompt and reason and the option with an empty id are deliberate: the
    // action must come back trimmed and with option "a" alone.
    model->replies.push_back(
        reply("r1", "",
              Json::array({toolCall("c1", "get_memory_value", R"({"key": "k"})"),
                           toolCall("c2", "request_user_input",
                                    R"({"prompt": " Which one? ", "reason": " unsure ",
                                  "inputKind": "choice",
                                  "options": [{"id": "a", "label": "A"}, {"id": "", "label": "x"}]})"),
                           toolCall("c3", "set_memory_value", R"({"key": "k", "value": "v"})"),
                           toolCall("c4", "request_user_input", R"({"prompt": "Second?"})")})));
    Orchestrator::LoopRequest turn1 = request(memoryTools());
    const Json result = co_await orchestrator->runToolLoop(std::move(turn1));

    // The pausing call is handled by the loop itself and never reaches the dispatch; c3 does not
    // reach it either, although its tool is offered.
    EXPECT_EQ(scripted->ran, QStringList{u"get_memory_value"_s});
    CO_ASSERT_EQ(recorder->results.size(), 1u);
    const Json pendingAction = Json::parse(R"({"type": "request_user_input", "prompt": "Which one?",
        "reason": "unsure", "inputKind": "choice", "options": [{"id": "a", "label": "A"}]})");
    const char *deferred = "Skipped: another pausing action already claimed this turn. Reissue "
                           "this call once that completes.";
    // Siblings are listed in call order: c1, c3, c4. The pausing call c2 is not among them, as it
    // still waits for its answer and is returned as pending_tool_call.
    Json siblings = Json::array();
    siblings.push_back(Json::object({{"role", "tool"},
                                     {"call_id", "c1"},
                                     {"tool_name", "get_memory_value"},
                                     {"content", recorder->results[0].toModelOutput()}}));
    const std::vector<std::pair<const char *, const char *>> deferredCalls = {
        {"c3", "set_memory_value"}, {"c4", "request_user_input"}};
    for (const auto &[id, name] : deferredCalls) {
        const ToolExecutionResult skipped =
            ToolExecutionResult::failure(u"deferred_pending_action"_s, QString::fromUtf8(deferred));
        siblings.push_back(Json::object({{"role", "tool"},
                                         {"call_id", id},
                                         {"tool_name", name},
                                         {"content", skipped.toModelOutput()}}));
    }
    Json expected = Json::object();
    expected["message"] = Json::parse(R"({"role": "assistant", "content": "Which one?"})");
    expected["response_id"] = "r1";
    expected["runtime_action"] = pendingAction;
    expected["pending_tool_call"] =
        Json::parse(R"({"call_id": "c2", "tool_name": "request_user_input"})");
    expected["sibling_tool_outputs"] = siblings;
    // The reply carried no usage, yet the result still has the key, filled with a default
    // TokenUsage.
    expected["usage"] = TokenUsage().toJson();
    EXPECT_EQ(result, expected);
    // Deferred calls get a start and a result event too, so a listener sees no call left open.
    EXPECT_EQ(recorder->kinds(),
              (QStringList{u"call_started:get_memory_value"_s, u"result:get_memory_value"_s,
                           u"call_started:request_user_input"_s, u"result:request_user_input"_s,
                           u"call_started:set_memory_value"_s, u"result:set_memory_value"_s,
                           u"call_started:request_user_input"_s, u"result:request_user_input"_s}));
    // Events come in pairs of start and result, so index 3 is the result of c2 and index 5 that of
    // c3.
    EXPECT_EQ(recorder->events[3].output, u"Which one?"_s);
    EXPECT_EQ(recorder->events[5].output, QString::fromUtf8(deferred));
    // A pause ends the loop at once; the deferred outputs are returned to the caller and not sent
    // to the model.
    EXPECT_EQ(model->conversations.size(), 1u);
}

// With no prompt given, the action keeps an empty prompt, while the assistant message and the
// event each fall back to a sentence of their own. The kind "Choice" without options comes back as
// free_text.
CORO_TEST_F(LlmToolOrchestratorTest, UserInputDefaultsAndCapitalChoice)
{
    model->replies.push_back(
        reply("r1", "",
              Json::array({toolCall("c1", "request_user_input", R"({"inputKind": "Choice"})")})));
    // The tool list is empty, so request_user_input works without being offered.
    Orchestrator::LoopRequest turn2 = request({});
    const Json result = co_await orchestrator->runToolLoop(std::move(turn2));
    EXPECT_EQ(result["message"]["content"], "Please provide the required input.");
    EXPECT_EQ(result["runtime_action"], Json::parse(R"({"type": "request_user_input", "prompt": "",
        "reason": "", "inputKind": "free_text"})"));
    EXPECT_EQ(result["sibling_tool_outputs"], Json::array());
    CO_ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[1].output, u"User input requested."_s);
    EXPECT_TRUE(recorder->results.empty());
}

// Here the pause comes from a tool that really ran, so its result does go to onToolResult. The
// summary becomes the assistant message. Only one reply is queued, so a loop that carried on would
// fail the test.
CORO_TEST_F(LlmToolOrchestratorTest, RuntimeActionOfAFailedResultPauses)
{
    scripted->tools.insert(u"delegate_work"_s, delegatingFailure);
    model->replies.push_back(
        reply("r1", "", Json::array({toolCall("c1", "delegate_work", R"({"to": "bob"})")})));
    Orchestrator::LoopRequest turn3 = request({schema("delegate_work")});
    const Json result = co_await orchestrator->runToolLoop(std::move(turn3));
    EXPECT_EQ(result["message"]["content"], "Delegated to Bob.");
    EXPECT_EQ(result["runtime_action"],
              Json::parse(R"({"type": "delegate_work", "itemId": "a2a_1"})"));
    EXPECT_EQ(result["pending_tool_call"],
              Json::parse(R"({"call_id": "c1", "tool_name": "delegate_work"})"));
    EXPECT_EQ(result["sibling_tool_outputs"], Json::array());
    EXPECT_EQ(recorder->kinds(),
              (QStringList{u"call_started:delegate_work"_s, u"result:delegate_work"_s}));
    EXPECT_EQ(recorder->results.size(), 1u);
}

// Covers three kinds of trouble: a tool that returns a failure, a tool that throws and a result
// callback that throws. None of them ends the turn; the first two are reported as results and only
// the third as an error event.
CORO_TEST_F(LlmToolOrchestratorTest, FailuresAreResultsAndOnlyTheCallRuleReportsErrors)
{
    scripted->tools.insert(u"fails"_s, plainFailure);
    scripted->tools.insert(u"throws"_s, throwingTool);
    scripted->tools.insert(u"poison"_s, poisonResult);
    model->replies.push_back(
        reply("r1", "",
              Json::array({toolCall("c1", "fails", "{}"), toolCall("c2", "throws", "{}"),
                           toolCall("c3", "poison", "{}")})));
    model->replies.push_back(reply("r2", "done"));
    Orchestrator::LoopRequest r = request({schema("fails"), schema("throws"), schema("poison")});
    // Replaces the callback set by request(), which would accept every result.
    r.onToolResult = poisonedResultCallback(recorder);
    const Json result = co_await orchestrator->runToolLoop(std::move(r));
    EXPECT_EQ(result["message"]["content"], "done");
    EXPECT_EQ(recorder->kinds(),
              (QStringList{u"call_started:fails"_s, u"result:fails"_s, u"call_started:throws"_s,
                           u"result:throws"_s, u"call_started:poison"_s, u"error:poison"_s}));
    EXPECT_EQ(recorder->events[1].output, u"It failed."_s);
    // The exception is turned into a failed result, with the tool's name in the text that
    // listeners see.
    EXPECT_EQ(recorder->events[3].output, u"Error executing tool throws: Exception: boom"_s);
    EXPECT_EQ(recorder->events[5].output, u"Invalid argument(s): cannot show it"_s);

    const Json &delta = model->deltas[1];
    CO_ASSERT_EQ(delta.size(), 3u);
    // The delta follows the order of the calls, so index 1 belongs to "throws" and index 2 to
    // "poison".
    EXPECT_EQ(parsedContent(delta[1])["error"], "Exception: boom");
    EXPECT_EQ(parsedContent(delta[1])["metadata"], Json::parse(R"({"tool_name": "throws"})"));
    // The tool itself succeeded, but the model is told that the call failed: its output is
    // withheld and the callback's error takes its place. The metadata stays empty, unlike that of
    // a tool that threw.
    const Json failed = parsedContent(delta[2]);
    EXPECT_EQ(failed["success"], false);
    EXPECT_EQ(failed["summary"], "Error executing tool: Invalid argument(s): cannot show it");
    EXPECT_EQ(failed["error"], "Invalid argument(s): cannot show it");
    EXPECT_EQ(failed["raw_output"], "");
    EXPECT_EQ(failed["metadata"], Json::object());
    EXPECT_EQ(delta[2]["tool_name"], "poison");
}

// Only read_file is offered. A real tool outside the offer gives tool_not_available and an unknown
// name gives tool_not_found. A call without a name is matched by its arguments, so {"cmd"} finds
// nothing here and {"path", "content"} ends up at read_file.
CORO_TEST_F(LlmToolOrchestratorTest, OnlyOfferedToolsRun)
{
    // The command would create this file. Its absence shows that nothing ran, without relying on
    // the dispatch log.
    const QString marker = tempRoot() + u"/ran"_s;
    // Serialised rather than pasted into a literal, so that no character of the temporary path can
    // break the JSON.
    const QByteArray bashArguments =
        dumpCompactUtf8(Json::object({{"command", (u"touch "_s + marker).toStdString()}}));
    model->replies.push_back(
        reply("r1", "",
              Json::array({toolCall("c1", "run_bash_command", bashArguments.constData()),
                           toolCall("c2", "nope", "{}"), toolCall("c3", "", R"({"cmd": "ls"})"),
                           toolCall("c4", "", R"({"path": "notes.txt", "content": "x"})")})));
    model->replies.push_back(reply("r2", "ok"));
    const std::vector<Json> offered = {
        Json::parse(R"({"type": "function", "function": {"name": "read_file"}})")};
    Orchestrator::LoopRequest turn4 = request(offered);
    const Json result = co_await orchestrator->runToolLoop(std::move(turn4));
    EXPECT_EQ(result["message"]["content"], "ok");

    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(scripted->ran, QStringList{u"read_file"_s});
    const Json &delta = model->deltas[1];
    CO_ASSERT_EQ(delta.size(), 4u);
    struct Expected
    {
        const char *toolName;
        const char *error;
        const char *summary;
    };
    // The last summary has two blanks because the empty name stands between them.
    const std::vector<Expected> expected = {
        {"run_bash_command", "tool_not_available",
         "Tool run_bash_command is not available in this run."},
        {"nope", "tool_not_found", "Tool nope not found."},
        {"", "tool_not_found", "Tool  not found."},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Json content = parsedContent(delta[i]);
        EXPECT_EQ(delta[i]["tool_name"], expected[i].toolName);
        EXPECT_EQ(content["error"], expected[i].error);
        EXPECT_EQ(content["summary"], expected[i].summary);
        EXPECT_EQ(content["metadata"], Json::object({{"tool_name", expected[i].toolName}}));
        EXPECT_EQ(content["raw_output"], "");
        EXPECT_EQ(content["artifacts"], Json::array());
    }
    // The nameless write lands on the only offered file tool, never on write_file.
    EXPECT_EQ(delta[3]["tool_name"], "read_file");
    // Index 2 is the assistant message after system and user, and index 3 is the fourth call. The
    // history shows the arguments as adjusted, with path copied to filename.
    EXPECT_EQ(model->conversations[1][2]["tool_calls"][3]["function"]["arguments"],
              Json::parse(R"({"path": "notes.txt", "content": "x", "filename": "notes.txt"})"));
    // Three refusals and one call that ran: refusals also go through onToolResult.
    EXPECT_EQ(recorder->results.size(), 4u);
}

// The limit counts calls and not turns, and the count carries over from one turn to the next. It
// goes 1 to 4 over r1 to r4, back to 0 at r5, to 3 in r6 and to 5 in r7. Without the reset, the
// first call of r6 would already be the fifth.
CORO_TEST_F(LlmToolOrchestratorTest, CallsOfToolsNotOfferedEndTheTurnAfterFiveInARow)
{
    const auto refused = [](const char *id) {
        return reply(id, "",
                     Json::array({toolCall(id, "run_bash_command", R"({"command":"ls"})")}));
    };
    // Four refusals, one call that runs (the count starts again), then two turns of parallel
    // refusals: three, then two more make five in a row.
    for (const char *id : {"r1", "r2", "r3", "r4"}) {
        model->replies.push_back(refused(id));
    }
    model->replies.push_back(
        reply("r5", "", Json::array({toolCall("c5", "get_memory_value", R"({"key": "k"})")})));
    model->replies.push_back(
        reply("r6", "",
              Json::array({toolCall("a", "nope", "{}"), toolCall("b", "nope", "{}"),
                           toolCall("c", "nope", "{}")})));
    model->replies.push_back(
        reply("r7", "", Json::array({toolCall("d", "nope", "{}"), toolCall("e", "nope", "{}")})));
    // Queued so that a loop which fails to stop gets an answer and shows up as an eighth request.
    model->replies.push_back(reply("r8", "never asked for"));

    const QString error =
        co_await test::errorTextOf(orchestrator->runToolLoop(request(memoryTools())));
    EXPECT_EQ(error, u"Exception: The model called tools that this run does not offer 5 times in a "
                     u"row, so the turn was stopped. Check the agent's tools and workflow."_s);
    EXPECT_EQ(model->conversations.size(), 7u);
    EXPECT_EQ(scripted->ran, QStringList{u"get_memory_value"_s});
}

// With tool_calls empty, the function_call items of output are run in their place and the message
// item is passed over. Arguments may already be an object there, and absent ones count as "{}".
CORO_TEST_F(LlmToolOrchestratorTest, OutputFunctionCallsAreUsedWhenToolCallsIsEmpty)
{
    Json first = reply("r1", "");
    first["output"] = Json::parse(R"([
        {"type": "message", "content": []},
        {"type": "function_call", "call_id": "fc1", "name": "get_memory_value",
         "arguments": {"key": "k"}},
        {"type": "function_call", "call_id": "fc2", "name": "get_memory_value"}])");
    model->replies.push_back(first);
    model->replies.push_back(reply("r2", "fine"));
    Orchestrator::LoopRequest turn5 = request(memoryTools());
    co_await orchestrator->runToolLoop(std::move(turn5));
    EXPECT_EQ(scripted->ran, (QStringList{u"get_memory_value"_s, u"get_memory_value"_s}));
    CO_ASSERT_EQ(recorder->events.size(), 4u);
    EXPECT_EQ(recorder->events[0].id, u"fc1"_s);
    EXPECT_EQ(recorder->events[0].arguments, uR"({"key":"k"})"_s);
    // Index 2 is the start of the second call, after the start and result of the first.
    EXPECT_EQ(recorder->events[2].arguments, u"{}"_s);
    EXPECT_EQ(model->deltas[1][1]["call_id"], "fc2");
}

// Fields of the wrong type do not fail the turn. The number 5 is read as the id "5", a null text
// as an empty one, and a usage that is no object is not logged.
CORO_TEST_F(LlmToolOrchestratorTest, MalformedRepliesAreReadForgivingly)
{
    Json odd = Json::object();
    odd["response_id"] = 5;
    odd["text"] = Json();
    // Neither entry is an object, so neither can be run. The function call in output below is not
    // run either, as the empty log shows.
    odd["tool_calls"] = Json::array({1, "x"});
    odd["output"] = Json::parse(R"([{"type": "function_call", "name": "get_memory_value"}])");
    odd["usage"] = "lots";
    model->replies.push_back(odd);
    Orchestrator::LoopRequest turn6 = request(memoryTools());
    Json result = co_await orchestrator->runToolLoop(std::move(turn6));
    EXPECT_EQ(result["message"], Json::parse(R"({"role": "assistant", "content": ""})"));
    EXPECT_EQ(result["response_id"], "5");
    EXPECT_TRUE(scripted->ran.isEmpty());

    // A reply that is not an object at all acts like one without fields: no calls, so the turn
    // ends, with an empty response id.
    model->replies.push_back(Json::array({1}));
    Orchestrator::LoopRequest turn7 = request(memoryTools());
    result = co_await orchestrator->runToolLoop(std::move(turn7));
    EXPECT_EQ(result["response_id"], "");

    // Here tool_calls and output are present but are not lists; both count as holding no calls,
    // and the text is still used.
    Json notList = reply("r3", "t");
    notList["tool_calls"] = "none";
    notList["output"] = Json::object();
    model->replies.push_back(notList);
    Orchestrator::LoopRequest turn8 = request(memoryTools());
    result = co_await orchestrator->runToolLoop(std::move(turn8));
    EXPECT_EQ(result["message"]["content"], "t");
    co_await orchestrator->waitForUsageWrites();
    EXPECT_TRUE(usageLines().isEmpty());
}

// A denial by an MCP server is remembered and can back a later request_file_access for the same
// path. Nine denials come in, b1 to b9, and eight are kept, so the request for b1 is turned down
// while the one for b2 pauses the turn.
CORO_TEST_F(LlmToolOrchestratorTest, NineDenialsKeepTheNewestEight)
{
    scripted->tools.insert(u"open_book"_s, deniedBook);
    Json calls = Json::array();
    for (int i = 1; i <= 9; ++i) {
        const std::string arguments = "{\"file\": \"/srv/b" + std::to_string(i) + ".xlsx\"}";
        calls.push_back(toolCall("", "open_book", arguments.c_str()));
    }
    model->replies.push_back(reply("r1", "", calls));
    const char *request1 =
        R"({"path": "/srv/b1.xlsx", "mcpServerId": "excel", "relatedToolName": "open_book"})";
    // Asks for a whole directory, but the action comes back with scope "file", the same grant that
    // the denial recommended.
    const char *request2 =
        R"({"path": "/srv/b2.xlsx", "mcpServerId": "excel", "relatedToolName": "open_book", "scope": "directory", "reason": "to read"})";
    // The rejected request does not claim the turn. If it did, the second one would be deferred
    // and not granted its pause.
    model->replies.push_back(reply("r2", "",
                                   Json::array({toolCall("f1", "request_file_access", request1),
                                                toolCall("f2", "request_file_access", request2)})));
    Orchestrator::LoopRequest turn9 = request({schema("open_book", "excel")});
    const Json result = co_await orchestrator->runToolLoop(std::move(turn9));

    EXPECT_EQ(scripted->ran.size(), 9);
    EXPECT_EQ(scripted->ran.value(0), u"mcp:open_book"_s);
    EXPECT_EQ(result["message"]["content"], "File access approval requested for /srv/b2.xlsx.");
    EXPECT_EQ(result["runtime_action"], Json::parse(R"({"type": "request_file_access",
        "path": "/srv/b2.xlsx", "access": "read", "scope": "file", "reason": "to read",
        "mcpServerId": "excel", "relatedToolName": "open_book", "executionId": "exec_1"})"));
    // Only the rejected request of this turn is a sibling; the nine results of the turn before
    // went to the model in the second request.
    CO_ASSERT_EQ(result["sibling_tool_outputs"].size(), 1u);
    const Json rejected = parsedContent(result["sibling_tool_outputs"][0]);
    EXPECT_EQ(rejected["error"], "file_access_request_rejected");
    EXPECT_EQ(rejected["summary"].get<QString>(), FileAccessRequestRules::kUnmatchedPathMessage);
    EXPECT_EQ(rejected["metadata"],
              Json::object({{"tool_name", "request_file_access"},
                            {"reason", FileAccessRequestRules::kUnmatchedPathMessage}}));
    // The last four events are start and error of the first request, then start and result of the
    // second, so the error is third from the end.
    const ToolStreamEvent &error = recorder->events[recorder->events.size() - 3];
    EXPECT_EQ(error.kind, u"error"_s);
    EXPECT_EQ(error.output, FileAccessRequestRules::kUnmatchedPathMessage);
    EXPECT_EQ(recorder->events.back().output,
              u"File access approval requested for /srv/b2.xlsx."_s);
    // Nine denied calls and the rejected request make ten. The request that pauses the turn adds
    // none.
    EXPECT_EQ(recorder->results.size(), 10u);
}

// A path in the user's text is read up to the end of its line, blanks included. In the first run
// that gives "/home/u/Report.pdf and summarise it", which is not the path asked for; in the second
// the line ends with the path and the two match.
CORO_TEST_F(LlmToolOrchestratorTest, PromptPathsRunToTheEndOfTheLine)
{
    const char *access = R"({"path": "/home/u/Report.pdf"})";
    model->replies.push_back(
        reply("r1", "", Json::array({toolCall("f1", "request_file_access", access)})));
    // A rejection goes back to the model as a tool result, so the loop needs a second reply here.
    model->replies.push_back(reply("r1b", "I may not."));
    Orchestrator::LoopRequest turn10 =
        request({}, "Please read /home/u/Report.pdf and summarise it");
    Json result = co_await orchestrator->runToolLoop(std::move(turn10));
    EXPECT_EQ(result["message"]["content"], "I may not.");
    EXPECT_EQ(parsedContent(model->deltas[1][0])["error"], "file_access_request_rejected");

    model->replies.push_back(
        reply("r2", "", Json::array({toolCall("f1", "request_file_access", access)})));
    Orchestrator::LoopRequest turn11 = request({}, "Please read /home/u/Report.pdf");
    result = co_await orchestrator->runToolLoop(std::move(turn11));
    EXPECT_EQ(result["runtime_action"]["path"], "/home/u/Report.pdf");
}

// One switch is used for three runs, each stopped at a different point: before the first send,
// between the reply and its call, and after a tool has returned. In all three the loop throws
// ExecutionCancelledException.
CORO_TEST_F(LlmToolOrchestratorTest, StopsAreNoticedAtTheThreeChecks)
{
    const auto flag = std::make_shared<StopSwitch>();
    flag->stop = true;
    Orchestrator::LoopRequest atEntry = request(memoryTools());
    atEntry.shouldCancel = stopWhenFlipped(flag);
    auto thrown = co_await test::throwsA<ExecutionCancelledException>(
        orchestrator->runToolLoop(std::move(atEntry)));
    EXPECT_TRUE(thrown.has_value());
    // The check at entry comes before the first send, so the model is not asked at all.
    EXPECT_TRUE(model->conversations.empty());

    // Before a call: the stop arrives while the model answers.
    flag->stop = false;
    // The flag flips inside scriptedTurn. The reply still arrives, but its call is neither
    // announced nor run.
    model->onSend = flipOnSend(flag);
    model->replies.push_back(
        reply("r1", "", Json::array({toolCall("c1", "get_memory_value", R"({"key": "k"})")})));
    Orchestrator::LoopRequest beforeCall = request(memoryTools());
    beforeCall.shouldCancel = stopWhenFlipped(flag);
    thrown = co_await test::throwsA<ExecutionCancelledException>(
        orchestrator->runToolLoop(std::move(beforeCall)));
    EXPECT_TRUE(thrown.has_value());
    EXPECT_TRUE(scripted->ran.isEmpty());
    EXPECT_TRUE(recorder->events.empty());

    // After a tool: the running tool finishes, then the turn ends without its result.
    flag->stop = false;
    // Left in place, this hook would flip the flag during the send, and the loop would stop before
    // the tool could start.
    model->onSend = nullptr;
    scripted->tools.insert(u"slow"_s, StopOnCall{flag});
    model->replies.push_back(reply("r2", "", Json::array({toolCall("c1", "slow", "{}")})));
    Orchestrator::LoopRequest afterTool = request({schema("slow")});
    afterTool.shouldCancel = stopWhenFlipped(flag);
    thrown = co_await test::throwsA<ExecutionCancelledException>(
        orchestrator->runToolLoop(std::move(afterTool)));
    EXPECT_TRUE(thrown.has_value());
    // The log covers all three runs, so a single entry also confirms that the first two ran
    // nothing.
    EXPECT_EQ(scripted->ran, QStringList{u"slow"_s});
    EXPECT_TRUE(recorder->results.empty());
    // The start event is left without a result event when the stop comes after the tool. A
    // listener must not count on every start being closed.
    EXPECT_EQ(recorder->kinds(), QStringList{u"call_started:slow"_s});
}

// Broken argument text ends the whole turn with an exception, unlike a tool that throws. The first
// call is valid and still does not run, so the arguments of all calls are parsed before any tool
// starts.
CORO_TEST_F(LlmToolOrchestratorTest, ArgumentsThatAreNotJsonFailTheTurn)
{
    model->replies.push_back(
        reply("r1", "",
              Json::array({toolCall("c1", "get_memory_value", R"({"key": "k"})"),
                           toolCall("c2", "set_memory_value", "{key: k")})));
    const QString error =
        co_await test::errorTextOf(orchestrator->runToolLoop(request(memoryTools())));
    EXPECT_TRUE(error.startsWith(u"FormatException: "_s)) << error.toStdString();
    EXPECT_TRUE(scripted->ran.isEmpty());
}

} // namespace
