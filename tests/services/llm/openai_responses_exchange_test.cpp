/*
 * Runs turns of the OpenAI Responses client against an in-process fake server and compares the
 * request bytes, the callbacks and the assembled reply. A test queues an answer on the server,
 * calls sendOpenAiResponsesRequest, awaits the task, then inspects the recorded requests and the
 * ProviderReply or the exception text. Passing a text callback makes the turn streamed; leaving it
 * empty makes the client read one JSON body, and many rules are tested on both paths. The fixture
 * holds the server, the exchange and the collected deltas, so a test that makes several calls
 * shares one request list and one set of deltas.
 */
#include "services/llm/openai_responses_exchange.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "log_rules.h"
#include "models/exceptions.h"
#include "services/llm/llm_http.h"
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

const QString kOpenAiKey = u"sk-test-123"_s;

// A conversation of one message. The body comparisons below expect "role" before "content", so the
// order in which the keys are written here matters.
Json userInput(const QString &text)
{
    return Json::array({Json{{"role", "user"}, {"content", text}}});
}

// Catalogue shape: name and parameters nested under "function", plus two server fields. The
// streamed test expects buildOpenAiTools to lift the nested fields to the top level and to drop
// mcpServerName and mcpServerCwd from what is sent.
Json fsCatalogueTools()
{
    return parseJson(QByteArray(R"([{"type":"function","function":{"name":"read_file",)"
                                R"("description":"Read a file","parameters":{"type":"object"},)"
                                R"("mcpServerName":"fs","mcpServerCwd":"/srv"}}])"));
}

// The usage an OpenAI reply with these counts gives for the model "gpt-5.5".
TokenUsage openAiUsage(qint64 input, qint64 output, qint64 cached)
{
    // The token estimates keep their defaults here, because they come from the request and not
    // from the reply's counts. A test that compares the whole usage fills them in itself.
    TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.cacheReadInputTokens = cached;
    usage.provider = u"openai"_s;
    usage.model = u"gpt-5.5"_s;
    return usage;
}

// GoogleTest builds a new fixture for each test, so queued answers, recorded requests and deltas
// do not leak from one test to the next. Within one test they do carry over, which is why some
// loops clear them.
class OpenAiResponsesExchangeTest : public ::testing::Test
{
protected:
    // The address as it must appear in failure texts and log lines: the exchange appends
    // "/responses" to the base it was given.
    QString url() const { return server.openAiBaseUrl() + u"/responses"_s; }

    // A streamed turn of one user message, collecting the deltas.
    QCoro::Task<ProviderReply> streamed(LlmCancelPredicate shouldCancel = {})
    {
        // Both callbacks capture the fixture, so the returned task has to finish before the test
        // ends. Text deltas land in texts, reasoning deltas in thinking.
        return exchange.sendOpenAiResponsesRequest(
            kOpenAiKey, userInput(u"Hi"_s), u"gpt-5.5"_s,
            [this](const QString &delta) { texts.append(delta); }, std::nullopt,
            std::move(shouldCancel), Json::array(),
            [this](const QString &delta) { thinking.append(delta); });
    }

    // The same turn with an empty text callback, which is what makes the exchange ask for a single
    // JSON body. The key is a parameter so that tests can pass a blank one.
    QCoro::Task<ProviderReply> whole(QString apiKey = kOpenAiKey,
                                     LlmCancelPredicate shouldCancel = {})
    {
        return exchange.sendOpenAiResponsesRequest(apiKey, userInput(u"Hi"_s), u"gpt-5.5"_s, {},
                                                   std::nullopt, std::move(shouldCancel),
                                                   Json::array());
    }

    // Must stay above exchange: members are initialised in declaration order, and the initialiser
    // of exchange reads the server's base URL.
    Server server;
    OpenAiResponsesExchange exchange{server.openAiBaseUrl()};
    QStringList texts;
    QStringList thinking;
};

