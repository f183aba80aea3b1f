#include "app/run_tovrin_ai_app.h"
#include "app/window_frame_api.h"
#include "models/exceptions.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <qcoro/qcorotask.h>

#include <type_traits>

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

// A later start's arguments, a "tovrinai" link among them: the application reads no command
// line, so they are only counted; nothing they name is opened, run or read.
void onHandOver(void *, const char *const *, int count)
{
    qCDebug(lcApp) << "A later start of the program handed over" << count << "arguments";
}

} // namespace

// Starts the application in the program's window and returns at once; the program's event loop
// then drives start-up. Returns 0 unless the table is unusable. The application reads none of
// the program's arguments.
extern "C" Q_DECL_EXPORT int tovrinRunApp(const WindowFrameApi *frame, const char *const *,
                                          int argumentCount)
{
    if (!frame || !frame->hostWindow || !frame->hostWindow(frame->context)) {
        return 1;
    }
    qCDebug(lcApp) << "Started with" << argumentCount << "arguments";
    if (frame->setHandOverCallback) {
        frame->setHandOverCallback(frame->context, &onHandOver, nullptr);
    }
    // startOrQuit catches every failure itself, so nothing is lost by not keeping the task.
    startOrQuit(*frame);
    return 0;
}

static_assert(std::is_same_v<decltype(&tovrinRunApp), TovrinRunAppFunction>,
              "the entry must match the type the program resolves it as");
