/*
 * Derives the dialog's size range from the window and fits a size into it.
 */
#include "controllers/settings/settings_dialog_state.h"

#include <algorithm>

namespace tovrin {

QSizeF SettingsDialogLimits::clamp(QSizeF size) const
{
    return {std::clamp(size.width(), minWidth, maxWidth),
            std::clamp(size.height(), minHeight, maxHeight)};
}

SettingsDialogLimits settingsDialogLimits(QSizeF windowSize)
{
    SettingsDialogLimits limits;
    limits.maxWidth = std::clamp(windowSize.width() - 48, 420.0, 1800.0);
    limits.maxHeight = std::clamp(windowSize.height() - 120, 420.0, 1400.0);
    // The most is worked out first because it caps the least, as std::clamp needs least <= most. A
    // window 600 high gives 480 for both, which fixes the height.
    limits.minWidth = std::min(820.0, limits.maxWidth);
    limits.minHeight = std::min(520.0, limits.maxHeight);
    return limits;
}

} // namespace tovrin
