/*
 * Changes an agent's access fields in place and builds the records that report them, without
 * saving or posting anything.
 */
#include "services/account/remote_run_console_access_service.h"

#include "models/agent.h"

namespace tovrin {

RemoteRunConsoleAccessRecord
RemoteRunConsoleAccessService::setBriskoAccess(const std::shared_ptr<Agent> &agent, bool enabled)
{
    // One clock reading serves the agent and the record, so their times agree exactly.
    const Timestamp now = Timestamp::now();
    const bool wasEnabled = agent->briskoAccessEnabled;
    agent->briskoAccessEnabled = enabled;
    agent->briskoAccessUpdatedAt = now;
    // Only a switch from off to on moves the start. Enabling at 10:00 and again at 11:00 keeps
    // 10:00, so output from the hour between is not cut off.
    if (enabled && !wasEnabled) {
        agent->briskoVisibleSince = now;
    }
    RemoteRunConsoleAccessRecord record;
    record.agentId = agent->id;
    record.agentName = agent->name;
    record.briskoAccessEnabled = enabled;
    if (enabled) {
        record.enabledAt = agent->briskoVisibleSince;
    } else {
        record.disabledAt = now;
    }
    record.updatedAt = now;
    return record;
}

std::optional<RemoteRunConsoleAccessRecord>
RemoteRunConsoleAccessService::syncNameIfEnabled(const std::shared_ptr<Agent> &agent)
{
    if (!agent->briskoAccessEnabled) {
        return std::nullopt;
    }
    RemoteRunConsoleAccessRecord record;
    record.agentId = agent->id;
    record.agentName = agent->name;
    record.briskoAccessEnabled = true;
    record.enabledAt = agent->briskoVisibleSince;
    record.updatedAt = Timestamp::now();
    return record;
}

} // namespace tovrin
