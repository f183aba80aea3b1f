#include "ui/theme_style.h"

#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// "#rrggbb", or "rgba(r, g, b, a)" when the colour is not opaque.
QString css(const QColor &color)
{
    if (color.alpha() == 255) {
        return color.name(QColor::HexRgb);
    }
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

ThemeStyle::ThemeStyle(const AppTheme &theme)
    : m_theme(theme)
{
}

QColor ThemeStyle::primary() const
{
    return color(m_theme.seed);
}

QColor ThemeStyle::tertiary() const
{
    const QColor seed = color(m_theme.seed);
    const int hue = (seed.hslHue() + 60) % 360;
    return QColor::fromHsl(hue, seed.hslSaturation(), seed.lightness(), seed.alpha());
}

QColor ThemeStyle::onPrimary() const
{
    return m_theme.dark ? color(m_theme.surfaceContainerLowest) : QColor(Qt::white);
}

QPalette ThemeStyle::palette() const
{
    const QColor surface = color(m_theme.surface);
    const QColor onSurface = color(m_theme.onSurface);
    const QColor onSurfaceVariant = color(m_theme.onSurfaceVariant);
    const QColor inputFill =
        color(m_theme.dark ? m_theme.surfaceContainerLow : m_theme.surfaceContainerLowest);

    QPalette palette;
    palette.setColor(QPalette::Window, surface);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, inputFill);
    palette.setColor(QPalette::AlternateBase, color(m_theme.surfaceContainerLow));
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::PlaceholderText, onSurfaceVariant);
    palette.setColor(QPalette::Button, color(m_theme.surfaceContainer));
    palette.setColor(QPalette::ButtonText, onSurface);
    palette.setColor(QPalette::BrightText, onPrimary());
    palette.setColor(QPalette::ToolTipBase, color(m_theme.surfaceContainerHighest));
    palette.setColor(QPalette::ToolTipText, onSurface);
    palette.setColor(QPalette::Highlight, primary());
    palette.setColor(QPalette::HighlightedText, onPrimary());
    palette.setColor(QPalette::Link, primary());
    palette.setColor(QPalette::LinkVisited, tertiary());
    palette.setColor(QPalette::Light, color(m_theme.surfaceContainerLowest));
    palette.setColor(QPalette::Midlight, color(m_theme.surfaceContainerLow));
    palette.setColor(QPalette::Mid, color(m_theme.outline));
    palette.setColor(QPalette::Dark, color(m_theme.outlineVariant));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));

    const QColor disabledText = withOpacity(onSurface, 0.38);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(onSurface, 0.12));
    return palette;
}

QString ThemeStyle::styleSheet() const
{
    const QString surface = css(color(m_theme.surface));
    const QString onSurface = css(color(m_theme.onSurface));
    const QString onSurfaceVariant = css(color(m_theme.onSurfaceVariant));
    const QString low = css(color(m_theme.surfaceContainerLow));
    const QString inputFill =
        css(color(m_theme.dark ? m_theme.surfaceContainerLow : m_theme.surfaceContainerLowest));
    const QString outlineVariant = css(color(m_theme.outlineVariant));
    const QString menuFill =
        css(color(m_theme.dark ? m_theme.surfaceContainer : m_theme.surfaceContainerHighest));
    const QString menuBorder =
        css(withOpacity(color(m_theme.outlineVariant), m_theme.dark ? 0.35 : 0.55));

    // Cards are frames marked with the dynamic property tovrinRole="card".
    return uR"(QToolBar, QMenuBar { background: %1; color: %2; border: none; }
QFrame[tovrinRole="card"] { background: %3; border: none; border-radius: 14px; }
QDialog { background: %1; }
QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox {
    background: %4; color: %2; border: 1px solid %5; border-radius: 12px; padding: 6px 10px; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 1.4px solid %6; }
QComboBox QAbstractItemView { background: %3; border: 1px solid %5; border-radius: 12px; }
QListView::item, QTreeView::item { border-radius: 12px; }
QMenu { background: %7; color: %2; border: 1px solid %8; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 6px 14px; border-radius: 6px; }
QMenu::item:selected { background: %9; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %5; }
QToolTip { color: %2; }
QLabel[tovrinRole="secondary"] { color: %10; }
)"_s.arg(surface, onSurface, low, inputFill, outlineVariant, css(primary()), menuFill, menuBorder,
         css(color(m_theme.surfaceContainerHigh)))
        .arg(onSurfaceVariant);
}

QFont ThemeStyle::font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString systemSans = font.family();
    font.setFamilies({u"Segoe UI Variable Text"_s, u"Segoe UI"_s, systemSans});
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void ThemeStyle::applyToApplication() const
{
    // Fusion draws every control from the palette, so both themes look the same everywhere.
    if (QApplication::style()->name().compare(u"fusion"_s, Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    }
    // The roles first: the palette change below makes every widget repaint with them.
    ThemeRoles::setCurrent(m_theme);
    QApplication::setPalette(palette());
    QApplication::setFont(font());
    qApp->setStyleSheet(styleSheet());
}

} // namespace tovrin::ui
