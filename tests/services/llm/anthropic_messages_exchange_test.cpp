#include "services/llm/anthropic_messages_exchange.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "models/exceptions.h"
#include "services/llm/llm_send_function.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/token_estimate.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

using Server = FakeModelServer;
using Turn = FakeModelServer::AnthropicTurn;
using Exchange = AnthropicMessagesExchange;

const QString kKey = u"sk-ant-test"_s;

Json conversation(const char *json)
{
    return parseJson(QByteArray(json));
}

Json catalogueTools()
{
    return parseJson(QByteArray(R"([{"type":"function","function":{"name":"read_file",)"
                                R"("description":"Read a file","parameters":{"type":"object"},)"
                                R"("mcpServerName":"fs","mcpServerCwd":"/srv"}}])"));
}

class AnthropicMessagesExchangeTest : public ::testing::Test
{
protected:
    QString url() const { return server.anthropicBaseUrl() + u"/messages"_s; }

    QCoro::Task<ProviderReply> whole(QString apiKey = kKey, LlmCancelPredicate shouldCancel = {},
                                     Json tools = Json::array())
    {
        return exchange.sendAnthropicMessagesRequest(
            apiKey, conversation(R"([{"role":"user","content":"Hi"}])"), u"claude-sonnet-5"_s,
            std::move(shouldCancel), std::move(tools));
    }

    QCoro::Task<ProviderReply> streamed(LlmCancelPredicate shouldCancel = {},
                                        Json tools = Json::array(),
                                        QString model = u"claude-sonnet-5"_s)
    {
        return exchange.sendAnthropicMessagesRequest(
            kKey, conversation(R"([{"role":"user","content":"Hi"}])"), model,
            std::move(shouldCancel), std::move(tools),
            [this](const QString &delta) {
                texts.append(delta);
                order.append(u"text:"_s + delta);
            },
            [this](const QString &delta) {
                thinking.append(delta);
                order.append(u"thinking:"_s + delta);
            });
    }

    Server server;
    Exchange exchange{server.anthropicBaseUrl()};
    QStringList texts;
    QStringList thinking;
    QStringList order;
};

TEST(AnthropicMessagesConversion, FollowsTheConversionTable)
{
    const Json messages = conversation(R"([
        {"role":" System ","content":"Be brief."},
        {"role":"system","content":"   "},
        {"role":"developer","content":"Use tools."},
        {"content":"no role"},
        {"role":"assistant","content":"Looking","tool_calls":[
            {"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"f\":\"a\"}"}},
            {"function":{"index":0,"name":"list","arguments":{"q":1}}},
            {"id":"call_3","function":{"name":"bad","arguments":"[1,2]"}},
            {"id":"call_4","function":{"name":"","arguments":"{}"}},
            "not a map"]},
        {"role":"assistant","tool_calls":[{"id":"c","function":{"name":"only","arguments":"x"}}]},
        {"role":"tool","call_id":"call_1","content":"one"},
        {"role":"tool","content":{"n":2}},
        {"role":"critic","content":null}
    ])");
    const Exchange::Conversion conversion = Exchange::buildAnthropicMessages(messages);
    EXPECT_EQ(conversion.system, u"Be brief.\n\nDeveloper instruction:\nUse tools."_s);
    EXPECT_EQ(conversion.messages, conversation(R"([
        {"role":"user","content":[{"type":"text","text":"no role"}]},
        {"role":"assistant","content":[
            {"type":"text","text":"Looking"},
            {"type":"tool_use","id":"call_1","name":"read","input":{"f":"a"}},
            {"type":"tool_use","id":"list","name":"list","input":{"q":1}},
            {"type":"tool_use","id":"call_3","name":"bad","input":{}}]},
        {"role":"assistant","content":[{"type":"tool_use","id":"c","name":"only","input":{}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"one"}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"","content":"{n: 2}"}]},
        {"role":"user","content":[{"type":"text","text":"","cache_control":{"type":"ephemeral"}}]}
    ])"));
}

TEST(AnthropicMessagesConversion, AssistantMessageWithoutBlocksIsLeftOut)
{
    // An empty text block would make the provider refuse this and every later turn.
    const Json messages = conversation(R"([
        {"role":"user","content":"Hi"},
        {"role":"assistant","content":"","tool_calls":[{"id":"x","function":{"name":""}}]},
        {"role":"user","content":"Again"},
        {"role":"assistant","content":null}
    ])");
    const Exchange::Conversion conversion = Exchange::buildAnthropicMessages(messages);
    EXPECT_EQ(conversion.system, QString());
    EXPECT_EQ(conversion.messages, conversation(R"([
        {"role":"user","content":[{"type":"text","text":"Hi"}]},
        {"role":"user","content":[{"type":"text","text":"Again",
                                   "cache_control":{"type":"ephemeral"}}]}
    ])"));
    EXPECT_EQ(Exchange::buildAnthropicMessages(Json::array()).messages, Json::array());
}

