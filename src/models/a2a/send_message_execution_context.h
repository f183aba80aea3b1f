#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Which run sends through the send_message tool. Every field is optional; the tools pass an
// empty context when the run set none.
struct SendMessageExecutionContext
{
    std::optional<QString> runId;
    // The kind of sending run as the run engine names it ("userPrompt", "incomingWork", ...).
    std::optional<QString> triggerType;
    // The incoming item the run serves.
    std::optional<QString> agent2AgentItemId;
    // The chain the run's messages inherit.
    std::optional<QString> chainId;

    friend bool operator==(const SendMessageExecutionContext &,
                           const SendMessageExecutionContext &) = default;
};

} // namespace tovrin
