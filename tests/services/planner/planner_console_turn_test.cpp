/*
 * Runs whole planner turns against a fake model server and checks the pieces a turn is made of:
 * lookups, reply parsing, saved state, history and the choice of models. The fixture points both
 * providers at the server, writes an account file and a small knowledge base, and only then builds
 * the services. A test queues the server's replies, starts a turn and compares the recorded
 * requests, the streamed events and the returned conversation state. A turn hands back its new
 * state without saving it, so tests that continue a conversation save and load it themselves. The
 * queued replies must cover the requests a turn will make, including the follow-up after lookups.
 */
#include "coro_test.h"
#include "fake_model_server.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/tool_stream_event.h"
#include "planner_console_service_test_peer.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/planner/planner_console_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using Peer = PlannerConsoleServiceTestPeer;
using Server = test::FakeModelServer;

const QString kTurnAgent = u"a1"_s;
// A small valid reply. Tests use it bare, inside prose and next to open tool calls, and recognise
// it by "Which sheet?".
const QString kQuestion = uR"({"type":"question","assistant_message":"Which sheet?"})"_s;

// Five models, of which two may serve the planner: openai_gpt and anthropic_claude. The others
// each miss one condition: ollama_llama isn't hosted, openai_runs lacks allowPlanner and
// anthropic_off is disabled. Changing an entry here changes what the model list test expects.
QString accountText()
{
    return u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":"
           u"\"sk-openai\"},{\"id\":\"anthropic\",\"providerId\":\"anthropic\",\"apiKey\":"
           u"\"sk-ant\"}]'\n"
           u"enabled_llms_json = '[{\"id\":\"ollama_llama\",\"providerId\":\"ollama\","
           u"\"modelId\":\"llama3.2\",\"allowPlanner\":true},"
           u"{\"id\":\"openai_runs\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.4\"},"
           u"{\"id\":\"openai_gpt\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\","
           u"\"allowPlanner\":true},"
           u"{\"id\":\"anthropic_claude\",\"providerId\":\"anthropic\",\"modelId\":"
           u"\"claude-sonnet-5\",\"allowPlanner\":true},"
           u"{\"id\":\"anthropic_off\",\"providerId\":\"anthropic\",\"modelId\":\"c\","
           u"\"allowPlanner\":true,\"enabled\":false}]'\n"
           u"default_planner_llm_id = 'openai_gpt'\n"_s;
}

// The arguments go in as raw text, so a test can send something that isn't JSON. The second id is
// derived from the call id ("c1" gives "fc_c1"); results are matched by the call id.
Json callOf(const char *id, const char *name, const QString &arguments)
{
    return Server::openAiFunctionCall(QString::fromLatin1(id), QString::fromLatin1(name), arguments,
                                      u"fc_"_s + QString::fromLatin1(id));
}

// Serves the three lookup tools alike, since each takes a single "name" argument.
QString loadArgs(const QString &name)
{
    Json arguments = Json::object();
    arguments["name"] = name;
    return dumpCompact(arguments);
}

// Passing std::nullopt gives a tool that is listed but has no schema, which a lookup must answer
// differently from an unknown tool.
PlannerToolSummary toolSummary(const char *name, std::optional<Json> parameters)
{
    return PlannerToolSummary{QString::fromLatin1(name), u"d"_s, std::move(parameters)};
}

// Texts of every value in the request's "input" array with the given key, in order.
QStringList inputTexts(const Json &body, const char *key)
{
    // Items without the key are passed over, so asking for "output" picks out the tool results,
    // while "call_id" finds both the calls and their results.
    QStringList texts;
    for (const Json &item : arrayOr(body, "input")) {
        if (item.is_object() && item.contains(key)) {
            texts.append(textFormOf(item, key));
        }
    }
    return texts;
}

// Reads the name from either tool format: nested under "function", or directly on the tool.
QStringList toolNames(const Json &body)
{
    QStringList names;
    for (const Json &tool : arrayOr(body, "tools")) {
        names.append(tool.contains("function") ? textFormOf(tool["function"], "name")
                                               : textFormOf(tool, "name"));
    }
    return names;
}

