#pragma once

#include "ui/home/window_frame_controls.h"

#include <QAbstractButton>
#include <QWidget>

namespace tovrin::ui {

// One window button of the title bar: a glyph on the theme's surface colours; the close button
// turns red with a white glyph while hovered or pressed.
class WindowButton final : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Kind { minimize, maximize, close };

    WindowButton(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The maximise button shows restore while the window is maximised.
    void setMaximized(bool maximized);
    bool showsRestore() const { return m_maximized; }
    // The colours drawn now: the background (transparent when none) and the glyph.
    QColor backgroundColor() const;
    QColor glyphColor() const;
    QString glyphName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    bool m_maximized = false;
    bool m_hovered = false;
};

// The minimise, maximise (or restore) and close buttons, in that order, calling the window
// frame's operations.
class DesktopWindowButtons final : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopWindowButtons(WindowFrameControls frame, QWidget *parent = nullptr);
    ~DesktopWindowButtons() override;

    void setFrame(WindowFrameControls frame);

    WindowButton *minimizeButton() const { return m_minimize; }
    WindowButton *maximizeButton() const { return m_maximize; }
    WindowButton *closeButton() const { return m_close; }

private:
    void followMaximized(bool maximized);

    WindowFrameControls m_frame;
    WindowButton *m_minimize = nullptr;
    WindowButton *m_maximize = nullptr;
    WindowButton *m_close = nullptr;
};

} // namespace tovrin::ui