CORO_TEST_F(OpenAiResponsesExchangeTest, FirstTurnReadWholeSendsTheExactBodyAndReadsTheReply)
{
    // Five items covering the ways an output can be read: reasoning that yields neither text nor
    // call, a call with its own call_id, a call with only an item id, and two messages of which
    // the first has two parts.
    const Json output =
        Json::array({Json{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", Json::array()}},
                     Server::openAiFunctionCall(u"call_1"_s, u"read_file"_s,
                                                uR"({"filename":"a.txt"})"_s, u"fc_1"_s),
                     Server::openAiFunctionCall(QString(), u"list"_s, QString(), u"fc_2"_s),
                     Server::openAiMessage({u"First part"_s, u"second part"_s}),
                     Server::openAiMessage({u"later message"_s})});
    server.answerOpenAi({FakeResponse::json(
        Server::openAiResponse(u"resp_1"_s, output, Server::openAiUsage(120, 30, 100)))});

    // The key is padded with blanks on purpose; the authorization check below expects it trimmed.
    QCoro::Task<ProviderReply> sending =
        exchange.sendOpenAiResponsesRequest(u"  "_s + kOpenAiKey + u" "_s, userInput(u"Hi"_s),
                                            u"gpt-5.5"_s, {}, std::nullopt, {}, Json::array());
    const ProviderReply reply = co_await std::move(sending);

    // GoogleTest's own ASSERT macros use a plain return, which a coroutine body may not contain,
    // so checks that guard later indexing use the CO_ form.
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    const test::RecordedRequest request = server.openAiRequests().first();
    // Compared as bytes, so key order counts. An absent previous id and an empty tool list are
    // sent as explicit nulls with tool_choice "none", and a turn read whole carries no "stream"
    // key at all.
    EXPECT_EQ(request.body,
              QByteArray(R"({"model":"gpt-5.5","input":[{"role":"user","content":"Hi"}],)"
                         R"("previous_response_id":null,"tools":null,"tool_choice":"none"})"));
    EXPECT_EQ(request.header("authorization"), "Bearer " + kOpenAiKey.toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json");

    EXPECT_EQ(reply.responseId, u"resp_1"_s);
    // A body read whole gives the first part of the first message only; "second part" and "later
    // message" stay reachable through output. A completed stream event is read differently: there
    // the parts and messages are joined.
    EXPECT_EQ(reply.text, u"First part"_s);
    // The output items are kept unchanged, reasoning included, even where nothing was extracted
    // from them.
    EXPECT_EQ(reply.output, output);
    CO_ASSERT_EQ(reply.toolCalls.size(), 2);
    EXPECT_EQ(reply.toolCalls[0],
              (ToolCall{u"call_1"_s, u"read_file"_s, uR"({"filename":"a.txt"})"_s}));
    // Without "call_id" the item's "id" names the call; text arguments pass as they are.
    EXPECT_EQ(reply.toolCalls[1], (ToolCall{u"fc_2"_s, u"list"_s, QString()}));
    TokenUsage usage = openAiUsage(120, 30, 100);
    usage.estimatedConversationTokens = 8; // {"role":"user","content":"Hi"} is 30 characters
    EXPECT_EQ(reply.usage, usage);
    // In the JSON form the arguments remain a string inside "function"; they are not parsed into
    // an object.
    EXPECT_EQ(reply.toJson()["tool_calls"][0]["function"]["arguments"], R"({"filename":"a.txt"})");
}

CORO_TEST_F(OpenAiResponsesExchangeTest, StreamedTurnWithToolsArrivesInPiecesSplitAnywhere)
{
    // Added items arrive with empty arguments and are completed later. call_1 gets its arguments
    // from the arguments-done event and again from its finished item, call_2 from its finished
    // item alone, and the completed output repeats both. The reply must still hold each call once.
    const Json call1Added = Server::openAiFunctionCall(u"call_1"_s, u"read_file"_s, QString());
    const Json call1 =
        Server::openAiFunctionCall(u"call_1"_s, u"read_file"_s, uR"({"filename":"ä.txt"})"_s);
    const Json call2Added = Server::openAiFunctionCall(u"call_2"_s, u"list"_s, QString());
    const Json call2 = Server::openAiFunctionCall(u"call_2"_s, u"list"_s, uR"({"q":1})"_s);
    const Json output = Json::array({call1, call2, Server::openAiMessage({u"Héllo wörld 😀"_s})});
    // Seven-byte pieces cut lines, CR LF pairs and multi-byte characters alike.
    QByteArray stream = Server::openAiStreamText(
        {Server::openAiCreated(u"resp_2"_s), Server::openAiItemAdded(call1Added),
         Server::openAiItemAdded(call2Added), Server::openAiReasoningDelta(u"Thinking…"_s),
         Server::openAiTextDelta(u"Héllo "_s), Server::openAiTextDelta(QString()),
         Server::openAiTextDelta(u"wörld 😀"_s),
         Server::openAiArgumentsDone(u"call_1"_s, u"read_file"_s, uR"({"filename":"ä.txt"})"_s),
         Server::openAiItemDone(call1), Server::openAiItemDone(call2),
         Server::openAiCompleted(u"resp_2"_s, output, Server::openAiUsage(50, 20, 10))});
    // The line ends are changed before the stream is cut up, so a piece can end between CR and LF.
    stream.replace("\n", "\r\n");
    server.answerOpenAi({FakeResponse::pieces(stream, 7, 1ms)});

    // The converted list is kept in a variable because the token estimate further down must be
    // computed from the same tools that were sent.
    const Json tools = LlmToolConversions::buildOpenAiTools(fsCatalogueTools());
    const Json input = Json::array({Json{{"type", "function_call_output"},
                                         {"call_id", "call_0"},
                                         {"output", R"({"success":true})"}}});
    const LlmTextDeltaCallback onText = [this](const QString &delta) { texts.append(delta); };
    const LlmTextDeltaCallback onThinking = [this](const QString &delta) {
        thinking.append(delta);
    };
    const LlmCancelPredicate never = [] { return false; };
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        kOpenAiKey, input, u"gpt-5.5"_s, onText, u"resp_1"_s, never, tools, onThinking);
    const ProviderReply reply = co_await std::move(sending);

    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    // With a previous id and tools present, the nulls of the first turn give way to real values
    // and tool_choice becomes "auto". The stream adds "stream", and the thinking callback on a
    // reasoning model adds "reasoning".
    EXPECT_EQ(
        server.openAiRequests().first().body,
        QByteArray(
            R"({"model":"gpt-5.5","input":[{"type":"function_call_output","call_id":"call_0",)"
            R"("output":"{\"success\":true}"}],"previous_response_id":"resp_1",)"
            R"("tools":[{"type":"function","name":"read_file","description":"Read a file",)"
            R"("parameters":{"type":"object"}}],"tool_choice":"auto","stream":true,)"
            R"("reasoning":{"summary":"auto"}})"));
    // Three text deltas were sent, but the empty one between them must not reach the callback.
    EXPECT_EQ(texts, (QStringList{u"Héllo "_s, u"wörld 😀"_s}));
    EXPECT_EQ(thinking, QStringList{u"Thinking…"_s});
    EXPECT_EQ(reply.responseId, u"resp_2"_s);
    EXPECT_EQ(reply.text, u"Héllo wörld 😀"_s); // not doubled by the completed message
    EXPECT_EQ(reply.output, output);
    EXPECT_EQ(reply.toolCalls,
              (QList<ToolCall>{{u"call_1"_s, u"read_file"_s, uR"({"filename":"ä.txt"})"_s},
                               {u"call_2"_s, u"list"_s, uR"({"q":1})"_s}}));
    TokenUsage usage = openAiUsage(50, 20, 10);
    TokenEstimate::estimateTokenSplit(input, tools).applyTo(usage);
    // Guards the comparison that follows: if the tools were estimated at zero, equal usages would
    // not show that they had been counted.
    EXPECT_GT(usage.estimatedToolsTokens, 0);
    EXPECT_EQ(reply.usage, usage);
}

