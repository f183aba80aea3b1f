/*
 * Draws a combo box whose current entry is cut to the edit field the style leaves for it, and
 * keeps the tooltip in step with the cut. The preferred width is both size hint and maximum width,
 * so a layout can narrow the box but not widen it. Changes of entry and of size both lead to
 * updateCutTooltip, which compares shownText with the whole entry.
 */
#include "ui/widgets/elided_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace tovrin::ui {

namespace {

constexpr int kMinimumWidth = 120;

} // namespace

ElidedComboBox::ElidedComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(m_preferredWidth);
    connect(this, &QComboBox::currentTextChanged, this, &ElidedComboBox::updateCutTooltip);
}

void ElidedComboBox::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    setMaximumWidth(width);
    updateGeometry();
}

QSize ElidedComboBox::sizeHint() const
{
    return QSize(m_preferredWidth, QComboBox::sizeHint().height());
}

QSize ElidedComboBox::minimumSizeHint() const
{
    // A preferred width of 80 gives a minimum of 80, not 120, so the minimum never exceeds the
    // hint.
    return QSize(std::min(kMinimumWidth, m_preferredWidth), QComboBox::minimumSizeHint().height());
}

QRect ElidedComboBox::textField() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                   this);
}

QString ElidedComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight,
                                    std::max(0, textField().width() - 2));
}

void ElidedComboBox::paintEvent(QPaintEvent *)
{
    // As QComboBox draws itself, with the entry cut to the field.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    // With no entry chosen shownText is empty, so the placeholder stays in the option.
    option.currentText = shownText().isEmpty() ? option.currentText : shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::resizeEvent(QResizeEvent *event)
{
    QComboBox::resizeEvent(event);
    updateCutTooltip();
}

void ElidedComboBox::updateCutTooltip()
{
    if (!toolTip().isEmpty() && toolTip() != m_cutTooltip) {
        return; // a tooltip of the owner's
    }
    // Remembering the tooltip set here tells it from one of the owner's next time; an entry that
    // fits clears it.
    m_cutTooltip = shownText() != currentText() ? currentText() : QString();
    setToolTip(m_cutTooltip);
}

} // namespace tovrin::ui
