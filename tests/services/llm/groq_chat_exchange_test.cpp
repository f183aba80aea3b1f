/*
 * Checks the Groq chat exchange at two levels. Its static conversion helpers are called directly
 * on literal JSON, while whole turns run against a local fake model server that plays scripted
 * replies and records what it receives. A turn test sets up the server's answers first, then
 * awaits the send, then compares the reply, the raised error or the recorded requests with exact
 * expected values. Several request bodies and log lines are compared as text, so key order, number
 * format and wording are part of what is pinned here.
 */
#include "services/llm/groq_chat_exchange.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "log_rules.h"
#include "models/exceptions.h"
#include "services/llm/token_estimate.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

using Server = FakeModelServer;
using GroqTurn = FakeModelServer::GroqTurn;
using GroqExchange = GroqChatExchange;

// Also searched for in error texts and captured log lines, where it must not turn up.
const QString kGroqKey = u"gsk-test"_s;
const QString kGroqModel = u"llama-3.3-70b-versatile"_s;
// Compared with the full list of captured lines that start with "Groq", so a changed word or a
// second such line fails the retry test.
const QString kRetryLine =
    u"Groq generated an invalid tool call; retrying with lower temperature."_s;

Json json(const char *text)
{
    return parseJson(QByteArray(text));
}

// A catalogue list: one MCP tool (with the two keys only this program reads) and one built-in.
Json mixedCatalogueTools()
{
    return json(R"([{"type":"function","function":{"name":"query","description":"Ask",)"
                R"("parameters":{"type":"object"},"mcpServerName":"db","mcpServerCwd":"/srv/db"}},)"
                R"({"type":"function","function":{"name":"read_file","description":"Read",)"
                R"("parameters":{"type":"object"}}}])");
}

// What requestTools must leave of mixedCatalogueTools: the two local keys are gone and the order
// of tools and keys is kept. One test splices it as raw text into an expected request body, so it
// has to stay compact, without added spaces.
const char *kSentTools =
    R"([{"type":"function","function":{"name":"query","description":"Ask","parameters":{"type":"object"}}},)"
    R"({"type":"function","function":{"name":"read_file","description":"Read","parameters":{"type":"object"}}}])";

// GoogleTest builds a new fixture object for each test, so scripted replies and recorded requests
// do not carry over from one test to the next.
class GroqChatExchangeTest : public ::testing::Test
{
protected:
    QString url() const { return server.groqBaseUrl() + u"/chat/completions"_s; }

    // Sends the same one-message conversation for each caller, so that a test states only what it
    // varies: the tools, the key or the cancel predicate. The messages part of an expected body
    // can therefore be written out as a constant.
    QCoro::Task<ProviderReply> send(Json tools = Json::array(), QString apiKey = kGroqKey,
                                    LlmCancelPredicate shouldCancel = LlmCancelPredicate())
    {
        return exchange.sendGroqChatRequest(apiKey, json(R"([{"role":"user","content":"Hi"}])"),
                                            kGroqModel, std::move(shouldCancel), std::move(tools));
    }

    // Must stay declared before the exchange: members are built in declaration order, and the
    // exchange's initialiser asks the server for its base URL.
    Server server;
    GroqExchange exchange{server.groqBaseUrl()};
};