// Three conditions must hold together: a reasoning model, a text callback and a thinking callback.
// The table drops one at a time; for example "gpt-5.5" with a thinking callback but read whole
// must not send "reasoning".
CORO_TEST_F(OpenAiResponsesExchangeTest, ReasoningIsAskedOnlyOfStreamedReasoningModelsWithACallback)
{
    struct Case
    {
        const char *model;
        bool streamed;
        bool thinkingCallback;
        bool expected;
    };
    const Case cases[] = {
        {"gpt-5.5", true, true, true},   {" O3-mini ", true, true, true},
        {"o1", true, true, true},        {"o4-mini", true, true, true},
        {"gpt-5.5", true, false, false}, {"gpt-5.5", false, true, false},
        {"gpt-4.1", true, true, false},  {"o2", true, true, false},
    };
    // One event serves both paths: sent as a stream it is the only event, and its "response"
    // member alone is the body of a turn read whole. Either way the text is "ok".
    const Json completed =
        Server::openAiCompleted(u"r"_s, Json::array({Server::openAiMessage({u"ok"_s})}));
    server.answerOpenAi({Server::openAiStream({completed})});
    for (const Case &each : cases) {
        SCOPED_TRACE(std::string(each.model) + (each.streamed ? " streamed" : " whole")
                     + (each.thinkingCallback ? " with callback" : ""));
        // Without this the requests of earlier cases would pile up, and both the count of one and
        // first() would refer to the wrong case.
        server.http().clearRequests();
        server.answerOpenAi({each.streamed ? Server::openAiStream({completed})
                                           : FakeResponse::json(completed["response"])});
        // Left empty for the whole cases; an empty callback, not a separate flag, selects that
        // path.
        LlmTextDeltaCallback onText;
        if (each.streamed) {
            onText = [](const QString &) {};
        }
        LlmTextDeltaCallback onThinking;
        if (each.thinkingCallback) {
            onThinking = [](const QString &) {};
        }
        QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
            kOpenAiKey, userInput(u"Hi"_s), QString::fromUtf8(each.model), onText, std::nullopt, {},
            Json::array(), onThinking);
        const ProviderReply reply = co_await std::move(sending);
        EXPECT_EQ(reply.text, u"ok"_s);
        CO_ASSERT_EQ(server.openAiRequests().size(), 1);
        const Json body = server.openAiRequests().first().json();
        EXPECT_EQ(body.contains("reasoning"), each.expected);
        EXPECT_EQ(body.contains("stream"), each.streamed);
    }
}

