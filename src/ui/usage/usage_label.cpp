/*
 * Keeps the full text apart from the text QLabel displays and works out the displayed one again
 * when the text, the wrapping or the size changes. The colour is resolved from the theme role into
 * the palette at construction and again on a palette change.
 */
#include "ui/usage/usage_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace tovrin::ui {

UsageLabel::UsageLabel(const QString &text, const Look &look, QWidget *parent)
    : QLabel(parent)
    , m_look(look)
{
    setTextFormat(Qt::PlainText);
    QFont font = look.style.apply(this->font());
    font.setItalic(look.italic);
    if (look.letterSpacing != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, look.letterSpacing);
    }
    setFont(font);
    restyle();
    setFullText(text);
}

void UsageLabel::setFullText(const QString &text)
{
    m_fullText = text;
    updateGeometry();
    showFitting();
}

void UsageLabel::setWrapping(bool wrapping)
{
    setWordWrap(wrapping);
    updateGeometry();
    showFitting();
}

// Measured from the full text, not the cut one: otherwise a label once shortened would ask for its
// shortened width and not grow back when room returns.
QSize UsageLabel::sizeHint() const
{
    if (wordWrap()) {
        return QLabel::sizeHint();
    }
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The extra pixel leaves a little slack: a text 80 wide without margins asks for 81.
    return QSize(metrics.horizontalAdvance(m_fullText) + margins.left() + margins.right() + 1,
                 metrics.height() + margins.top() + margins.bottom());
}

QSize UsageLabel::minimumSizeHint() const
{
    if (wordWrap()) {
        return QLabel::minimumSizeHint();
    }
    // A one-line label may be cut down to its ellipsis.
    const QFontMetrics metrics(font());
    // With an ellipsis 10 wide, a label whose hint is 81 can shrink to 30, while one whose hint is
    // 21 stays at 21.
    return QSize(qMin(sizeHint().width(), metrics.horizontalAdvance(u'…') * 3),
                 sizeHint().height());
}

void UsageLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void UsageLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void UsageLabel::restyle()
{
    QColor color = ThemeRoles::current().color(m_look.style.role);
    // Scales the role's own alpha rather than replacing it: an opaque role at opacity 0.85 ends at
    // 0.85.
    color.setAlphaF(color.alphaF() * m_look.opacity);
    QPalette palette = this->palette();
    // setPalette raises another PaletteChange, which leads back here through changeEvent. Finding
    // the colour already in place ends that loop.
    if (palette.color(QPalette::WindowText) == color) {
        return;
    }
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
}

void UsageLabel::showFitting()
{
    if (wordWrap()) {
        setText(m_fullText);
        setToolTip({});
        return;
    }
    const QMargins margins = contentsMargins();
    const int room = width() - margins.left() - margins.right();
    const QString shown = QFontMetrics(font()).elidedText(m_fullText, Qt::ElideRight, room);
    setText(shown);
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

} // namespace tovrin::ui
