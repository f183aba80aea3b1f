/*
 * Tells the supervised modes from the rest by exact, case-sensitive comparison, so "Chat", empty
 * or unknown text counts as unsupervised.
 */
#include "models/a2a/agent2agent_coordination_mode.h"

namespace tovrin {

bool Agent2AgentCoordinationMode::isSupervised(const QString &mode)
{
    return mode == kDelegated || mode == kChat;
}

} // namespace tovrin