class PlannerConsoleTurnTest : public test::TestEnvironment
{
protected:
    // The order matters: the environment first, then the server addresses and the sign-in, then
    // the account file, and last the services that read them.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.openAiBaseUrl = server.http().baseUrl();
        settings.anthropicBaseUrl = server.http().baseUrl();
        // SetUp() is a plain function and can't await, so it blocks until the sign-in is done.
        QCoro::waitFor(signIn());
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(), accountText());
        // The reset follows the writing of the account file, so that the new instance loads these
        // models and not settings from before.
        LlmService::resetInstance();
        LlmService::instance().loadInitialSettings();
        FileIo::writeTextAtomic(kb(u"index.md"_s), u"- curl: HTTP calls\n"_s);
        FileIo::writeTextAtomic(kb(u"curl.md"_s), u"# curl\nUse run_bash_command.\n"_s);
        m_planner = std::make_unique<PlannerService>(AppPaths::instance());
        m_service = std::make_unique<PlannerConsoleService>(LlmService::instance(), *m_planner);
    }
    void TearDown() override
    {
        // The console service holds on to the planner service, so it is destroyed first.
        m_service.reset();
        m_planner.reset();
        TestEnvironment::TearDown();
    }

    static QString kb(const QString &file)
    {
        return AppPaths::instance().plannerKbPath() + u'/' + file;
    }

    // A workflow-mode prompt with one table and one built-in tool.
    static PlannerPrompt workflowPrompt()
    {
        // With no active table, scalar or page id the prompt is in workflow mode; a test switches
        // to a data mode by setting one of them. The table has no description on purpose: a lookup
        // then reports it as null.
        PlannerPrompt prompt;
        prompt.agentName = u"Ledger"_s;
        prompt.workflowMarkdown = u"## Steps\n1. Do it.\n"_s;
        prompt.userText = u"Help"_s;
        prompt.agentTables = Json::parse(R"({"cash":{"key_field":"id","columns":["id","sum"]}})");
        PlannerBuiltInCapabilitySummary files{u"Files"_s, u"Files"_s, {}};
        files.tools.push_back(toolSummary("read_file", Json::parse(R"({"type":"object"})")));
        prompt.capabilityContext.builtIns.push_back(files);
        return prompt;
    }

    // Hands the service's task straight back, so a test can await it or keep it running and cancel
    // it. The callback captures the fixture, and the events pile up over several turns of one
    // test, so event counts have to be checked before a second turn starts.
    QCoro::Task<PlannerTurnResult> turn(PlannerPrompt prompt, PlannerConversationState state = {},
                                        std::optional<QString> llmId = std::nullopt)
    {
        return m_service->completePlannerTurn(
            std::move(prompt), token, std::move(llmId), std::move(state),
            [this](const ToolStreamEvent &event) { events.push_back(event); });
    }

    PlannerConsoleService &service() { return *m_service; }

    Server server;
    // Shared by the turns of a test. A cancelled token stays cancelled, so a test that goes on
    // after a stop assigns a new one.
    PlannerCancellationToken token;
    std::vector<ToolStreamEvent> events;

private:
    std::unique_ptr<PlannerService> m_planner;
    std::unique_ptr<PlannerConsoleService> m_service;
};

