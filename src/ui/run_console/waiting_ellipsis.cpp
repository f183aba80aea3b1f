/*
 * Paints three dots whose opacity follows one looping animation. Showing the widget starts it and
 * hiding stops it; each new value asks for a repaint, and paintEvent() turns the current phase
 * into one opacity per dot.
 */
#include "ui/run_console/waiting_ellipsis.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

WaitingEllipsis::WaitingEllipsis(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(u"run-console-waiting-indicator"_s);
    setAccessibleName(u"Waiting for response"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both ends are doubles so that fractions are interpolated; int ends would yield only whole
    // values.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kPeriodMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void WaitingEllipsis::setTextStyle(const TextStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

double WaitingEllipsis::dotOpacity(double t, int index)
{
    // Each dot runs 0.18 of a period ahead of the one before. At t = 0.9 dot 2 gets 1.26, which
    // wraps to 0.26. The sine is mapped to 0..1 and then to 0.32..1, so a shifted phase of 0 gives
    // 0.66.
    const double shifted = std::fmod(t + 0.18 * index, 1.0);
    return 0.32 + 0.68 * (std::sin(2 * std::numbers::pi * shifted) + 1) / 2;
}

double WaitingEllipsis::phase() const
{
    return m_animation->state() == QAbstractAnimation::Running
               ? m_animation->currentValue().toDouble()
               : 0.0;
}

bool WaitingEllipsis::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QSize WaitingEllipsis::sizeHint() const
{
    // The dots span 3 * 5 + 2 * 4 = 23 of the 26 wide box; a 14 pixel style gives a height of 20.
    return QSize(kBoxWidth, int(std::ceil(1.4 * m_style.pixelSize)));
}

void WaitingEllipsis::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor color = ThemeRoles::current().color(m_style.role);
    const double t = phase();
    const double top = (height() - kDotSize) / 2.0;
    for (int i = 0; i < 3; ++i) {
        painter.setOpacity(dotOpacity(t, i));
        painter.setBrush(color);
        painter.drawEllipse(QRectF(i * (kDotSize + kDotGap), top, kDotSize, kDotSize));
    }
}

void WaitingEllipsis::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
}

void WaitingEllipsis::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

} // namespace tovrin::ui
