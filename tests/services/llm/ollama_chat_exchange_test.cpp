/*
 * Holds an Ollama chat exchange to its wire format against a fake HTTP server: the exact request
 * body, how a reply becomes text, tool calls and token usage, and which exception each failure
 * turns into. A typical test scripts one or more answers on the fixture's server, awaits send(),
 * then compares both the reply and the request the server recorded. Answers have to be scripted
 * before the request is awaited. The conversion test needs no server, since it calls the static
 * message builder directly.
 */
#include "services/llm/ollama_chat_exchange.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "log_rules.h"
#include "models/exceptions.h"
#include "services/llm/token_estimate.h"

#include <QTcpServer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

using Server = FakeModelServer;
using OllamaTurn = FakeModelServer::OllamaTurn;
using OllamaExchange = OllamaChatExchange;

const QString kOllamaModel = u"llama3.2"_s;
// Compared as a prefix, with %1 replaced by the full chat URL, path included. The closing space
// belongs to it, because the underlying cause follows.
const QString kUnreachable =
    u"Exception: Could not reach Ollama at %1. Start Ollama locally and ensure the service is "
    u"running. "_s;

Json parsedJson(const char *text)
{
    return parseJson(QByteArray(text));
}

class OllamaChatExchangeTest : public ::testing::Test
{
protected:
    QString url() const { return server.ollamaBaseUrl() + u"/api/chat"_s; }

    // The defaults give a request with an empty tools array and no cancel check. The conversation
    // is fixed, so the expected bodies and token estimates below can repeat it literally.
    QCoro::Task<ProviderReply> send(Json tools = Json::array(),
                                    LlmCancelPredicate shouldCancel = LlmCancelPredicate())
    {
        return exchange.sendOllamaChatRequest(parsedJson(R"([{"role":"user","content":"Hi"}])"),
                                              kOllamaModel, std::move(shouldCancel),
                                              std::move(tools));
    }

    // Must stay declared before the exchange: members are initialised in declaration order, and
    // url() reads the server while the exchange is being built.
    Server server;
    OllamaExchange exchange{url()};
};

TEST(OllamaChatConversion, FollowsTheTableAndKeepsTheLoopsToolCalls)
{
    // Roles are trimmed and matched without regard to case, so " Developer " becomes a system
    // message with a prefix, and an entry with no role becomes a user message. A user's null
    // content turns into an empty string, while an assistant's empty content beside tool calls is
    // left out. An empty tool_calls array is dropped, and so is the call_id of a tool result.
    const Json conversation = parsedJson(R"([
        {"role":"system","content":"Be brief."},
        {"role":" Developer ","content":"Use tools."},
        {"content":"no role"},
        {"role":" User ","content":null},
        {"role":"assistant","content":"","tool_calls":[
            {"type":"function","function":{"index":0,"name":"read_file","arguments":{"path":"a.txt"}}}]},
        {"role":"assistant","content":"Done.","tool_calls":[]},
        {"role":"assistant"},
        {"role":"tool","call_id":"read_file_0","tool_name":"read_file","content":"{\"success\":true}"}
    ])");
    EXPECT_EQ(OllamaExchange::buildOllamaMessages(conversation), parsedJson(R"([
        {"role":"system","content":"Be brief."},
        {"role":"system","content":"Developer instruction:\nUse tools."},
        {"role":"user","content":"no role"},
        {"role":"user","content":""},
        {"role":"assistant","tool_calls":[
            {"type":"function","function":{"index":0,"name":"read_file","arguments":{"path":"a.txt"}}}]},
        {"role":"assistant","content":"Done."},
        {"role":"assistant"},
        {"role":"tool","tool_name":"read_file","content":"{\"success\":true}"}
    ])"));
}

