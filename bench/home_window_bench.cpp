// Benchmarks of the whole main window.
//
// Start-up: a temporary home is prepared once (data root, the session of an account signed in
// once at the local development cloud, an account configuration that needs no first-run page,
// agents made from templates, 20 or 1,000: the benchmark's argument); then the program of this
// build is started ten times against the cloud, under a virtual X screen when Xvfb is installed
// (else offscreen), with the start-up category's info messages on. The clock runs from the start
// of the process to the explorer's first-paint line; the counters give the median and the worst
// start and the program's resident memory at that line (its median). The program's lines up to
// that one in the worst start are printed, each with its time since the process started.
//
// Streaming: in this process, the home screen in a window of its own over the same home, with
// the loopback fake model server as OpenAI (on a thread of its own). Once the window is on screen
// and painted, a prompt goes to the selected agent and the model streams a 50,000-token reply in
// one-token deltas; every event-loop pass from the first delta to the last is recorded (the
// benchmark's argument is the reply's length). Counters: the longest pass and where it came, and
// the median time per delta of the passes near 1k, 10k and 50k tokens (each delta repaints the
// home screen); the event of the longest pass is printed.
#include "app/app_services.h"
#include "app/home_screen_services.h"
#include "bench_cloud_account.h"
#include "bench_environment.h"
#include "bench_median.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/workspace_inputs.h"
#include "controllers/theme_notifier.h"
#include "dev_cloud_process.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "runner/runner_platform.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_execution_runtime.h"
#include "test_paths.h"
#include "ui/home/chat_page.h"
#include "xvfb_server.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kAgents = 20;
constexpr int kStarts = 10;
const QString kToken = u"tok "_s;

test::DevCloudProcess *g_cloud = nullptr;
// How many agents the home lists, and how many workspaces it has (its agents.json may list fewer).
int g_preparedAgents = 0;
int g_seededWorkspaces = 0;

using bench::median;

// The home every run uses: the cloud up, the account signed in once, its configuration and
// agentCount agents made from the visible templates (the workspaces of those it already had are
// kept).
bool prepareHome(int agentCount)
{
    if (g_preparedAgents == agentCount) {
        return true;
    }
    if (!g_cloud) {
        g_cloud = bench::signedInCloud();
        if (!g_cloud) {
            return false;
        }
        bench::useOpenAiAccount(bench::temporaryRoot().path() + u"/agents"_s);
    }

    AgentTemplateService templates(AppPaths::instance());
    const QList<AgentTemplateDefinition> offered = templates.visibleTemplates(false);
    if (offered.isEmpty()) {
        return false;
    }
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < agentCount; ++i) {
        const AgentTemplateDefinition &agentTemplate = offered.at(i % offered.size());
        const QString id = u"bench-agent-"_s + QString::number(i);
        agents.append(AgentTemplateService::buildAgent(id, u"Agent "_s + QString::number(i),
                                                       Timestamp::now(), agentTemplate));
        if (i >= g_seededWorkspaces) {
            QCoro::waitFor(templates.seedWorkspace(id, agentTemplate));
        }
    }
    AgentService store(AppPaths::instance());
    QCoro::waitFor(store.saveAgents(agents));
    g_preparedAgents = agentCount;
    g_seededWorkspaces = std::max(g_seededWorkspaces, agentCount);
    return true;
}

// The resident memory of a process in kB, from /proc; 0 when unreadable.
double residentKilobytes(qint64 pid)
{
    const std::optional<QString> status = FileIo::readUtf8IfExists(u"/proc/%1/status"_s.arg(pid));
    if (!status) {
        return 0;
    }
    for (const QString &line : status->split(u'\n')) {
        if (line.startsWith(u"VmRSS:"_s)) {
            return line.mid(6).trimmed().section(u' ', 0, 0).toDouble();
        }
    }
    return 0;
}

struct StartResult
{
    double milliseconds = -1;
    double residentKb = 0;
    // Whether the web engine was loaded before the explorer's first paint.
    bool webEngineLoaded = false;
    // What the program printed up to its first-paint line.
    QByteArray output;
};

