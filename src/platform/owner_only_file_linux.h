#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovrin::platform {

// Files only their owner may read or write (0600) in folders only their owner may enter (0700),
// for the secret key and the credential store. Every failure throws PlatformException with the
// system's error number.
class OwnerOnlyFile final
{
public:
    // Creates the folder and any missing parents as owner-only folders; an existing folder is
    // kept as it is. Something other than a folder in the way fails.
    static void ensureFolder(const QString &path);

    // The file's bytes, or none when there is no file. A file that is not a regular file or that
    // others may read or write fails, as does any read error.
    static std::optional<QByteArray> read(const QString &path);

    // Replaces the file atomically: a 0600 temporary file in the same folder, synced, renamed over
    // the old one. The folder must exist.
    static void write(const QString &path, const QByteArray &bytes);

    // As write(), but never replaces an existing file; false when one already exists.
    static bool createNew(const QString &path, const QByteArray &bytes);

    // Removes the file; false when there was none.
    static bool remove(const QString &path);
};

} // namespace tovrin::platform
