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
    const Json delta = Json::array(
        {Json{{"role", "Tool"}, {"call_id", "c1"}, {"tool_name", "q"}, {"content", "{}"}}});

    QCoro::Task<ProviderReply> sending = send.send(conversation, delta, u"resp_1"_s);
    const ProviderReply reply = co_await std::move(sending);

    EXPECT_EQ(reply.responseId, u"resp_2"_s);
    EXPECT_EQ(reply.text, u"done"_s);
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    EXPECT_EQ(
        server.openAiRequests().first().body,
        QByteArray(R"({"model":"gpt-5.5","input":[{"type":"function_call_output","call_id":"c1",)"
                   R"("output":"{}"}],"previous_response_id":"resp_1","tools":[{"type":"function",)"
                   R"("name":"q","description":"d","parameters":{}}],"tool_choice":"auto"})"));
}

CORO_TEST(LlmSendFunctionTest, ProvidersWithoutAnExchangeYetRefuseClearly)
{
    LlmSendFunction send;
    send.provider = u"groq"_s;
    QCoro::Task<ProviderReply> sending = send.send(Json::array(), Json::array(), std::nullopt);
    const QString failure = co_await test::errorTextOf(std::move(sending));
    EXPECT_EQ(failure, u"Bad state: The groq exchange is not available yet."_s);
}

} // namespace
