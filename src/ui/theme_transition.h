#pragma once

#include "controllers/app_theme.h"

#include <chrono>

namespace tovrin::ui {

// Changes the application's theme over 200 ms: every shown window is photographed in the old
// theme, the new theme is applied at once below, and the picture fades out over the window, so
// each colour passes smoothly from the old value to the new one. The picture takes no input.
class ThemeTransition final
{
public:
    static constexpr std::chrono::milliseconds kDuration{200};

    ThemeTransition() = delete;

    // Applies theme to the application, animated when a window is shown.
    static void apply(const AppTheme &theme);
    // A change is still fading.
    static bool isRunning();
};

} // namespace tovrin::ui