TEST(GroqChatConversion, FollowsTheTableAndSendsToolCallsInTheChatCompletionsForm)
{
    // The input covers each way a field can be off: padded or upper-case roles, an empty or
    // missing role, null and numeric content, arguments given as object, list, text or not at all,
    // and a tool call entry that is not an object.
    const Json conversation = json(R"([
        {"role":" System ","content":"Be brief."},
        {"role":"developer","content":"Use tools."},
        {"role":"","content":"empty role"},
        {"content":"no role"},
        {"role":"user","content":null},
        {"role":"assistant","tool_calls":[
            {"id":"call_1","type":"function","function":{"index":0,"name":"read_file","arguments":{"path":"a.txt"}}},
            {"type":"function","function":{"index":1,"name":"list","arguments":[1,2]}},
            "not a map"]},
        {"role":"assistant","content":"Planned.","tool_calls":[
            {"id":"p_1","type":"function","function":{"name":"query","arguments":"{\"q\":1}"}},
            {"id":"p_2","type":"function","function":{"name":"bare"}}]},
        {"role":"assistant","content":"plain","tool_calls":[]},
        {"role":"tool","call_id":"call_1","tool_name":"read_file","content":"{\"success\":true}"},
        {"role":"TOOL","content":7}
    ])");
    // Messages map one to one and in order; only the entry "not a map" disappears. For call_1 the
    // index is dropped and the object {"path":"a.txt"} becomes a string holding that JSON, while
    // p_1's arguments are already text and are not encoded a second time. Missing arguments become
    // "{}", a missing id stays missing, and an empty tool_calls list is left out. In tool messages
    // call_id turns into tool_call_id, an empty string if absent, and the number 7 turns into the
    // text "7".
    EXPECT_EQ(GroqExchange::buildOpenAiCompatibleChatMessages(conversation), json(R"([
        {"role":"system","content":"Be brief."},
        {"role":"system","content":"Developer instruction:\nUse tools."},
        {"role":"user","content":"empty role"},
        {"role":"user","content":"no role"},
        {"role":"user","content":""},
        {"role":"assistant","content":"","tool_calls":[
            {"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},
            {"type":"function","function":{"name":"list","arguments":"[1,2]"}}]},
        {"role":"assistant","content":"Planned.","tool_calls":[
            {"id":"p_1","type":"function","function":{"name":"query","arguments":"{\"q\":1}"}},
            {"id":"p_2","type":"function","function":{"name":"bare","arguments":"{}"}}]},
        {"role":"assistant","content":"plain"},
        {"role":"tool","tool_call_id":"call_1","content":"{\"success\":true}"},
        {"role":"tool","tool_call_id":"","content":"7"}
    ])"));
    // A null conversation must give an empty list and not null, so the messages key can still hold
    // a list.
    EXPECT_EQ(GroqExchange::buildOpenAiCompatibleChatMessages(Json()), Json::array());
}

TEST(GroqChatConversion, RecognisesOnlyTheProvidersToolUseRefusal)
{
    // The marker counts as either code or type, but only inside an error object of a top-level
    // object. The false rows put the same word one level too high, in a plain string, in a list or
    // in a body that is not JSON; the empty body must also give false without throwing.
    const struct
    {
        const char *body;
        bool failure;
    } cases[] = {
        {R"({"error":{"message":"m","type":"invalid_request_error","code":"tool_use_failed"}})",
         true},
        {R"({"error":{"message":"m","type":"tool_use_failed"}})", true},
        {R"({"error":{"message":"m","type":"invalid_request_error","code":"other"}})", false},
        {R"({"error":"tool_use_failed"})", false},
        {R"({"code":"tool_use_failed"})", false},
        {R"([{"error":{"code":"tool_use_failed"}}])", false},
        {"tool_use_failed", false},
        {"", false},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(GroqExchange::isGroqToolUseFailure(QString::fromUtf8(each.body)), each.failure)
            << each.body;
    }
}

