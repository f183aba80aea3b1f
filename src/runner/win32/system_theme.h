#pragma once

#include <windows.h>

#include <optional>

namespace tovrin::win32 {

// The window attribute that switches a title bar to the dark look; written as its number, which
// older SDK headers do not name.
inline constexpr DWORD kUseImmersiveDarkModeAttribute = 20;

// What the dark-mode attribute becomes for a value of "AppsUseLightTheme": dark exactly when the
// value is 0; no change when the value could not be read.
std::optional<BOOL> DarkModeForAppsUseLightTheme(std::optional<DWORD> appsUseLightTheme);

// Makes the window's title bar follow the user's light or dark app mode.
void ApplySystemTheme(HWND window);

} // namespace tovrin::win32
