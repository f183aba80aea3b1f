#pragma once

#include "models/json_support.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin {

// Whether decoding keeps a leading byte-order mark. The program's own documents drop it; the
// user's files keep it, so that a rewrite gives the mark back and offsets count it.
enum class ByteOrderMark {
    drop,
    keep,
};

// How a whole-file write treats the file's surroundings.
struct FileWriteOptions
{
    // Missing parent folders are created; without it a missing folder fails the write.
    bool createParents = true;
    // Where no temporary file can be made beside the file (a folder the user may not write
    // into), the file is written in place instead of failing.
    bool directWriteFallback = false;
};

// File helpers shared by every store. Failures throw FileSystemException naming the path;
// text that is not valid UTF-8 throws FormatException.
class FileIo final
{
public:
    static bool exists(const QString &path);
    static bool isFile(const QString &path);
    static bool isDirectory(const QString &path);

    static QByteArray readBytes(const QString &path);
    // Decodes strictly: any invalid UTF-8 sequence is a FormatException.
    static QString decodeUtf8Strict(const QByteArray &bytes, const QString &path = {},
                                    ByteOrderMark mark = ByteOrderMark::drop);
    static QString readUtf8Strict(const QString &path, ByteOrderMark mark = ByteOrderMark::drop);
    // None when there is no file at path.
    static std::optional<QString> readUtf8IfExists(const QString &path);

    // Writes the whole file through a temporary file renamed over the old one, creating the
    // parent folders; a crash never leaves half a file. A path that is a link is written through
    // to its target, and an existing file keeps its permissions.
    static void writeBytesAtomic(const QString &path, const QByteArray &bytes,
                                 FileWriteOptions options = {});
    static void writeTextAtomic(const QString &path, const QString &text,
                                bool finalNewline = false);
    // As writeBytesAtomic, but leaves the file untouched when it already holds these bytes.
    // Returns whether it wrote.
    static bool writeBytesIfChanged(const QString &path, const QByteArray &bytes);
    static bool writeTextIfChanged(const QString &path, const QString &text,
                                   bool finalNewline = false);

    // Keeps bytes that could not be used (read from path) beside it as a new file
    // "<path>.corrupt-<UTC milliseconds>" (then "-1", "-2", … when taken) with path's permissions,
    // and gives the copy's path. Throws FileSystemException when the copy cannot be written.
    static QString keepCorruptCopy(const QString &path, const QByteArray &bytes);

    // Appends the bytes as they are, creating the file and its folders. A failed write leaves
    // the file as it was.
    static void appendBytes(const QString &path, const QByteArray &bytes);
    // Appends text plus "\n" in one write, creating the file and its folders. A failed write
    // leaves the file as it was; a file that does not end with a line break (a fragment left by
    // a crash) gets one first, so the new line is always whole.
    static void appendLine(const QString &path, const QString &line);
    // Appends one compact JSON record as a line.
    static void appendJsonLine(const QString &path, const Json &record);
    // Where the lines of a JSON Lines file end. A "\r" before a "\n" is trimmed either way.
    enum class LineEnds {
        lineFeed,
        // "\n", "\r\n" or a lone "\r".
        anyLineEnd,
    };
    // The JSON objects of a JSON Lines file in order; blank lines and lines that are not a JSON
    // object are skipped; a missing file gives an empty list.
    static std::vector<Json> readJsonLines(const QString &path,
                                           LineEnds lineEnds = LineEnds::lineFeed);
    // The JSON object a whole file holds; none when the file is missing or unreadable or holds
    // anything else. Never throws.
    static std::optional<Json> readJsonObject(const QString &path);

    // Copies the file at source to destination (whose folder must exist) through a temporary
    // file renamed over it, so an existing destination file is replaced whole or not at all. A
    // new destination takes the source's permissions. A folder at destination throws.
    static void copyFileReplacing(const QString &source, const QString &destination);

    // Deletes the file at path; a missing file is fine, a folder there or a failed delete throws.
    static void removeFile(const QString &path);

    // Creates the folder with its parents; an existing folder is fine, a file in the way throws.
    static void ensureDirectory(const QString &path);
    // Names (not paths) of the entries of a folder, sorted; a missing folder gives none.
    static QStringList listEntries(const QString &directory,
                                   QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot
                                                           | QDir::Hidden);
    // Names of the plain files (hidden ones included) directly in a folder whose name ends in
    // suffix, compared case-insensitively; sorted; a missing folder gives none.
    static QStringList listFilesEndingWith(const QString &directory, const QString &suffix);
};

} // namespace tovrin
