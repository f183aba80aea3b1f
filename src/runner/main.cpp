#include "app/window_frame_api.h"
#include "runner/framework_error_application.h"
#include "runner/hand_over_client.h"
#include "runner/host_window.h"
#include "runner/main_window_frame.h"
#include "runner/program_arguments.h"
#include "runner/runner_platform.h"
#include "runner/single_instance.h"

#include <QDebug>
#include <QDir>
#include <QLibrary>

#include <memory>

using namespace Qt::StringLiterals;

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
const QString kAppLibrary = u"data/app.so"_s;
#else
const QString kAppLibrary = u"data/libapp.so"_s;
#endif

} // namespace

int main(int argc, char *argv[])
{
    // Copied before the application object removes the options it knows from argv.
    const std::vector<std::string> arguments = tovrin::RunnerPlatform::arguments(argc, argv);
    tovrin::RunnerPlatform::prepareProcess();

    // The OpenGL context that the embedded web views share with the windows is made when the
    // web view module is first loaded, not here: making it cost the first paint about 100 ms.
#ifdef Q_OS_UNIX
    // Run as root, the web engine refuses to start its render process inside its sandbox.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    tovrin::FrameworkErrorApplication application(argc, argv);
    QApplication::setApplicationName(u"Tovrin AI Studio"_s);

    std::unique_ptr<tovrin::HostWindow> window;
    tovrin::SingleInstance instance([&window](const tovrin::HandOverMessage &message) {
        if (window) {
            window->receiveHandOver(message);
        }
    });
    switch (instance.claim()) {
    case tovrin::InstanceClaim::Result::claimed:
        break;
    case tovrin::InstanceClaim::Result::heldElsewhere: {
        // Another copy runs: it gets this start's arguments and the focus; this one ends.
        tovrin::RunnerPlatform::raiseRunningCopy();
        tovrin::HandOverMessage message;
        message.arguments = arguments;
        message.activationToken = tovrin::RunnerPlatform::activationToken();
        tovrin::HandOverClient::send(instance.handOverName(), message);
        tovrin::RunnerPlatform::finishProcess();
        return 0;
    }
    case tovrin::InstanceClaim::Result::failed:
        qCritical().noquote() << "Cannot make sure that only one copy of the program runs:"
                              << instance.error();
        tovrin::RunnerPlatform::finishProcess();
        return 1;
    }
    instance.listen();

    // From here on a failed start ends with the claim and COM left to the end of the process.
    QLibrary appLibrary(QDir(QCoreApplication::applicationDirPath()).filePath(kAppLibrary));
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

    window = std::make_unique<tovrin::HostWindow>();
    window->setInstance(&instance);
    const WindowFrameApi frame = tovrin::MainWindowFrame::functionsFor(window.get());
    const std::vector<const char *> pointers = tovrin::ProgramArguments::pointersTo(arguments);
    if (run(&frame, pointers.data(), int(arguments.size())) != 0) {
        qCritical().noquote() << "The application library could not start.";
        return 1;
    }
    application.exec();

    // The claim goes first, then COM, then the window.
    instance.release();
    tovrin::RunnerPlatform::finishProcess();
    window.reset();
    return 0;
}
