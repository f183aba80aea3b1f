#pragma once

#include <QString>

namespace tovrin {

// A read-only folder of guidance files ("<name>.md") shipped beside the program, which a model
// loads by name during a turn.
class KnowledgeBaseFolder final
{
public:
    // The text of "<folder>/<name>.md", or the answer the model gets instead: "Error: name must
    // not be empty.", "Knowledge base file not found: <name>" (also for a name that would lead
    // outside the folder, which is never read) or "Error reading knowledge base file: <error>".
    static QString loadFile(const QString &folder, const QString &name);
};

} // namespace tovrin
