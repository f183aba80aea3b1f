/*
 * Runs the application's start-up and shutdown inside the test process and checks what they leave
 * behind: the window, the palette, log lines, telemetry events and child processes. Each test
 * calls start(), which puts a root view into a new HostWindow, and many results are polled for
 * because they arrive through the event loop after start() returns. Telemetry goes to a fake HTTP
 * server owned by the fixture, so events are read back from its requests. Shutdown has to come
 * before the window is released, and TearDown does both even when a test has already shut down.
 */
#include "app/run_tovrin_ai_app.h"

#include "analytics_events.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "controllers/app_themes.h"
#include "controllers/theme_notifier.h"
#include "coro_test.h"
#include "dev_cloud_process.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "process_check.h"
#include "runner/host_window.h"
#include "runner/main_window_frame.h"
#include "services/account/account_auth_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "test_environment.h"
#include "test_paths.h"
#include "ui/home/startup_splash.h"
#include "wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::analyticsEvents;
using test::waitUntil;

class RunTovrinAiAppTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Set before any start(), so that even the first event reaches the fake server.
        test::sendTelemetryTo(m_analytics);
    }

    void TearDown() override
    {
        // Ends the application while its window still exists; only then may the window go, and the
        // environment last.
        shutdownTovrinAiApp();
        m_window.reset();
        TestEnvironment::TearDown();
    }

    // Starts the application in a new window the way the program does.
    void start()
    {
        m_window = std::make_unique<HostWindow>();
        QCoro::waitFor(runTovrinAiApp(MainWindowFrame::functionsFor(m_window.get())));
    }

    // Null once shutdown has taken the central widget away, so tests assert on it before using it.
    // The window itself must exist.
    MyApp *rootView() const { return qobject_cast<MyApp *>(m_window->centralWidget()); }

    // Waits, since events arrive as HTTP requests some time after they are caused. The summary is
    // the event name, a space and its properties as compact JSON, with {} for none.
    bool recorded(const QString &summary) const
    {
        return waitUntil([&] { return analyticsEvents(m_analytics).contains(summary); });
    }

    QString desktopEntryPath() const
    {
        return dataHome() + u"/applications/tovrinai-url-handler.desktop"_s;
    }

    test::FakeHttpServer m_analytics;
    std::unique_ptr<HostWindow> m_window;
};

TEST_F(RunTovrinAiAppTest, StartsAndShowsTheWindowOnceTheRootViewIsThere)
{
    start();
    // The window-ready step runs after the first frame, never inside start-up itself.
    EXPECT_FALSE(m_window->isVisible());
    // The home screen draws its own title bar, so the system frame goes before the first showing.
    EXPECT_TRUE(m_window->hasCustomFrame());
    ASSERT_TRUE(waitUntil([this] { return m_window->isVisible(); }));

    EXPECT_EQ(m_window->size(), QSize(1400, 900));
    EXPECT_EQ(m_window->minimumSize(), QSize(1024, 700));
    EXPECT_EQ(m_window->windowTitle(), u"Tovrin AI Studio"_s);
    // Both sides are under the minimum of 1024 by 700, so the window stops there rather than at
    // 640 by 480.
    m_window->resize(640, 480);
    EXPECT_EQ(m_window->size(), QSize(1024, 700));

    EXPECT_TRUE(QFile::exists(dataRoot() + u"/telemetry_install_id.txt"_s));
    // A missing file becomes an empty string, so the check below fails with a message instead of
    // the test reading an empty optional.
    const QString entry = FileIo::readUtf8IfExists(desktopEntryPath()).value_or(QString());
    EXPECT_TRUE(entry.contains(u"MimeType=x-scheme-handler/tovrinai;"_s)) << entry.toStdString();
    EXPECT_TRUE(recorded(u"app_opened {}"_s))
        << analyticsEvents(m_analytics).join(u'\n').toStdString();

    ASSERT_NE(rootView(), nullptr);
    EXPECT_NE(rootView()->findChild<ui::StartupSplash *>(), nullptr);
    EXPECT_EQ(rootView()->themeNotifier().theme(), AppThemes::darkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF111827u);
}