// Whether the program, whose output up to its first-paint line is output, had loaded the web
// engine before that paint. A web panel on screen loads it right after the paint, through the
// web view module, whose line then follows the paint's.
bool webEngineBeforePaint(QProcess &program, QByteArray &output)
{
    const std::optional<QString> maps =
        FileIo::readUtf8IfExists(u"/proc/%1/maps"_s.arg(program.processId()));
    if (!maps || !maps->contains(u"libQt6WebEngineCore"_s)) {
        return false;
    }
    program.waitForReadyRead(1000);
    output += program.readAll();
    const qsizetype module = output.indexOf("Web view module loading");
    return module < 0 || module < output.indexOf("Explorer first painted");
}

// One start of the program, until its explorer's first-paint line (or two minutes).
StartResult startOnce()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_LOGGING_RULES"_s, u"tovrin.startup.info=true"_s);
    // Each line with the seconds since the process started.
    environment.insert(u"QT_MESSAGE_PATTERN"_s, u"%{time process} %{category}: %{message}"_s);
    environment.insert(u"TOVRINAI_LOCAL_CLOUD_URL"_s, g_cloud->baseUrl);
    environment.insert(u"TOVRINAI_LOCAL_CLOUD_KEY"_s, g_cloud->key);
    environment.remove(u"TOVRINAI_APP_ROOT"_s);
    // A runtime folder of its own, so that a copy of the program the user has open does not take
    // this start over as a second instance.
    const QString runtime = bench::temporaryRoot().path() + u"/runtime"_s;
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);

    StartResult result;
    QByteArray output;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&program, &QProcess::readyRead, &loop, [&] {
        output += program.readAll();
        if (result.milliseconds < 0 && output.contains("Explorer first painted")) {
            result.milliseconds = double(clock.nsecsElapsed()) / 1e6;
            result.residentKb = residentKilobytes(program.processId());
            result.webEngineLoaded = webEngineBeforePaint(program, output);
            loop.quit();
        }
    });
    QObject::connect(&program, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    clock.start();
    program.start(QString::fromUtf8(TOVRIN_PROGRAM_PATH), {});
    loop.exec();
    if (result.milliseconds < 0) {
        fprintf(stderr, "%s\n", output.constData());
    }
    result.output = output;
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return result;
}

