#pragma once

#include <QtGlobal>

namespace tovrin {

// One colour scheme of the studio: the seed colour, the primary container and error roles as the
// seed's scheme gives them, and the surface, text and outline roles that replace the scheme's.
// Colours are 0xAARRGGBB. How the widgets read these roles (palette, style sheet, derived accent
// colours) is decided in one place of the UI layer.
struct AppTheme
{
    bool dark = false;
    quint32 seed = 0;
    quint32 primaryContainer = 0;
    quint32 error = 0;
    quint32 onSurface = 0;
    quint32 onSurfaceVariant = 0;
    quint32 surface = 0;
    quint32 surfaceContainerLowest = 0;
    quint32 surfaceContainerLow = 0;
    quint32 surfaceContainer = 0;
    quint32 surfaceContainerHigh = 0;
    quint32 surfaceContainerHighest = 0;
    quint32 outline = 0;
    quint32 outlineVariant = 0;

    bool operator==(const AppTheme &other) const = default;
};

} // namespace tovrin
