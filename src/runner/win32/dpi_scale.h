#pragma once

#include <windows.h>

namespace tovrin::win32 {

// The factor of a monitor's DPI against the 96 of logical pixels.
double ScaleFactorForDpi(UINT dpi);

// A logical length in device pixels at the factor, with the fraction cut off.
int Scale(int logical, double factor);

// Lets the system scale the window's non-client area with its monitor's DPI, where the system
// offers that; does nothing elsewhere.
void EnableNonClientDpiScalingFor(HWND window);

} // namespace tovrin::win32
