#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of send_message as the tool reports it to the model.
struct SendMessageResult
{
    bool ok = false;
    QString message;
    std::optional<QString> errorCode;
    std::optional<QString> agent2AgentItemId;
    std::optional<QString> recipientAgentId;
    std::optional<QString> recipientAlias;
    std::optional<QString> chainId;
};

} // namespace tovrin
