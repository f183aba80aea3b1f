// Benchmarks of the home screen. Its start-up: from the creation of its state to "agents
// loaded", for 20 and for 1,000 agents on disk. Its disk watches over 1,000 agents: one
// reconciliation after two agent folders were removed outside (its time, and the files of the
// remaining agents written and the read calls made during it), and the watch events and plan
// editor refreshes that 1,000 files written into the selected agent's "logs" and "files" folders
// cause. The account's session is restored (it was signed in once
// at the local development cloud, which stays up on loopback), the first-run page is not needed
// (OpenAI with a key), and the account has no MCP servers. Each iteration makes a fresh service
// bundle and state; only the start-up is timed, not the clean-up after it.
#include "app/app_services.h"
#include "app/home_screen_services.h"
#include "bench_cloud_account.h"
#include "bench_environment.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/workflow_document_watch.h"
#include "dev_cloud_process.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/file_system.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "ui/home/chat_page.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

bool signInOnce()
{
    return bench::signedInCloud() != nullptr;
}

// Points the account at a fresh agents root holding count agents.
void prepareAgents(int count)
{
    const QString agentsRoot =
        bench::temporaryRoot().path() + u"/agents-"_s + QString::number(count);
    bench::useOpenAiAccount(agentsRoot);
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < count; ++i) {
        auto agent = std::make_shared<Agent>(u"agent-"_s + QString::number(i),
                                             u"Agent "_s + QString::number(i), Timestamp::now());
        Message message;
        message.text = u"Hello from agent "_s + QString::number(i);
        message.timestamp = Timestamp::now();
        agent->messages.append(message);
        agents.append(agent);
    }
    AgentService store(AppPaths::instance());
    QCoro::waitFor(store.saveAgents(agents));
}

