/*
 * Lists folders, reads file status and renames through POSIX calls, so that the error number is at
 * hand when one fails. Paths are converted to the native encoding for the call, while exceptions
 * carry the original text. errno lasts only until another call changes it, so it is saved before
 * cleanup or a second attempt.
 */
#include "platform/file_system.h"

#include "models/exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, int code)
{
    throw FileSystemException(what, path, qt_error_string(code), code);
}

qint64 microsOf(const timespec &time)
{
    // Whole microseconds, rounded down also before 1970.
    qint64 micros = qint64(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
    if (time.tv_sec < 0 && time.tv_nsec % 1000 != 0) {
        --micros;
    }
    return micros;
}

DirectoryEntryKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return DirectoryEntryKind::file;
    }
    if (S_ISDIR(mode)) {
        return DirectoryEntryKind::directory;
    }
    if (S_ISLNK(mode)) {
        return DirectoryEntryKind::link;
    }
    return DirectoryEntryKind::other;
}

// Uses the type delivered with the entry where there is one, which saves a status call for each
// name.
DirectoryEntryKind kindOf(const dirent &entry, const QByteArray &folder)
{
    switch (entry.d_type) {
    case DT_REG:
        return DirectoryEntryKind::file;
    case DT_DIR:
        return DirectoryEntryKind::directory;
    case DT_LNK:
        return DirectoryEntryKind::link;
    case DT_UNKNOWN: {
        // Some file systems leave the type to a status call.
        struct stat status;
        const QByteArray path = folder + '/' + entry.d_name;
        // lstat() reports a link as a link. An entry that cannot be examined, perhaps because it
        // was just deleted, is listed as other and does not end the listing.
        if (::lstat(path.constData(), &status) != 0) {
            return DirectoryEntryKind::other;
        }
        return kindOfMode(status.st_mode);
    }
    default:
        return DirectoryEntryKind::other;
    }
}

} // namespace

std::vector<DirectoryEntry> FileSystem::listDirectory(const QString &path)
{
    const QByteArray folder = QFile::encodeName(path);
    DIR *dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        fail(u"Cannot list directory"_s, path, errno);
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir() returns null both at the end and on failure, but leaves errno alone at the
        // end; clearing it before each call tells the two apart.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        entries.push_back({QFile::decodeName(name), kindOf(*entry, folder)});
    }
    // Saved before closedir(), which may set errno itself.
    const int code = errno;
    ::closedir(dir);
    if (code != 0) {
        fail(u"Cannot list directory"_s, path, code);
    }
    return entries;
}

FileStatus FileSystem::status(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0) {
        const int code = errno;
        // A dangling link or a link loop falls back to the link's own status. If that fails too,
        // the error of the first call is reported.
        if ((code != ENOENT && code != ELOOP) || ::lstat(native.constData(), &status) != 0) {
            fail(u"Cannot read file status"_s, path, code);
        }
    }
    return {microsOf(status.st_mtim), microsOf(status.st_ctim), qint64(status.st_size)};
}

void FileSystem::renameReplacing(const QString &from, const QString &to)
{
    // The exception carries the source as its path and names the target in its text.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        fail(u"Cannot rename file to '%1'"_s.arg(to), from, errno);
    }
}

} // namespace tovrin::platform
