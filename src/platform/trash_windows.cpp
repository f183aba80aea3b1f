/*
 * Moves a file or folder to the recycle bin through the shell's SHFileOperationW, resolved from
 * shell32.dll on each call. Any failure along the way becomes a FileSystemException.
 */
#include "platform/trash.h"

#include "models/exceptions.h"

#include <windows.h>

#include <QScopeGuard>

#include <shellapi.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

using ShFileOperationFunction = int(WINAPI *)(LPSHFILEOPSTRUCTW);

const QString kMoveFailed = u"Failed to move path to recycle bin."_s;

class WindowsTrash final : public Trash
{
public:
    void moveToTrash(const QString &path) override
    {
        // Looked up at run time, as the shell's file operation is not linked in.
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        if (shell == nullptr) {
            throw FileSystemException(kMoveFailed, path, u"LoadLibrary failed"_s, GetLastError());
        }
        // Frees the library on every exit, including throws; operation is usable only while this
        // guard is alive.
        const auto releaseShell = qScopeGuard([shell] { FreeLibrary(shell); });
        const auto operation =
            reinterpret_cast<ShFileOperationFunction>(GetProcAddress(shell, "SHFileOperationW"));
        if (operation == nullptr) {
            throw FileSystemException(kMoveFailed, path, u"GetProcAddress failed"_s,
                                      GetLastError());
        }

        // The source is a list of paths, each ended by a NUL and the list by a second NUL.
        std::vector<wchar_t> source(path.size() + 2, L'\0');
        // Writes no terminator itself. A 4-character path gets 6 elements, and the last two stay
        // NUL.
        path.toWCharArray(source.data());

        SHFILEOPSTRUCTW request{};
        request.hwnd = nullptr;
        request.wFunc = FO_DELETE;
        request.pFrom = source.data();
        request.pTo = nullptr;
        // FOF_ALLOWUNDO is what turns the delete into a recycle; the other flags suppress
        // progress, confirmation and error windows.
        request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;

        const int result = operation(&request);
        // The function returns its own error code, so GetLastError is not consulted.
        if (result != 0) {
            throw FileSystemException(kMoveFailed, path, u"SHFileOperation failed"_s, result);
        }
        // A zero result can still mean that something was aborted, hence the separate check.
        if (request.fAnyOperationsAborted) {
            throw FileSystemException(u"Recycle bin operation was aborted."_s, path);
        }
    }
};

} // namespace

std::unique_ptr<Trash> Trash::create()
{
    return std::make_unique<WindowsTrash>();
}

} // namespace tovrin::platform
