#pragma once

#include "models/a2a/delegate_work_execution_context.h"
#include "models/a2a/work_attachment_ref.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovrin {

// A delegate_work call: work whose result the sending run waits for.
struct DelegateWorkRequest
{
    QString senderAgentId;
    QString recipientAlias;
    QString message;
    std::vector<WorkAttachmentRef> attachments;
    QStringList expectedOutputs;
    DelegateWorkExecutionContext executionContext;
};

} // namespace tovrin
