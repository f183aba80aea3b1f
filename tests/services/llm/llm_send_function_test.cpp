/*
 * Sends single provider calls through LlmSendFunction to a fake model server and checks the reply
 * and the exact request that arrived. A test fills in the provider, key, endpoints and tools, then
 * passes send the conversation, this turn's delta and an earlier response id. OpenAI receives the
 * delta chained to that id, while Groq and Ollama receive the stored messages followed by the
 * conversation. Answers are queued on the server before sending.
 */
#include "services/llm/llm_send_function.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

CORO_TEST(LlmSendFunctionTest, OpenAiTurnsSendTheDeltaAsInputItemsWithConvertedTools)
{
    FakeModelServer server;
    server.answerOpenAi({FakeResponse::json(FakeModelServer::openAiResponse(
        u"resp_2"_s, Json::array({FakeModelServer::openAiMessage({u"done"_s})}),
        FakeModelServer::openAiUsage(10, 2)))});

    LlmSendFunction send;
    send.provider = u"openai"_s;
    send.model = u"gpt-5.5"_s;
    send.apiKey = u"sk-1"_s;
    send.endpoints.openAiBaseUrl = server.openAiBaseUrl();
    send.tools =
        parseJson(QByteArray(R"([{"type":"function","function":{"name":"q",)"
                             R"("description":"d","parameters":{},"mcpServerName":"db"}}])"));
    const Json conversation = Json::array({Json{{"role", "user"}, {"content", "Hi"}}});
    // OpenAI gets this delta and not the conversation: the "Hi" message is absent from the
    // expected body, since resp_1 already stands for what came before. The Tool entry becomes a
    // function_call_output with the same call_id.
    const Json delta = Json::array(
        {Json{{"role", "Tool"}, {"call_id", "c1"}, {"tool_name", "q"}, {"content", "{}"}}});

    QCoro::Task<ProviderReply> sending = send.send(conversation, delta, u"resp_1"_s);
    const ProviderReply reply = co_await std::move(sending);

    EXPECT_EQ(reply.responseId, u"resp_2"_s);
    EXPECT_EQ(reply.text, u"done"_s);
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    // The comparison is on bytes, so key order counts too. The nested function map is flattened
    // into the tool entry, and mcpServerName is dropped.
    EXPECT_EQ(
        server.openAiRequests().first().body,
        QByteArray(R"({"model":"gpt-5.5","input":[{"type":"function_call_output","call_id":"c1",)"
                   R"("output":"{}"}],"previous_response_id":"resp_1","tools":[{"type":"function",)"
                   R"("name":"q","description":"d","parameters":{}}],"tool_choice":"auto"})"));
}

CORO_TEST(LlmSendFunctionTest, StatelessProvidersSendTheStoredConversationThenThisTurns)
{
    FakeModelServer server;
    FakeModelServer::GroqTurn groq;
    groq.content = u"from groq"_s;
    server.answerGroq({groq});
    FakeModelServer::OllamaTurn ollama;
    ollama.content = u"from ollama"_s;
    server.answerOllama({ollama});

    LlmSendFunction send;
    send.model = u"m"_s;
    send.apiKey = u"key"_s;
    send.endpoints.groqBaseUrl = server.groqBaseUrl();
    send.endpoints.ollamaChatUrl = server.ollamaBaseUrl() + u"/api/chat"_s;
    send.tools =
        parseJson(QByteArray(R"([{"type":"function","function":{"name":"q",)"
                             R"("description":"d","parameters":{},"mcpServerName":"db"}}])"));
    // These come first in the messages sent, then the conversation: "Earlier", then "Now".
    send.storedMessages = Json::array({Json{{"role", "user"}, {"content", "Earlier"}}});
    const Json conversation = Json::array({Json{{"role", "user"}, {"content", "Now"}}});
    const Json messages = parseJson(
        QByteArray(R"([{"role":"user","content":"Earlier"},{"role":"user","content":"Now"}])"));

    send.provider = u"groq"_s;
    QCoro::Task<ProviderReply> groqSending = send.send(conversation, Json::array(), u"resp_1"_s);
    const ProviderReply groqReply = co_await std::move(groqSending);
    EXPECT_EQ(groqReply.text, u"from groq"_s);
    CO_ASSERT_EQ(server.groqRequests().size(), 1);
    const Json groqBody = server.groqRequests().first().json();
    EXPECT_EQ(groqBody["messages"], messages);
    // The function map reaches the provider without the keys only this program reads.
    EXPECT_EQ(groqBody["tools"], parseJson(QByteArray(R"([{"type":"function","function":)"
                                                      R"({"name":"q","description":"d",)"
                                                      R"("parameters":{}}}])")));
    EXPECT_EQ(groqBody["temperature"], 0.2);

    // The same object is used again with another provider, so the URLs, key, tools and stored
    // messages set above still apply.
    send.provider = u"ollama"_s;
    QCoro::Task<ProviderReply> ollamaSending = send.send(conversation, Json::array(), u"resp_1"_s);
    const ProviderReply ollamaReply = co_await std::move(ollamaSending);
    EXPECT_EQ(ollamaReply.text, u"from ollama"_s);
    CO_ASSERT_EQ(server.ollamaRequests().size(), 1);
    const Json ollamaBody = server.ollamaRequests().first().json();
    EXPECT_EQ(ollamaBody["messages"], messages);
    // Unlike Groq, Ollama gets the tools unchanged, mcpServerName included.
    EXPECT_EQ(ollamaBody["tools"], send.tools);
    // An API key is set on the object, yet the Ollama request must carry no authorization header.
    EXPECT_TRUE(server.ollamaRequests().first().header("authorization").isEmpty());
}

} // namespace
