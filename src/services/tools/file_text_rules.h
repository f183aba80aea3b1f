#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The path and line rules that the file tools share: which files count as text, which path is
// an agent's workflow document, and how a text splits into lines.
class FileTextRules final
{
public:
    // The text after the last "/" once every "\" has become "/".
    static QString getBaseName(const QString &path);
    // The base name from its last "." on, lower-cased; empty without a ".". A base name that
    // starts with its only dot (".env") is all extension.
    static QString extension(const QString &path);
    // Whether the path's extension is one of the text-file extensions.
    static bool isTextFile(const QString &path);
    // The refusal of the editing tools for a path that is not a text file, none for a text file.
    static std::optional<QString> unsupportedTextPathMessage(const QString &path);
    // Whether the path names an "agent_workflow.md" in any folder (case-insensitive).
    static bool isAgentWorkflowPath(const QString &path);

    // Every CR LF becomes LF and the text splits at each LF; a final LF ends the last line
    // rather than starting an empty one. An empty text is one empty line; a lone CR stays.
    static QStringList splitLines(const QString &text);
};

} // namespace tovrin