CORO_TEST_F(GroqChatExchangeTest, TurnWithoutToolsMakesOneAttemptWithTheExactBody)
{
    GroqTurn turn;
    turn.content = u"Hello"_s;
    turn.promptTokens = 12;
    turn.completionTokens = 3;
    server.answerGroq({turn});

    // The key is padded with spaces here, while the expected authorization header below holds it
    // trimmed.
    const ProviderReply reply = co_await send(Json::array(), u"  "_s + kGroqKey + u" "_s);

    // The ASSERT macros of GoogleTest leave with a plain return, which a coroutine does not allow,
    // hence the CO_ form. Stopping here matters because first() needs a non-empty list.
    CO_ASSERT_EQ(server.groqRequests().size(), 1);
    const test::RecordedRequest request = server.groqRequests().first();
    // Compared as bytes, which fixes the key order and shows that temperature, tools and
    // tool_choice are absent, not null or empty, when there are no tools.
    EXPECT_EQ(request.body, QByteArray(R"({"model":"llama-3.3-70b-versatile",)"
                                       R"("messages":[{"role":"user","content":"Hi"}],)"
                                       R"("stream":false})"));
    EXPECT_EQ(request.header("authorization"), "Bearer " + kGroqKey.toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json");

    EXPECT_EQ(reply.responseId, QString());
    EXPECT_EQ(reply.text, u"Hello"_s);
    EXPECT_TRUE(reply.toolCalls.isEmpty());
    // The output is the provider's own message object, unchanged, inside a one-element list.
    EXPECT_EQ(reply.output, Json::array({Server::groqReply(turn)["choices"][0]["message"]}));
    // The expected usage joins two sources: the counts 12 and 3 reported by the provider, and the
    // local estimate made from the messages and tools, which applyTo adds to the same object.
    TokenUsage usage;
    usage.inputTokens = 12;
    usage.outputTokens = 3;
    usage.provider = u"groq"_s;
    usage.model = kGroqModel;
    TokenEstimate::estimateTokenSplit(json(R"([{"role":"user","content":"Hi"}])"), Json::array())
        .applyTo(usage);
    EXPECT_EQ(reply.usage, usage);
}

CORO_TEST_F(GroqChatExchangeTest, TurnWithToolsSendsThemWithoutLocalKeysAtTheFirstTemperature)
{
    GroqTurn turn;
    // The second call's arguments are deliberately not JSON: they must reach the caller as they
    // came, without failing the turn.
    turn.toolCalls = {{u"call_a"_s, u"query"_s, uR"({"q":"x"})"_s},
                      {u"call_b"_s, u"read_file"_s, u"not json"_s}};
    turn.promptTokens = 40;
    server.answerGroq({turn});

    const ProviderReply reply = co_await send(mixedCatalogueTools());

    CO_ASSERT_EQ(server.groqRequests().size(), 1);
    EXPECT_EQ(server.groqRequests().first().body,
              QByteArray(R"({"model":"llama-3.3-70b-versatile",)"
                         R"("messages":[{"role":"user","content":"Hi"}],"stream":false,)"
                         R"("temperature":0.2,"tools":)")
                  + kSentTools + R"(,"tool_choice":"auto"})");
    // A reply whose content is null has empty text; text arguments pass unchanged.
    EXPECT_EQ(reply.text, QString());
    EXPECT_EQ(reply.toolCalls, (QList<ToolCall>{{u"call_a"_s, u"query"_s, uR"({"q":"x"})"_s},
                                                {u"call_b"_s, u"read_file"_s, u"not json"_s}}));
    // The estimate is taken from the tools as sent, so the stripped local keys must not add to it.
    EXPECT_EQ(
        reply.usage.estimatedToolsTokens,
        TokenEstimate::estimateTokenSplit(Json::array(), json(kSentTools)).estimatedToolsTokens);
    // Converting twice changes nothing.
    EXPECT_EQ(GroqExchange::requestTools(GroqExchange::requestTools(mixedCatalogueTools())),
              json(kSentTools));
}

CORO_TEST_F(GroqChatExchangeTest, ToolUseRefusalIsRetriedOnceAtTemperatureZero)
{
    GroqTurn refusal;
    refusal.toolUseFailure = true;
    GroqTurn success;
    success.content = u"Recovered"_s;
    // Answers are played in this order: the first request meets the refusal and the second gets
    // the text.
    server.answerGroq({refusal, success});

    // Has to exist before the send, or the retry line would be logged with nothing to catch it.
    test::LogCapture capture;
    const ProviderReply reply = co_await send(mixedCatalogueTools());

    EXPECT_EQ(reply.text, u"Recovered"_s);
    CO_ASSERT_EQ(server.groqRequests().size(), 2);
    Json first = server.groqRequests()[0].json();
    const Json second = server.groqRequests()[1].json();
    // Checked as text because nlohmann treats the integer 0 and the float 0.0 as equal, so a JSON
    // comparison would not notice a change of number type.
    EXPECT_EQ(dumpCompact(second["temperature"]), u"0.0"_s);
    // Levelling the one expected difference lets the next check prove that the retry repeats
    // everything else: model, messages, tools and tool choice.
    first["temperature"] = 0.0;
    EXPECT_EQ(first, second);
    EXPECT_EQ(capture.startingWith(u"Groq"_s), QStringList{kRetryLine});
    EXPECT_FALSE(capture.anyContains(kGroqKey));
}

CORO_TEST_F(GroqChatExchangeTest, RefusalsFailWithStatusAndBody)
{
    GroqTurn toolUse;
    toolUse.toolUseFailure = true;
    GroqTurn denied;
    denied.status = 401;
    denied.errorBody = R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})";
    const struct
    {
        std::vector<GroqTurn> turns;
        Json tools;
        qsizetype requests;
        int status;
    } cases[] = {
        // A second tool-use refusal ends the turn.
        {{toolUse, toolUse}, mixedCatalogueTools(), 2, 400},
        // Without tools there is only one attempt, so a tool-use refusal is not retried.
        {{toolUse}, Json::array(), 1, 400},
        // Any other refusal fails at once.
        {{denied}, mixedCatalogueTools(), 1, 401},
    };
    for (const auto &each : cases) {
        // The server lives through all rows, so its record is emptied to keep the counts per row.
        // Without this the second row would see 3 requests, 2 from the row before and 1 of its
        // own.
        server.http().clearRequests();
        server.answerGroq(each.turns);
        const QString failure = co_await test::errorTextOf(send(each.tools));
        CO_ASSERT_EQ(server.groqRequests().size(), each.requests);
        // The 401 row carries its own body; both 400 rows get the fake server's standard tool-use
        // refusal.
        const QByteArray body =
            each.status == 401 ? denied.errorBody : dumpCompactUtf8(Server::groqToolUseRefusal());
        // The status is filled in before the body, so a percent sign inside the body could not be
        // mistaken for a placeholder.
        EXPECT_EQ(failure, u"Exception: Groq request failed: %1 %2"_s.arg(each.status)
                               .arg(QString::fromUtf8(body)));
        EXPECT_FALSE(failure.contains(kGroqKey));
    }
}

