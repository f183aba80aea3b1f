#pragma once

#include "platform/file_system.h"

#include <QHash>
#include <QString>

namespace tovrin {

// The entries of one folder, listed once, so that the many existence checks of loading an agent
// cost no system call each. Only paths directly inside the listed folder are answered from the
// listing; links, deeper paths and a folder that could not be listed are asked of the file system
// itself. Changes made through this object are recorded in the listing; a default-constructed
// object lists nothing and asks the file system every time.
class FolderEntries final
{
public:
    FolderEntries() = default;

    // Lists folder now. A folder that cannot be listed gives an object that lists nothing.
    static FolderEntries listed(const QString &folder);

    // As FileIo::exists, FileIo::isDirectory and FileIo::ensureDirectory.
    bool exists(const QString &path) const;
    bool isDirectory(const QString &path) const;
    void ensureDirectory(const QString &path);

    // Records that path, directly inside the listed folder, is gone (moved away).
    void noteRemoved(const QString &path);

private:
    enum class Known {
        missing,
        file,
        directory,
        other,
        ask,
    };

    Known knownKind(const QString &path) const;
    // The entry name of path when it lies directly inside the listed folder, else empty.
    QString childName(const QString &path) const;

    QString m_folder;
    bool m_listed = false;
    // Keyed by the comparison key of the entry name.
    QHash<QString, platform::DirectoryEntryKind> m_entries;
};

} // namespace tovrin