CORO_TEST_F(PlannerConsoleTurnTest, WorkflowTurnServesLookupsAndBuildsTheNewState)
{
    // Five calls in one reply cover the outcomes: three good lookups, the first with a padded
    // name, then a tool the planner doesn't offer, and a knowledge base name that climbs out of
    // the folder.
    Server::OpenAiTurn lookups;
    lookups.id = u"resp_1"_s;
    lookups.functionCalls = {callOf("c1", "load_knowledgebase", loadArgs(u"  curl "_s)),
                             callOf("c2", "get_table_schema", loadArgs(u"cash"_s)),
                             callOf("c3", "get_tool_schema", loadArgs(u"read_file"_s)),
                             callOf("c4", "run_bash_command", u"{}"_s),
                             callOf("c5", "load_knowledgebase", loadArgs(u"../../secret"_s))};
    Server::OpenAiTurn reply;
    reply.id = u"resp_2"_s;
    // The JSON sits inside prose, so the turn has to cut the object out before it can parse it.
    reply.text = u"Here it is: "_s + kQuestion + u" Thanks."_s;
    server.answerOpenAiTurns({lookups, reply});
    FileIo::writeTextAtomic(AppPaths::instance().appRoot() + u"/secret.md"_s, u"no"_s);

    // A state from an earlier exchange, with one message and a response id, so that the checks can
    // tell what was carried over from what the turn added.
    PlannerConversationState given;
    given.lastResponseId = u"resp_0"_s;
    given.rawMessages = {Json::parse(R"({"role":"user","content":"earlier"})")};
    const PlannerTurnResult result = co_await turn(workflowPrompt(), given);

    EXPECT_EQ(result.response.type, PlannerLlmResponseType::question);
    EXPECT_EQ(result.response.assistantMessage, u"Which sheet?"_s);

    const QList<test::RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 2);
    const Json first = requests[0].json();
    const Json second = requests[1].json();
    EXPECT_EQ(toolNames(first),
              (QStringList{u"load_knowledgebase"_s, u"get_table_schema"_s, u"get_tool_schema"_s}));
    EXPECT_EQ(toolNames(second), toolNames(first));
    // Both calls chain to the given reply, not to the turn's own first one.
    EXPECT_EQ(textFormOf(first, "previous_response_id"), u"resp_0"_s);
    EXPECT_EQ(textFormOf(second, "previous_response_id"), u"resp_0"_s);
    // The results come in the order of the calls. The refused call is answered as well, so that no
    // call is left open in the next request.
    const QStringList outputs = inputTexts(second, "output");
    EXPECT_EQ(outputs, (QStringList{u"# curl\nUse run_bash_command.\n"_s,
                                    uR"({"name":"cash","key_field":"id","columns":["id","sum"],)"
                                    uR"("description":null})"_s,
                                    uR"({"name":"read_file","parameters":{"type":"object"}})"_s,
                                    u"Unknown tool: run_bash_command"_s,
                                    u"Knowledge base file not found: ../../secret"_s}));
    // The second request chains to resp_0, which knows nothing of the calls made in resp_1. It
    // therefore repeats the five calls and then adds their five results, which is why each id
    // appears twice.
    EXPECT_EQ(inputTexts(second, "call_id"),
              (QStringList{u"c1"_s, u"c2"_s, u"c3"_s, u"c4"_s, u"c5"_s, u"c1"_s, u"c2"_s, u"c3"_s,
                           u"c4"_s, u"c5"_s}));

    // Served calls announce their trimmed name and the shortened result; refusals an error.
    CO_ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0].kind, u"call_started"_s);
    EXPECT_EQ(events[0].arguments, uR"({"name":"curl"})"_s);
    EXPECT_EQ(events[1].kind, u"result"_s);
    // The event shows the text on one line and trimmed, while the model received it whole, as the
    // outputs above show.
    EXPECT_EQ(events[1].output, u"# curl Use run_bash_command."_s);
    EXPECT_EQ(events[6].kind, u"error"_s);
    EXPECT_EQ(events[6].name, u"run_bash_command"_s);
    EXPECT_EQ(events[6].arguments, QString());
    EXPECT_EQ(events[6].output, u"Unknown tool: run_bash_command"_s);

    // The given messages, the prompt's two, the turn items, the tool results, the reply.
    const std::vector<Json> &raw = result.conversationState.rawMessages;
    EXPECT_EQ(result.conversationState.lastResponseId, u"resp_2"_s);
    // Fourteen messages: the given one at 0, the system and user messages at 1 and 2, the calls at
    // 3 to 7, their results at 8 to 12 and the reply at 13.
    CO_ASSERT_EQ(raw.size(), 1u + 2u + 5u + 5u + 1u);
    EXPECT_EQ(raw[0], given.rawMessages[0]);
    EXPECT_EQ(textFormOf(raw[1], "role"), u"system"_s);
    EXPECT_EQ(textFormOf(raw[2], "role"), u"user"_s);
    EXPECT_EQ(textFormOf(raw[3], "type"), u"function_call"_s);
    EXPECT_EQ(raw[8], Json::parse(R"({"role":"tool","call_id":"c1",)"
                                  R"("content":"# curl\nUse run_bash_command.\n"})"));
    // The reply is kept word for word, prose included, and not as the parsed object. The doubled
    // escapes give plain quotes once the literal is parsed.
    EXPECT_EQ(raw[13], Json::parse(uR"({"role":"assistant","content":"Here it is: )"_s.toStdString()
                                   + R"({\"type\":\"question\",\"assistant_message\":)"
                                     R"(\"Which sheet?\"} Thanks."})"));
    // Nothing is written by the turn.
    EXPECT_FALSE(FileIo::exists(AppPaths::instance().agentPlannerLlmStatePath(kTurnAgent)));
}