// The match is on the start of the name after trimming and ignoring case: "GPT-5.5-pro" passes as
// a "gpt-5" name, while "my-gpt-5" fails because the prefix is not at the start.
TEST(OpenAiReasoningModelTest, NamesByPrefixTrimmedInAnyCase)
{
    for (const char *model : {"o1", " O3-mini ", "o4-mini", "gpt-5", "GPT-5.5-pro"}) {
        EXPECT_TRUE(OpenAiResponsesExchange::isOpenAiReasoningModel(QString::fromUtf8(model)))
            << model;
    }
    for (const char *model : {"", "o2", "gpt-4.1", "my-gpt-5", "4o"}) {
        EXPECT_FALSE(OpenAiResponsesExchange::isOpenAiReasoningModel(QString::fromUtf8(model)))
            << model;
    }
}

TEST(OpenAiInputMessageTest, ToolMessagesBecomeCallOutputsAndOtherItemsPass)
{
    // The role is matched after trimming and in any case. Content moves to "output", call_id is
    // kept, and tool_name has no place in the result, so a leftover key would break the equality.
    const Json tool{{"role", " Tool "},
                    {"call_id", "call_1"},
                    {"tool_name", "read_file"},
                    {"content", R"({"success":true})"}};
    EXPECT_EQ(OpenAiResponsesExchange::toOpenAiInputMessage(tool),
              (Json{{"type", "function_call_output"},
                    {"call_id", "call_1"},
                    {"output", R"({"success":true})"}}));
    // A tool message with neither call_id nor content is still converted rather than rejected.
    EXPECT_EQ(OpenAiResponsesExchange::toOpenAiInputMessage(Json{{"role", "TOOL"}})["type"],
              "function_call_output");
    const Json reasoning{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", Json::array()}};
    const Json call{
        {"type", "function_call"}, {"call_id", "c"}, {"name", "n"}, {"arguments", "{}"}};
    const Json developer{{"role", "developer"}, {"content", "Rules"}};
    // Items that carry a "type" instead of a role, and messages of other roles, come back equal to
    // what went in.
    for (const Json &item : {reasoning, call, developer}) {
        EXPECT_EQ(OpenAiResponsesExchange::toOpenAiInputMessage(item), item);
    }
    // The key is trimmed inside bearerHeaders as well, so " k " gives "Bearer k".
    EXPECT_EQ(LlmHttp::bearerHeaders(u" k "_s),
              (QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "application/json"},
                                                    {"Authorization", "Bearer k"}}));
}

// The optional here holds an empty string, which is not the same as std::nullopt, yet both must
// become null in the body. The tools are a null Json instead of an empty array and must end up as
// null too.
CORO_TEST_F(OpenAiResponsesExchangeTest, EmptyPreviousIdIsSentAsNull)
{
    server.answerOpenAi({FakeResponse::json(
        Server::openAiResponse(u"r"_s, Json::array({Server::openAiMessage({u"ok"_s})})))});
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        kOpenAiKey, userInput(u"Hi"_s), u"gpt-5.5"_s, {}, QString(), {}, Json());
    const ProviderReply reply = co_await std::move(sending);
    EXPECT_EQ(reply.text, u"ok"_s);
    const Json body = server.openAiRequests().first().json();
    EXPECT_TRUE(body.at("previous_response_id").is_null());
    EXPECT_TRUE(body.at("tools").is_null());
}

