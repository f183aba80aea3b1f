/*
 * Paints one line of text cut to the label's width and mirrors a cut text in the tooltip. Hints,
 * cut and painting all take their font from m_style.apply(font()), so they agree with each other.
 * Changes of text, style and width refresh the tooltip.
 */
#include "ui/widgets/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QtMath>

namespace tovrin::ui {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateCutTooltip();
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    updateGeometry();
    update();
    updateCutTooltip();
}

void ElidedLabel::setTextStyle(const TextStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
    updateCutTooltip();
}

QString ElidedLabel::shownText() const
{
    // The text is one line: line ends show as blanks.
    QString line = m_text;
    // Each character is replaced by itself, so a carriage return with a line feed shows as two
    // blanks.
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    return QFontMetrics(m_style.apply(font())).elidedText(line, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    // The exact advance rounded up: a label given its rounded advance would cut its own text.
    const QFont shown = m_style.apply(font());
    // An advance of 80.2 asks for 81 pixels.
    return QSize(qCeil(QFontMetricsF(shown).horizontalAdvance(m_text)),
                 QFontMetrics(shown).height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QFontMetrics(m_style.apply(font())).height());
}

void ElidedLabel::updateCutTooltip()
{
    if (!toolTip().isEmpty() && toolTip() != m_cutTooltip) {
        return; // a tooltip of the owner's
    }
    // A text with line ends differs from its shown line even when it fits, so it gets the tooltip
    // too.
    m_cutTooltip = shownText() != m_text ? m_text : QString();
    setToolTip(m_cutTooltip);
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateCutTooltip();
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(m_style.apply(font()));
    painter.setPen(ThemeRoles::current().color(m_style.role));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace tovrin::ui
