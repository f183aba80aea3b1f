#pragma once

#include "models/remote_run_console_access_record.h"

#include <memory>
#include <optional>

namespace tovrin {

struct Agent;

// Switches an agent's companion access and builds the record that reports the change. The
// caller saves the agent and posts the record.
class RemoteRunConsoleAccessService final
{
public:
    RemoteRunConsoleAccessService() = default;

    // Sets the access and its change time to now (local time); switching from off to on also
    // starts the visible-since time, so earlier output stays private.
    RemoteRunConsoleAccessRecord setBriskoAccess(const std::shared_ptr<Agent> &agent, bool enabled);
    // The record for the agent's current name while access is on; none while it is off. The
    // agent is not changed.
    std::optional<RemoteRunConsoleAccessRecord>
    syncNameIfEnabled(const std::shared_ptr<Agent> &agent);
};

} // namespace tovrin
