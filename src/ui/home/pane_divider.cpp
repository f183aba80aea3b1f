/*
 * Turns a left-button drag into a series of horizontal steps and shows a tint while hovered or
 * dragged. A press stores the pointer position in m_lastX, each move emits the difference and
 * stores the new position, and the release ends the drag. The widget does not move itself; it only
 * reports through dragged.
 */
#include "ui/home/pane_divider.h"

#include "ui/widgets/theme_roles.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr qreal kGripWidth = 1.5;
constexpr qreal kGripHeight = 34;
constexpr qreal kHoverOpacity = 0.10;

} // namespace

PaneDivider::PaneDivider(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"paneDivider"_s);
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SplitHCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A drag keeps the tint even when the pointer runs ahead of the divider and leaves it.
    if (m_hovered || m_dragging) {
        QColor tint = roles.primary;
        tint.setAlphaF(kHoverOpacity);
        painter.fillRect(rect(), tint);
    }
    // Drawn in logical coordinates so the line keeps its size at every device pixel ratio.
    const QRectF grip((width() - kGripWidth) / 2, (height() - kGripHeight) / 2, kGripWidth,
                      kGripHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(roles.outlineVariant);
    painter.drawRoundedRect(grip, kGripWidth / 2, kGripWidth / 2);
}

void PaneDivider::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void PaneDivider::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // Global, because the divider itself may move in answer to a drag, which would shift positions
    // measured from its own edge.
    m_lastX = event->globalPosition().x();
    event->accept();
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking also delivers moves with no button held; those are not a drag.
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double x = event->globalPosition().x();
    const double delta = x - m_lastX;
    // Stored before the signal, so each step counts once: a press at 400 and moves to 412 and 409
    // report 12 and then -3. A purely vertical move gives 0 and is not reported.
    m_lastX = x;
    if (delta != 0) {
        Q_EMIT dragged(delta);
    }
    event->accept();
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        // The pointer may be outside by now, and then the tint has to go.
        update();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PaneDivider::setHovered(bool hovered)
{
    if (m_hovered != hovered) {
        m_hovered = hovered;
        update();
    }
}

} // namespace tovrin::ui
