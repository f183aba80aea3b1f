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

QSizeF Pill::sizeFor(const QString &text, const QFont &font)
{
    const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
    return QSizeF(std::ceil(kPaddingX * 2 + kDot + kGap + advance), kHeight);
}

QSize Pill::sizeHint() const
{
    return sizeFor(m_text, labelFont()).toSize();
}

void Pill::paint(QPainter &painter, const QRectF &box, const QString &text, const QColor &tone,
                 const QFont &font)
{
    QColor tint = tone;
    tint.setAlphaF(float(kTint));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setBrush(tone);
    painter.drawEllipse(
        QRectF(box.left() + kPaddingX, box.top() + (box.height() - kDot) / 2, kDot, kDot));
    painter.setPen(tone);
    painter.setFont(font);
    painter.drawText(box.adjusted(kPaddingX + kDot + kGap, 0, -kPaddingX + 1, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

void Pill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, ThemeRoles::current().color(m_tone), labelFont());
}

} // namespace tovrin::ui
