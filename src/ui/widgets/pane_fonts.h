#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;

namespace tovrin::ui {

enum class ThemeRole;

// The fonts and icons of the panes.
class PaneFonts final
{
public:
    PaneFonts() = delete;

    // The editors' fixed-pitch font: "Consolas", then "DejaVu Sans Mono", then the system's
    // monospace family.
    static QFont monospace(qreal pixelSize = 13);
    // The family that draws the icons: its glyphs are named by ligatures ("folder", "bolt").
    static QString iconFamily();
    // The named icon in the colour of role (read when drawn, so it follows the theme), sharp at
    // every size and device pixel ratio.
    static QIcon icon(const QString &name, ThemeRole role);
    static QIcon icon(const QString &name, const QColor &color);
    // Shows the named icon in label, size pixels square, in the colour of role, now and after
    // every change of theme; a later call shows another icon in the same label.
    static void showIcon(QLabel *label, const QString &name, ThemeRole role, int size);
};

} // namespace tovrin::ui