// The limit is five loads per turn. Each reply asks for three, so the first is served in full and
// the second reaches the limit at its last call.
CORO_TEST_F(PlannerConsoleTurnTest, LoadLimitEndsTheLoopAndKeepsTheGivenResponseId)
{
    const QString curl = loadArgs(u"curl"_s);
    Server::OpenAiTurn three;
    three.id = u"resp_1"_s;
    three.functionCalls = {callOf("a", "load_knowledgebase", curl),
                           callOf("b", "load_knowledgebase", curl),
                           callOf("c", "load_knowledgebase", curl)};
    Server::OpenAiTurn again = three;
    again.id = u"resp_2"_s;
    server.answerOpenAiTurns({three, again});
    const QString failure = co_await test::errorTextOf(turn(workflowPrompt()));
    EXPECT_EQ(failure, u"FormatException: Planner returned an empty response."_s);
    // The refusal ends the loop: no third request is sent, and the second reply, which has no
    // text, is all there is to parse.
    EXPECT_EQ(server.openAiRequests().size(), 2);
    // Five served loads give two events each and the refused sixth gives one: 5 * 2 + 1 = 11, so
    // the error is at index 10.
    CO_ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[10].kind, u"error"_s);
    EXPECT_EQ(events[10].output, u"Knowledge base load limit reached."_s);

    // With text the reply is parsed, and the state stays chained to the given reply, since the
    // last reply's calls were never answered.
    again.text = kQuestion;
    server.answerOpenAiTurns({three, again});
    PlannerConversationState given;
    given.lastResponseId = u"resp_0"_s;
    const PlannerTurnResult result = co_await turn(workflowPrompt(), given);
    EXPECT_EQ(result.response.type, PlannerLlmResponseType::question);
    EXPECT_EQ(result.conversationState.lastResponseId, u"resp_0"_s);
    const std::vector<Json> &raw = result.conversationState.rawMessages;
    CO_ASSERT_FALSE(raw.empty());
    // The last message is the reply itself, so the refusal stands just before it.
    EXPECT_EQ(textFormOf(raw[raw.size() - 2], "content"), u"Knowledge base load limit reached."_s);
}

// The server asks for lookups although none were offered, because a model may do so anyway; each
// must still get an answer.
CORO_TEST_F(PlannerConsoleTurnTest, DataModeOffersNoToolsAndRefusesTheLookups)
{
    Server::OpenAiTurn lookups;
    lookups.functionCalls = {callOf("t", "get_table_schema", loadArgs(u"cash"_s)),
                             callOf("s", "get_tool_schema", loadArgs(u"read_file"_s)),
                             callOf("k", "load_knowledgebase", u"not json"_s)};
    Server::OpenAiTurn reply;
    reply.text = uR"({"changed":["x"]})"_s;
    server.answerOpenAiTurns({lookups, reply});
    PlannerPrompt prompt = workflowPrompt();
    // One active id is enough for a data mode, even though the prompt still carries workflow text
    // and tables.
    prompt.activeScalarId = u"total"_s;
    const QString failure = co_await test::errorTextOf(turn(prompt));
    // A data mode gives a reply with "changed" no special treatment. It has no type, so the
    // message ends after the colon.
    EXPECT_EQ(failure, u"FormatException: Unsupported Planner response type: "_s);

    const QList<test::RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(toolNames(requests[0].json()).isEmpty());
    // The two schema lookups are refused in different words: the table lookup is unknown in this
    // mode, while the tool lookup is already at its limit with the first call.
    EXPECT_EQ(
        inputTexts(requests[1].json(), "output"),
        (QStringList{u"Unknown tool: get_table_schema"_s, u"Tool schema lookup limit reached."_s,
                     u"Error: name must not be empty."_s}));
}