CORO_TEST_F(GroqChatExchangeTest, TimeOutEndsTheTurnWithoutAnotherAttempt)
{
    // This handler never completes its answer, so only the exchange's own time limit can end the
    // turn.
    server.http().on("POST", Server::kGroqChatPath, [](const test::RecordedRequest &) {
        FakeResponse hang;
        hang.hang = true;
        return hang;
    });
    // A separate exchange with a limit of 100 ms keeps the test short; the fixture's exchange is
    // built without an explicit limit.
    GroqExchange slow(server.groqBaseUrl(), 100ms);
    const std::optional<TimeoutException> timeout = co_await test::throwsA<TimeoutException>(
        slow.sendGroqChatRequest(kGroqKey, json(R"([{"role":"user","content":"Hi"}])"), kGroqModel,
                                 {}, mixedCatalogueTools()));
    EXPECT_TRUE(timeout.has_value());
    // Tools are passed, so a second attempt would be possible; a count of 1 shows that a timeout
    // does not use it.
    EXPECT_EQ(server.groqRequests().size(), 1);
}

CORO_TEST_F(GroqChatExchangeTest, LoopAndPlannerToolCallsAreAcceptedByTheStrictProvider)
{
    // Holds both forms of tool call that a conversation can contain: call_1 with an index and
    // object arguments, and p_1 with arguments that are already text.
    const Json conversation = json(R"([
        {"role":"user","content":"Read a.txt"},
        {"role":"assistant","tool_calls":[{"id":"call_1","type":"function",
            "function":{"index":0,"name":"read_file","arguments":{"path":"a.txt"}}}]},
        {"role":"tool","call_id":"call_1","tool_name":"read_file","content":"{\"success\":true}"},
        {"role":"assistant","content":"","tool_calls":[{"id":"p_1","type":"function",
            "function":{"name":"query","arguments":"{\"q\":1}"}}]},
        {"role":"tool","call_id":"p_1","tool_name":"query","content":"{}"}
    ])");
    // Forwarded unchanged, the loop's entries would be refused.
    Json unchanged = json(R"({"model":"m","messages":[]})");
    // Only this message is pushed, so the error path names it messages.0 although it is entry 1 of
    // the conversation.
    unchanged["messages"].push_back(conversation[1]);
    EXPECT_EQ(Server::groqRequestError(unchanged),
              u"property 'messages.0.tool_calls.0.function.index' is unsupported"_s);

    GroqTurn turn;
    turn.content = u"Done"_s;
    server.answerGroq({turn});
    const ProviderReply reply = co_await exchange.sendGroqChatRequest(
        kGroqKey, conversation, kGroqModel, {}, mixedCatalogueTools());
    EXPECT_EQ(reply.text, u"Done"_s);
    CO_ASSERT_EQ(server.groqRequests().size(), 1);
    const Json sent = server.groqRequests().first().json()["messages"];
    // The arguments are now a string whose content is JSON, not a nested object.
    EXPECT_EQ(sent[1]["tool_calls"][0]["function"]["arguments"], R"({"path":"a.txt"})");
    EXPECT_EQ(sent[2],
              json(R"({"role":"tool","tool_call_id":"call_1","content":"{\"success\":true}"})"));
}