TEST_F(RunTovrinAiAppTest, AFailedRegistrationIsLoggedAndStartUpGoesOn)
{
    // A file where the applications folder belongs makes the registration fail.
    FileIo::writeTextAtomic(dataHome() + u"/applications"_s, u"not a folder"_s);
    // Made before start(), because the line looked for is logged during start-up.
    test::LogCapture log;
    start();

    EXPECT_EQ(log.startingWith(u"Failed to register desktop protocol handler: "_s).size(), 1)
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([this] { return m_window->isVisible(); }));
    EXPECT_TRUE(recorded(u"app_opened {}"_s));
}

// Throws out of an event handler for QEvent::User alone; other events take the normal path, so the
// object can be created and destroyed undisturbed.
class ThrowingObject final : public QObject
{
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User) {
            throw StateError(u"layout went wrong"_s);
        }
        return QObject::event(event);
    }
};

QCoro::Task<> failLater()
{
    // Suspends first, so the exception is thrown later from the event loop and not inside the call
    // that starts the task.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw FormatException(u"nobody awaited this"_s);
}

TEST_F(RunTovrinAiAppTest, UnhandledErrorsBecomeAppErrorEvents)
{
    start();
    test::LogCapture log;

    ThrowingObject thrower;
    QEvent event(QEvent::User);
    // The exception must not reach this caller: the application catches it and the event counts as
    // not handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
    EXPECT_TRUE(recorded(u"app_error {\"source\":\"framework_error\"}"_s))
        << analyticsEvents(m_analytics).join(u'\n').toStdString();
    EXPECT_TRUE(log.anyContains(
        u"Unhandled exception in an event handler: Bad state: layout went wrong"_s));

    TaskScope scope;
    // Nothing awaits the task, so the scope is what receives its exception; the name given here
    // leads the log line.
    scope.start(u"probe"_s, failLater());
    EXPECT_TRUE(recorded(u"app_error {\"source\":\"platform_dispatcher\"}"_s));
    EXPECT_TRUE(log.contains(u"probe failed: FormatException: nobody awaited this"_s))
        << log.messages().join(u'\n').toStdString();

    QStringList types;
    // Both app_error events have been waited for above, so the requests are complete enough to
    // inspect here.
    for (const test::RecordedRequest &request : m_analytics.requestsTo(u"/capture/"_s)) {
        const Json properties = request.json().value("properties", Json::object());
        if (request.json().value("event", "") == "app_error") {
            types.append(QString::fromStdString(properties.value("error_type", "")));
            EXPECT_FALSE(properties.contains("stack_trace"));
        }
    }
    // Sorted so that the order of arrival does not matter. Comparing the whole list also catches a
    // third, unexpected error event.
    types.sort();
    EXPECT_EQ(types, (QStringList{u"FormatException"_s, u"StateError"_s}));
}

TEST_F(RunTovrinAiAppTest, EveryRunStartsDarkAndThemeChangesReachTheApplication)
{
    start();
    ASSERT_NE(rootView(), nullptr);
    rootView()->themeNotifier().setTheme(AppThemes::lightTheme());
    // Checked without waiting: the palette has to change within the setTheme call.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFFF7F9FCu);

    shutdownTovrinAiApp();
    EXPECT_EQ(m_window->centralWidget(), nullptr);
    start();
    ASSERT_NE(rootView(), nullptr);
    // The light theme set in the first run must not carry over, although both runs share one
    // process.
    EXPECT_EQ(rootView()->themeNotifier().theme(), AppThemes::darkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF111827u);
}

// At namespace scope so that the reset callback can set it without capturing anything.
bool g_probeReset = false;

QCoro::Task<> finishSoon(bool *finished)
{
    // Long enough for the task to be still under way when shutdown begins; finished must outlive
    // the task.
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    *finished = true;
}

