#pragma once

#include <QString>

#include <vector>

namespace tovrin::platform {

// What a folder entry is, read without following links.
enum class DirectoryEntryKind {
    file,
    directory,
    link,
    other,
};

// One entry of a folder listing: its name (not a path) and its kind.
struct DirectoryEntry
{
    QString name;
    DirectoryEntryKind kind = DirectoryEntryKind::other;
};

// The status of a file or folder, with the times at microsecond precision.
struct FileStatus
{
    qint64 modifiedMicros = 0;
    // Linux: the time of the last change of content or metadata (st_ctim). Windows: the
    // creation time.
    qint64 changedMicros = 0;
    qint64 sizeBytes = 0;
};

// File-system calls whose failures Qt's own classes hide or cannot express. Every failure throws
// FileSystemException naming the path and carrying the operating-system error.
class FileSystem final
{
public:
    // The entries of the folder in the order the system delivers them, without "." and "..".
    // A folder that cannot be opened or read (missing, not a folder, no access) throws.
    static std::vector<DirectoryEntry> listDirectory(const QString &path);

    // The status of path, following links; a link whose target is missing gives the link's own
    // status. A path that cannot be examined throws.
    static FileStatus status(const QString &path);

    // Renames from to to in one step, replacing a file already at to. Never copies: a rename
    // across file systems (or drives) throws.
    static void renameReplacing(const QString &from, const QString &to);
};

} // namespace tovrin::platform
