/*
 * Fills the C function table through which the application library drives the host window. The
 * table carries the HostWindow as an opaque context, and the entries that need it cast it back
 * before they call the window. Callbacks go the other way: a C function pointer and its user data
 * are wrapped in a lambda and handed to the window. The claim entries reach the SingleInstance
 * through the window and report failure when it has none.
 */
#include "runner/main_window_frame.h"

#include "runner/framework_error_application.h"
#include "runner/host_window.h"
#include "runner/single_instance.h"

#include <QScreen>

namespace tovrin {

namespace {

// The context must be the very HostWindow pointer that functionsFor stored; a pointer to a base
// class passed as void would come back wrong.
HostWindow *window(void *context)
{
    return static_cast<HostWindow *>(context);
}

void center(void *context)
{
    HostWindow *w = window(context);
    if (QScreen *screen = w->screen()) {
        // The frame geometry includes the system's title bar and borders, and move() places the
        // frame's corner, so the whole frame is centred in the area left free by panels.
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
}

void setMaximizedCallback(void *context, TovrinMaximisedCallback callback, void *userData)
{
    // Null clears the callback; wrapped in the lambda, it would be called as a null function.
    if (!callback) {
        window(context)->setMaximizedCallback({});
        return;
    }
    window(context)->setMaximizedCallback(
        [callback, userData](bool maximized) { callback(userData, maximized ? 1 : 0); });
}

void setHandOverCallback(void *context, TovrinHandOverCallback callback, void *userData)
{
    if (!callback) {
        window(context)->setHandOverCallback({});
        return;
    }
    window(context)->setHandOverCallback(
        [callback, userData](const std::vector<std::string> &arguments) {
            // These pointers last only for this call, so the receiver must copy what it keeps. No
            // null ends the list; the count is its only bound.
            std::vector<const char *> pointers;
            pointers.reserve(arguments.size());
            for (const std::string &argument : arguments) {
                pointers.push_back(argument.c_str());
            }
            callback(userData, pointers.data(), int(pointers.size()));
        });
}

int releaseInstanceClaim(void *context)
{
    SingleInstance *instance = window(context)->instance();
    if (!instance) {
        return 1;
    }
    instance->release();
    return 0;
}

int retakeInstanceClaim(void *context)
{
    SingleInstance *instance = window(context)->instance();
    return instance && instance->retake() ? 0 : 1;
}

// The entries are matched by position, so their order must follow the fields of WindowFrameApi.
// The leading null is the context, which functionsFor sets in a copy.
const WindowFrameApi kFrameFunctions = {
    nullptr,
    [](void *context) -> void * { return static_cast<QMainWindow *>(window(context)); },
    [](void *context, int width, int height) { window(context)->setMinimumSize(width, height); },
    [](void *context, int width, int height) { window(context)->resize(width, height); },
    &center,
    [](void *context, const char *title) {
        window(context)->setWindowTitle(QString::fromUtf8(title));
    },
    [](void *context) { window(context)->showWhenAllowed(); },
    [](void *, TovrinFrameworkErrorHook hook) { FrameworkErrorApplication::setHook(hook); },
    [](void *context) { window(context)->startSystemMove(); },
    [](void *context) { window(context)->minimize(); },
    [](void *context) { window(context)->toggleMaximized(); },
    [](void *context) { return window(context)->isMaximized() ? 1 : 0; },
    &setMaximizedCallback,
    [](void *context) { window(context)->closeProgram(); },
    &setHandOverCallback,
    &releaseInstanceClaim,
    &retakeInstanceClaim,
    [](void *context) { window(context)->useCustomFrame(); },
};

} // namespace

WindowFrameApi MainWindowFrame::functionsFor(HostWindow *window)
{
    WindowFrameApi frame = kFrameFunctions;
    frame.context = window;
    return frame;
}

} // namespace tovrin