// Starts the state and runs the event loop until its agents are loaded (at most two minutes).
void runUntilLoaded(ChatPageState &page)
{
    QEventLoop loop;
    QObject::connect(&page, &ChatPageState::changed, &loop, [&] {
        if (page.agentsLoaded()) {
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    page.initialize();
    if (!page.agentsLoaded()) {
        loop.exec();
    }
}

// The work the start-up left running, then the clean-up.
void closeScreen(std::unique_ptr<ChatPageState> page)
{
    page->dispose();
    QCoro::waitFor(page->waitForClosingWork());
    while (page->tasks().runningCount() > 0) {
        QCoro::waitFor(page->tasks().waitForAll());
    }
}

// A fresh state over the prepared agents, started until its agents are loaded and its start-up
// work has ended.
std::unique_ptr<ChatPageState> startScreen(AppServices &services)
{
    auto page = std::make_unique<ChatPageState>(chatPageServicesOf(services), ChatPageWindow{});
    // Reconciliations are started by the benchmark, not by the watch's timer.
    page->setDiskWatchDebounce(std::chrono::hours(1));
    runUntilLoaded(*page);
    while (page->tasks().runningCount() > 0) {
        QCoro::waitFor(page->tasks().waitForAll());
    }
    return page;
}

void BM_StartUpUntilAgentsLoaded(benchmark::State &state)
{
    const int count = int(state.range(0));
    if (!signInOnce()) {
        state.SkipWithError("the local development cloud did not start");
        return;
    }
    prepareAgents(count);
    for (auto _ : state) {
        auto services = std::make_unique<AppServices>();
        const auto start = std::chrono::steady_clock::now();
        auto page =
            std::make_unique<ChatPageState>(chatPageServicesOf(*services), ChatPageWindow{});
        runUntilLoaded(*page);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (page->agents().size() != count) {
            state.SkipWithError("the agents did not load");
            break;
        }
        // Untimed: the work the start-up left running, then the clean-up.
        closeScreen(std::move(page));
        services.reset();
    }
    state.counters["agents"] = count;
}
BENCHMARK(BM_StartUpUntilAgentsLoaded)
    ->Arg(20)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The status-change time of every file and folder below root: a write of any kind changes it.
QHash<QString, qint64> changeTimesBelow(const QString &root)
{
    QHash<QString, qint64> times;
    QDirIterator files(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        times.insert(path, platform::FileSystem::status(path).changedMicros);
    }
    return times;
}

// The read calls this process has made so far.
qint64 readCalls()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("syscr:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

void BM_ReconcileAfterTwoFoldersRemoved(benchmark::State &state)
{
    const int count = int(state.range(0));
    if (!signInOnce()) {
        state.SkipWithError("the local development cloud did not start");
        return;
    }
    prepareAgents(count);
    AgentService store(AppPaths::instance());
    const QString agentsRoot = AppPaths::instance().agentsRoot();
    qint64 filesWritten = 0;
    qint64 reads = 0;
    for (auto _ : state) {
        auto services = std::make_unique<AppServices>();
        std::unique_ptr<ChatPageState> page = startScreen(*services);
        const QList<std::shared_ptr<Agent>> removed{page->agents().at(1), page->agents().at(2)};
        for (const std::shared_ptr<Agent> &agent : removed) {
            QDir(AppPaths::instance().agentRootPath(agent->id)).removeRecursively();
        }
        const QHash<QString, qint64> before = changeTimesBelow(agentsRoot);
        const qint64 readsBefore = readCalls();

        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(page->reconcileAgentsWithFilesystem());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());

        reads = readCalls() - readsBefore;
        const QHash<QString, qint64> after = changeTimesBelow(agentsRoot);
        filesWritten = 0;
        for (auto entry = after.cbegin(); entry != after.cend(); ++entry) {
            if (before.value(entry.key(), -1) != entry.value()) {
                ++filesWritten;
            }
        }
        if (page->agents().size() != count - 2) {
            state.SkipWithError("the removed agents were not unloaded");
            break;
        }
        closeScreen(std::move(page));
        services.reset();
        // Untimed: the removed agents come back for the next iteration.
        for (const std::shared_ptr<Agent> &agent : removed) {
            QCoro::waitFor(store.saveAgent(agent));
        }
    }
    state.counters["agents"] = count;
    state.counters["files_written"] = double(filesWritten);
    state.counters["read_calls"] = double(reads);
}
BENCHMARK(BM_ReconcileAfterTwoFoldersRemoved)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Waits until the count has not moved for half a second (at most twenty seconds), which is longer
// than the screen's debounce.
void drainEvents(const std::function<int()> &events)
{
    int seen = -1;
    for (int round = 0; round < 40 && seen != events(); ++round) {
        seen = events();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(500), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void BM_RunWritesBesideTheWorkflowDocument(benchmark::State &state)
{
    const int count = int(state.range(0));
    if (!signInOnce()) {
        state.SkipWithError("the local development cloud did not start");
        return;
    }
    prepareAgents(count);
    auto services = std::make_unique<AppServices>();
    std::unique_ptr<ChatPageState> page = startScreen(*services);
    page->setDiskWatchDebounce(std::chrono::milliseconds(250));
    const QString agentId = page->selectedAgentId();
    const QString folder = AppPaths::instance().agentRootPath(agentId);
    const QString document = AppPaths::instance().agentWorkflowPath(agentId);
    FileIo::writeTextAtomic(document, u"# Plan\n"_s);
    // A second watch of the same document, as the screen's own, counts the platform's events.
    WorkflowDocumentWatch counter(folder, document);
    counter.start();
    drainEvents([&] { return counter.eventCount() + page->workflowRefreshToken(); });
    int written = 0;
    int events = 0;
    int refreshes = 0;
    for (auto _ : state) {
        const int eventsBefore = counter.eventCount();
        const int tokenBefore = page->workflowRefreshToken();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 500; ++i) {
            FileIo::writeTextAtomic(folder + u"/logs/run-"_s + QString::number(written) + u".log"_s,
                                    u"line\n"_s);
            FileIo::writeTextAtomic(
                folder + u"/files/out-"_s + QString::number(written) + u".txt"_s, u"data\n"_s);
            ++written;
        }
        drainEvents([&] { return counter.eventCount() + page->workflowRefreshToken(); });
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        events = counter.eventCount() - eventsBefore;
        refreshes = page->workflowRefreshToken() - tokenBefore;
    }
    closeScreen(std::move(page));
    services.reset();
    state.counters["files_written"] = 1000;
    state.counters["watch_events"] = events;
    state.counters["editor_refreshes"] = refreshes;
}
BENCHMARK(BM_RunWritesBesideTheWorkflowDocument)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const int code = bench::runBenchmarks(argc, argv);
    bench::stopCloud();
    return code;
}
