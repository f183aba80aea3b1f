#pragma once

#include <QString>

namespace tovrin {

// The three ways of sending work: "peer" (fire and forget), "delegated" and "chat" (the sending
// run waits for the result as a supervisor).
class Agent2AgentCoordinationMode final
{
public:
    Agent2AgentCoordinationMode() = delete;

    static constexpr QLatin1StringView kPeer{"peer"};
    static constexpr QLatin1StringView kDelegated{"delegated"};
    static constexpr QLatin1StringView kChat{"chat"};

    // True exactly for "delegated" and "chat", compared as written.
    static bool isSupervised(const QString &mode);
};

} // namespace tovrin
