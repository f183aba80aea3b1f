#pragma once

#include "ui/home/window_frame_controls.h"

#include <QWidget>

class QMenu;
class QShortcut;
class QToolButton;

namespace tovrin {
class ChatPageState;
class WindowChromeController;
} // namespace tovrin

namespace tovrin::ui {

class DesktopWindowButtons;

// The window's own title bar, 52 high on the low surface-container colour: the sparkle and the
// product name, the "File" menu (its entries built each time it opens), an area that drags the
// window (a double click maximises or restores) and the window buttons.
class DesktopTitleBar final : public QWidget
{
    Q_OBJECT

public:
    DesktopTitleBar(ChatPageState &state, WindowChromeController &chrome,
                    WindowFrameControls frame = {}, QWidget *parent = nullptr);
    ~DesktopTitleBar() override;

    void setFrame(WindowFrameControls frame);

    QToolButton *fileMenuButton() const { return m_fileButton; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QWidget *dragArea() const { return m_dragArea; }
    DesktopWindowButtons *windowButtons() const { return m_buttons; }
    // Opens the "File" menu below its button (Alt+F).
    void openFileMenu();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildFileMenu();

    ChatPageState &m_state;
    WindowChromeController &m_chrome;
    WindowFrameControls m_frame;
    QToolButton *m_fileButton = nullptr;
    QMenu *m_fileMenu = nullptr;
    QWidget *m_dragArea = nullptr;
    DesktopWindowButtons *m_buttons = nullptr;
    QShortcut *m_fileShortcut = nullptr;
};

} // namespace tovrin::ui
