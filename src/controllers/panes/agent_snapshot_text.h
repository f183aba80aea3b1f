#pragma once

#include <QString>

namespace tovrin {

struct AgentDisplaySnapshot;

// How the panes name an agent from its snapshot: the trimmed display name followed by the trimmed
// alias in parentheses when both are present, else the one present, else "unknown agent".
QString agentSnapshotText(const AgentDisplaySnapshot &snapshot);

} // namespace tovrin