TEST_F(RunTovrinAiAppTest, ShutdownDrainsTheBundlesWorkThenResetsTheSingletons)
{
    start();
    ASSERT_NE(rootView(), nullptr);
    // Cleared here because a global keeps its value when the test is repeated in one process.
    g_probeReset = false;
    Singletons::registerReset([] { g_probeReset = true; });
    bool finished = false;
    rootView()->environment().services().tasks().start(u"slow"_s, finishSoon(&finished));

    shutdownTovrinAiApp();
    // True only if shutdown waited for the task, which also keeps the pointer to this local valid.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(g_probeReset);
    EXPECT_EQ(m_window->centralWidget(), nullptr);
    shutdownTovrinAiApp(); // nothing left to end
}

TEST_F(RunTovrinAiAppTest, StartsTheEnabledMcpServersAndEndsThemAtShutdown)
{
    // An earlier run signed the account in: the home screen restores the session, loads the
    // agents and then starts the servers.
    test::DevCloudProcess cloud(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH),
                                tempFolder(u"cloud"_s) + u"/state.json"_s);
    ASSERT_TRUE(QCoro::waitFor(cloud.waitUntilReady()));
    cloud.useInSettings();
    {
        // In a block of its own, so this service is gone before the application starts and makes
        // its own.
        AccountAuthService auth;
        QCoro::waitFor(cloud.signIn(auth, u"ana@example.com"_s));
    }
    useOpenAiForRuns();
    const QString stub = QStringLiteral(TOVRIN_MCP_STUB_SERVER_PATH);
    const QString reports = tempFolder(u"reports"_s);
    // Builds one server's entry. For "on" the arguments are the stub's path, --report and the file
    // named "on" in the reports folder; extra options follow.
    const auto entry = [&](const QString &id, bool enabled, QStringList options) {
        Json args = Json::array();
        for (const QString &arg :
             QStringList{stub, u"--report"_s, reports + u"/"_s + id} + options) {
            args.push_back(arg);
        }
        return Json{{"command", "python3"}, {"args", args}, {"enabled", enabled}};
    };
    // The second server never answers, so its start is still under way at shutdown.
    const Json config{{"mcpServers",
                       {{"on", entry(u"on"_s, true, {})},
                        {"off", entry(u"off"_s, false, {})},
                        {"hang", entry(u"hang"_s, true, {u"--answer-initialize"_s, u"99"_s})}}}};
    // Written before start(), since the servers are started from it while the home screen loads.
    FileIo::writeTextAtomic(AppPaths::instance().mcpConfigPath(), dumpCompact(config));

    start();
    McpService &mcp = McpService::instance();
    ASSERT_TRUE(waitUntil([&] { return mcp.isServerActive(u"on"_s); }));
    // Counts as active although its handshake never completes, so active means started here, not
    // ready.
    ASSERT_TRUE(waitUntil([&] { return mcp.isServerActive(u"hang"_s); }));
    EXPECT_FALSE(mcp.isServerActive(u"off"_s));
    // A started stub leaves a report file, so its absence shows that the disabled server was not
    // launched.
    EXPECT_FALSE(QFile::exists(reports + u"/off"_s));
    const auto pidOf = [&](const QString &id) {
        qint64 pid = 0;
        // The file may be absent or only partly written at first; either way pid stays 0 and the
        // next poll reads it again.
        waitUntil([&] {
            const std::optional<QString> text = FileIo::readUtf8IfExists(reports + u"/"_s + id);
            const std::optional<Json> report = text ? tryParseJson(text->toUtf8()) : std::nullopt;
            pid = report ? report->value("pid", qint64(0)) : 0;
            return pid > 0;
        });
        return pid;
    };
    // Taken while the servers run, since the checks after shutdown need the process ids.
    const qint64 on = pidOf(u"on"_s);
    const qint64 hanging = pidOf(u"hang"_s);

    shutdownTovrinAiApp();
    EXPECT_TRUE(test::processIsGone(on));
    EXPECT_TRUE(test::processIsGone(hanging));
    // The home screen's closing event was sent before the program let go of it.
    EXPECT_TRUE(recorded(u"app_closed {}"_s));
}

} // namespace
} // namespace tovrin
