#pragma once

#include <windows.h>

namespace tovrin::win32 {

inline constexpr const wchar_t *kSingleInstanceMutexName =
    L"Local\\TovrinAI.Quennel.SingleInstance";
inline constexpr const wchar_t *kWindowClassName = L"ENGINE_RUNNER_WIN32_WINDOW";
inline constexpr const wchar_t *kWindowTitle = L"Tovrin AI Studio";

struct SingleInstanceMutex
{
    // Null when the mutex could not be created.
    HANDLE handle = nullptr;
    // The name was taken: another copy runs in this session.
    bool alreadyExists = false;
};

// Creates the session's single-instance mutex with initial ownership. It is only a mark of
// presence, never waited on; closing the handle ends the mark.
SingleInstanceMutex CreateSingleInstanceMutex();

// Restores the running copy's main window when minimised (else shows it), brings it to the
// foreground and to the top. Looks for the runner's window class with the title, then for the
// title alone; false when no window was found.
bool FindAndRaiseRunningWindow();

} // namespace tovrin::win32