void BM_ProgramStartUntilExplorerPaint(benchmark::State &state)
{
    const int agentCount = int(state.range(0));
    if (!prepareHome(agentCount)) {
        state.SkipWithError("the home could not be prepared at the local development cloud");
        return;
    }
    std::vector<double> starts;
    std::vector<double> resident;
    QByteArray worstOutput;
    for (auto _ : state) {
        StartResult start = startOnce();
        if (start.milliseconds < 0) {
            state.SkipWithError("the program never painted its explorer");
            break;
        }
        if (start.webEngineLoaded) {
            state.SkipWithError("the web engine was loaded before the explorer's first paint");
            break;
        }
        state.SetIterationTime(start.milliseconds / 1000);
        if (starts.empty()
            || start.milliseconds > *std::max_element(starts.begin(), starts.end())) {
            worstOutput = std::move(start.output);
        }
        starts.push_back(start.milliseconds);
        resident.push_back(start.residentKb);
    }
    if (!starts.empty()) {
        state.counters["median_ms"] = median(starts);
        state.counters["worst_ms"] = *std::max_element(starts.begin(), starts.end());
        state.counters["rss_mb"] = median(resident) / 1024;
        std::fprintf(stderr, "Worst start with %d agents, the program's lines:\n%s\n", agentCount,
                     worstOutput.constData());
    }
    state.counters["agents"] = agentCount;
}
// The argument is the number of agents in the home.
BENCHMARK(BM_ProgramStartUntilExplorerPaint)
    ->Arg(kAgents)
    ->Arg(1000)
    ->Iterations(kStarts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reports the start and end of every event the application delivers from its event loop (not
// the events sent while another is being handled).
class TimingApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    std::function<void()> onStart;
    std::function<void(qint64 startNs, qint64 endNs, const char *receiver, int eventType)> onEvent;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Only the window's thread has passes to time; the network threads deliver events too.
        if (QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        if (m_depth > 0 || !onEvent) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        if (onStart) {
            onStart();
        }
        // Taken before the delivery, which may delete the receiver or the event.
        const char *receiverClass = receiver->metaObject()->className();
        const int eventType = event->type();
        const qint64 start = m_clock.nsecsElapsed();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        onEvent(start, m_clock.nsecsElapsed(), receiverClass, eventType);
        return handled;
    }

    qint64 now() const { return m_clock.nsecsElapsed(); }

private:
    int m_depth = 0;
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
};

TimingApplication *g_app = nullptr;

// Every event-loop pass, taken as each event the loop delivers (a socket's data, a timer, a
// posted event, a paint): its wall time and the reply's length in tokens before and after it.
class PassRecorder final
{
public:
    explicit PassRecorder(std::function<qsizetype()> tokens)
        : m_tokens(std::move(tokens))
    {
        g_app->onStart = [this] { m_before = m_tokens(); };
        g_app->onEvent = [this](qint64 start, qint64 end, const char *receiver, int eventType) {
            passes.push_back(
                {double(end - start) / 1e6, m_before, m_tokens(), receiver, eventType});
        };
    }
    ~PassRecorder()
    {
        g_app->onStart = nullptr;
        g_app->onEvent = nullptr;
    }

    struct Pass
    {
        double milliseconds = 0;
        qsizetype tokensBefore = 0;
        qsizetype tokensAfter = 0;
        const char *receiver = nullptr;
        int eventType = 0;
    };
    std::vector<Pass> passes;

private:
    std::function<qsizetype()> m_tokens;
    qsizetype m_before = 0;
};

// The model server answers from a thread of its own, so that its work is never one of the
// window's passes. One for the process: the program's services keep the model's address once
// they have read it. It lives until the process ends.
class ModelServerThread final
{
public:
    ModelServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server = std::make_unique<test::FakeModelServer>(); },
            Qt::BlockingQueuedConnection);
    }

    QString baseUrl() const { return m_server->http().baseUrl(); }

    void answerOpenAi(std::vector<test::FakeResponse> replies)
    {
        QMetaObject::invokeMethod(
            &m_context, [this, &replies] { m_server->answerOpenAi(std::move(replies)); },
            Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<test::FakeModelServer> m_server;
};

// Runs the event loop until the window is on screen and painted, at most ten seconds.
void waitUntilPainted(QWidget &window)
{
    QElapsedTimer budget;
    budget.start();
    while ((!window.windowHandle() || !window.windowHandle()->isExposed())
           && budget.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    window.repaint();
    // What the first paint posted (layouts, deferred loads) runs before the reply starts.
    const QDeadlineTimer settle(200);
    while (!settle.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void BM_StreamedReplyIntoTheWindow(benchmark::State &state)
{
    if (!prepareHome(kAgents)) {
        state.SkipWithError("the home could not be prepared at the local development cloud");
        return;
    }
    const int replyTokens = int(state.range(0));
    std::vector<Json> events{test::FakeModelServer::openAiCreated(u"resp_bench"_s)};
    events.reserve(replyTokens + 2);
    for (int i = 0; i < replyTokens; ++i) {
        events.push_back(test::FakeModelServer::openAiTextDelta(kToken));
    }
    events.push_back(test::FakeModelServer::openAiCompleted(u"resp_bench"_s, Json::array()));
    const QByteArray stream = test::FakeModelServer::openAiStreamText(events);

    for (auto _ : state) {
        state.PauseTiming();
        static auto *server = new ModelServerThread;
        // About one delta every millisecond, so that reads deliver deltas one by one as a model
        // streams them, rather than a whole buffer of them at once.
        const qsizetype eventBytes = stream.size() / qsizetype(events.size());
        server->answerOpenAi(
            {test::FakeResponse::pieces(stream, eventBytes, std::chrono::milliseconds(1))});
        platform::BuildSettings::current().openAiBaseUrl = server->baseUrl();
        auto services = std::make_unique<AppServices>();
        ThemeNotifier themes;
        QWidget window;
        window.resize(1400, 900);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new ui::ChatPage(homeScreenServicesOf(*services), themes, &window);
        layout->addWidget(page);
        window.show();
        ChatPageState &home = page->state();
        QEventLoop loop;
        QObject::connect(&home, &ChatPageState::changed, &loop, [&] {
            if (home.agentsLoaded()) {
                loop.quit();
            }
        });
        QTimer::singleShot(std::chrono::minutes(1), &loop, &QEventLoop::quit);
        if (!home.agentsLoaded()) {
            loop.exec();
        }
        waitUntilPainted(window);
        const std::shared_ptr<Agent> agent = WorkspaceInputs::currentAgent(home);
        if (!agent || !home.agentExecutionRuntime()) {
            state.SkipWithError("no agent was selected");
            break;
        }
        const qsizetype history = agent->messages.size();
        const auto tokens = [&]() -> qsizetype {
            // The reply is the newest message, once the run has added it.
            if (agent->messages.size() <= history || agent->messages.last().isUser) {
                return 0;
            }
            // Rounded up: the message shows the reply without its trailing space.
            const qsizetype size = agent->messages.last().text.size();
            return (size + kToken.size() - 1) / kToken.size();
        };
        state.ResumeTiming();

        PassRecorder recorder(tokens);
        QEventLoop streaming;
        // The run's task ends with the run.
        QCoro::connect(home.agentExecutionRuntime()->startNewConversation(
                           agent, u"Write a long text."_s, home.runHost().executionUiBindings()),
                       &streaming, [&] { streaming.quit(); });
        QTimer::singleShot(std::chrono::minutes(10), &streaming, &QEventLoop::quit);
        streaming.exec();

        state.PauseTiming();
        double longest = 0;
        double longestAt = 0;
        const PassRecorder::Pass *longestPass = nullptr;
        std::vector<double> near1k;
        std::vector<double> near10k;
        std::vector<double> near50k;
        for (const PassRecorder::Pass &pass : recorder.passes) {
            // From the first delta to the last.
            if (pass.tokensAfter <= 0 || pass.tokensBefore >= replyTokens) {
                continue;
            }
            if (pass.milliseconds > longest) {
                longest = pass.milliseconds;
                longestAt = double(pass.tokensBefore);
                longestPass = &pass;
            }
            const qsizetype deltas = pass.tokensAfter - pass.tokensBefore;
            if (deltas <= 0) {
                continue;
            }
            const double perDelta = pass.milliseconds / double(deltas);
            if (pass.tokensAfter >= 900 && pass.tokensAfter <= 1100) {
                near1k.push_back(perDelta);
            } else if (pass.tokensAfter >= 9500 && pass.tokensAfter <= 10500) {
                near10k.push_back(perDelta);
            } else if (pass.tokensAfter >= 47500) {
                near50k.push_back(perDelta);
            }
        }
        state.counters["tokens"] = double(tokens());
        state.counters["passes"] = double(recorder.passes.size());
        state.counters["longest_pass_ms"] = longest;
        // Where in the reply the longest pass came (tokens shown before it).
        state.counters["longest_pass_at_token"] = longestAt;
        if (longestPass) {
            // What the longest pass delivered, for a profile to start from.
            std::fprintf(stderr, "Longest pass: %.1f ms, event %d to a %s, at token %lld\n",
                         longest, longestPass->eventType, longestPass->receiver,
                         static_cast<long long>(longestPass->tokensBefore));
        }
        state.counters["per_delta_1k_ms"] = median(near1k);
        state.counters["per_delta_10k_ms"] = median(near10k);
        state.counters["per_delta_50k_ms"] = median(near50k);
        home.dispose();
        QCoro::waitFor(home.waitForClosingWork());
        while (home.tasks().runningCount() > 0) {
            QCoro::waitFor(home.tasks().waitForAll());
        }
        state.ResumeTiming();
    }
}
// The reply of 50,000 tokens is the measure; the short one, first, proves the set-up quickly.
BENCHMARK(BM_StreamedReplyIntoTheWindow)
    ->Arg(2000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The program and this window draw on a virtual X screen when there is one to start.
    test::XvfbServer screen;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && screen.start(1600, 1000)) {
        qputenv("DISPLAY", screen.display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The session store lives under the configuration folder of the temporary home.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    // The fonts as the program sets them up.
    RunnerPlatform::prepareProcess();
    TimingApplication app(argc, argv);
    g_app = &app;
    const int code = bench::runBenchmarks(argc, argv);
    bench::stopCloud();
    return code;
}