CORO_TEST_F(OllamaChatExchangeTest, SendsTheExactBodyAndReadsTheReply)
{
    OllamaTurn turn;
    turn.content = u"Hello"_s;
    turn.promptEvalCount = 26;
    turn.evalCount = 5;
    server.answerOllama({turn});
    const Json tools =
        parsedJson(R"([{"type":"function","function":{"name":"query",)"
                   R"("parameters":{},"mcpServerName":"db","mcpServerCwd":"/srv/db"}}])");

    // The single scripted turn answers both passes. Clearing the recorded requests first is what
    // lets each pass expect exactly one.
    for (const Json &sentTools : {Json::array(), tools}) {
        server.http().clearRequests();
        const ProviderReply reply = co_await send(sentTools);

        // Ends the test here when no request arrived, before first() is called on an empty list.
        CO_ASSERT_EQ(server.ollamaRequests().size(), 1);
        const test::RecordedRequest request = server.ollamaRequests().first();
        // Compared as bytes, so the key order counts: model, messages, stream, then tools. With an
        // empty array the tools key is absent altogether rather than sent as [].
        QByteArray expected = R"({"model":"llama3.2","messages":[{"role":"user","content":"Hi"}],)"
                              R"("stream":false)";
        if (!sentTools.empty()) {
            expected += R"(,"tools":)" + dumpCompactUtf8(tools);
        }
        EXPECT_EQ(request.body, expected + "}");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_TRUE(request.header("authorization").isEmpty());

        EXPECT_EQ(reply.responseId, QString());
        EXPECT_EQ(reply.text, u"Hello"_s);
        EXPECT_TRUE(reply.toolCalls.isEmpty());
        // The output is the reply's message object, unchanged, in an array of one.
        EXPECT_EQ(reply.output, Json::array({Server::ollamaReply(turn)["message"]}));
        TokenUsage usage;
        usage.inputTokens = 26;
        usage.outputTokens = 5;
        usage.provider = u"ollama"_s;
        usage.model = kOllamaModel;
        // Usage combines the server's own counts with a local estimate made from the same messages
        // and tools, so the expected value changes between the two passes.
        TokenEstimate::estimateTokenSplit(parsedJson(R"([{"role":"user","content":"Hi"}])"),
                                          sentTools)
            .applyTo(usage);
        EXPECT_EQ(reply.usage, usage);
    }
}

CORO_TEST_F(OllamaChatExchangeTest, ToolCallsWithoutIdsAreNamedByFunctionAndPosition)
{
    // A generated id joins the function name, or "tool" when there is none, to the position in the
    // whole array. The entry with its own id still takes up position 2, so the string after it
    // becomes tool_3. Absent arguments read as "{}".
    server.http().on("POST", Server::kOllamaChatPath,
                     FakeResponse::json(parsedJson(R"({"message":{"role":"assistant","content":"",
        "tool_calls":[
            {"function":{"name":"read_file","arguments":{"path":"a.txt"}}},
            {"function":{"arguments":{}}},
            {"id":"given","function":{"name":"list"}},
            "odd"]},
        "prompt_eval_count":"12","eval_count":7.9})")));

    const ProviderReply reply = co_await send();

    EXPECT_EQ(reply.toolCalls, (QList<ToolCall>{
                                   {u"read_file_0"_s, u"read_file"_s, uR"({"path":"a.txt"})"_s},
                                   {u"tool_1"_s, QString(), u"{}"_s},
                                   {u"given"_s, u"list"_s, u"{}"_s},
                                   {u"tool_3"_s, QString(), u"{}"_s},
                               }));
    // Counts given as text count 0; other numbers are cut toward zero.
    EXPECT_EQ(reply.usage.inputTokens, 0);
    EXPECT_EQ(reply.usage.outputTokens, 7);
}

CORO_TEST_F(OllamaChatExchangeTest, OddRepliesGiveTheDefaults)
{
    // Without a message the reply still succeeds, with an empty object as its output. A body that
    // is not an object at all, such as [], raises a FormatException instead.
    server.http().on("POST", Server::kOllamaChatPath,
                     FakeResponse::json(parsedJson(R"({"done":true})")));
    const ProviderReply reply = co_await send();
    EXPECT_EQ(reply.text, QString());
    EXPECT_TRUE(reply.toolCalls.isEmpty());
    EXPECT_EQ(reply.output, parsedJson("[{}]"));
    EXPECT_EQ(reply.usage.inputTokens, 0);
    EXPECT_EQ(reply.usage.outputTokens, 0);

    server.http().on("POST", Server::kOllamaChatPath, FakeResponse::json(parsedJson("[]")));
    const std::optional<FormatException> failure = co_await test::throwsA<FormatException>(send());
    EXPECT_TRUE(failure.has_value());
}