TEST(AnthropicMessagesConversion, DecodesArgumentsOnlyIntoObjects)
{
    EXPECT_EQ(Exchange::decodeJsonObject(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(Exchange::decodeJsonObject(R"({"a":[1]})"), (Json{{"a", {1}}}));
    for (const Json &other : {Json("[1]"), Json("nope"), Json(3), Json(), Json::array()}) {
        EXPECT_EQ(Exchange::decodeJsonObject(other), Json::object()) << other.dump();
    }
}

TEST(AnthropicMessagesConversion, ThinkingModelsByFragmentInAnyCase)
{
    const char *thinkingModels[] = {"claude-opus-4-1",  "claude-opus-5",     " Claude-Sonnet-4 ",
                                    "claude-sonnet-5",  "CLAUDE-SONNET-3-7", "claude-haiku-4-5",
                                    "claude-haiku-5-0", "fable-5-preview"};
    for (const char *model : thinkingModels) {
        EXPECT_TRUE(Exchange::isAnthropicThinkingModel(QString::fromUtf8(model))) << model;
    }
    for (const char *model : {"claude-3-5-sonnet", "claude-haiku-4", "claude-3-opus", ""}) {
        EXPECT_FALSE(Exchange::isAnthropicThinkingModel(QString::fromUtf8(model))) << model;
    }
}

TEST(AnthropicMessagesConversion, UsageReadsTheFourCountsAndTheEstimate)
{
    const Json messages =
        conversation(R"([{"role":"user","content":[{"type":"text","text":"Hi"}]}])");
    const Json tools = LlmToolConversions::buildAnthropicTools(catalogueTools());
    const TokenUsage usage =
        Exchange::anthropicUsage(Json{{"input_tokens", 10},
                                      {"output_tokens", 5.9},
                                      {"cache_creation_input_tokens", 7},
                                      {"cache_read_input_tokens", "3"}},
                                 messages, u"claude-sonnet-5"_s, u"System text"_s, tools);
    TokenUsage expected;
    expected.inputTokens = 10;
    expected.outputTokens = 5;
    expected.cacheCreationInputTokens = 7;
    expected.provider = u"anthropic"_s;
    expected.model = u"claude-sonnet-5"_s;
    TokenEstimate::estimateTokenSplit(messages, tools, u"System text"_s).applyTo(expected);
    EXPECT_GT(expected.estimatedInstructionsTokens, 0);
    EXPECT_EQ(usage, expected);
    EXPECT_EQ(Exchange::anthropicUsage(Json::array({1}), Json::array(), u"m"_s, {}, Json::array())
                  .inputTokens,
              0);
}

CORO_TEST_F(AnthropicMessagesExchangeTest, TurnReadWholeSendsTheExactBodyAndReadsEveryBlock)
{
    Turn turn;
    turn.id = u"msg_7"_s;
    turn.thinking = u"Let me see"_s;
    turn.text = u"First"_s;
    turn.toolUses = {{u"toolu_1"_s, u"read_file"_s, Json{{"filename", "ä.txt"}}}};
    turn.inputTokens = 40;
    turn.outputTokens = 12;
    turn.cacheCreationTokens = 30;
    turn.cacheReadTokens = 5;
    Json reply = Server::anthropicReply(turn);
    // A second text block, one without input and an unknown block.
    reply["content"].push_back(Json{{"type", "text"}, {"text", "Second"}});
    reply["content"].push_back(Json{{"type", "text"}, {"text", ""}});
    reply["content"].push_back(Json{{"type", "tool_use"}, {"name", "list"}});
    reply["content"].push_back(Json{{"type", "redacted_thinking"}, {"data", "x"}});
    server.http().on("POST", Server::kAnthropicMessagesPath, FakeResponse::json(reply));

    QCoro::Task<ProviderReply> sending = exchange.sendAnthropicMessagesRequest(
        u" "_s + kKey + u"\t"_s,
        conversation(
            R"([{"role":"system","content":" Be brief. "},{"role":"user","content":"Hi"}])"),
        u"claude-sonnet-5"_s, {}, Json::array());
    const ProviderReply result = co_await std::move(sending);

    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    const test::RecordedRequest request = server.anthropicRequests().first();
    EXPECT_EQ(request.body,
              QByteArray(R"({"model":"claude-sonnet-5","max_tokens":4096,"messages":[)"
                         R"({"role":"user","content":[{"type":"text","text":"Hi",)"
                         R"("cache_control":{"type":"ephemeral"}}]}],)"
                         R"("system":[{"type":"text","text":"Be brief.",)"
                         R"("cache_control":{"type":"ephemeral"}}]})"));
    EXPECT_EQ(request.header("x-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_TRUE(request.header("authorization").isEmpty());

    EXPECT_EQ(result.responseId, u"msg_7"_s);
    EXPECT_EQ(result.text, u"First\nSecond"_s);
    EXPECT_EQ(result.output, Json::array());
    EXPECT_EQ(result.toolCalls,
              (QList<ToolCall>{{u"toolu_1"_s, u"read_file"_s, uR"({"filename":"ä.txt"})"_s},
                               {QString(), u"list"_s, u"{}"_s}}));
    EXPECT_EQ(result.usage.inputTokens, 40);
    EXPECT_EQ(result.usage.outputTokens, 12);
    EXPECT_EQ(result.usage.cacheCreationInputTokens, 30);
    EXPECT_EQ(result.usage.cacheReadInputTokens, 5);
    EXPECT_EQ(result.usage.provider, u"anthropic"_s);
    // The system text counts as joined, before trimming.
    const Exchange::Conversion conversion = Exchange::buildAnthropicMessages(conversation(
        R"([{"role":"system","content":" Be brief. "},{"role":"user","content":"Hi"}])"));
    EXPECT_EQ(
        result.usage.estimatedInstructionsTokens,
        TokenEstimate::estimateTokenSplit(conversion.messages, Json::array(), u" Be brief. "_s)
            .estimatedInstructionsTokens);
}

CORO_TEST_F(AnthropicMessagesExchangeTest, StreamedTurnWithToolsArrivesInPiecesSplitAnywhere)
{
    Turn turn;
    turn.id = u"msg_s"_s;
    turn.text = u"Héllo wörld 😀"_s;
    turn.toolUses = {{u"toolu_1"_s, u"read_file"_s, Json{{"filename", "ä/b.txt"}, {"n", 12}}},
                     {u"toolu_2"_s, u"list"_s, Json::object()}};
    turn.inputTokens = 50;
    turn.outputTokens = 20;
    turn.cacheReadTokens = 9;
    // Seven-byte pieces cut lines, CR LF pairs and multi-byte characters alike.
    QByteArray stream = Server::anthropicStreamText(Server::anthropicEvents(turn));
    stream.replace("\n", "\r\n");
    server.http().on("POST", Server::kAnthropicMessagesPath, FakeResponse::pieces(stream, 7, 1ms));

    const ProviderReply reply = co_await streamed({}, catalogueTools(), u"claude-sonnet-4"_s);

    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    // With tools there is no thinking, whatever the model and callbacks.
    EXPECT_EQ(server.anthropicRequests().first().body,
              QByteArray(R"({"model":"claude-sonnet-4","max_tokens":4096,"messages":[)"
                         R"({"role":"user","content":[{"type":"text","text":"Hi",)"
                         R"("cache_control":{"type":"ephemeral"}}]}],)"
                         R"("tools":[{"name":"read_file","description":"Read a file",)"
                         R"("input_schema":{"type":"object"}}],"stream":true})"));
    EXPECT_EQ(texts, (QStringList{u"Héllo w"_s, u"örld 😀"_s}));
    EXPECT_EQ(reply.responseId, u"msg_s"_s);
    EXPECT_EQ(reply.text, u"Héllo wörld 😀"_s);
    EXPECT_EQ(reply.output, Json::array());
    EXPECT_EQ(reply.toolCalls, (QList<ToolCall>{{u"toolu_1"_s, u"read_file"_s,
                                                 uR"({"filename":"ä/b.txt","n":12})"_s},
                                                {u"toolu_2"_s, u"list"_s, u"{}"_s}}));
    // "message_delta" replaces the output count of "message_start" and keeps the others.
    EXPECT_EQ(reply.usage.inputTokens, 50);
    EXPECT_EQ(reply.usage.outputTokens, 20);
    EXPECT_EQ(reply.usage.cacheReadInputTokens, 9);
    EXPECT_GT(reply.usage.estimatedToolsTokens, 0);
}

CORO_TEST_F(AnthropicMessagesExchangeTest, ThinkingIsOnOnlyWithItsCallbackNoToolsAndAThinkingModel)
{
    Turn turn;
    turn.thinking = u"Pondering"_s;
    turn.text = u"Answer"_s;
    server.answerAnthropic({turn});

    // The order of the callbacks follows the stream; thinking never enters the text.
    const ProviderReply reply = co_await streamed();
    EXPECT_EQ(order, (QStringList{u"thinking:Pondering"_s, u"text:Ans"_s, u"text:wer"_s}));
    EXPECT_EQ(reply.text, u"Answer"_s);
    Json body = server.anthropicRequests().last().json();
    EXPECT_EQ(body["max_tokens"], 8192);
    EXPECT_EQ(body["thinking"], (Json{{"type", "enabled"}, {"budget_tokens", 4096}}));

    const auto sentThinking = [this] {
        return server.anthropicRequests().last().json().contains("thinking");
    };
    const ProviderReply withTools = co_await streamed({}, catalogueTools());
    EXPECT_FALSE(sentThinking());
    const ProviderReply otherModel = co_await streamed({}, Json::array(), u"claude-3-5-haiku"_s);
    EXPECT_FALSE(sentThinking());
    const LlmTextDeltaCallback ignore = [](const QString &) {};
    QCoro::Task<ProviderReply> noThinkingCallback = exchange.sendAnthropicMessagesRequest(
        kKey, Json::array(), u"claude-sonnet-5"_s, {}, Json::array(), ignore);
    const ProviderReply textOnly = co_await std::move(noThinkingCallback);
    EXPECT_FALSE(sentThinking());
    EXPECT_EQ(server.anthropicRequests().last().json()["max_tokens"], 4096);
    Q_UNUSED(withTools)
    Q_UNUSED(otherModel)
    Q_UNUSED(textOnly)
}

CORO_TEST_F(AnthropicMessagesExchangeTest, OddStreamLinesAreSkippedAndAnEndWithoutStopIsKept)
{
    const QByteArray stream =
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"id":"m","usage":{"input_tokens":3}}})"
        "\n\nevent: ping\n"
        "data: not json\n"
        "data: [1,2]\n"
        ": a comment\n"
        R"(data: {"type":"content_block_delta","index":"0","delta":{"type":"text_delta","text":"x"}})"
        "\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":"text"})"
        "\n"
        R"(data: {"type":"content_block_delta","index":4,"delta":{"type":"input_json_delta","partial_json":"{"}})"
        "\n"
        R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"mystery"}})"
        "\n"
        R"(data: {"type":"content_block_stop","index":1})"
        "\n"
        R"(data: {"type":"surprise"})"
        "\n"
        R"(data: {"type":"message_delta","usage":[1]})"
        "\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"boom"}})"
        "\n"
        R"(data:   {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"kept"}}  )"
        "\n";
    server.http().on("POST", Server::kAnthropicMessagesPath, FakeResponse::pieces(stream, 64));
    // A failing callback skips only its line.
    QCoro::Task<ProviderReply> sending = exchange.sendAnthropicMessagesRequest(
        kKey, Json::array(), u"m"_s, {}, Json::array(), [this](const QString &delta) {
            if (delta == u"boom"_s) {
                throw Exception(u"callback failed"_s);
            }
            texts.append(delta);
        });
    const ProviderReply reply = co_await std::move(sending);
    EXPECT_EQ(reply.responseId, u"m"_s);
    EXPECT_EQ(texts, QStringList{u"kept"_s});
    EXPECT_EQ(reply.text, u"boomkept"_s);
    EXPECT_TRUE(reply.toolCalls.isEmpty());
    EXPECT_EQ(reply.usage.inputTokens, 3);
}