CORO_TEST_F(PlannerConsoleTurnTest, StopBeforeAndDuringTheModelCall)
{
    // Cancelled before the start, the turn must throw without sending a request.
    token.cancel();
    EXPECT_TRUE(co_await test::throwsA<PlannerTurnCancelledException>(turn(workflowPrompt())));
    EXPECT_TRUE(server.http().requests().isEmpty());

    token = PlannerCancellationToken();
    Server::OpenAiTurn slow;
    slow.text = kQuestion;
    // The reply is held back long enough for the cancel to arrive while the turn is still waiting
    // for it.
    slow.delay = std::chrono::milliseconds(1500);
    server.answerOpenAiTurns({slow});
    // The turn starts at once and waits for the held reply.
    QCoro::Task<PlannerTurnResult> running = turn(workflowPrompt());
    const bool sent =
        co_await test::waitUntilAsync([this] { return !server.openAiRequests().isEmpty(); });
    // Seeing the request first makes sure that the cancel hits a running model call and not the
    // time before it.
    EXPECT_TRUE(sent);
    token.cancel();
    // Awaiting the stopped turn gives its error and also lets it finish before the fixture, which
    // its callback uses, goes away.
    const QString failure = co_await test::errorTextOf(std::move(running));
    EXPECT_EQ(failure, u"Planner turn was stopped."_s);
}

// The Anthropic API keeps no conversation on its side, so the next turn has to send the earlier
// messages again, tool call and result included.
CORO_TEST_F(PlannerConsoleTurnTest, SavedAnthropicMessagesAreSentBeforeTheNextTurn)
{
    Server::AnthropicTurn lookup;
    lookup.id = u"msg_1"_s;
    Json input = Json::object();
    input["name"] = "curl";
    // The input is passed as a JSON object here, whereas the OpenAI calls carry their arguments as
    // text.
    lookup.toolUses = {{u"toolu_1"_s, u"load_knowledgebase"_s, input}};
    Server::AnthropicTurn reply;
    reply.id = u"msg_2"_s;
    reply.text = kQuestion;
    // Three replies for two turns: the first turn uses the lookup and the answer after it, the
    // second turn the last one.
    server.answerAnthropic({lookup, reply, reply});

    const PlannerTurnResult first =
        co_await turn(workflowPrompt(), PlannerConversationState(), u"anthropic_claude"_s);
    // Going through the file shows that the saved form keeps what the provider needs to continue,
    // not just what is still in memory.
    co_await service().saveConversationState(kTurnAgent, first.conversationState);
    const PlannerConversationState loaded = co_await service().loadConversationState(kTurnAgent);
    EXPECT_EQ(loaded.rawMessages, first.conversationState.rawMessages);
    co_await turn(workflowPrompt(), loaded, u"anthropic_claude"_s);

    const QList<test::RecordedRequest> requests = server.anthropicRequests();
    CO_ASSERT_EQ(requests.size(), 3);
    // The next turn opens with the saved conversation: the tool result reached it.
    const QString next = QString::fromUtf8(requests[2].body);
    EXPECT_TRUE(next.contains(u"toolu_1"_s)) << next.toStdString();
    EXPECT_TRUE(next.contains(u"Use run_bash_command."_s)) << next.toStdString();
    EXPECT_TRUE(next.contains(u"Which sheet?"_s)) << next.toStdString();
}

