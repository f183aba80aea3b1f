#pragma once

#include "models/a2a/chat_message_execution_context.h"

#include <QString>

namespace tovrin {

// A chat_message call: one message of a supervised chat, without attachments.
struct ChatMessageRequest
{
    QString senderAgentId;
    QString recipientAlias;
    QString message;
    ChatMessageExecutionContext executionContext;
};

} // namespace tovrin
