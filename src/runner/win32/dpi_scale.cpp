/*
 * Converts logical lengths to device pixels and switches on the system's own scaling of window
 * frames.
 */
#include "runner/win32/dpi_scale.h"

namespace tovrin::win32 {

namespace {

using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);

} // namespace

double ScaleFactorForDpi(UINT dpi)
{
    // A DPI of 144 gives 1.5, which turns a length of 10 into 15.
    return static_cast<double>(dpi) / 96.0;
}

int Scale(int logical, double factor)
{
    return static_cast<int>(logical * factor);
}

void EnableNonClientDpiScalingFor(HWND window)
{
    // The load takes a reference that FreeLibrary gives back, so the function is called before
    // that.
    HMODULE user32 = ::LoadLibraryA("User32.dll");
    if (user32 == nullptr) {
        return;
    }
    // Looked up by name: older systems do not have it.
    const auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void *>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable != nullptr) {
        enable(window);
    }
    ::FreeLibrary(user32);
}

} // namespace tovrin::win32
