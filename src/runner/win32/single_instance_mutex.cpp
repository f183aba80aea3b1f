/*
 * Marks a running copy by a named mutex and finds its window by class and title.
 */
#include "runner/win32/single_instance_mutex.h"

namespace tovrin::win32 {

SingleInstanceMutex CreateSingleInstanceMutex()
{
    SingleInstanceMutex mutex;
    mutex.handle = ::CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
    // An existing name still yields a valid handle, so only the last error tells the cases apart,
    // and it must be read before another system call changes it.
    mutex.alreadyExists = mutex.handle != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}

bool FindAndRaiseRunningWindow()
{
    HWND window = ::FindWindowW(kWindowClassName, kWindowTitle);
    if (window == nullptr) {
        window = ::FindWindowW(nullptr, kWindowTitle);
    }
    if (window == nullptr) {
        return false;
    }
    ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(window);
    ::BringWindowToTop(window);
    return true;
}

} // namespace tovrin::win32
