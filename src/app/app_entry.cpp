#include "app/window_frame_api.h"
#include "ui/startup_splash.h"

#include <QMainWindow>
#include <QTimer>

namespace {

constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 700;
constexpr int kInitialWidth = 1400;
constexpr int kInitialHeight = 900;

} // namespace

// Builds the root view inside the program's window and shows the window once the first frame
// can be drawn.
extern "C" Q_DECL_EXPORT int tovrinRunApp(const WindowFrameApi *frame)
{
    if (!frame || !frame->hostWindow) {
        return 1;
    }
    auto *window = static_cast<QMainWindow *>(frame->hostWindow(frame->context));
    if (!window) {
        return 1;
    }
    window->setCentralWidget(new tovrin::ui::StartupSplash(window));

    const WindowFrameApi api = *frame;
    QTimer::singleShot(0, window, [api] {
        api.setMinimumSize(api.context, kMinimumWidth, kMinimumHeight);
        api.setSize(api.context, kInitialWidth, kInitialHeight);
        api.center(api.context);
        api.setTitle(api.context, "Tovrin AI Studio");
        api.show(api.context);
    });
    return 0;
}