CORO_TEST_F(OpenAiResponsesExchangeTest, CompletedTextFillsInOnlyWhenNoDeltaArrived)
{
    // Expected text: "One" + "" + " two" + " three", joined without separators. The message with
    // role "user" sits in the middle to show that its text is left out.
    const Json output = Json::array(
        {Server::openAiMessage({u"One"_s, QString(), u" two"_s}),
         Json{{"type", "message"},
              {"role", "user"},
              {"content", Json::array({Json{{"type", "output_text"}, {"text", "not mine"}}})}},
         Server::openAiMessage({u" three"_s})});
    // The empty delta comes first to show that it does not count as text received; otherwise the
    // fill-in from the completed event would be suppressed and the reply would be empty.
    server.answerOpenAi({Server::openAiStream(
        {Server::openAiTextDelta(QString()), Server::openAiCompleted(u"r"_s, output)})});

    const ProviderReply reply = co_await streamed();
    EXPECT_EQ(reply.text, u"One two three"_s);
    EXPECT_TRUE(texts.isEmpty()); // neither the empty delta nor the fill-in reach the callback
    // The completed event has no usage, and the counts then stay at zero instead of failing the
    // call.
    EXPECT_EQ(reply.usage.inputTokens, 0);
}

// A stream that closes normally without the completed event is not an error. The id comes from the
// created event, the text from the deltas and the call from its finished item.
CORO_TEST_F(OpenAiResponsesExchangeTest, StreamEndingWithoutCompletedReturnsWhatArrived)
{
    const Json call = Server::openAiFunctionCall(u"call_9"_s, u"list"_s, uR"({"a":1})"_s);
    server.answerOpenAi({Server::openAiStream({Server::openAiCreated(u"resp_9"_s),
                                               Server::openAiTextDelta(u"partial"_s),
                                               Server::openAiItemDone(call)})});

    const ProviderReply reply = co_await streamed();
    EXPECT_EQ(reply.responseId, u"resp_9"_s);
    EXPECT_EQ(reply.text, u"partial"_s);
    // The output list is taken from the completed event alone, so it stays an empty array here
    // even though a finished call item arrived.
    EXPECT_EQ(reply.output, Json::array());
    EXPECT_EQ(reply.toolCalls, (QList<ToolCall>{{u"call_9"_s, u"list"_s, uR"({"a":1})"_s}}));
    EXPECT_EQ(reply.usage.inputTokens + reply.usage.outputTokens + reply.usage.cacheReadInputTokens,
              0);
    // The estimate is made from the request, so it is present although the provider reported no
    // counts.
    EXPECT_EQ(reply.usage.estimatedConversationTokens, 8);
    EXPECT_EQ(reply.usage.provider, u"openai"_s);
}

CORO_TEST_F(OpenAiResponsesExchangeTest, BadLinesAreSkippedAndTheStreamGoesOn)
{
    // The faults in order: an SSE comment, text that is not JSON, JSON that is not an object, a
    // numeric delta, a response that is a string, an unknown type, and "data:" with no blank after
    // it. No empty lines separate them, so each line has to be handled on its own.
    QByteArray stream = ": keep-alive comment\n"
                        "data: not json\n"
                        "data: [1, 2]\n"
                        "data: {\"type\":\"response.output_text.delta\",\"delta\":7}\n"
                        "data: {\"type\":\"response.created\",\"response\":\"resp\"}\n"
                        "data: {\"type\":\"response.unknown\",\"delta\":\"x\"}\n"
                        "data:{\"type\":\"response.output_text.delta\",\"delta\":\"no blank\"}\n";
    stream += Server::openAiStreamText({Server::openAiTextDelta(u"kept"_s)});
    server.answerOpenAi({FakeResponse::pieces(stream, 5)});

    const ProviderReply reply = co_await streamed();
    EXPECT_EQ(reply.text, u"kept"_s);
    EXPECT_EQ(texts, QStringList{u"kept"_s});
    // The created event whose response was a bare string must not leave its text behind as the id.
    EXPECT_EQ(reply.responseId, QString());
}

// An exception from the text callback does not end the turn: the reader drops the rest of that
// line's handling and goes on with the next delta.
CORO_TEST_F(OpenAiResponsesExchangeTest, CallbackFailureSkipsOnlyItsLine)
{
    server.answerOpenAi({Server::openAiStream(
        {Server::openAiTextDelta(u"bad"_s), Server::openAiTextDelta(u"good"_s)})});
    const LlmTextDeltaCallback failing = [this](const QString &delta) {
        if (delta == u"bad"_s) {
            throw Exception(u"display gone"_s);
        }
        texts.append(delta);
    };
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        kOpenAiKey, userInput(u"Hi"_s), u"gpt-5.5"_s, failing, std::nullopt, {}, Json::array());
    const ProviderReply reply = co_await std::move(sending);
    EXPECT_EQ(texts, QStringList{u"good"_s});
    // The buffer took the fragment before the callback failed.
    EXPECT_EQ(reply.text, u"badgood"_s);
}

