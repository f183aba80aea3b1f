#pragma once

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/work_failure.h"
#include "models/agent_display_snapshot.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What a waiting supervisor resumes with: the worker's outcome of a delegated or chat item
// ("delegated-result.json" in the worker's item folder).
struct DelegatedWorkResult
{
    static constexpr QLatin1StringView kFileName{"delegated-result.json"};

    QString agent2AgentItemId;
    QString status = QStringLiteral("failed");
    QString workerAgentId;
    AgentDisplaySnapshot workerDisplaySnapshot;
    std::optional<QString> triggeredRunId;
    QString finalOutput;
    QStringList expectedOutputs;
    TextMap resolvedOutputs;
    std::optional<WorkFailure> failure;
    Timestamp completedAt;
    QString coordinationMode = Agent2AgentCoordinationMode::kDelegated;

    // The eleven keys in their fixed order.
    Json toJson() const;
    // "completedAt" is required. The output lists are read as the payload's are (elements, names
    // and values as text), so a result never fails over a value its payload accepted. A value of
    // the wrong type, an unparsable time or an unreadable failure throws FormatException.
    static DelegatedWorkResult fromJson(const Json &json);

    friend bool operator==(const DelegatedWorkResult &, const DelegatedWorkResult &) = default;
};

} // namespace tovrin
