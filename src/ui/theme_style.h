#pragma once

#include "controllers/app_theme.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace tovrin::ui {

// How widgets wear a theme: the one mapping of the theme's roles onto Qt palette roles and the
// studio's style sheet, the accent colours derived from the seed, and the font.
//
// Accent rule: as in a scheme generated from the seed, the primary colour is the seed at tone 40
// (CIE L*) in the light theme and at tone 80 in the dark one, its hue and saturation kept, so that
// text in it reads on every surface of its theme; the tertiary colour is the seed turned 60
// degrees round the hue circle with its saturation and lightness kept. Text on the primary colour
// is white in the light theme and the lowest surface container in the dark one.
class ThemeStyle final
{
public:
    explicit ThemeStyle(const AppTheme &theme);

    QColor primary() const;
    QColor tertiary() const;
    QColor onPrimary() const;
    QColor color(quint32 argb) const { return QColor::fromRgba(argb); }
    // seed with its lightness moved to tone (CIE L*, 0 to 100), hue and saturation kept.
    static QColor atTone(const QColor &seed, double tone);

    // Window and page backgrounds are the surface, text the on-surface colour, inputs their
    // filled colour, selections the primary colour; disabled text is on-surface at 38 %.
    QPalette palette() const;
    // Cards, dialogs, inputs, list rows, menus, drop-downs, tool bars and dividers.
    QString styleSheet() const;
    // "Segoe UI Variable Text", then "Segoe UI", then the system's sans-serif family.
    static QFont font();

    // Applies palette, style sheet and font to the whole application.
    void applyToApplication() const;

private:
    AppTheme m_theme;
};

} // namespace tovrin::ui