CORO_TEST_F(OpenAiResponsesExchangeTest, FailureEventsFailTheCallWithTheirData)
{
    // The two failure events differ in shape: one nests the error inside a response, the other has
    // code and message at the top level. Both must end the call.
    const Json failed{{"type", "response.failed"},
                      {"response",
                       {{"id", "resp_f"},
                        {"status", "failed"},
                        {"error", {{"code", "server_error"}, {"message", "boom"}}}}}};
    const Json error{{"type", "error"}, {"code", "rate_limit"}, {"message", "slow down"}};
    for (const Json &event : {failed, error}) {
        SCOPED_TRACE(event.dump());
        // texts outlives the iteration, so the second event would otherwise see "cut " twice.
        texts.clear();
        server.answerOpenAi({Server::openAiStream(
            {Server::openAiTextDelta(u"cut "_s), event, Server::openAiTextDelta(u"never"_s)})});
        const QString failure = co_await test::errorTextOf(streamed());
        // The status is 200 because the HTTP reply itself succeeded and the failure came inside
        // the stream; the complete event follows as compact JSON. Passing both values to one arg
        // call keeps a percent sign in the second from being taken for a placeholder.
        EXPECT_EQ(failure,
                  u"Exception: Failed API Call to %1: 200 %2"_s.arg(url(), dumpCompact(event)));
        // "never" is queued after the failure event, so its absence shows that reading stopped
        // there.
        EXPECT_EQ(texts, QStringList{u"cut "_s});
    }
}

CORO_TEST_F(OpenAiResponsesExchangeTest, StreamCutByTheNetworkFailsWithTheTransportError)
{
    // Unlike a stream that closes without a completed event, a connection cut part way must fail
    // the call. Deltas already handed to the callback are not taken back.
    FakeResponse cut = Server::openAiStream({Server::openAiTextDelta(u"half"_s)});
    cut.cutBeforeEnd = true;
    server.answerOpenAi({cut});

    const QString failure = co_await test::errorTextOf(streamed());
    // Only the start is compared, since the rest of the message is the transport's own wording.
    EXPECT_TRUE(failure.startsWith(u"Exception: Request to %1 failed: "_s.arg(url())))
        << failure.toStdString();
    EXPECT_EQ(texts, QStringList{u"half"_s});
}

CORO_TEST_F(OpenAiResponsesExchangeTest, StreamThatIsNotUtf8FailsWithAFormatError)
{
    // The byte 0xff cannot occur in UTF-8. A line with bad JSON is skipped, but bytes that cannot
    // be decoded fail the whole call.
    server.answerOpenAi({FakeResponse::pieces(
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"\xff\"}\n\n", 64)});
    const std::optional<FormatException> failure =
        co_await test::throwsA<FormatException>(streamed());
    EXPECT_TRUE(failure.has_value());

    // A body that ends inside a character fails the same way.
    server.answerOpenAi({FakeResponse::pieces(
        Server::openAiStreamText({Server::openAiTextDelta(u"a"_s)}) + "\xc3", 64)});
    const std::optional<FormatException> truncated =
        co_await test::throwsA<FormatException>(streamed());
    EXPECT_TRUE(truncated.has_value());
}

