#pragma once

#include <QPlainTextEdit>

namespace tovrin::ui {

// The text field of a conversation composer. It grows with its content between a minimum and a
// maximum number of lines, then scrolls. Enter asks to send and never changes the text;
// Shift+Enter replaces the selection (or the end of the text, when no selection was made since
// the text was set) by a line break. While an input method composes, Enter is the input
// method's. A field whose send key is Ctrl+Enter takes plain Enter as Shift+Enter.
class ComposerField final : public QPlainTextEdit
{
    Q_OBJECT

public:
    enum class SendKey { enter, ctrlEnter };

    explicit ComposerField(QWidget *parent = nullptr);

    // Sets the text as a program does: no selection until the user makes one.
    void setText(const QString &text);
    QString text() const { return toPlainText(); }
    void setLineRange(int minimumLines, int maximumLines);
    int minimumLines() const { return m_minimumLines; }
    int maximumLines() const { return m_maximumLines; }
    // Lines of text as laid out now (wrapped lines count), at least one.
    int shownLines() const;
    void setSendKey(SendKey key) { m_sendKey = key; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
    int heightForLines(int lines) const;

    int m_minimumLines = 1;
    int m_maximumLines = 6;
    bool m_selectionValid = true;
    bool m_composing = false;
    SendKey m_sendKey = SendKey::enter;
};

} // namespace tovrin::ui
