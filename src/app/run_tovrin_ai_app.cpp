#include "app/run_tovrin_ai_app.h"

#include "app/app_environment.h"
#include "app/app_logging.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "controllers/home/chat_page_state.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/config/app_launch_options.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/startup_profiler.h"
#include "services/system/app_restart_service.h"
#include "services/system/desktop_protocol_service.h"
#include "services/task_scope.h"
#include "services/telemetry/telemetry_service.h"
#include "ui/home/chat_page.h"
#include "ui/home/window_frame_controls.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

Q_LOGGING_CATEGORY(lcApp, "tovrin.app")

namespace {

constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 700;
constexpr int kInitialWidth = 1400;
constexpr int kInitialHeight = 900;
constexpr auto kWindowTitle = "Tovrin AI Studio";
// How long the end of the program waits for the home screen's last saves and events.
constexpr std::chrono::milliseconds kClosingWorkLimit = std::chrono::seconds(5);

const QString kAppErrorTask = u"app_error"_s;

// What start-up leaves behind for the rest of the run.
struct RunningApp
{
    quint64 generation = 0;
    WindowFrameApi frame{};
    std::optional<AppEnvironment> environment;
    QPointer<MyApp> rootView;
    QMetaObject::Connection quitConnection;
    // The title bar's listener of the window's maximised state.
    std::function<void(bool)> maximizedListener;
};

std::unique_ptr<RunningApp> &runningApp()
{
    static std::unique_ptr<RunningApp> app;
    return app;
}

quint64 nextGeneration()
{
    static quint64 generation = 0;
    return ++generation;
}

// The start-up of this generation, none when the application was shut down meanwhile.
RunningApp *stillRunning(quint64 generation)
{
    RunningApp *app = runningApp().get();
    return app && app->generation == generation ? app : nullptr;
}

void recordAppError(std::exception_ptr error, const QString &source)
{
    const std::unique_ptr<RunningApp> &app = runningApp();
    if (!app || !app->environment) {
        return;
    }
    app->environment->services().tasks().start(
        kAppErrorTask, TelemetryService::instance().trackError(kAppErrorTask, std::move(error),
                                                               Json{{"source", source}}));
}

QString textOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText();
    }
}

// An exception that escaped an event handler of the application object.
void onFrameworkError(const void *error)
{
    const std::exception_ptr caught = *static_cast<const std::exception_ptr *>(error);
    qCCritical(lcApp).noquote() << "Unhandled exception in an event handler:" << textOf(caught);
    recordAppError(caught, u"framework_error"_s);
}

// A failure of work nobody awaited; TaskScope has logged it already.
void onUnawaitedFailure(const QString &what, std::exception_ptr error)
{
    // A failed error report is not reported again, or one failure would feed itself.
    if (what == kAppErrorTask) {
        return;
    }
    recordAppError(std::move(error), u"platform_dispatcher"_s);
}

// A build that names no cloud may be pointed at the local development cloud by the environment;
// the settings are final before any service reads them.
void applyLocalDevelopmentCloud()
{
    const platform::BuildSettings::LocalCloudChoice choice =
        platform::BuildSettings::current().applyLocalDevelopmentCloud(
            QProcessEnvironment::systemEnvironment());
    if (choice.refused) {
        qCWarning(lcApp).noquote() << choice.message;
    } else if (!choice.message.isEmpty()) {
        qCInfo(lcApp).noquote() << choice.message;
    }
}

// A restart from the settings gives the single-instance claim up for the new copy.
void installInstanceClaimControl(const WindowFrameApi &frame)
{
    if (!frame.releaseInstanceClaim || !frame.retakeInstanceClaim) {
        return;
    }
    AppRestartService::setInstanceClaimControl(
        {[frame] { return frame.releaseInstanceClaim(frame.context) == 0; },
         [frame] { return frame.retakeInstanceClaim(frame.context) == 0; }});
}

void installErrorRoutes(RunningApp &app)
{
    if (app.frame.setFrameworkErrorHook) {
        app.frame.setFrameworkErrorHook(app.frame.context, &onFrameworkError);
    }
    TaskScope::setFailureHandler(&onUnawaitedFailure);
}

QCoro::Task<> registerDesktopProtocol()
{
    DesktopProtocolService protocol;
    co_await protocol.ensureRegistered();
}

// Sizes, titles and shows the window once, after the root view's first frame can be drawn.
void scheduleWindowReady(const WindowFrameApi &frame, QObject *window)
{
    QTimer::singleShot(0, window, [frame] {
        frame.setMinimumSize(frame.context, kMinimumWidth, kMinimumHeight);
        frame.setSize(frame.context, kInitialWidth, kInitialHeight);
        frame.center(frame.context);
        frame.setTitle(frame.context, kWindowTitle);
        frame.show(frame.context);
    });
}

void tellMaximized(void *, int maximized)
{
    RunningApp *app = runningApp().get();
    if (app && app->maximizedListener) {
        app->maximizedListener(maximized != 0);
    }
}

