/*
 * Builds the two colour schemes and one ordered list pairing each with its name, which both
 * lookups search. Each object is a function-local static, built on first use and kept until the
 * program ends, so the returned references and pointers stay valid.
 */
#include "controllers/app_themes.h"

using namespace Qt::StringLiterals;

namespace tovrin {

const AppTheme &AppThemes::lightTheme()
{
    static const AppTheme theme{
        .dark = false,
        .seed = 0xFF2563EB,
        .primaryContainer = 0xFFDBE1FF,
        .error = 0xFFBA1A1A,
        .onSurface = 0xFF0F172A,
        .onSurfaceVariant = 0xFF334155,
        .surface = 0xFFF7F9FC,
        .surfaceContainerLowest = 0xFFFFFFFF,
        .surfaceContainerLow = 0xFFF1F5F9,
        .surfaceContainer = 0xFFE8EEF6,
        .surfaceContainerHigh = 0xFFDDE6F0,
        .surfaceContainerHighest = 0xFFD2DDEB,
        .outline = 0xFF8B99AB,
        .outlineVariant = 0xFFC5D0DD,
    };
    return theme;
}

const AppTheme &AppThemes::darkTheme()
{
    static const AppTheme theme{
        .dark = true,
        .seed = 0xFF60A5FA,
        .primaryContainer = 0xFF004A77,
        .error = 0xFFFFB4AB,
        .onSurface = 0xFFF8FAFC,
        .onSurfaceVariant = 0xFFCBD5E1,
        .surface = 0xFF111827,
        .surfaceContainerLowest = 0xFF0B1220,
        .surfaceContainerLow = 0xFF172033,
        .surfaceContainer = 0xFF1D2940,
        .surfaceContainerHigh = 0xFF24324D,
        .surfaceContainerHighest = 0xFF2B3A59,
        .outline = 0xFF70819A,
        .outlineVariant = 0xFF3A4A63,
    };
    return theme;
}

const QList<QPair<QString, AppTheme>> &AppThemes::themes()
{
    static const QList<QPair<QString, AppTheme>> themes{
        {u"Light"_s, lightTheme()},
        {u"Dark"_s, darkTheme()},
    };
    return themes;
}

// Compares every field, so a theme that differs from the dark one in a single colour matches
// nothing and is reported as "Light".
QString AppThemes::nameOf(const AppTheme &theme)
{
    for (const auto &[name, listed] : themes()) {
        if (listed == theme) {
            return name;
        }
    }
    return themes().constFirst().first;
}

// The match is exact, including case: "Dark" is found, "dark" gives null. The pointer leads into
// the static list, so the caller must not delete it.
const AppTheme *AppThemes::find(const QString &name)
{
    for (const auto &entry : themes()) {
        if (entry.first == name) {
            return &entry.second;
        }
    }
    return nullptr;
}

} // namespace tovrin
