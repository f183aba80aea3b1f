/*
 * Paints a label and three blinking dots by hand. A looping animation runs a phase from 0 to 1
 * while the widget is visible; each new value requests a repaint, and paintEvent() turns the phase
 * into one opacity per dot. sizeHint() and paintEvent() measure with the same font and constants,
 * so a change to the layout has to be made in both.
 */
#include "ui/planner/planner_thinking_indicator.h"

#include "ui/widgets/theme_roles.h"

#include <QAccessible>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

const QString kLabel = u"Planner is thinking"_s;
constexpr int kTextGap = 6;
const TextStyle kStyle{13, QFont::Normal, ThemeRole::onSurfaceVariant};

} // namespace

PlannerThinkingIndicator::PlannerThinkingIndicator(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(u"planner.thinking"_s);
    setAccessibleName(kLabel);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kPeriodMs);
    // -1 repeats until stop() is called, which hideEvent() does.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Each dot runs a third of a period ahead of the one before it, and subtracting the floor wraps
// the sum back into 0 to 1. At t = 0.4 the fractions are 0.4, 0.73 and 0.07, so the dots are full,
// dim and full.
double PlannerThinkingIndicator::dotOpacity(double t, int index)
{
    const double shifted = t + index / 3.0;
    return shifted - std::floor(shifted) < 0.5 ? 1.0 : 0.32;
}

// A stopped animation counts as phase 0, not as its last value, so the still picture is the same
// each time: two full dots, then a dim one.
double PlannerThinkingIndicator::phase() const
{
    return isAnimating() ? m_animation->currentValue().toDouble() : 0.0;
}

bool PlannerThinkingIndicator::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QFont PlannerThinkingIndicator::labelFont() const
{
    return kStyle.apply(font());
}

QSize PlannerThinkingIndicator::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // The gap, dots and spaces between them add 6 + 15 + 8 = 29 pixels to the text width.
    const int width = metrics.horizontalAdvance(kLabel) + kTextGap + 3 * kDotSize + 2 * kDotGap;
    return QSize(width, int(std::ceil(metrics.height() * 1.4)));
}

void PlannerThinkingIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = ThemeRoles::current().color(kStyle.role);
    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    const int textWidth = metrics.horizontalAdvance(kLabel);
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, kLabel);

    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double t = phase();
    // Half the descent moves the dots below the exact middle: with height 24 and descent 4, top is
    // 9.5 + 2 = 11.5.
    const double top = (height() - kDotSize) / 2.0 + metrics.descent() / 2.0;
    for (int i = 0; i < 3; ++i) {
        painter.setOpacity(dotOpacity(t, i));
        // The dots start 6, 15 and 24 pixels after the text.
        painter.drawEllipse(
            QRectF(textWidth + kTextGap + i * (kDotSize + kDotGap), top, kDotSize, kDotSize));
    }
}

void PlannerThinkingIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animation->start();
    // Qt has no live-region role: an alert tells screen readers that the row appeared.
    QAccessibleEvent appeared(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&appeared);
}

void PlannerThinkingIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

} // namespace tovrin::ui
