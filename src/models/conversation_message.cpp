/*
 * Reads roles and tool calls out of JSON conversation messages and joins message lists, using
 * defaults where a shape does not fit.
 */
#include "models/conversation_message.h"

#include <nlohmann/json.hpp>

namespace tovrin {

QString ConversationMessage::role(const Json &message, const QString &fallback)
{
    const Json *value = firstPresent(message, {"role"});
    // A role that is present but blank gives an empty text, not the fallback.
    return value ? textForm(*value).trimmed().toLower() : fallback;
}

Json ConversationMessage::concatenated(const Json &earlier, const Json &later)
{
    // Works on a copy, so passing the same list twice is fine: the inserted range never belongs to
    // joined itself.
    Json joined = earlier.is_array() ? earlier : Json::array();
    if (later.is_array()) {
        joined.insert(joined.end(), later.begin(), later.end());
    }
    return joined;
}

QString ConversationMessage::developerInstruction(const QString &content)
{
    return QStringLiteral("Developer instruction:\n") + content;
}

QList<ToolCall> ConversationMessage::toolCalls(const Json &message)
{
    QList<ToolCall> calls;
    for (const Json &entry : objectElements(arrayOr(message, "tool_calls"))) {
        calls.append(ToolCall::fromJson(entry));
    }
    return calls;
}

} // namespace tovrin
