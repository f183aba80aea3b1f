#pragma once

#include "models/a2a/send_message_execution_context.h"
#include "models/a2a/work_attachment_ref.h"

#include <QString>

#include <vector>

namespace tovrin {

// A send_message call: peer work that nobody waits for.
struct SendMessageRequest
{
    QString senderAgentId;
    QString recipientAlias;
    QString message;
    std::vector<WorkAttachmentRef> attachments;
    SendMessageExecutionContext executionContext;
};

} // namespace tovrin
