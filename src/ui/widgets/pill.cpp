/*
 * Paints a rounded tint with a dot and a label, for the widget itself and, through the static
 * paint() and sizeFor(), for callers with a painter of their own. Both use the same paddings, so a
 * box as wide as sizeFor() says holds its text uncut. In a narrower box the text is elided, and
 * the widget checks after each resize and change of text whether it needs its tooltip.
 */
#include "ui/widgets/pill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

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
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Pill::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
    updateCutTooltip();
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
    // Rounded up so that the conversion to whole pixels cannot lose a fraction: an advance of 40.3
    // gives 68.3 and so 69.
    return QSizeF(std::ceil(kPaddingX * 2 + kDot + kGap + advance), kHeight);
}

QSize Pill::sizeHint() const
{
    return sizeFor(m_text, labelFont()).toSize();
}

QSize Pill::minimumSizeHint() const
{
    // Room for an ellipsis is enough, but a text narrower than that, such as an empty one, must
    // not get a minimum above its size hint.
    return sizeFor(u"\u2026"_s, labelFont()).toSize().boundedTo(sizeHint());
}

void Pill::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCutTooltip();
}

void Pill::updateCutTooltip()
{
    if (!toolTip().isEmpty() && toolTip() != m_cutTooltip) {
        return; // a tooltip of the owner's
    }
    // Remembered so that the next call knows the tooltip as the pill's own. It becomes empty once
    // the text fits, which clears the tooltip.
    m_cutTooltip = width() < sizeHint().width() ? m_text : QString();
    setToolTip(m_cutTooltip);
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
    // The right padding is one pixel short, which leaves the text a spare pixel before it is
    // elided.
    const QRectF textBox = box.adjusted(kPaddingX + kDot + kGap, 0, -kPaddingX + 1, 0);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(text, Qt::ElideRight, textBox.width()));
    painter.restore();
}

void Pill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_text, ThemeRoles::current().color(m_tone), labelFont());
}

} // namespace tovrin::ui
