#pragma once

#include <QByteArray>
#include <QString>

namespace tovrin::bench {

// The agent whose activity log the activity benchmarks fill.
inline const QString kActivityAgentId = QStringLiteral("1718000000000001");
constexpr int kActivityLogLines = 100000;

// Writes a log of kActivityLogLines typical lines (about 47 MB) for kActivityAgentId unless one is
// there already; gives the log's path.
QString ensureTypicalActivityLog();

} // namespace tovrin::bench