// The frame's window operations as the title bar calls them.
ui::WindowFrameControls frameControls(const WindowFrameApi &frame, quint64 generation)
{
    const auto call = [frame](void (*operation)(void *)) -> std::function<void()> {
        if (!operation) {
            return {};
        }
        return [frame, operation] { operation(frame.context); };
    };
    ui::WindowFrameControls controls;
    controls.startSystemMove = call(frame.startSystemMove);
    controls.minimize = call(frame.minimize);
    controls.toggleMaximized = call(frame.toggleMaximized);
    controls.close = call(frame.close);
    if (frame.isMaximized) {
        controls.isMaximized = [frame] { return frame.isMaximized(frame.context) != 0; };
    }
    if (frame.setMaximizedCallback) {
        controls.setMaximizedListener = [frame, generation](std::function<void(bool)> listener) {
            const bool listening = bool(listener);
            if (RunningApp *app = stillRunning(generation)) {
                app->maximizedListener = std::move(listener);
            }
            frame.setMaximizedCallback(frame.context, listening ? &tellMaximized : nullptr,
                                       nullptr);
        };
    }
    return controls;
}

// Runs the event loop until the work has finished or the limit has passed.
void finishWithin(QCoro::Task<> work, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    bool finished = false;
    QCoro::connect(std::move(work), &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    if (!finished) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The home screen goes first: it writes its pending saves and records "app_closed", and the
// process waits for both before anything they use is taken down.
void closeHomeScreen(MyApp *rootView)
{
    if (!rootView) {
        return;
    }
    ChatPageState &home = rootView->chatPage().state();
    home.dispose();
    finishWithin(home.waitForClosingWork(), kClosingWorkLimit);
}

} // namespace

QCoro::Task<> runTovrinAiApp(WindowFrameApi frame)
{
    if (runningApp()) {
        throw StateError(u"The application has already been started."_s);
    }
    auto *window =
        frame.hostWindow ? static_cast<QMainWindow *>(frame.hostWindow(frame.context)) : nullptr;
    if (!window) {
        throw ArgumentError(u"The program gave no window to start in."_s);
    }
    const quint64 generation = nextGeneration();
    runningApp() = std::make_unique<RunningApp>();
    runningApp()->generation = generation;
    runningApp()->frame = frame;

    applyLocalDevelopmentCloud();
    const AppLaunchOptions options = AppLaunchOptions::current();
    runningApp()->environment.emplace(options, std::make_shared<AppServices>());
    AppLaunchOptions::setCurrent(options);
    // The application object exists already: the UI binding needs nothing more.
    StartupProfiler &profiler = StartupProfiler::instance();
    runningApp()->quitConnection =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { shutdownTovrinAiApp(); });

    // The steps wait; the program may quit meanwhile, so the run is looked up after each one.
    co_await profiler.time<void>(u"app_paths.initialize"_s, &AppPaths::initialize);
    if (!stillRunning(generation)) {
        co_return;
    }
    co_await profiler.time<void>(u"telemetry.initialize"_s,
                                 [] { return TelemetryService::instance().initialize(); });
    if (!stillRunning(generation)) {
        co_return;
    }

    installErrorRoutes(*runningApp());
    installInstanceClaimControl(frame);

    try {
        co_await profiler.time<void>(u"desktop_protocol.ensure_registered"_s,
                                     &registerDesktopProtocol);
    } catch (...) {
        qCWarning(lcApp).noquote()
            << "Failed to register desktop protocol handler:" << currentErrorText();
    }
    RunningApp *app = stillRunning(generation);
    if (!app) {
        co_return;
    }

    app->environment->services().tasks().start(u"app_opened"_s,
                                               TelemetryService::instance().track(u"app_opened"_s));
    app->rootView = new MyApp(*app->environment);
    window->setCentralWidget(app->rootView);
    app->rootView->chatPage().setWindowFrame(frameControls(frame, generation));
    // The home screen draws its own title bar: the system frame goes before the first showing.
    if (frame.useCustomFrame) {
        frame.useCustomFrame(frame.context);
    }

    scheduleWindowReady(frame, window);
}

void shutdownTovrinAiApp()
{
    std::unique_ptr<RunningApp> app = std::move(runningApp());
    if (!app) {
        return;
    }
    QObject::disconnect(app->quitConnection);
    // Views go first: they hold references into the bundle.
    closeHomeScreen(app->rootView.data());
    delete app->rootView.data();
    if (app->frame.setFrameworkErrorHook) {
        app->frame.setFrameworkErrorHook(app->frame.context, nullptr);
    }
    TaskScope::setFailureHandler({});
    AppRestartService::setInstanceClaimControl({});
    // Ends the MCP servers first: a start still under way then ends at once instead of holding
    // the drain below until its handshake times out.
    McpService::resetInstance();
    if (app->environment) {
        QCoro::waitFor(app->environment->services().drain());
    }
    app.reset();
    Singletons::resetAll();
}

} // namespace tovrin