CORO_TEST_F(OpenAiResponsesExchangeTest, EveryFailureHasItsText)
{
    const QString missingKey =
        u"Exception: OpenAI API key is missing. Configure it in Settings > LLM."_s;
    // A key of blanks counts as missing on both paths, and the check comes before any network use,
    // as the empty request list confirms.
    const QString blankWhole = co_await test::errorTextOf(whole(u"   "_s));
    EXPECT_EQ(blankWhole, missingKey);
    const LlmTextDeltaCallback ignore = [](const QString &) {};
    QCoro::Task<ProviderReply> blankStream = exchange.sendOpenAiResponsesRequest(
        u" "_s, userInput(u"Hi"_s), u"gpt-5.5"_s, ignore, std::nullopt, {}, Json::array());
    const QString blankStreamed = co_await test::errorTextOf(std::move(blankStream));
    EXPECT_EQ(blankStreamed, missingKey);
    EXPECT_TRUE(server.openAiRequests().isEmpty());

    const QByteArray refusal =
        R"({"error":{"message":"Incorrect API key","code":"invalid_api_key"}})";
    // The one answer set here serves both calls below, so the whole and the streamed path are held
    // to the same failure text, with the refusal body quoted unchanged.
    server.answerOpenAi({FakeResponse::text(refusal, 401, "application/json")});
    const QString expected =
        u"Exception: Failed API Call to %1: 401 %2"_s.arg(url(), QString::fromUtf8(refusal));
    const QString refusedWhole = co_await test::errorTextOf(whole());
    EXPECT_EQ(refusedWhole, expected);
    const QString refusedStream = co_await test::errorTextOf(streamed());
    EXPECT_EQ(refusedStream, expected);

    // Reasoning alone is valid JSON with an id and an output, but it gives neither text nor a
    // call, so the turn fails with its own message and not a format error.
    server.answerOpenAi({FakeResponse::json(Server::openAiResponse(
        u"r"_s, Json::array({Json{{"type", "reasoning"}, {"summary", Json::array()}}})))});
    const QString empty = co_await test::errorTextOf(whole());
    EXPECT_EQ(empty, u"Exception: No assistant message or tool calls found in API response"_s);

    // In order: not JSON, a root that is not an object, an id that is a number, an output that is
    // an object, and a missing id. Each must raise FormatException even though the status is 200.
    const QByteArray malformed[] = {"not json", "[1]", R"({"id":7,"output":[]})",
                                    R"({"id":"r","output":{}})", R"({"output":[]})"};
    for (const QByteArray &body : malformed) {
        SCOPED_TRACE(body.toStdString());
        server.answerOpenAi({FakeResponse::text(body, 200, "application/json")});
        const std::optional<FormatException> failure =
            co_await test::throwsA<FormatException>(whole());
        EXPECT_TRUE(failure.has_value());
    }
    // An unreachable server is the transport's failure.
    OpenAiResponsesExchange unreachable(u"http://127.0.0.1:1/v1"_s);
    QCoro::Task<ProviderReply> unreachableCall = unreachable.sendOpenAiResponsesRequest(
        kOpenAiKey, userInput(u"Hi"_s), u"gpt-5.5"_s, {}, std::nullopt, {}, Json::array());
    const QString refused = co_await test::errorTextOf(std::move(unreachableCall));
    EXPECT_TRUE(
        refused.startsWith(u"Exception: Request to http://127.0.0.1:1/v1/responses failed: "_s))
        << refused.toStdString();
}

CORO_TEST_F(OpenAiResponsesExchangeTest, ReplyReadWholeIsBoundedInTime)
{
    // The server takes the request and never finishes answering, so only the client's own limit
    // can end the call.
    FakeResponse hang;
    hang.hang = true;
    server.answerOpenAi({hang});
    OpenAiResponsesExchange bounded(server.openAiBaseUrl(), 300ms);
    QCoro::Task<ProviderReply> sending = bounded.sendOpenAiResponsesRequest(
        kOpenAiKey, userInput(u"Hi"_s), u"gpt-5.5"_s, {}, std::nullopt, {}, Json::array());
    const QString failure = co_await test::errorTextOf(std::move(sending));
    // The limit of 300 ms given to the constructor is reported in seconds: 300 / 1000 = 0.3.
    EXPECT_EQ(failure, u"TimeoutException: No reply within 0.3 seconds"_s);
}

CORO_TEST_F(OpenAiResponsesExchangeTest, ReplyBodiesAreReadInTheirCharacterSet)
{
    // The byte 0xe9 is "é" in ISO-8859-1, but here, followed by a quote, it is not valid UTF-8.
    // The text comes out right only if the charset of the content type is honoured.
    const QByteArray latin1 =
        "{\"id\":\"r\",\"output\":[{\"type\":\"message\",\"role\":\"assistant\","
        "\"content\":[{\"type\":\"output_text\",\"text\":\"caf\xe9\"}]}]}";
    server.answerOpenAi({FakeResponse::text(latin1, 200, "application/json; charset=ISO-8859-1")});
    const ProviderReply reply = co_await whole();
    EXPECT_EQ(reply.text, u"café"_s);
}

