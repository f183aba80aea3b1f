#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Which supervisor run chats through the chat_message tool.
struct ChatMessageExecutionContext
{
    QString runId;
    std::optional<QString> agent2AgentItemId;
    // The chat item whose reply this run was resumed with; its own wait does not count as an
    // active wait of the run.
    std::optional<QString> resumedAgent2AgentItemId;

    friend bool operator==(const ChatMessageExecutionContext &,
                           const ChatMessageExecutionContext &) = default;
};

} // namespace tovrin
