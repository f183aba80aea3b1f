/*
 * Runs the main window and links the native window's events to the application's callbacks.
 * showEvent() puts an event filter on the current native window; the filter turns pointer
 * positions near the edges into a resize cursor or a system resize, as long as resizesFromEdges()
 * allows it. changeEvent() reports changes of the maximised state, and receiveHandOver() brings
 * the window forward and passes arguments on, or queues them until a callback is set.
 */
#include "runner/host_window.h"

#include "runner/resize_edges.h"
#include "runner/runner_platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

// One icon holds every size, so Qt can pick a fitting image instead of scaling a single one.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : kIconSizes) {
        icon.addFile(u":/runner/icons/tovrinaistudio-%1.png"_s.arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace

HostWindow::HostWindow()
{
    setWindowTitle(u"Tovrin AI Studio"_s);
    setWindowIcon(programIcon());
    setGeometry(10, 10, 1280, 720);
    RunnerPlatform::prepareHostWindow(*this);
}

HostWindow::~HostWindow()
{
    // The override cursor belongs to the whole application and would outlast the window.
    setEdgeCursor({});
}

void HostWindow::useCustomFrame()
{
    if (m_customFrame) {
        return;
    }
    m_customFrame = true;
    const bool wasVisible = isVisible();
    // Changing the flags hides the window; it comes back without the system frame.
    setWindowFlag(Qt::FramelessWindowHint, true);
    if (wasVisible) {
        show();
    }
}

bool HostWindow::hasCustomFrame() const
{
    return m_customFrame;
}

void HostWindow::showWhenAllowed()
{
    m_showAllowed = true;
    show();
}

void HostWindow::startSystemMove()
{
    // There is no native window before the widget is first created; the call then does nothing.
    if (QWindow *window = windowHandle()) {
        window->startSystemMove();
    }
}

void HostWindow::minimize()
{
    showMinimized();
}

void HostWindow::toggleMaximized()
{
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void HostWindow::closeProgram()
{
    // Only a visible window's close ends the event loop by itself.
    if (close()) {
        QCoreApplication::quit();
    }
}

void HostWindow::setMaximizedCallback(MaximizedCallback callback)
{
    m_maximizedCallback = std::move(callback);
}

void HostWindow::setHandOverCallback(HandOverCallback callback)
{
    m_handOverCallback = std::move(callback);
    // Clearing the callback keeps the queue, and later hand-overs are added to it again.
    if (!m_handOverCallback) {
        return;
    }
    // The queue is emptied before the calls, so a callback that sets another callback does not
    // cause a second delivery.
    const std::vector<std::vector<std::string>> pending = std::exchange(m_pendingHandOvers, {});
    for (const std::vector<std::string> &arguments : pending) {
        m_handOverCallback(arguments);
    }
}

void HostWindow::receiveHandOver(const HandOverMessage &message)
{
    // Comes before raise() and activateWindow(), because the token is what lets the desktop grant
    // the focus.
    RunnerPlatform::useActivationToken(message.activationToken);
    if (isMinimized()) {
        // Back to the state before minimising, maximised included.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    } else if (m_showAllowed) {
        show();
    }
    raise();
    activateWindow();
    if (m_handOverCallback) {
        m_handOverCallback(message.arguments);
    } else {
        m_pendingHandOvers.push_back(message.arguments);
    }
}

void HostWindow::setInstance(SingleInstance *instance)
{
    m_instance = instance;
}

SingleInstance *HostWindow::instance() const
{
    return m_instance;
}

bool HostWindow::resizesFromEdges() const
{
    // A maximised or full-screen window has no free edges to drag.
    return m_customFrame && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

void HostWindow::setEdgeCursor(Qt::Edges edges)
{
    if (edges && resizesFromEdges()) {
        const QCursor cursor(ResizeEdges::cursorFor(edges));
        // Override cursors form a stack. Moving from one edge to another replaces the entry
        // already there, so a single restore is enough to remove it.
        if (m_edgeCursorShown) {
            QGuiApplication::changeOverrideCursor(cursor);
        } else {
            QGuiApplication::setOverrideCursor(cursor);
            m_edgeCursorShown = true;
        }
    } else if (m_edgeCursorShown) {
        QGuiApplication::restoreOverrideCursor();
        m_edgeCursorShown = false;
    }
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only the native window is handled here; events of other watched objects go to the base
    // class.
    if (watched != m_watchedWindow) {
        return QMainWindow::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // With a button held the pointer may be dragging something in the content, so the cursor
        // is left alone.
        if (mouse->buttons() == Qt::NoButton) {
            setEdgeCursor(ResizeEdges::at(mouse->position().toPoint(), size()));
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const Qt::Edges edges = ResizeEdges::at(mouse->position().toPoint(), size());
        if (mouse->button() == Qt::LeftButton && edges && resizesFromEdges()) {
            // Cleared now, since the pointer events that would clear it may not arrive while the
            // system resizes.
            setEdgeCursor({});
            // The window manager takes the pointer over; the press is not the content's.
            m_watchedWindow->startSystemResize(edges);
            return true;
        }
        break;
    }
    case QEvent::Leave:
        // No more moves arrive once the pointer is outside, so the resize cursor would stay on.
        setEdgeCursor({});
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void HostWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    // Maximising can happen without a pointer move, for example by keyboard, and would leave an
    // edge cursor showing.
    if (!resizesFromEdges()) {
        setEdgeCursor({});
    }
    const bool maximized = isMaximized();
    // Other state changes arrive here too: minimising a normal window keeps this false, so the
    // callback is not called.
    if (maximized != m_maximized) {
        m_maximized = maximized;
        if (m_maximizedCallback) {
            m_maximizedCallback(maximized);
        }
    }
}

void HostWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Changing the frame makes a new native window: watch whichever is current.
    QWindow *window = windowHandle();
    // Each show comes through here; an unchanged window already has the filter. The QPointer is
    // null once the old native window is destroyed, so the filter is removed only from one that
    // still exists.
    if (window && window != m_watchedWindow) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = window;
        window->installEventFilter(this);
    }
}

} // namespace tovrin
