#include "app/run_tovrin_ai_app.h"
#include "app/window_frame_api.h"
#include "models/exceptions.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <qcoro/qcorotask.h>

namespace {

Q_LOGGING_CATEGORY(lcApp, "tovrin.app")

// Start-up runs on the program's event loop; a start-up that fails ends the program, since a
// window that is never shown would leave it running unseen.
QCoro::Task<> startOrQuit(WindowFrameApi frame)
{
    try {
        co_await tovrin::runTovrinAiApp(frame);
    } catch (...) {
        qCCritical(lcApp).noquote() << "Start-up failed:" << tovrin::currentErrorText();
        QCoreApplication::exit(1);
    }
}

} // namespace

// Starts the application in the program's window and returns at once; the program's event loop
// then drives start-up. Returns 0 unless the table is unusable.
extern "C" Q_DECL_EXPORT int tovrinRunApp(const WindowFrameApi *frame)
{
    if (!frame || !frame->hostWindow || !frame->hostWindow(frame->context)) {
        return 1;
    }
    // startOrQuit catches every failure itself, so nothing is lost by not keeping the task.
    startOrQuit(*frame);
    return 0;
}
