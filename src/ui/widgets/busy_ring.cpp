#include "ui/widgets/busy_ring.h"

#include "ui/widgets/theme_roles.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tovrin::ui {

BusyRing::BusyRing(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(1000);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

bool BusyRing::isTurning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void BusyRing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void BusyRing::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

void BusyRing::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(1.5, m_diameter / 8.0);
    const qreal side = std::min(width(), height()) - stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QColor track = roles.primary;
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(box);
    painter.setPen(QPen(roles.primary, stroke, Qt::SolidLine, Qt::RoundCap));
    // A quarter-and-a-bit arc, turning clockwise.
    painter.drawArc(box, int((90 - m_angle) * 16), -100 * 16);
}

} // namespace tovrin::ui
