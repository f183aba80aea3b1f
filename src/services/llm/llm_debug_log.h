#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// The request and reply lines of the model exchanges. They carry whole conversations, so they
// are debug messages of "tovrin.llm", off unless switched on ("tovrin.llm.debug=true" in
// QT_LOGGING_RULES). They never hold the API key: it travels only in a header.
class LlmDebugLog final
{
public:
    LlmDebugLog() = delete;

    // "OpenAI request body (<url>): <body>", then the "input" list when it is not empty.
    static void logOpenAiRequestForDebug(const Json &body, const QString &url);
    // "OpenAI response (<url>): <reply>" (or "OpenAI streamed response ..."), then its "output",
    // "text" and "tool_calls", each only when present and not empty.
    static void logOpenAiResponseForDebug(const Json &reply, bool streamed, const QString &url);
    // "Ollama request body: <body>" and "Ollama request messages: <messages>" (an empty list when
    // the body has none).
    static void logOllamaRequestForDebug(const Json &body);
    // Only when the reply message has "tool_calls" or a non-empty "content": "Ollama raw
    // response: <reply>", "Ollama message payload: <message>", "Ollama response content:
    // <content>" and, when it has "tool_calls", "Ollama raw tool_calls: <tool_calls>".
    static void logOllamaResponseForDebug(const Json &reply, const Json &message);
    // Texts longer than 4000 characters are cut to 4000 followed by "...[truncated]".
    static QString truncateForDebug(const QString &text);
    // The compact JSON of value, truncated.
    static QString encodeDebugValue(const Json &value);
};

} // namespace tovrin
