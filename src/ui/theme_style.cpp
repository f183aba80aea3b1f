/*
 * Turns one theme into what Qt needs to draw it: a palette, a style sheet, a font and a proxy
 * style over Fusion for the check and radio marks. ThemeStyle keeps a copy of the theme and
 * derives the accents from its seed on each call, so palette and style sheet of one object agree.
 * applyToApplication() ties the parts together and hands the theme to the shared ThemeRoles, from
 * which StudioStyle reads its colours while painting. The style is therefore installed once and
 * follows later themes without being replaced.
 */
#include "ui/theme_style.h"

#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// "#rrggbb", or "rgba(r, g, b, a)" when the colour is not opaque.
QString css(const QColor &color)
{
    // The hex form drops the alpha channel, so it serves only opaque colours. The other form
    // writes alpha as an integer from 0 to 255, which Qt style sheets accept: an opacity of 0.35
    // comes out as 89.
    if (color.alpha() == 255) {
        return color.name(QColor::HexRgb);
    }
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Replaces the colour's alpha rather than multiplying with it; opacity runs from 0 to 1. The
// argument is a copy, so the caller's colour stays as it was.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The relative luminance of a colour (WCAG): the mean of its linear sRGB channels, weighted.
double luminance(const QColor &colour)
{
    // Undoes the sRGB curve for one channel in 0 to 1: a straight line near black, a power above
    // it. A stored 0.5 becomes about 0.21, so weighting the stored values directly would overrate
    // the brightness.
    const auto linear = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
           + 0.0722 * linear(colour.blueF());
}

// Fusion, with the marks of check boxes and radio buttons drawn in the theme's roles: a ring or
// box in the muted text colour that stands out on every surface, filled with the primary colour
// when checked.
class StudioStyle final : public QProxyStyle
{
public:
    StudioStyle()
        : QProxyStyle(QStyleFactory::create(u"Fusion"_s))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const ThemeRoles &roles = ThemeRoles::current();
        const bool enabled = option->state & State_Enabled;
        // A partly checked box counts as on: it gets the filled look, with a dash in place of the
        // tick.
        const bool on = option->state & (State_On | State_NoChange);
        QColor mark = on ? roles.primary : roles.onSurfaceVariant;
        if (!enabled) {
            mark = withOpacity(roles.onSurface, 0.38);
        }
        // The painter belongs to the caller, so its pen, brush and render hints are put back at
        // the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The mark is the largest square centred in the rectangle, less one pixel on each side so
        // that the outer half of the 2-pixel pen still fits. A rectangle of 20 by 16 at the origin
        // gives a side of 16, moved right by 2, then a box of 14 by 14 at (3, 1).
        const qreal side = std::min(option->rect.width(), option->rect.height());
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(side, side))
                               .translated(QRectF(option->rect).center() - QPointF(side, side) / 2)
                               .adjusted(1, 1, -1, -1);
        if (element == PE_IndicatorRadioButton) {
            painter->setPen(QPen(mark, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(box);
            if (on) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(mark);
                const qreal inset = box.width() * 0.27;
                painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
            }
        } else if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(mark);
            painter->drawRoundedRect(box, 3, 3);
            // On the faint disabled fill the tick or dash takes the surface colour, since
            // onPrimary is paired with the full primary colour.
            painter->setPen(QPen(enabled ? roles.onPrimary : roles.surface, 2, Qt::SolidLine,
                                 Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                                  QPointF(box.right() - box.width() * 0.25, box.center().y()));
            } else {
                QPainterPath tick;
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
                painter->drawPath(tick);
            }
        } else {
            painter->setPen(QPen(mark, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        painter->restore();
    }
};

} // namespace

ThemeStyle::ThemeStyle(const AppTheme &theme)
    : m_theme(theme)
{
}

QColor ThemeStyle::primary() const
{
    return atTone(color(m_theme.seed), m_theme.dark ? 80 : 40);
}

QColor ThemeStyle::tertiary() const
{
    const QColor seed = color(m_theme.seed);
    // Hue is in degrees and wraps: 330 becomes 30. A grey seed reports hue -1, which becomes 59
    // without effect, as its saturation is 0.
    const int hue = (seed.hslHue() + 60) % 360;
    return QColor::fromHsl(hue, seed.hslSaturation(), seed.lightness(), seed.alpha());
}

QColor ThemeStyle::onPrimary() const
{
    return m_theme.dark ? color(m_theme.surfaceContainerLowest) : QColor(Qt::white);
}

// Searches for the lightness by halving, which works because luminance does not fall as lightness
// rises while hue and saturation are fixed. Tone 40 aims at (56 / 116)^3, a luminance of about
// 0.11, and tone 80 at (96 / 116)^3, about 0.57. The result is opaque whatever the seed's alpha.
QColor ThemeStyle::atTone(const QColor &seed, double tone)
{
    // CIE L* to luminance; then the HSL lightness of the seed's hue and saturation that has it.
    const double target = std::pow((tone + 16.0) / 116.0, 3.0);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    seed.getHslF(&hue, &saturation, &lightness);
    double low = 0;
    double high = 1;
    // After 24 halvings the interval is about 0.00000006 wide, far finer than the 8-bit channels
    // of the result.
    for (int step = 0; step < 24; ++step) {
        const double middle = (low + high) / 2;
        if (luminance(QColor::fromHslF(hue, saturation, float(middle))) < target) {
            low = middle;
        } else {
            high = middle;
        }
    }
    QColor toned = QColor::fromHslF(hue, saturation, float((low + high) / 2));
    return QColor(toned.red(), toned.green(), toned.blue());
}

QPalette ThemeStyle::palette() const
{
    const QColor surface = color(m_theme.surface);
    const QColor onSurface = color(m_theme.onSurface);
    const QColor onSurfaceVariant = color(m_theme.onSurfaceVariant);
    // styleSheet() makes the same choice for inputs; the two have to change together, or inputs
    // drawn from the palette would differ from styled ones.
    const QColor inputFill =
        color(m_theme.dark ? m_theme.surfaceContainerLow : m_theme.surfaceContainerLowest);

    QPalette palette;
    // Set without a colour group, these hold for active, inactive and disabled widgets alike, so
    // the disabled exceptions have to come after them.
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

// The sheet is filled in two passes: the first arg() call puts nine strings in for %1 to %9 and
// leaves the higher numbers %10 and %11 to the second. The colours contain no percent sign, so the
// second pass cannot take inserted text for a placeholder. A new placeholder needs its argument at
// the matching position.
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

    // Cards are frames marked with the dynamic property tovrinRole="card". Inputs take their text
    // and hint colours from the palette: a text colour here would make Qt draw hints in half of
    // it, too faint to read.
    return uR"(QToolBar, QMenuBar { background: %1; color: %2; border: none; }
QFrame[tovrinRole="card"] { background: %3; border: none; border-radius: 14px; }
QDialog { background: %1; }
QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox {
    background: %4; border: 1px solid %5; border-radius: 12px; padding: 6px 10px; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 1.4px solid %6; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;
    width: 20px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/theme/combo_arrow_%11.svg); width: 12px; height: 12px; }
QComboBox QAbstractItemView { background: %3; color: %2; border: 1px solid %5; border-radius: 12px; }
QListView::item, QTreeView::item { border-radius: 12px; }
QComboBox QAbstractItemView::item { padding: 4px 8px; }
QComboBox QAbstractItemView::item:selected, QComboBox QAbstractItemView::item:hover {
    background: %9; color: %2; }
QMenu { background: %7; color: %2; border: 1px solid %8; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 6px 14px; border-radius: 6px; }
QMenu::item:selected { background: %9; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %5; }
QToolTip { color: %2; }
QLabel[tovrinRole="secondary"] { color: %10; }
)"_s.arg(surface, onSurface, low, inputFill, outlineVariant, css(primary()), menuFill, menuBorder,
         css(color(m_theme.surfaceContainerHigh)))
        .arg(onSurfaceVariant, m_theme.dark ? u"dark"_s : u"light"_s);
}

// Starts from the system font so that its size is kept and replaces only the families; the
// system's own comes last, for machines without the first two.
QFont ThemeStyle::font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString systemSans = font.family();
    font.setFamilies({u"Segoe UI Variable Text"_s, u"Segoe UI"_s, systemSans});
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Can be called again for each theme change, but needs an existing QApplication, on which it also
// keeps its marker property.
void ThemeStyle::applyToApplication() const
{
    // Fusion draws every control from the palette, so both themes look the same everywhere.
    // The application's style is a style-sheet style over it once a sheet is set, so the
    // application object remembers that it wears it.
    if (!qApp->property("tovrinStudioStyle").toBool()) {
        QApplication::setStyle(new StudioStyle);
        qApp->setProperty("tovrinStudioStyle", true);
    }
    // The roles first: the palette change below makes every widget repaint with them.
    ThemeRoles::setCurrent(m_theme);
    QApplication::setPalette(palette());
    QApplication::setFont(font());
    qApp->setStyleSheet(styleSheet());
    // Widgets with colours of their own take the new ones last, over the new palette.
    ThemeRoles::notifyFollowers();
}

} // namespace tovrin::ui
