/*
 * Writes model requests and replies to the "tovrin.llm" category as debug lines. Each logging
 * method first asks whether debug output is enabled, then encodes the value as compact JSON, cuts
 * it to the limit and hands it to line(). Parts of interest get a line of their own, because the
 * cut could otherwise hide them at the end of a long body.
 */
#include "services/llm/llm_debug_log.h"

#include "services/llm/llm_logging.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// QtInfoMsg is the lowest level enabled by default, so debug lines stay off while info messages,
// such as the Groq retry note, still appear.
Q_LOGGING_CATEGORY(lcLlm, "tovrin.llm", QtInfoMsg)

namespace {

constexpr qsizetype kDebugLimit = 4000;

// Null and empty texts, lists and maps count as no content; numbers and booleans count even when 0
// or false. Text needs its own test because empty() on a JSON string is false even for "". A true
// result also means at(key) cannot throw.
bool hasContent(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return false;
    }
    if (it->is_string() || it->is_array() || it->is_object()) {
        return !it->empty() && !(it->is_string() && it->get_ref<const std::string &>().empty());
    }
    return true;
}

void line(const QString &text)
{
    // Without noquote, QDebug would put the text in quotes and escape the quotes of the JSON
    // inside it.
    qCDebug(lcLlm).noquote() << text;
}

} // namespace

void LlmDebugLog::logOpenAiRequestForDebug(const Json &body, const QString &url)
{
    // Returns before encoding, which would serialise the whole conversation even though the result
    // is cut afterwards.
    if (!lcLlm().isDebugEnabled()) {
        return;
    }
    // Both values go into one arg call, so a "%2" inside the URL or body is not taken for a
    // placeholder.
    line(u"OpenAI request body (%1): %2"_s.arg(url, encodeDebugValue(body)));
    if (body.is_object() && hasContent(body, "input") && body.at("input").is_array()) {
        line(u"OpenAI request messages (%1): %2"_s.arg(url, encodeDebugValue(body.at("input"))));
    }
}

void LlmDebugLog::logOpenAiResponseForDebug(const Json &reply, bool streamed, const QString &url)
{
    if (!lcLlm().isDebugEnabled()) {
        return;
    }
    const QString prefix = streamed ? u"OpenAI streamed response"_s : u"OpenAI response"_s;
    line(u"%1 (%2): %3"_s.arg(prefix, url, encodeDebugValue(reply)));
    if (!reply.is_object()) {
        return;
    }
    if (hasContent(reply, "output")) {
        line(u"%1 output (%2): %3"_s.arg(prefix, url, encodeDebugValue(reply.at("output"))));
    }
    if (hasContent(reply, "text")) {
        const Json &text = reply.at("text");
        // Plain text is shown as it is; going through the JSON encoder would add quotes and
        // escapes.
        const QString shown =
            text.is_string() ? truncateForDebug(text.get<QString>()) : encodeDebugValue(text);
        line(u"%1 text (%2): %3"_s.arg(prefix, url, shown));
    }
    if (hasContent(reply, "tool_calls")) {
        line(
            u"%1 tool_calls (%2): %3"_s.arg(prefix, url, encodeDebugValue(reply.at("tool_calls"))));
    }
}

void LlmDebugLog::logOllamaRequestForDebug(const Json &body)
{
    if (!lcLlm().isDebugEnabled()) {
        return;
    }
    line(u"Ollama request body: %1"_s.arg(encodeDebugValue(body)));
    const Json messages = body.is_object() ? body.value("messages", Json::array()) : Json::array();
    line(u"Ollama request messages: %1"_s.arg(encodeDebugValue(messages)));
}

void LlmDebugLog::logOllamaResponseForDebug(const Json &reply, const Json &message)
{
    if (!lcLlm().isDebugEnabled() || !message.is_object()) {
        return;
    }
    // Presence alone counts here: an empty "tool_calls" list still gets the reply logged.
    const bool hasToolCalls = message.contains("tool_calls");
    if (!hasToolCalls && textFormOf(message, "content").isEmpty()) {
        return;
    }
    line(u"Ollama raw response: %1"_s.arg(encodeDebugValue(reply)));
    line(u"Ollama message payload: %1"_s.arg(encodeDebugValue(message)));
    line(u"Ollama response content: %1"_s.arg(encodeDebugValue(message.value("content", Json()))));
    if (hasToolCalls) {
        line(u"Ollama raw tool_calls: %1"_s.arg(encodeDebugValue(message.at("tool_calls"))));
    }
}

// The limit applies to the text before the marker: 4000 characters pass unchanged, while 4001 give
// 4000 plus the 14 of the marker.
QString LlmDebugLog::truncateForDebug(const QString &text)
{
    if (text.size() <= kDebugLimit) {
        return text;
    }
    return text.left(kDebugLimit) + u"...[truncated]"_s;
}

QString LlmDebugLog::encodeDebugValue(const Json &value)
{
    // Every JSON value encodes; text that is not UTF-8 shows replacement characters.
    return truncateForDebug(dumpCompact(value));
}

} // namespace tovrin
