#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace tovrin {

// An agent's companion access as reported to the maker's cloud after every change.
struct RemoteRunConsoleAccessRecord
{
    QString agentId;
    QString agentName;
    bool briskoAccessEnabled = false;
    std::optional<Timestamp> enabledAt;
    std::optional<Timestamp> disabledAt;
    Timestamp updatedAt;

    // The keys in field order; the times as local time without a zone, whatever zone they were
    // read in, absent ones as null.
    Json toJson() const;
};

} // namespace tovrin
