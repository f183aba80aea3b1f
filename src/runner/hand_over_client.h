#pragma once

#include "runner/hand_over_message.h"

#include <QString>

#include <chrono>

namespace tovrin {

// The later start's side of the hand-over.
class HandOverClient final
{
public:
    // Connects to the running copy's socket, retrying within the budget while that copy holds the
    // claim but does not listen yet, and writes the message. Blocks; true once it is written.
    static bool send(const QString &name, const HandOverMessage &message,
                     std::chrono::milliseconds budget = std::chrono::seconds(1));
};

} // namespace tovrin
