#pragma once

#include "models/mcp_prerequisite_status.h"
#include "models/mcp_server_config.h"

#include <QMap>
#include <QString>

#include <vector>

namespace tovrin {

// The servers whose id, name and transport, joined by line breaks and lower-cased, contain the
// query (trimmed and lower-cased); every server for an empty query. List order is kept.
std::vector<McpServerConfig> filteredServers(const std::vector<McpServerConfig> &servers,
                                             const QString &query);

// Where a server came from, for people: "Tovrinai Registry", "Remote URL" or "Custom", from the
// source, else the preset source, trimmed.
QString sourceLabel(const McpServerConfig &config);

// The status recorded for the server at the last reload; ready (ok, nothing missing, no
// message) when none was recorded.
McpPrerequisiteStatus prerequisiteStatus(const QMap<QString, McpPrerequisiteStatus> &statuses,
                                         const QString &serverId);

// The second line of a server's row: "<id> - <transport> - <source label>", then "Setup needed"
// when the prerequisites are missing and "Disabled" when the server is off, joined by " - ".
QString serverRowLine(const McpServerConfig &config, const McpPrerequisiteStatus &prerequisites);

// "streamable-http" or "sse", trimmed and in any case.
bool isRemoteTransport(const QString &transport);

// A status message drawn in the error colour: one that starts with "Invalid" or "Failed".
bool isErrorStatus(const QString &message);

} // namespace tovrin
