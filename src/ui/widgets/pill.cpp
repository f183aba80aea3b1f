#include "ui/widgets/pill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tovrin::ui {

namespace {

constexpr qreal kDot = 6;
constexpr qreal kPaddingX = 8;
constexpr qreal kGap = 6;
constexpr qreal kHeight = 22;
constexpr qreal kTint = 0.14;

} // namespace

Pill::Pill(const QString &text, ThemeRole tone, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_tone(tone)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

void Pill::setTone(ThemeRole tone)
{
    m_tone = tone;
    update();
}

QFont Pill::labelFont() const
{
    return TextStyle{.pixelSize = 12, .weight = QFont::DemiBold}.apply(font());
}

QSize Pill::sizeHint() const
{
    const qreal text = QFontMetricsF(labelFont()).horizontalAdvance(m_text);
    return QSize(int(std::ceil(kPaddingX * 2 + kDot + kGap + text)), int(kHeight));
}

void Pill::paintEvent(QPaintEvent *)
{
    const QColor tone = ThemeRoles::current().color(m_tone);
    QColor tint = tone;
    tint.setAlphaF(float(kTint));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setBrush(tone);
    painter.drawEllipse(QRectF(kPaddingX, (box.height() - kDot) / 2, kDot, kDot));
    painter.setPen(tone);
    painter.setFont(labelFont());
    painter.drawText(box.adjusted(kPaddingX + kDot + kGap, 0, -kPaddingX + 1, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace tovrin::ui
