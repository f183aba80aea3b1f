#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// Whether an MCP server can be launched as far as its programs go: the programs not found on
// PATH, in checking order, and the text for the user ("" when ok).
struct McpPrerequisiteStatus
{
    bool ok = true;
    QStringList missing;
    QString message;

    friend bool operator==(const McpPrerequisiteStatus &, const McpPrerequisiteStatus &) = default;
};

} // namespace tovrin
