#pragma once

#include "models/a2a/work_failure.h"
#include "models/agent_display_snapshot.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// A supervisor run's wait for the result of one delegated or chat item, kept in the supervisor's
// folder under "delegation-waits/<run id>/<wait id>.json".
struct DelegationWait
{
    // "waiting" and "resume_ready" are unresolved; the other three are final.
    static constexpr QLatin1StringView kWaiting{"waiting"};
    static constexpr QLatin1StringView kResumeReady{"resume_ready"};
    static constexpr QLatin1StringView kResumed{"resumed"};
    static constexpr QLatin1StringView kFailed{"failed"};
    static constexpr QLatin1StringView kCancelled{"cancelled"};

    QString id;
    QString supervisorAgentId;
    QString supervisorRunId;
    std::optional<QString> delegatedAgent2AgentItemId;
    std::optional<QString> workerAgentId;
    std::optional<AgentDisplaySnapshot> workerDisplaySnapshot;
    QString status = kWaiting;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<Timestamp> cancelledAt;
    std::optional<Timestamp> resumedAt;
    std::optional<QString> delegatedResultRef;
    std::optional<WorkFailure> failure;

    // The optional fields copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<Timestamp> cancelledAt;
        std::optional<Timestamp> resumedAt;
        std::optional<QString> delegatedResultRef;
        std::optional<WorkFailure> failure;
    };

    bool isUnresolved() const { return status == kWaiting || status == kResumeReady; }

    // The thirteen keys in their fixed order.
    Json toJson() const;
    // "id", "createdAt" and "updatedAt" are required; a missing worker snapshot is none. A value
    // of the wrong type, an unparsable time or an unreadable snapshot or failure throws
    // FormatException.
    static DelegationWait fromJson(const Json &json);
    // Always takes the new status and update time.
    DelegationWait copyWith(const QString &newStatus, const Timestamp &newUpdatedAt,
                            const Changes &changes = {}) const;

    friend bool operator==(const DelegationWait &, const DelegationWait &) = default;
};

} // namespace tovrin
