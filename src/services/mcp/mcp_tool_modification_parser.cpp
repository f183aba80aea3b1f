/*
 * Collects the tool names that save-output markers declare in a workflow text. Comments are
 * stripped from the whole text before it is split, so the pattern is tried only on lines the
 * stripper leaves, each trimmed first so that indentation does not matter.
 */
#include "services/mcp/mcp_tool_modification_parser.h"

#include "models/ecma_text.h"
#include "services/workflow/workflow_comment_stripper.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// "^\[!SAVE_OUTPUT_TO_FILE\]\s+(\S+)$", with \s and \S as ECMAScript reads them.
const QRegularExpression &markerPattern()
{
    // Built once, on first use. The name is a single run of non-space characters, so
    // "[!SAVE_OUTPUT_TO_FILE] a b" does not match.
    static const QRegularExpression pattern(u"^\\[!SAVE_OUTPUT_TO_FILE\\]"_s
                                            + EcmaText::spaceClass() + u"+("_s
                                            + EcmaText::nonSpaceClass() + u"+)$"_s);
    return pattern;
}

} // namespace

QStringList McpToolModificationParser::findDeclaredToolNames(const QString &workflowText) const
{
    static const QRegularExpression lineBreak(u"\\r?\\n"_s);
    QStringList names;
    const QString text = WorkflowCommentStripper::strip(workflowText, true);
    for (const QString &line : text.split(lineBreak)) {
        const QRegularExpressionMatch match = markerPattern().match(EcmaText::trimmed(line));
        if (!match.hasMatch()) {
            continue;
        }
        const QString name = EcmaText::trimmed(match.captured(1));
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

} // namespace tovrin
