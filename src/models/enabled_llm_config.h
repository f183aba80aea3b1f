#pragma once

#include "models/json_support.h"

#include <QString>

namespace tovrin {

// One model the user can select, for runs and for the planner.
struct EnabledLlmConfig
{
    QString id;
    QString displayName;
    QString providerId;
    QString modelId;
    bool enabled = true;
    bool allowRuns = true;
    bool allowPlanner = false;

    // Forgiving: texts are trimmed, snake-case aliases are read, a blank id becomes
    // "<provider id>_<model id>" and a missing name the id as read (a blank one the model id).
    static EnabledLlmConfig fromJson(const Json &json);
    // The seven keys in field order.
    Json toJson() const;

    bool operator==(const EnabledLlmConfig &) const = default;
};

} // namespace tovrin
