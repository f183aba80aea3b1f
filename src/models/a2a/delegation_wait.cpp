/*
 * Stores a supervisor's wait as JSON, reads it back and derives its next state. A wait starts as
 * "waiting", and copyWith() produces each later state as a new value, leaving the current one
 * untouched. Which change of status is allowed is for the caller to decide, since none is refused
 * here.
 */
#include "models/a2a/delegation_wait.h"

#include "models/a2a/exchange_time.h"
#include "models/keep_unless_given.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

Json DelegationWait::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["supervisorAgentId"] = supervisorAgentId;
    json["supervisorRunId"] = supervisorRunId;
    json["delegatedAgent2AgentItemId"] = jsonOrNull(delegatedAgent2AgentItemId);
    json["workerAgentId"] = jsonOrNull(workerAgentId);
    // Unlike the snapshots of an Agent2AgentItem, this one is optional, so its absence is written
    // as null and not as a blank snapshot.
    json["workerDisplaySnapshot"] =
        workerDisplaySnapshot ? workerDisplaySnapshot->toJson() : Json(nullptr);
    json["status"] = status;
    json["createdAt"] = ExchangeTime::text(createdAt);
    json["updatedAt"] = ExchangeTime::text(updatedAt);
    json["cancelledAt"] = ExchangeTime::textOrNull(cancelledAt);
    json["resumedAt"] = ExchangeTime::textOrNull(resumedAt);
    json["delegatedResultRef"] = jsonOrNull(delegatedResultRef);
    json["failure"] = failure ? failure->toJson() : Json(nullptr);
    return json;
}

DelegationWait DelegationWait::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"delegation wait"_s);
    DelegationWait wait;
    wait.id = reader.requiredString("id");
    wait.supervisorAgentId = reader.stringOr("supervisorAgentId", {});
    wait.supervisorRunId = reader.stringOr("supervisorRunId", {});
    wait.delegatedAgent2AgentItemId = reader.optionalString("delegatedAgent2AgentItemId");
    wait.workerAgentId = reader.optionalString("workerAgentId");
    wait.workerDisplaySnapshot =
        reader.optionalRecord<AgentDisplaySnapshot>("workerDisplaySnapshot");
    // A missing status keeps the default "waiting", so isUnresolved() is true for such a wait.
    wait.status = reader.stringOr("status", wait.status);
    wait.createdAt = ExchangeTime::required(reader, "createdAt");
    // The update time is required as well and is not filled in from createdAt.
    wait.updatedAt = ExchangeTime::required(reader, "updatedAt");
    wait.cancelledAt = ExchangeTime::optional(reader, "cancelledAt");
    wait.resumedAt = ExchangeTime::optional(reader, "resumedAt");
    wait.delegatedResultRef = reader.optionalString("delegatedResultRef");
    wait.failure = reader.optionalRecord<WorkFailure>("failure");
    return wait;
}

// The status and update time are parameters, not part of Changes, so a caller cannot change a wait
// and forget either. The time is taken as given; no clock is read here.
DelegationWait DelegationWait::copyWith(const QString &newStatus, const Timestamp &newUpdatedAt,
                                        const Changes &changes) const
{
    DelegationWait next = *this;
    next.status = newStatus;
    next.updatedAt = newUpdatedAt;
    // The times do not follow from the status: copyWith(kResumed, t) sets status and updatedAt but
    // leaves resumedAt as it was, so the caller must also give resumedAt in Changes.
    keepUnlessGiven(next.cancelledAt, changes.cancelledAt);
    keepUnlessGiven(next.resumedAt, changes.resumedAt);
    keepUnlessGiven(next.delegatedResultRef, changes.delegatedResultRef);
    // A failure recorded earlier survives later copies, because an empty field keeps the old value
    // and cannot clear it.
    keepUnlessGiven(next.failure, changes.failure);
    return next;
}

} // namespace tovrin
