#pragma once

#include "models/a2a/agent_prompt_context.h"
#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tovrin {

struct Agent2AgentItem;

// What starts an incoming-Work run: the item it serves and the prompt built for it.
struct AgentRunTrigger
{
    static constexpr QLatin1StringView kIncomingWork{"incomingWork"};

    QString id;
    QString type = kIncomingWork;
    // {"agent2AgentItemId": item id}
    Json source = Json::object();
    AgentPromptContext promptContext;
    // {"agent2AgentItemId", "chainId", "sourceRunId", "parentItemId"} from the item.
    Json metadata = Json::object();

    // An incoming-Work trigger for the item, with the source and metadata in their key order.
    static AgentRunTrigger forIncomingWork(const QString &id, const Agent2AgentItem &item,
                                           const QString &promptText);

    friend bool operator==(const AgentRunTrigger &, const AgentRunTrigger &) = default;
};

} // namespace tovrin