CORO_TEST_F(OllamaChatExchangeTest, ConnectionFailuresSayTheServerCannotBeReached)
{
    // Nothing listens on a port that was just freed.
    QTcpServer probe;
    CO_ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), since a server that is not listening reports port 0.
    const QString closedUrl = u"http://127.0.0.1:%1/api/chat"_s.arg(probe.serverPort());
    probe.close();
    OllamaExchange nowhere(closedUrl);
    const QString refused = co_await test::errorTextOf(nowhere.sendOllamaChatRequest(
        parsedJson(R"([{"role":"user","content":"Hi"}])"), kOllamaModel, {}, Json::array()));
    EXPECT_TRUE(refused.startsWith(kUnreachable.arg(closedUrl))) << refused.toStdString();
    // Being longer than the prefix shows that the cause was appended.
    EXPECT_GT(refused.size(), kUnreachable.arg(closedUrl).size());

    // A body that breaks off gives the same message as a refused connection, although the server
    // had begun to answer.
    OllamaTurn cut;
    cut.content = u"A reply long enough to be cut half-way through its body"_s;
    cut.cutPartWay = true;
    server.answerOllama({cut});
    const QString broken = co_await test::errorTextOf(send());
    EXPECT_TRUE(broken.startsWith(kUnreachable.arg(url()))) << broken.toStdString();

    // Our own deadline is a time-out, never an unreachable server.
    OllamaTurn slow;
    // Far longer than the 100 ms deadline below, so a slow machine cannot change the outcome.
    slow.delay = 5s;
    server.answerOllama({slow});
    OllamaExchange impatient(url(), 100ms);
    const std::optional<TimeoutException> timeout = co_await test::throwsA<TimeoutException>(
        impatient.sendOllamaChatRequest(parsedJson("[]"), kOllamaModel, {}, Json::array()));
    EXPECT_TRUE(timeout.has_value());
}

CORO_TEST_F(OllamaChatExchangeTest, RefusedRequestsGiveStatusAndBody)
{
    OllamaTurn missing;
    missing.status = 404;
    missing.error = u"model \"llama3.2\" not found, try pulling it first"_s;
    server.answerOllama({missing});
    // An HTTP error status is not a connection failure: the text gives the URL, the status and the
    // response body as it came, without unpacking its "error" field.
    const QString failure = co_await test::errorTextOf(send());
    EXPECT_EQ(failure, u"Exception: Failed Ollama call to %1: 404 "_s.arg(url())
                           + dumpCompact(Json{{"error", missing.error}}));
}

CORO_TEST_F(OllamaChatExchangeTest, CancellationBeforeSendingAndAfterTheReply)
{
    OllamaTurn turn;
    turn.content = u"Hello"_s;
    server.answerOllama({turn});
    const std::optional<ExecutionCancelledException> before =
        co_await test::throwsA<ExecutionCancelledException>(
            send(Json::array(), [] { return true; }));
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(server.ollamaRequests().isEmpty());

    int asked = 0;
    // The predicate is asked once before sending, where 1 > 1 is false, and again after the reply,
    // where 2 > 1 is true. One request is therefore recorded, which also confirms that the first,
    // already cancelled call sent none.
    const std::optional<ExecutionCancelledException> after =
        co_await test::throwsA<ExecutionCancelledException>(
            send(Json::array(), [&asked] { return ++asked > 1; }));
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(server.ollamaRequests().size(), 1);
}

CORO_TEST_F(OllamaChatExchangeTest, DebugLinesAreOffByDefaultAndExactWhenSwitchedOn)
{
    OllamaTurn calling;
    calling.toolCalls = {{u"read_file"_s, Json{{"path", "a.txt"}}}};
    OllamaTurn silent;
    // The turns are used in order, one for each send() below: the first with logging off, the
    // second and third with it on.
    server.answerOllama({calling, silent, calling});
    {
        test::LogCapture capture;
        co_await send();
        EXPECT_TRUE(capture.startingWith(u"Ollama"_s).isEmpty());
    }

    const test::LogRules on(u"tovrin.llm.debug=true"_s);
    test::LogCapture capture;
    co_await send();
    // A reply with neither content nor tool calls writes only the request lines.
    EXPECT_EQ(
        capture.startingWith(u"Ollama"_s),
        (QStringList{u"Ollama request body: %1"_s.arg(
                         QString::fromUtf8(server.ollamaRequests().last().body)),
                     u"Ollama request messages: [{\"role\":\"user\",\"content\":\"Hi\"}]"_s}));

    capture.clear();
    co_await send();
    // Rebuilds the reply as it was served, which names the requested model, so that the raw
    // response line can be compared as text.
    Json reply = Server::ollamaReply(calling);
    reply["model"] = kOllamaModel;
    const Json message = reply["message"];
    // Skips the two request lines already checked above. The content line is written even for
    // empty content, because this reply has tool calls.
    EXPECT_EQ(capture.startingWith(u"Ollama"_s).mid(2),
              (QStringList{u"Ollama raw response: "_s + dumpCompact(reply),
                           u"Ollama message payload: "_s + dumpCompact(message),
                           u"Ollama response content: \"\""_s,
                           u"Ollama raw tool_calls: "_s + dumpCompact(message["tool_calls"])}));
}

} // namespace
