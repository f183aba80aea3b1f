#pragma once

#include "models/json_support.h"
#include "models/tool_call.h"

#include <QList>
#include <QString>

namespace tovrin {

// Reading the provider-neutral conversation messages that runs keep and the exchanges map:
// {"role", "content"}, an assistant turn's "tool_calls", and {"role": "tool", "call_id",
// "tool_name", "content"} for a tool result.
class ConversationMessage final
{
public:
    ConversationMessage() = delete;

    // The message's "role" trimmed and lower-cased; fallback when it has none (or is no map).
    static QString role(const Json &message, const QString &fallback = QString());
    // The messages of earlier followed by those of later (what the stateless providers send);
    // a value that is not a list counts as empty.
    static Json concatenated(const Json &earlier, const Json &later);
    // A developer message's text as the providers without a developer role take it: after
    // "Developer instruction:" and a line break.
    static QString developerInstruction(const QString &content);
    // The tool calls of an assistant message in normalised form, from entries of either form;
    // entries that are not maps are skipped.
    static QList<ToolCall> toolCalls(const Json &message);
};

} // namespace tovrin
