#include "services/llm/llm_send_function.h"

#include "models/exceptions.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/openai_responses_exchange.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<ProviderReply> LlmSendFunction::send(Json conversationMessages, Json deltaMessages,
                                                 std::optional<QString> previousResponseId) const
{
    Q_UNUSED(conversationMessages)
    if (provider == u"anthropic"_s || provider == u"groq"_s || provider == u"ollama"_s) {
        throw StateError(u"The %1 exchange is not available yet."_s.arg(provider));
    }
    Json input = Json::array();
    if (deltaMessages.is_array()) {
        for (const Json &message : deltaMessages) {
            input.push_back(OpenAiResponsesExchange::toOpenAiInputMessage(message));
        }
    }
    OpenAiResponsesExchange exchange(endpoints.openAiBaseUrl);
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        apiKey, std::move(input), model, onTextDelta, std::move(previousResponseId), shouldCancel,
        LlmToolConversions::buildOpenAiTools(tools));
    ProviderReply reply = co_await std::move(sending);
    co_return reply;
}

} // namespace tovrin
