/*
 * Lists folders, reads file times and sizes, and renames files through the Win32 wide-character
 * calls. Each FileSystem method converts its path with nativePath() and reports a failed call
 * through fail(), which throws with the Windows error code attached. Times leave here as
 * microseconds since the Unix epoch. Scope guards close the handles, so an exception or early
 * return leaks none.
 */
#include "platform/file_system.h"

#include "models/exceptions.h"

#include <windows.h>

#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01; the Unix epoch is 11644473600 s later.
constexpr qint64 kEpochOffsetMicros = Q_INT64_C(11644473600000000);

[[noreturn]] void fail(const QString &what, const QString &path, DWORD code)
{
    throw FileSystemException(what, path, qt_error_string(int(code)), qint64(code));
}

std::wstring nativePath(const QString &path)
{
    return QString(path).replace(u'/', u'\\').toStdWString();
}

qint64 microsOf(const FILETIME &time)
{
    // The two 32-bit halves form one count. Dividing by 10 gives microseconds, so
    // 116444736000000010 steps become 11644473600000001, and taking off the offset leaves 1
    // microsecond after the epoch.
    const qint64 ticks = (qint64(time.dwHighDateTime) << 32) | qint64(time.dwLowDateTime);
    return ticks / 10 - kEpochOffsetMicros;
}

DirectoryEntryKind kindOf(const WIN32_FIND_DATAW &data)
{
    // Links are tested first because a link to a folder carries the directory attribute too. The
    // tag in dwReserved0 has meaning only when the reparse attribute is set; other tags fall
    // through to directory or file.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
        && (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK
            || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
        return DirectoryEntryKind::link;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return DirectoryEntryKind::directory;
    }
    return DirectoryEntryKind::file;
}

bool readStatus(const std::wstring &path, DWORD flags, FileStatus &status)
{
    // Backup semantics lets CreateFileW open a folder as well as a file.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const auto close = qScopeGuard([handle] { CloseHandle(handle); });
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    status.modifiedMicros = microsOf(info.ftLastWriteTime);
    status.changedMicros = microsOf(info.ftCreationTime);
    status.sizeBytes = (qint64(info.nFileSizeHigh) << 32) | qint64(info.nFileSizeLow);
    return true;
}

} // namespace

std::vector<DirectoryEntry> FileSystem::listDirectory(const QString &path)
{
    QString pattern = path;
    if (!pattern.endsWith(u'\\') && !pattern.endsWith(u'/')) {
        pattern += u'\\';
    }
    pattern += u'*';
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(nativePath(pattern).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        fail(u"Cannot list directory"_s, path, GetLastError());
    }
    const auto close = qScopeGuard([find] { FindClose(find); });
    std::vector<DirectoryEntry> entries;
    for (;;) {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != u"."_s && name != u".."_s) {
            entries.push_back({name, kindOf(data)});
        }
        if (!FindNextFileW(find, &data)) {
            const DWORD code = GetLastError();
            // Running out of entries is the normal end; another code throws, so a partial listing
            // is not returned.
            if (code != ERROR_NO_MORE_FILES) {
                fail(u"Cannot list directory"_s, path, code);
            }
            break;
        }
    }
    return entries;
}

FileStatus FileSystem::status(const QString &path)
{
    const std::wstring native = nativePath(path);
    FileStatus status;
    // The first try follows links. When the target is missing, the second opens the link itself,
    // so a dangling link still has a status. The error thrown is the first try's.
    if (readStatus(native, 0, status)) {
        return status;
    }
    const DWORD code = GetLastError();
    if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        && readStatus(native, FILE_FLAG_OPEN_REPARSE_POINT, status)) {
        return status;
    }
    fail(u"Cannot read file status"_s, path, code);
}

void FileSystem::renameReplacing(const QString &from, const QString &to)
{
    // Without the copy flag, Windows refuses to move a file to another volume.
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fail(u"Cannot rename file to '%1'"_s.arg(to), from, GetLastError());
    }
}

} // namespace tovrin::platform
