#pragma once

#include <QFrame>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tovrin::ui {

// A modal card over the whole window, on a scrim that either cancels it when clicked or takes
// clicks and does nothing. Esc cancels unless forbidden, and focus stays inside while it is open.
// It runs without a nested event loop: open() shows it and run() awaits its answer.
class ModalDialog : public QFrame
{
    Q_OBJECT

public:
    enum class ScrimMode {
        cancelOnClick,
        ignoreClicks,
    };
    enum class ButtonKind {
        text,
        filled,
        destructive,
        filledDestructive,
    };

    // content (may be null) becomes the dialog's child.
    explicit ModalDialog(const QString &title, QWidget *content,
                         ScrimMode mode = ScrimMode::cancelOnClick);
    ~ModalDialog() override;

    QWidget *content() const { return m_content; }
    void setEscapeCancels(bool cancels) { m_escapeCancels = cancels; }
    ScrimMode scrimMode() const { return m_mode; }
    // An action at the right of the button row, in the order added.
    QPushButton *addButton(const QString &text, ButtonKind kind);
    // An action at the left end of the button row.
    QPushButton *addLeadingButton(const QString &text, ButtonKind kind);
    // The largest size the dialog takes over its window (560 wide, as tall as it needs, unless
    // set).
    void setMaximumDialogSize(QSize size) { m_maxSize = size; }
    // The widget that takes focus when the dialog opens (the first focusable one otherwise).
    void setInitialFocus(QWidget *widget) { m_initialFocus = widget; }

    // Shows the dialog over the window that holds host. Opening twice does nothing.
    void open(QWidget *host);
    bool isOpen() const { return m_scrim != nullptr && !m_done; }
    // Ends the dialog with an answer, or with none. Only the first call counts; the dialog and
    // its scrim are deleted afterwards.
    void finish(const QVariant &answer);
    void cancel();

    // The dialog open in the window that holds widget, if any.
    static ModalDialog *openIn(QWidget *widget);
    // Opens dialog over host's window and awaits it: the answer, or none when it was cancelled
    // or its window went away.
    static QCoro::Task<std::optional<QVariant>> run(QWidget *host, ModalDialog *dialog);

Q_SIGNALS:
    void finished(bool answered, const QVariant &answer);

protected:
    bool event(QEvent *event) override;
    // The dialog's size in a window of windowSize (logical pixels); it is centred there. By
    // default as wide as its content wants up to 560, as high as that width needs, and 24 pixels
    // clear of the window's edges.
    virtual QSize sizeInWindow(QSize windowSize);
    // Lays the dialog out again over its window, after the size it wants has changed.
    void updatePlacement() { placeOnScrim(); }

    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void end(bool answered, const QVariant &answer);
    void restyle();
    void placeOnScrim();
    QList<QWidget *> focusChain() const;
    bool insideOtherDialog(const QWidget *widget) const;

    ScrimMode m_mode;
    QSize m_maxSize{560, QWIDGETSIZE_MAX};
    bool m_escapeCancels = true;
    bool m_done = false;
    QWidget *m_content = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_buttons = nullptr;
    QWidget *m_initialFocus = nullptr;
    QWidget *m_scrim = nullptr;
    QMetaObject::Connection m_focusWatch;
};

} // namespace tovrin::ui
