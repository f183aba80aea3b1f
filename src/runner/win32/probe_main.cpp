// A GUI-subsystem program over the core and the program's resources: it takes the session's
// single-instance mark the way the program does, or raises the running copy, and ends. It shows
// that the core and the resources link into a Windows program.
#include "runner/win32/command_line.h"
#include "runner/win32/process_start.h"
#include "runner/win32/single_instance_mutex.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace tovrin::win32;
    AttachConsoleForOutput();
    InitializeComApartment();
    const SingleInstanceMutex mutex = CreateSingleInstanceMutex();
    if (mutex.handle == nullptr) {
        UninitializeComApartment();
        return 1;
    }
    if (mutex.alreadyExists) {
        FindAndRaiseRunningWindow();
    }
    const int arguments = static_cast<int>(CommandLineArgumentsUtf8().size());
    ::CloseHandle(mutex.handle);
    UninitializeComApartment();
    return arguments >= 0 ? 0 : 1;
}
