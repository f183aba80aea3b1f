#pragma once

#include "models/json_support.h"
#include "models/token_usage.h"
#include "models/tool_call.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace tovrin {

// What every model exchange returns for one model turn.
struct ProviderReply
{
    QString responseId;
    QString text;
    Json output = Json::array();
    QList<ToolCall> toolCalls;
    TokenUsage usage;

    // Exactly "response_id", "text", "output", "tool_calls" and "usage", in that order.
    Json toJson() const;
};

} // namespace tovrin
