#pragma once

#include "models/a2a/work_attachment.h"

#include <QString>

namespace tovrin {

// A file that a send tool call names for copying, before anything was copied.
struct WorkAttachmentRef
{
    QString path;
    QString kind = WorkAttachment::kWorkspaceFile;

    friend bool operator==(const WorkAttachmentRef &, const WorkAttachmentRef &) = default;
};

} // namespace tovrin