TEST_F(PlannerConsoleTurnTest, LookupsAnswerBadNamesWithTheirTexts)
{
    // The file really exists below the app root, yet names leading out of the knowledge base
    // folder, by climbing or as an absolute path, must get the same text as a missing file.
    FileIo::writeTextAtomic(AppPaths::instance().appRoot() + u"/outside.md"_s, u"no"_s);
    const struct
    {
        QString name;
        QString expected;
    } loads[] = {
        {u"curl"_s, u"# curl\nUse run_bash_command.\n"_s},
        {u""_s, u"Error: name must not be empty."_s},
        {u"../outside"_s, u"Knowledge base file not found: ../outside"_s},
        {u"sub/../../outside"_s, u"Knowledge base file not found: sub/../../outside"_s},
        {AppPaths::instance().appRoot() + u"/outside"_s,
         u"Knowledge base file not found: "_s + AppPaths::instance().appRoot() + u"/outside"_s},
        {u"missing"_s, u"Knowledge base file not found: missing"_s},
    };
    for (const auto &each : loads) {
        EXPECT_EQ(Peer::loadKnowledgebase(each.name), each.expected) << each.name.toStdString();
    }

    PlannerPrompt prompt = workflowPrompt();
    PlannerMcpServerSummary mcp;
    // The server offers a read_file of its own with another schema. The built-in tool is expected
    // to win, and fetch stands for a tool listed without a schema.
    mcp.tools = {toolSummary("read_file", Json::parse(R"({"from":"mcp"})")),
                 toolSummary("fetch", std::nullopt)};
    prompt.capabilityContext.mcpServers.push_back(mcp);
    EXPECT_EQ(Peer::toolSchema(prompt, u"read_file"_s),
              uR"({"name":"read_file","parameters":{"type":"object"}})"_s);
    EXPECT_EQ(Peer::toolSchema(prompt, u"fetch"_s),
              u"Tool \"fetch\" has no parameter schema available."_s);
    // Names must match exactly: another letter case is answered like an unknown tool.
    EXPECT_EQ(Peer::toolSchema(prompt, u"Read_File"_s),
              u"Tool \"Read_File\" is not in the capabilities context above. Only inspect names "
              u"already listed there."_s);
    EXPECT_EQ(Peer::tableSchema(prompt, u"bank"_s),
              u"Table \"bank\" is not in the agent tables context above. Only inspect names "
              u"already listed there."_s);
    EXPECT_EQ(Peer::tableSchema(prompt, QString()), u"Error: name must not be empty."_s);

    // Arguments may arrive as an object or as text holding one. A list, broken JSON or null
    // becomes an empty object, which a lookup then answers with its empty-name text.
    EXPECT_EQ(Peer::decodeArguments(Json::parse(R"({"name":"a"})")),
              Json::parse(R"({"name":"a"})"));
    EXPECT_EQ(Peer::decodeArguments(Json(R"({"name":"a"})")), Json::parse(R"({"name":"a"})"));
    EXPECT_EQ(Peer::decodeArguments(Json("[1]")), Json::object());
    EXPECT_EQ(Peer::decodeArguments(Json("{oops")), Json::object());
    EXPECT_EQ(Peer::decodeArguments(Json()), Json::object());

    EXPECT_EQ(Peer::summarize(u" a\nb \n"_s), u"a b"_s);
    // The cut is at 400 characters: 401 become 400 and three dots, while exactly 400 stay as they
    // are.
    EXPECT_EQ(Peer::summarize(QString(401, u'x')), QString(400, u'x') + u"..."_s);
    EXPECT_EQ(Peer::summarize(QString(400, u'x')), QString(400, u'x'));
}

