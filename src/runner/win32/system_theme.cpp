/*
 * Reads the user's app theme from the registry, turns it into an on/off flag and passes that to
 * the desktop window manager; when the read fails, the window keeps the title bar it has.
 */
#include "runner/win32/system_theme.h"

#include <dwmapi.h>

namespace tovrin::win32 {

namespace {

std::optional<DWORD> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD makes a value of another type fail the read, so it gives nullopt just as a
    // missing one does.
    const LSTATUS status = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<BOOL> DarkModeForAppsUseLightTheme(std::optional<DWORD> appsUseLightTheme)
{
    if (!appsUseLightTheme) {
        return std::nullopt;
    }
    return *appsUseLightTheme == 0 ? TRUE : FALSE;
}

void ApplySystemTheme(HWND window)
{
    const std::optional<BOOL> dark = DarkModeForAppsUseLightTheme(readAppsUseLightTheme());
    if (!dark) {
        return;
    }
    const BOOL value = *dark;
    ::DwmSetWindowAttribute(window, kUseImmersiveDarkModeAttribute, &value, sizeof(value));
}

} // namespace tovrin::win32
