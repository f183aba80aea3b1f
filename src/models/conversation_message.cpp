#include "models/conversation_message.h"

#include <nlohmann/json.hpp>

namespace tovrin {

QString ConversationMessage::role(const Json &message, const QString &fallback)
{
    const Json *value = firstPresent(message, {"role"});
    return value ? textForm(*value).trimmed().toLower() : fallback;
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
