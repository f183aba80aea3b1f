#include "ui/widgets/composer_field.h"

#include "controllers/run_console/composer_line_break.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>

namespace tovrin::ui {

ComposerField::ComposerField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerField::fitHeight);
    fitHeight();
}

void ComposerField::setText(const QString &text)
{
    setPlainText(text);
    m_selectionValid = false;
}

void ComposerField::setLineRange(int minimumLines, int maximumLines)
{
    m_minimumLines = std::max(1, minimumLines);
    m_maximumLines = std::max(m_minimumLines, maximumLines);
    fitHeight();
}

int ComposerField::shownLines() const
{
    // The plain text layout measures its document in lines.
    return std::max(1, int(document()->documentLayout()->documentSize().height()));
}

int ComposerField::heightForLines(int lines) const
{
    const int frame = height() - viewport()->height();
    const qreal margins = 2 * document()->documentMargin();
    // Two pixels more than the lines take: the scroll bar appears when they fill the view exactly.
    return int(std::ceil(lines * fontMetrics().lineSpacing() + margins)) + std::max(0, frame) + 2;
}

QSize ComposerField::sizeHint() const
{
    const int lines = std::clamp(shownLines(), m_minimumLines, m_maximumLines);
    return QSize(QPlainTextEdit::sizeHint().width(), heightForLines(lines));
}

QSize ComposerField::minimumSizeHint() const
{
    return QSize(QPlainTextEdit::minimumSizeHint().width(), heightForLines(m_minimumLines));
}

void ComposerField::fitHeight()
{
    const int wanted = sizeHint().height();
    if (wanted != height()) {
        setFixedHeight(wanted);
    }
    updateGeometry();
}

void ComposerField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void ComposerField::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_composing) {
        // The input method's key: it commits or ends what it composes, no break is typed.
        event->ignore();
        return;
    }
    if (!enter) {
        // A modifier pressed on its own moves nothing.
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt
            && key != Qt::Key_Meta) {
            m_selectionValid = true;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    const bool sends = m_sendKey == SendKey::enter ? !(event->modifiers() & Qt::ShiftModifier)
                                                   : bool(event->modifiers() & Qt::ControlModifier);
    if (sends) {
        Q_EMIT sendRequested();
        return;
    }
    QTextCursor cursor = textCursor();
    const int length = int(toPlainText().size());
    const ComposerLineBreak lineBreak =
        m_selectionValid ? ComposerLineBreak::at(length, cursor.anchor(), cursor.position())
                         : ComposerLineBreak::at(length, -1, -1);
    cursor.setPosition(lineBreak.start);
    cursor.setPosition(lineBreak.end, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("\n"));
    cursor.setPosition(lineBreak.caret);
    setTextCursor(cursor);
    m_selectionValid = true;
}

void ComposerField::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    m_selectionValid = true;
    QPlainTextEdit::inputMethodEvent(event);
}

void ComposerField::mousePressEvent(QMouseEvent *event)
{
    m_selectionValid = true;
    QPlainTextEdit::mousePressEvent(event);
}

} // namespace tovrin::ui
