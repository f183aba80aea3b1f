#pragma once

#include "models/message.h"

#include <QList>
#include <QString>

namespace tovrin {

// The outcome of one codegen console chat message.
struct CodegenChatResult
{
    bool ok = false;
    // "Reply received." on success, else the failure text.
    QString message;
    // The whole console chat after the message; empty on failure.
    QList<Message> history;
};

} // namespace tovrin
