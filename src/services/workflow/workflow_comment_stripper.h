#pragma once

#include <QString>

namespace tovrin {

// Removes the comments that workflow documents carry for human readers.
class WorkflowCommentStripper final
{
public:
    // Turns "\r\n" into "\n" and drops every "[!COMMENT] <text>" line and every block from a
    // "[!COMMENT]" line through the next "[/!COMMENT]" line; an opener without a closer and a
    // stray closer are dropped alone. With preserveLineCount each dropped line leaves an empty
    // line, so line numbers stay valid. Never fails.
    static QString strip(const QString &text, bool preserveLineCount = false);
};

} // namespace tovrin
