#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

namespace tovrin {

// One file-access grant: an agent may use a local file or folder outside its workspace through
// one MCP server or the system's own tools, for one run ("once") or for good ("persistent").
struct McpAccessGrant
{
    QString id;
    QString agentId;
    QString mcpServerId;
    QString uri;
    QString path;
    QString scope = QStringLiteral("file");
    QString access = QStringLiteral("read");
    QString persistence = QStringLiteral("persistent");
    Timestamp createdAt = Timestamp::fromMicrosSinceEpoch(0, true);
    QString approvedBy = QStringLiteral("user");
    QString sourceRunId;
    QString sourceToolName;

    // The twelve keys in order; "createdAt" in UTC with "Z".
    Json toJson() const;
    // Missing or null keys take the defaults above; values are not normalised; a "createdAt"
    // that does not parse reads as the epoch. Never throws for an object.
    static McpAccessGrant fromJson(const Json &json);

    friend bool operator==(const McpAccessGrant &, const McpAccessGrant &) = default;
};

} // namespace tovrin
