/*
 * Sets up the console and COM around the program's run; both COM calls belong on the same thread.
 */
#include "runner/win32/process_start.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <objbase.h>

namespace tovrin::win32 {

void CreateDebugConsole()
{
    // This fails when the process already has a console, and the streams then stay as they are.
    if (!::AllocConsole()) {
        return;
    }
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
}

void AttachConsoleForOutput()
{
    // The debugger is asked about only after attaching fails, so a parent's console takes
    // precedence.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
        CreateDebugConsole();
    }
}

void InitializeComApartment()
{
    // A failure leaves COM to whichever part needs it; start-up goes on.
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static_cast<void>(result);
}

void UninitializeComApartment()
{
    ::CoUninitialize();
}

} // namespace tovrin::win32
