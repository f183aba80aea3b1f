#pragma once

#include "models/json_support.h"

#include <QList>
#include <QString>

namespace tovrin {

// A tool call in the one shape every provider exchange returns:
// {"id", "type": "function", "function": {"name", "arguments"}} with the arguments as JSON text.
struct ToolCall
{
    QString id;
    QString name;
    QString arguments = QStringLiteral("{}");

    Json toJson() const;
    // Reads either form of a tool-call entry: the normalised one (arguments as JSON text) and the
    // one an assistant message of a run carries ("function" with "index" and the arguments as a
    // decoded JSON value). Missing values give empty text and "{}"; never throws.
    static ToolCall fromJson(const Json &json);
    // The entry an assistant message of a run keeps for the call at index: "id" left out when
    // empty, the arguments decoded (text that is not JSON stays text).
    Json toConversationEntry(int index) const;

    // The arguments rule: text is taken unchanged (even when it is not valid JSON), any other
    // value becomes its compact JSON text, and a missing value (nullptr) becomes "{}".
    static QString argumentsText(const Json *value);

    friend bool operator==(const ToolCall &, const ToolCall &) = default;
};

// The tool calls as a JSON list of normalised entries.
Json toolCallsJson(const QList<ToolCall> &calls);

} // namespace tovrin
