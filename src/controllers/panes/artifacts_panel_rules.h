#pragma once

#include <QString>

namespace tovrin {

struct AgentWorkspaceEntry;

// The texts and icons of the artifacts pane, free functions so other panes share them.

// Below 1024 bytes "<n> B", from 1048576 bytes megabytes with one decimal ("1.0 MB", also for
// terabyte sizes), otherwise kilobytes with one decimal ("1.0 KB", "1024.0 KB").
QString fileSizeText(qint64 bytes);
// "report" Report, "log" Log, "data" Dataset, "document" Document, anything else File.
QString artifactKindLabel(const QString &category);
// "root" Workspace root, "memory" ./memory, "logs" ./logs, anything else ./files.
QString artifactSourceLabel(const QString &section);
// The icon-font ligature of a category.
QString artifactIconName(const QString &category);
// Kind, source, size and local time joined with "  |  ".
QString artifactMetaLine(const AgentWorkspaceEntry &entry);
// "all" passes every entry, any other filter only entries of that category.
bool artifactPassesFilter(const AgentWorkspaceEntry &entry, const QString &filter);

} // namespace tovrin
