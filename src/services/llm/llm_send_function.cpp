/*
 * Sends one model request to the provider this object names and returns its ProviderReply. The
 * names anthropic, groq and ollama get the full conversation, stored messages first, while any
 * other name goes to OpenAI with just the delta messages and the previous response id. Key, model,
 * tools and callbacks are read from the object, so it must stay alive until the task ends.
 */
#include "services/llm/llm_send_function.h"

#include "models/conversation_message.h"
#include "services/llm/anthropic_messages_exchange.h"
#include "services/llm/groq_chat_exchange.h"
#include "services/llm/llm_tool_conversions.h"
#include "services/llm/ollama_chat_exchange.h"
#include "services/llm/openai_responses_exchange.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QCoro::Task<ProviderReply> LlmSendFunction::send(Json conversationMessages, Json deltaMessages,
                                                 std::optional<QString> previousResponseId) const
{
    if (provider == u"anthropic"_s) {
        AnthropicMessagesExchange exchange(endpoints.anthropicBaseUrl);
        // The catalogue tools go in unconverted here, unlike in the other branches; a value that
        // is not an array becomes an empty list.
        const Json catalogueTools = tools.is_array() ? tools : Json::array();
        QCoro::Task<ProviderReply> sending = exchange.sendAnthropicMessagesRequest(
            apiKey, ConversationMessage::concatenated(storedMessages, conversationMessages), model,
            shouldCancel, catalogueTools);
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    if (provider == u"groq"_s) {
        GroqChatExchange exchange(endpoints.groqBaseUrl);
        QCoro::Task<ProviderReply> sending = exchange.sendGroqChatRequest(
            apiKey, ConversationMessage::concatenated(storedMessages, conversationMessages), model,
            shouldCancel, LlmToolConversions::buildOpenAiCompatibleTools(tools));
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    if (provider == u"ollama"_s) {
        // This exchange is given the complete chat address rather than a base, and no API key.
        OllamaChatExchange exchange(endpoints.ollamaChatUrl);
        QCoro::Task<ProviderReply> sending = exchange.sendOllamaChatRequest(
            ConversationMessage::concatenated(storedMessages, conversationMessages), model,
            shouldCancel, LlmToolConversions::buildOllamaTools(tools));
        ProviderReply reply = co_await std::move(sending);
        co_return reply;
    }
    // Earlier turns are reached through the previous response id, so conversationMessages and
    // storedMessages are not sent. This is also the one branch that passes on onTextDelta.
    OpenAiResponsesExchange exchange(endpoints.openAiBaseUrl);
    QCoro::Task<ProviderReply> sending = exchange.sendOpenAiResponsesRequest(
        apiKey, OpenAiResponsesExchange::toOpenAiInput(deltaMessages), model, onTextDelta,
        std::move(previousResponseId), shouldCancel, LlmToolConversions::buildOpenAiTools(tools));
    ProviderReply reply = co_await std::move(sending);
    co_return reply;
}

} // namespace tovrin
