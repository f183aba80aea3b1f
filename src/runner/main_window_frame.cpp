#include "runner/main_window_frame.h"

#include "runner/framework_error_application.h"

#include <QMainWindow>
#include <QScreen>

namespace tovrin {

namespace {

QMainWindow *window(void *context)
{
    return static_cast<QMainWindow *>(context);
}

const WindowFrameApi kFrameFunctions = {
    nullptr,
    [](void *context) -> void * { return context; },
    [](void *context, int width, int height) { window(context)->setMinimumSize(width, height); },
    [](void *context, int width, int height) { window(context)->resize(width, height); },
    [](void *context) {
        QMainWindow *w = window(context);
        if (QScreen *screen = w->screen()) {
            QRect frame = w->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            w->move(frame.topLeft());
        }
    },
    [](void *context, const char *title) {
        window(context)->setWindowTitle(QString::fromUtf8(title));
    },
    [](void *context) { window(context)->show(); },
    [](void *, TovrinFrameworkErrorHook hook) { FrameworkErrorApplication::setHook(hook); },
};

} // namespace

WindowFrameApi MainWindowFrame::functionsFor(QMainWindow *window)
{
    WindowFrameApi frame = kFrameFunctions;
    frame.context = window;
    return frame;
}

} // namespace tovrin
