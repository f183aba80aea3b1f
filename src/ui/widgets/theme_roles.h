#pragma once

#include "controllers/app_theme.h"

#include <QColor>
#include <QFont>

#include <functional>

class QLabel;
class QObject;
class QWidget;

namespace tovrin::ui {

// The colour roles a pane may ask for by name.
enum class ThemeRole {
    primary,
    onPrimary,
    primaryContainer,
    onSurface,
    onSurfaceVariant,
    outline,
    outlineVariant,
    surface,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    error,
    green,
    red,
    orange,
};

// The colours the panes paint with, read from the theme in use. Green, red and orange are the
// status tones: darker in the light theme and lighter in the dark one, so that text in them reads
// on every surface and on a faint tint of them.
struct ThemeRoles
{
    bool dark = true;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor surface;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor error;
    QColor green{0x38, 0x8E, 0x3C};
    QColor red{0xD3, 0x2F, 0x2F};
    QColor orange{0xF5, 0x7C, 0x00};

    static ThemeRoles of(const AppTheme &theme);
    // The roles of the theme the application wears now (the dark theme until one is applied).
    // Widgets read them when they paint; applying a theme changes the application's palette,
    // which repaints every widget.
    static const ThemeRoles &current();
    static void setCurrent(const AppTheme &theme);
    // Runs the restyle step of every widget that follows the theme (followTheme); called once
    // the application wears the theme set last.
    static void notifyFollowers();

    QColor color(ThemeRole role) const;
};

// A text style: size in logical pixels, weight and colour role.
struct TextStyle
{
    qreal pixelSize = 14;
    QFont::Weight weight = QFont::Normal;
    ThemeRole role = ThemeRole::onSurface;

    // The font with this size and weight.
    QFont apply(QFont font) const;

    bool operator==(const TextStyle &) const = default;
};

// For widgets that bake theme colours into a palette or style sheet of their own: runs restyle
// now and again after every change of theme, for as long as context lives.
void followTheme(QObject *context, std::function<void()> restyle);

// Sets widget's style sheet to what sheet makes of the theme in use, now and after every change
// of theme. Meant to be called once per widget: a later call wins, but the earlier one still runs.
void setThemedStyleSheet(QWidget *widget, std::function<QString(const ThemeRoles &)> sheet);

// A label showing text as plain text in style's size, weight and colour role; the colour follows
// the theme.
QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent);
// Paints label's text in the colour of role, now and after every change of theme.
void setLabelRole(QLabel *label, ThemeRole role);

// The colour as a style-sheet value: "rgba(r, g, b, a)" with alpha 0 to 255.
QString cssRgba(const QColor &color);

} // namespace tovrin::ui
