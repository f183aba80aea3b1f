#include "app/window_frame_api.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>
#include <QMainWindow>
#include <QScreen>

using namespace Qt::StringLiterals;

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
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Tovrin AI Studio"_s);

    QMainWindow mainWindow;
    mainWindow.setWindowTitle(u"Tovrin AI Studio"_s);
    mainWindow.setGeometry(10, 10, 1280, 720);

    QLibrary appLibrary(QDir(QCoreApplication::applicationDirPath()).filePath(u"data/libapp.so"_s));
    if (!appLibrary.load()) {
        qCritical().noquote() << "Failed to load the application library:"
                              << appLibrary.errorString();
        return 1;
    }
    const auto run =
        reinterpret_cast<TovrinRunAppFunction>(appLibrary.resolve(TOVRIN_RUN_APP_SYMBOL));
    if (!run) {
        qCritical().noquote() << "The application library has no entry point:"
                              << appLibrary.errorString();
        return 1;
    }

    WindowFrameApi frame = kFrameFunctions;
    frame.context = &mainWindow;
    if (run(&frame) != 0) {
        return 1;
    }
    return application.exec();
}