TEST_F(PlannerConsoleTurnTest, ParseResponseCutsOutTheObjectAndAddsCapabilitySuggestions)
{
    // An error of "*" means that some FormatException is expected but its wording isn't compared.
    // The flag selects data mode.
    const struct
    {
        QString text;
        bool dataMode;
        QString error;
    } failures[] = {
        {u"  \n"_s, false, u"FormatException: Planner returned an empty response."_s},
        {u"[1, 2]"_s, false, u"FormatException: Planner response must be a JSON object."_s},
        {u"} then { never closed"_s, false,
         u"FormatException: The model's answer was not the JSON the planner asked for. Please "
         u"try again."_s},
        {u"I would start by listing the receipts."_s, false,
         u"FormatException: The model's answer was not the JSON the planner asked for. Please "
         u"try again."_s},
        {uR"({"changed":["x"]})"_s, true,
         u"FormatException: Unsupported Planner response type: "_s},
        {uR"({"type":"question","assistant_message":"a","extra":1})"_s, false, u"*"_s},
    };
    for (const auto &each : failures) {
        QString error;
        // Only FormatException is caught, so another exception type would fail the test instead of
        // passing as an expected error.
        try {
            PlannerConsoleService::parseResponse(each.text, each.dataMode);
        } catch (const FormatException &failure) {
            error = errorText(failure);
        }
        EXPECT_FALSE(error.isEmpty()) << each.text.toStdString();
        if (!each.error.isEmpty() && each.error != u"*"_s) {
            EXPECT_EQ(error, each.error) << each.text.toStdString();
        }
    }

    const PlannerLlmResponse wrapped =
        PlannerConsoleService::parseResponse(u"Sure.\n"_s + kQuestion + u"\nDone."_s, true);
    EXPECT_EQ(wrapped.assistantMessage, u"Which sheet?"_s);

    // The same text that fails in data mode gives an ordinary response of type error here, with a
    // message for the user.
    const PlannerLlmResponse diff =
        PlannerConsoleService::parseResponse(uR"({"changed":["x"]})"_s, false);
    EXPECT_EQ(diff.type, PlannerLlmResponseType::error);
    EXPECT_TRUE(diff.assistantMessage.startsWith(u"Planner returned a diff-style response"_s));

    // One change has a blank label and the other a blank id. The first falls back to a fixed
    // title, the second gets a generated id that starts with "capability-".
    const QString withChanges = uR"({"type":"evaluation","verdict":"better",)"
                                uR"("assistant_message":"ok","capability_changes":[)"
                                uR"({"id":"cap-1","label":" ","reason":"Needs it"},)"
                                uR"({"id":" ","label":"Mail","reason":"Also"}]})"_s;
    const PlannerLlmResponse evaluation = PlannerConsoleService::parseResponse(withChanges, false);
    EXPECT_EQ(evaluation.verdict, PlannerEvaluationVerdict::better);
    ASSERT_EQ(evaluation.suggestions.size(), 2);
    EXPECT_EQ(evaluation.suggestions[0].id, u"cap-1"_s);
    EXPECT_EQ(evaluation.suggestions[0].title, u"Capability change"_s);
    EXPECT_EQ(evaluation.suggestions[0].kind, PlannerSuggestionKind::capability);
    EXPECT_TRUE(evaluation.suggestions[1].id.startsWith(u"capability-"_s));
    EXPECT_EQ(evaluation.suggestions[1].title, u"Mail"_s);
    EXPECT_EQ(evaluation.suggestions[1].description, u"Also"_s);
    // Data modes keep the reply as read.
    EXPECT_TRUE(PlannerConsoleService::parseResponse(withChanges, true).suggestions.isEmpty());
}