CORO_TEST_F(AnthropicMessagesExchangeTest, ErrorEventAndCutStreamFailTheCall)
{
    Turn turn;
    turn.text = u"partial"_s;
    turn.errorPartWay = true;
    server.answerAnthropic({turn});
    const QString failure = co_await test::errorTextOf(streamed());
    EXPECT_EQ(failure, uR"(Exception: Anthropic request failed: 200 {"type":"error","error":)"
                       uR"({"type":"overloaded_error","message":"Overloaded"}})"_s);
    EXPECT_EQ(texts, (QStringList{u"par"_s, u"tial"_s}));

    texts.clear();
    turn.errorPartWay = false;
    turn.cutPartWay = true;
    turn.toolUses = {{u"t"_s, u"never"_s, Json::object()}};
    server.answerAnthropic({turn});
    const QString cut = co_await test::errorTextOf(streamed());
    EXPECT_TRUE(cut.startsWith(u"Exception: Request to %1 failed: "_s.arg(url())))
        << cut.toStdString();
}

CORO_TEST_F(AnthropicMessagesExchangeTest, EveryFailureHasItsText)
{
    const QString missingKey =
        u"Exception: Anthropic API key is missing. Configure it in Settings > LLM."_s;
    const QString blankWhole = co_await test::errorTextOf(whole(u" \t"_s));
    EXPECT_EQ(blankWhole, missingKey);
    const LlmTextDeltaCallback ignore = [](const QString &) {};
    QCoro::Task<ProviderReply> blankStream = exchange.sendAnthropicMessagesRequest(
        QString(), Json::array(), u"m"_s, {}, Json::array(), ignore);
    const QString blankStreamed = co_await test::errorTextOf(std::move(blankStream));
    EXPECT_EQ(blankStreamed, missingKey);
    EXPECT_TRUE(server.anthropicRequests().isEmpty());

    Turn refusedTurn;
    refusedTurn.status = 529;
    refusedTurn.errorBody = R"({"type":"error","error":{"type":"overloaded_error"}})";
    server.answerAnthropic({refusedTurn});
    const QString expected =
        u"Exception: Anthropic request failed: 529 "_s + QString::fromUtf8(refusedTurn.errorBody);
    const QString refusedWhole = co_await test::errorTextOf(whole());
    EXPECT_EQ(refusedWhole, expected);
    const QString refusedStream = co_await test::errorTextOf(streamed());
    EXPECT_EQ(refusedStream, expected);
    refusedTurn.status = 401;
    refusedTurn.errorBody.clear();
    server.answerAnthropic({refusedTurn});
    const QString emptyBody = co_await test::errorTextOf(whole());
    EXPECT_EQ(emptyBody, u"Exception: Anthropic request failed: 401 "_s);
    EXPECT_FALSE(emptyBody.contains(kKey));

    for (const QByteArray &body : {QByteArray("not json"), QByteArray("[1]"),
                                   QByteArray(R"({"id":"m","content":{"type":"text"}})")}) {
        SCOPED_TRACE(body.toStdString());
        server.http().on("POST", Server::kAnthropicMessagesPath,
                         FakeResponse::text(body, 200, "application/json"));
        const std::optional<FormatException> malformed =
            co_await test::throwsA<FormatException>(whole());
        EXPECT_TRUE(malformed.has_value());
    }
}

