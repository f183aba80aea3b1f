#include "services/llm/llm_send_function.h"

#include "models/exceptions.h"
#include "services/llm/anthropic_messages_exchange.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/openai_responses_exchange.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<ProviderReply> LlmSendFunction::send(Json conversationMessages, Json deltaMessages,
                                                 std::optional<QString> previousResponseId) const
{
    if (provider == u"anthropic"_s) {
        // Stateless: the stored conversation, then this turn's, every time; read whole.
        Json messages = storedMessages.is_array() ? storedMessages : Json::array();
        if (conversationMessages.is_array()) {
            messages.insert(messages.end(), conversationMessages.begin(),
                            conversationMessages.end());
        }
        AnthropicMessagesExchange exchange(endpoints.anthropicBaseUrl);
        const Json catalogueTools = tools.is_array() ? tools : Json::array();
        QCoro::Task<ProviderReply> sending = exchange.sendAnthropicMessagesRequest(
            apiKey, std::move(messages), model, shouldCancel, catalogueTools);
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    if (provider == u"groq"_s || provider == u"ollama"_s) {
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