CORO_TEST_F(PlannerConsoleTurnTest, StateAndHistoryFilesRoundTripAndForgiveBrokenFiles)
{
    const QString statePath = AppPaths::instance().agentPlannerLlmStatePath(kTurnAgent);
    const QString historyPath = AppPaths::instance().agentPlannerHistoryPath(kTurnAgent);
    PlannerConversationState state;
    state.rawMessages = {Json::parse(R"({"role":"user","content":"hi"})")};
    co_await service().saveConversationState(kTurnAgent, state);
    // A missing response id is written as null, so the key is there either way.
    EXPECT_EQ(FileIo::readUtf8Strict(statePath),
              uR"({"last_response_id":null,"raw_messages":[{"role":"user","content":"hi"}]})"_s);
    state.lastResponseId = u"resp_9"_s;
    co_await service().saveConversationState(kTurnAgent, state);
    const PlannerConversationState loaded = co_await service().loadConversationState(kTurnAgent);
    EXPECT_EQ(loaded.lastResponseId, u"resp_9"_s);
    EXPECT_EQ(loaded.rawMessages, state.rawMessages);

    // Four kinds of damage: a list instead of an object, cut-off JSON, wrong value types, and a
    // message list with a number in it. None may throw or yield a response id; in the last one the
    // object may survive, hence at most one message.
    const QList<QByteArray> brokenFiles = {"[1]", "{oops",
                                           R"({"last_response_id":5,"raw_messages":{}})",
                                           R"({"raw_messages":[1,{"role":"user"}]})"};
    for (const QByteArray &broken : brokenFiles) {
        FileIo::writeBytesAtomic(statePath, broken);
        const PlannerConversationState read = co_await service().loadConversationState(kTurnAgent);
        EXPECT_FALSE(read.lastResponseId) << broken.toStdString();
        EXPECT_LE(read.rawMessages.size(), 1u) << broken.toStdString();
    }
    service().clearConversationState(kTurnAgent);
    EXPECT_FALSE(FileIo::exists(statePath));
    // The second call finds no file and must pass quietly.
    service().clearConversationState(kTurnAgent);

    PlannerConsoleMessage message;
    message.id = u"m1"_s;
    message.content = u"Hello"_s;
    const QList<PlannerConsoleMessage> one{message};
    co_await service().saveHistory(kTurnAgent, one);
    // The history file is indented and starts with its version, unlike the compact state file.
    EXPECT_TRUE(FileIo::readUtf8Strict(historyPath).startsWith(u"{\n  \"version\": 1,\n"_s));
    const QList<PlannerConsoleMessage> history = co_await service().loadHistory(kTurnAgent);
    CO_ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0], message);

    // One unreadable suggestion costs the load its list, and the bytes are kept aside before the
    // next save replaces them.
    const QByteArray unreadable = R"({"version":1,"messages":[{"id":"m1","role":"user",)"
                                  R"("content":"x","suggestions":[{"id":"s","status":"odd"}]}]})";
    FileIo::writeBytesAtomic(historyPath, unreadable);
    EXPECT_TRUE((co_await service().loadHistory(kTurnAgent)).isEmpty());
    // This save meets the unreadable file left by the load above and has to put its bytes aside
    // before writing the new list.
    co_await service().saveHistory(kTurnAgent, one);
    const QStringList kept = QDir(QFileInfo(historyPath).path())
                                 .entryList({u"planner_history.json.corrupt-*"_s}, QDir::Files);
    CO_ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(FileIo::readBytes(QFileInfo(historyPath).path() + u'/' + kept[0]), unreadable);
    const QList<PlannerConsoleMessage> none;
    co_await service().saveHistory(kTurnAgent, none);
    // Still one copy: the file replaced by this save was readable, so it isn't kept aside.
    EXPECT_EQ(QDir(QFileInfo(historyPath).path())
                  .entryList({u"planner_history.json.corrupt-*"_s}, QDir::Files)
                  .size(),
              1);
    service().clearHistory(kTurnAgent);
    EXPECT_TRUE((co_await service().loadHistory(kTurnAgent)).isEmpty());
    EXPECT_FALSE(FileIo::exists(historyPath));
}

// The expected ids follow the order of the account file, and the default is the one that file
// names.
TEST_F(PlannerConsoleTurnTest, PlannerModelsAreTheHostedOnesAllowedForThePlanner)
{
    QStringList ids;
    for (const EnabledLlmConfig &llm : service().availablePlannerLlms()) {
        ids.append(llm.id);
    }
    EXPECT_EQ(ids, (QStringList{u"openai_gpt"_s, u"anthropic_claude"_s}));
    EXPECT_EQ(service().defaultPlannerLlmId(), u"openai_gpt"_s);
}

} // namespace
