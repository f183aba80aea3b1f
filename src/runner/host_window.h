#pragma once

#include "runner/hand_over_message.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWindow;

namespace tovrin {

class SingleInstance;

// The program's main window, which the application library fills. Titled "Tovrin AI Studio",
// at (10, 10) with 1280 x 720 logical pixels and the program's icon; hidden until the
// application shows it. With the custom frame it has no system frame and resizes from
// invisible borders along its edges instead.
class HostWindow final : public QMainWindow
{
    Q_OBJECT

public:
    using MaximizedCallback = std::function<void(bool maximized)>;
    using HandOverCallback = std::function<void(const std::vector<std::string> &arguments)>;

    HostWindow();
    ~HostWindow() override;

    // Drops the system frame; a window already shown is shown again without it.
    void useCustomFrame();
    bool hasCustomFrame() const;

    // The application's show: the first lets the window appear at all.
    void showWhenAllowed();
    void startSystemMove();
    void minimize();
    void toggleMaximized();
    // Closes the window and with it the program, also while the window is still hidden; a close
    // that the window refuses ends nothing.
    void closeProgram();
    void setMaximizedCallback(MaximizedCallback callback);

    // Hand-overs received before a callback exists are kept and delivered to it at once.
    void setHandOverCallback(HandOverCallback callback);
    // A later start's message: restores the window when minimised (else shows it once the
    // application has), raises and activates it, then passes the arguments on.
    void receiveHandOver(const HandOverMessage &message);

    // The claim that the table's release and retake work on; none in tests that start the
    // application without the program.
    void setInstance(SingleInstance *instance);
    SingleInstance *instance() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool resizesFromEdges() const;
    void setEdgeCursor(Qt::Edges edges);

    bool m_customFrame = false;
    bool m_showAllowed = false;
    bool m_maximized = false;
    MaximizedCallback m_maximizedCallback;
    HandOverCallback m_handOverCallback;
    std::vector<std::vector<std::string>> m_pendingHandOvers;
    SingleInstance *m_instance = nullptr;
    QPointer<QWindow> m_watchedWindow;
    bool m_edgeCursorShown = false;
};

} // namespace tovrin