CORO_TEST_F(GroqChatExchangeTest, OddRepliesGiveEmptyValues)
{
    // A level that is missing or has the wrong type gives an empty message object, seen as [{}] in
    // the output. In the last row the entry 7 still counts as one call, with empty id and name and
    // the arguments "{}", and the text in usage leaves the token counts at 0.
    const struct
    {
        const char *reply;
        const char *output;
        qsizetype calls;
    } cases[] = {
        {R"({"id":"x"})", R"([{}])", 0},
        {R"({"choices":["text"]})", R"([{}])", 0},
        {R"({"choices":[{"message":"text"}]})", R"([{}])", 0},
        {R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[7]}}],"usage":"x"})",
         R"([{"role":"assistant","content":null,"tool_calls":[7]}])", 1},
    };
    for (const auto &each : cases) {
        server.http().on("POST", Server::kGroqChatPath, FakeResponse::json(json(each.reply)));
        const ProviderReply reply = co_await send();
        EXPECT_EQ(reply.text, QString()) << each.reply;
        EXPECT_EQ(reply.output, json(each.output)) << each.reply;
        CO_ASSERT_EQ(reply.toolCalls.size(), each.calls);
        if (each.calls == 1) {
            EXPECT_EQ(reply.toolCalls.first(), (ToolCall{QString(), QString(), u"{}"_s}));
        }
        EXPECT_EQ(reply.usage.inputTokens, 0);
    }
    // Unlike the rows above, a reply that is no JSON object at all is an error, even with status
    // 200.
    for (const FakeResponse &bad :
         {FakeResponse::json(json("[1]")), FakeResponse::text("not json", 200)}) {
        server.http().on("POST", Server::kGroqChatPath, bad);
        const std::optional<FormatException> failure =
            co_await test::throwsA<FormatException>(send());
        EXPECT_TRUE(failure.has_value());
    }
}

CORO_TEST_F(GroqChatExchangeTest, BlankKeyAndCancellationStopTheTurn)
{
    GroqTurn turn;
    turn.content = u"Hi"_s;
    server.answerGroq({turn});

    const QString missing = co_await test::errorTextOf(send(Json::array(), u"  "_s));
    EXPECT_EQ(missing, u"Exception: Groq API key is missing. Configure it in Settings > LLM."_s);
    const std::optional<ExecutionCancelledException> before =
        co_await test::throwsA<ExecutionCancelledException>(
            send(Json::array(), kGroqKey, [] { return true; }));
    EXPECT_TRUE(before.has_value());
    // Covers both failures above: neither the blank key nor the early cancellation may reach the
    // server, so the scripted answer is still unused for the next send.
    EXPECT_TRUE(server.groqRequests().isEmpty());

    // Asked before sending (false) and after the reply (true): the reply is dropped.
    int asked = 0;
    // The counter is captured by reference and outlives the awaited turn. The predicate returns
    // false at 1 and true at 2, so one request goes out before the turn is cancelled.
    const std::optional<ExecutionCancelledException> after =
        co_await test::throwsA<ExecutionCancelledException>(
            send(Json::array(), kGroqKey, [&asked] { return ++asked > 1; }));
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(server.groqRequests().size(), 1);
}

CORO_TEST_F(GroqChatExchangeTest, DebugLinesAreOffByDefaultAndExactWhenSwitchedOn)
{
    GroqTurn turn;
    turn.content = u"Hello"_s;
    // The single scripted turn answers both sends of this test.
    server.answerGroq({turn});
    {
        test::LogCapture capture;
        co_await send();
        EXPECT_TRUE(capture.startingWith(u"OpenAI"_s).isEmpty());
    }

    // The rule must be in force before the second send; the first send ran without it and logged
    // no such line.
    const test::LogRules on(u"tovrin.llm.debug=true"_s);
    test::LogCapture capture;
    co_await send();
    const QString body = QString::fromUtf8(server.groqRequests().last().body);
    Json reply = Server::groqReply(turn);
    // The logged reply names the requested model, so the expected copy has to be given it too.
    reply["model"] = kGroqModel;
    // The whole list is compared: exactly two lines, the request before the response, each with
    // the full URL and the compact body.
    EXPECT_EQ(capture.startingWith(u"OpenAI"_s),
              (QStringList{u"OpenAI request body (%1): %2"_s.arg(url(), body),
                           u"OpenAI response (%1): %2"_s.arg(url(), dumpCompact(reply))}));
    EXPECT_FALSE(capture.anyContains(kGroqKey));
}

} // namespace
