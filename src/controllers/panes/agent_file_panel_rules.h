#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The texts and text rules of the file editor pane, free functions so they can be tested alone
// and run on a worker.

// Files up to this size open for editing; larger ones open read-only in parts.
inline constexpr qint64 kEditableFileBytes = 2 * 1024 * 1024;
// The most UTF-8 bytes of one part of a read-only large file.
inline constexpr qint64 kLargeFilePartBytes = 256 * 1024;
// The longest line a part holds whole: the editor lays a line out at once, which for a quarter
// megabyte holds the window for a third of a second, so longer lines are cut into parts of this
// size, each its own part.
inline constexpr qint64 kLongLinePartBytes = 32 * 1024;

// Whether the trimmed, lower-cased path ends with ".html" or ".htm".
bool isHtmlPath(const QString &path);

// For a ".json" path (trimmed, any case) and a non-blank text that is JSON: the JSON with
// two-space indentation and no final line break. Any other path or text comes back unchanged,
// and so does JSON that re-encoding would change: a number whose digits a double does not keep
// (an integer beyond 64 bits, too many decimal digits) or an object that repeats a key.
QString formatEditorContentForPath(const QString &path, const QString &text);

// The workspace path when it is not blank, else "./files/" and the file name.
QString agentFileTitle(const QString &fileName, const QString &workspacePath);
// Where the file lives, as one muted line: "Workspace file under ./files" for a user file,
// "Memory file under ./memory", "Workspace log under ./logs", "Workspace file under ./<folder>"
// or "Workspace root file".
QString agentFileSubtitle(const QString &workspacePath);

// The text cut into parts of at most maxPartBytes UTF-8 bytes each: after the last line break
// inside a part, or where there is none at the last whole character that fits. A line longer than
// maxLineBytes starts a part of its own and is cut into pieces of that size. An empty text has no
// parts.
QStringList splitIntoParts(const QString &text, qint64 maxPartBytes = kLargeFilePartBytes,
                           qint64 maxLineBytes = kLongLinePartBytes);

// "Large file (<size>): read-only, part <n> of <m>." with the part counted from 1.
QString largeFileNotice(qint64 sizeBytes, int partIndex, int partCount);

} // namespace tovrin
