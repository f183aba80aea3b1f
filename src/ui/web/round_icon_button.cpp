/*
 * Paints a circular button in layers, a shadow, a bordered disc and a glyph, reading the theme's
 * colours anew on each paint. setGlyph just stores its values and schedules a repaint.
 */
#include "ui/web/round_icon_button.h"

#include "ui/widgets/pane_fonts.h"

#include <QPainter>

namespace tovrin::ui {

namespace {

constexpr int kIconSize = 20;

} // namespace

RoundIconButton::RoundIconButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    resize(sizeHint());
}

void RoundIconButton::setGlyph(const QString &name, ThemeRole role)
{
    m_glyph = name;
    m_role = role;
    update();
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The uneven margins leave room for the shadow, which is drawn 2 pixels lower: in a 36 by 36
    // widget the disc spans y 1 to 33 and the shadow 3 to 35.
    const QRectF circle = QRectF(rect()).adjusted(2, 1, -2, -3);
    // A soft shadow below raises it from the page.
    QColor shadow(0, 0, 0, 60);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(circle.translated(0, 2));
    QColor surface = roles.surfaceContainerHigh;
    surface.setAlphaF(isDown() ? 1.0f : 0.9f);
    painter.setBrush(surface);
    painter.setPen(QPen(hasFocus() ? roles.primary : roles.outlineVariant, 1));
    painter.drawEllipse(circle);
    const QRect icon(int(circle.center().x()) - kIconSize / 2,
                     int(circle.center().y()) - kIconSize / 2, kIconSize, kIconSize);
    PaneFonts::icon(m_glyph, m_role).paint(&painter, icon);
}

} // namespace tovrin::ui