CORO_TEST_F(OpenAiResponsesExchangeTest, CancellationStopsAtEveryCheckPoint)
{
    server.answerOpenAi({FakeResponse::json(
        Server::openAiResponse(u"r"_s, Json::array({Server::openAiMessage({u"ok"_s})})))});
    // Before sending: nothing goes out.
    const LlmCancelPredicate always = [] { return true; };
    std::optional<ExecutionCancelledException> before =
        co_await test::throwsA<ExecutionCancelledException>(whole(kOpenAiKey, always));
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(server.openAiRequests().isEmpty());
    std::optional<ExecutionCancelledException> beforeStream =
        co_await test::throwsA<ExecutionCancelledException>(streamed(always));
    EXPECT_TRUE(beforeStream.has_value());
    EXPECT_TRUE(server.openAiRequests().isEmpty());

    // After a reply read whole: the reply is dropped.
    int asked = 0;
    // False on the first question (1 > 1) and true on the second (2 > 1), so the check before
    // sending passes and the one after the reply stops the turn. The request count of one confirms
    // that it went out.
    const LlmCancelPredicate second = [&asked] { return ++asked > 1; };
    std::optional<ExecutionCancelledException> after =
        co_await test::throwsA<ExecutionCancelledException>(whole(kOpenAiKey, second));
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(server.openAiRequests().size(), 1);

    // Between the lines of a stream: no callback after the predicate turned.
    server.answerOpenAi(
        {Server::openAiStream({Server::openAiTextDelta(u"one"_s), Server::openAiTextDelta(u"two"_s),
                               Server::openAiTextDelta(u"three"_s)},
                              0, 20ms)});
    // Turns true as soon as the callback has stored "two", so the check before the next line must
    // stop the stream and "three" is never delivered.
    const LlmCancelPredicate afterTwo = [this] { return texts.contains(u"two"_s); };
    const std::optional<ExecutionCancelledException> between =
        co_await test::throwsA<ExecutionCancelledException>(streamed(afterTwo));
    EXPECT_TRUE(between.has_value());
    EXPECT_EQ(texts, (QStringList{u"one"_s, u"two"_s}));
}

CORO_TEST_F(OpenAiResponsesExchangeTest, DebugLinesAreOffByDefaultAndExactWhenSwitchedOn)
{
    const Json response =
        Server::openAiResponse(u"resp_1"_s, Json::array({Server::openAiMessage({u"ok"_s})}));
    server.answerOpenAi({FakeResponse::json(response)});
    {
        // The inner scope ends this capture before the logging rule is switched on, keeping the
        // silent turn apart from the logged one.
        test::LogCapture capture;
        const ProviderReply reply = co_await whole();
        EXPECT_EQ(reply.text, u"ok"_s);
        EXPECT_TRUE(capture.startingWith(u"OpenAI"_s).isEmpty());
    }

    const test::LogRules on(u"tovrin.llm.debug=true"_s);
    test::LogCapture capture;
    const ProviderReply reply = co_await whole();
    EXPECT_EQ(reply.text, u"ok"_s);
    // The silent turn was recorded as well, so the logged request is the last one, not the first.
    const QString body = QString::fromUtf8(server.openAiRequests().last().body);
    // The order of the four lines is part of the check: request body, its messages, the reply,
    // then the reply's output.
    EXPECT_EQ(
        capture.startingWith(u"OpenAI"_s),
        (QStringList{
            u"OpenAI request body (%1): %2"_s.arg(url(), body),
            u"OpenAI request messages (%1): [{\"role\":\"user\",\"content\":\"Hi\"}]"_s.arg(url()),
            u"OpenAI response (%1): %2"_s.arg(url(), dumpCompact(response)),
            u"OpenAI response output (%1): %2"_s.arg(url(), dumpCompact(response["output"]))}));

    // Drops the lines of the turn read whole, so that the count and the indexes below refer to the
    // streamed turn alone.
    capture.clear();
    server.answerOpenAi({Server::openAiStream(
        {Server::openAiCreated(u"resp_2"_s), Server::openAiTextDelta(u"Hi"_s)})});
    const ProviderReply streamedReply = co_await streamed();
    EXPECT_EQ(streamedReply.text, u"Hi"_s);
    const QStringList lines = capture.startingWith(u"OpenAI"_s);
    CO_ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(u"OpenAI request body (%1): {\"model\""_s.arg(url())));
    // A streamed turn has no single body to log, so the line shows a summary built from what was
    // collected. The output is [] because no completed event was sent.
    EXPECT_EQ(
        lines[2],
        u"OpenAI streamed response (%1): {\"response_id\":\"resp_2\",\"text\":\"Hi\",\"output\":[],\"tool_calls\":[]}"_s
            .arg(url()));
    EXPECT_EQ(lines[3], u"OpenAI streamed response text (%1): Hi"_s.arg(url()));
    // The key travels in the Authorization header, while the log lines carry bodies and replies,
    // so it must not turn up in any captured line.
    EXPECT_FALSE(capture.anyContains(kOpenAiKey));
}

} // namespace
