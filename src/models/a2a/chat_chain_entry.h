#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// One message of a chat transcript kept in a supervisor's "chat-chains" folder.
struct ChatChainEntry
{
    QString senderAlias;
    QString message;

    Json toJson() const;
    // Missing keys read as empty texts; a value that is not text throws FormatException.
    static ChatChainEntry fromJson(const Json &json);

    friend bool operator==(const ChatChainEntry &, const ChatChainEntry &) = default;
};

} // namespace tovrin
