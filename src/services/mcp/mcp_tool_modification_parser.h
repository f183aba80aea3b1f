#pragma once

#include <QStringList>

namespace tovrin {

// Finds the MCP tools whose output a workflow asks to save to a file: whole lines
// "[!SAVE_OUTPUT_TO_FILE] <tool name>" anywhere outside comments.
class McpToolModificationParser final
{
public:
    // The declared tool names in first-seen order without duplicates. Never throws.
    QStringList findDeclaredToolNames(const QString &workflowText) const;
};

} // namespace tovrin