CORO_TEST_F(AnthropicMessagesExchangeTest, CancellationIsAskedBeforeSendingAndAfterAWholeReply)
{
    Turn turn;
    turn.text = u"ok"_s;
    server.answerAnthropic({turn});
    const LlmCancelPredicate always = [] { return true; };
    const std::optional<ExecutionCancelledException> before =
        co_await test::throwsA<ExecutionCancelledException>(whole(kKey, always));
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(server.anthropicRequests().isEmpty());

    int asked = 0;
    const LlmCancelPredicate second = [&asked] { return ++asked > 1; };
    const std::optional<ExecutionCancelledException> after =
        co_await test::throwsA<ExecutionCancelledException>(whole(kKey, second));
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(server.anthropicRequests().size(), 1);

    // A stream is read to its end: the predicate is asked only before sending.
    asked = 0;
    const ProviderReply reply = co_await streamed(second);
    EXPECT_EQ(reply.text, u"ok"_s);
    EXPECT_EQ(asked, 1);
}

CORO_TEST(AnthropicSendFunction, SendsTheStoredConversationFirstAndReadsTheReplyWhole)
{
    Server server;
    Turn answer;
    answer.text = u"Hello again"_s;
    server.answerAnthropic({answer});

    LlmSendFunction send;
    send.provider = u"anthropic"_s;
    send.model = u"claude-sonnet-5"_s;
    send.apiKey = kKey;
    send.tools = catalogueTools();
    send.endpoints.anthropicBaseUrl = server.anthropicBaseUrl();
    send.storedMessages = conversation(R"([{"role":"system","content":"Be kind."},
        {"role":"user","content":"Hi"},{"role":"assistant","content":""}])");
    send.onTextDelta = [](const QString &) { ADD_FAILURE() << "run turns read whole"; };
    QCoro::Task<ProviderReply> sending =
        send.send(conversation(R"([{"role":"user","content":"Again"}])"), Json::array(), u"x"_s);
    const ProviderReply reply = co_await std::move(sending);

    EXPECT_EQ(reply.text, u"Hello again"_s);
    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    const Json body = server.anthropicRequests().first().json();
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_EQ(body["system"][0]["text"], "Be kind.");
    EXPECT_EQ(body["tools"][0]["name"], "read_file");
    EXPECT_EQ(body["messages"], conversation(R"([
        {"role":"user","content":[{"type":"text","text":"Hi"}]},
        {"role":"user","content":[{"type":"text","text":"Again",
                                   "cache_control":{"type":"ephemeral"}}]}])"));
}

} // namespace
