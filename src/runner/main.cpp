#include "app/window_frame_api.h"
#include "runner/framework_error_application.h"
#include "runner/main_window_frame.h"

#include <QDebug>
#include <QDir>
#include <QLibrary>
#include <QMainWindow>

using namespace Qt::StringLiterals;

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

int main(int argc, char *argv[])
{
    // The embedded web views share OpenGL contexts with the windows; this must be set before
    // the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#ifdef Q_OS_UNIX
    // Run as root, the web engine refuses to start its render process inside its sandbox.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    tovrin::FrameworkErrorApplication application(argc, argv);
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

    const WindowFrameApi frame = tovrin::MainWindowFrame::functionsFor(&mainWindow);
    if (run(&frame) != 0) {
        return 1;
    }
    return application.exec();
}
