// Benchmark of the explorer tree with 1,000 agents in 20 folders, shown in a window (offscreen, or
// on the X display when DISPLAY is set). Each step drives one action per pass of the event loop
// and records the length of every pass until the explorer is idle: building the tree, regrouping
// after moves between folders, selecting agents one after another with open sections (one agent
// holding 5,000 user files), 1,000 unread-count changes of the selected agent, opening and closing
// folders, scrolling through the list and type-ahead searches. Reports the longest pass and the
// 99th percentile per step. Target: no pass over 16 ms.
#include "bench_environment.h"
#include "controllers/explorer/agent_sidebar_state.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "runner/runner_platform.h"
#include "services/config/app_paths.h"
#include "ui/explorer/agent_sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kAgents = 1000;
constexpr int kFolders = 20;
const QString kBusyAgent = u"agent_0007"_s;

struct Scene
{
    QList<std::shared_ptr<Agent>> agents;
    std::unique_ptr<ui::AgentSidebar> sidebar;
    QString selected;
    QString tab;

    void hand()
    {
        AgentSidebarInputs in;
        in.agents = agents;
        in.selectedAgentId = selected;
        in.selectedEditorTabId = tab;
        in.onSelectAgent = [this](const QString &id) { selected = id; };
        sidebar->setInputs(in);
    }
};

std::unique_ptr<Scene> g_scene;

Scene &scene()
{
    if (!g_scene) {
        g_scene = std::make_unique<Scene>();
        Scene &s = *g_scene;
        qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
        Singletons::resetAll();
        AppPaths &paths = AppPaths::instance();
        const QString files = AppPaths::join(paths.agentRootPath(kBusyAgent), u"files"_s);
        for (int i = 0; i < 5000; ++i) {
            FileIo::writeBytesAtomic(AppPaths::join(AppPaths::join(files, u"d%1"_s.arg(i / 500)),
                                                    u"note_%1.md"_s.arg(i, 4, 10, QChar(u'0'))),
                                     QByteArray("n"));
        }
        for (int i = 0; i < kAgents; ++i) {
            auto agent = std::make_shared<Agent>(u"agent_%1"_s.arg(i, 4, 10, QChar(u'0')),
                                                 u"Agent %1"_s.arg(i), Timestamp::now());
            if (i % kFolders) {
                agent->folder = u"Folder %1"_s.arg(i % kFolders);
            }
            agent->isScheduled = i % 7 == 0;
            agent->unreadCount = i % 5;
            s.agents.append(agent);
        }
        s.sidebar = std::make_unique<ui::AgentSidebar>(paths);
        s.sidebar->resize(300, 900);
        s.sidebar->show();
    }
    return *g_scene;
}

// Runs action(0 … count-1), one per pass, then lets the explorer settle. A zero timer ticks once
// per pass of the event loop, so the time between two ticks is the length of one pass: the
// action, the reads that complete and the paint that follows.
void runStep(benchmark::State &state, int count, const std::function<void(int)> &action)
{
    Scene &s = scene();
    for (auto _ : state) {
        std::vector<double> passes;
        QEventLoop loop;
        int next = 0;
        QTimer driver;
        driver.setInterval(0);
        QElapsedTimer since;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (since.isValid()) {
                passes.push_back(double(since.nsecsElapsed()) / 1e6);
            }
            since.restart();
            if (next < count) {
                action(next++);
                return;
            }
            if (s.sidebar->state().tasks().runningCount() == 0) {
                driver.stop();
                loop.quit();
            }
        });
        driver.start();
        loop.exec();
        std::sort(passes.begin(), passes.end());
        if (!passes.empty()) {
            state.counters["passes"] = double(passes.size());
            state.counters["longest ms"] = passes.back();
            state.counters["p99 ms"] = passes[size_t(double(passes.size() - 1) * 0.99)];
        }
    }
}

void BM_Build(benchmark::State &state)
{
    runStep(state, 1, [](int) { scene().hand(); });
}

void BM_RegroupAfterMoves(benchmark::State &state)
{
    runStep(state, 200, [](int i) {
        Scene &s = scene();
        Agent &agent = *s.agents[(i * 37) % kAgents];
        agent.folder = u"Folder %1"_s.arg(1 + (i * 13) % (kFolders - 1));
        s.hand();
    });
}

void BM_SelectWithOpenSections(benchmark::State &state)
{
    Scene &s = scene();
    s.tab = u"file:x.md"_s;
    AgentSidebarState &model = s.sidebar->state();
    for (int i = 0; i < 40; ++i) {
        const QString id = s.agents[i * 25]->id;
        for (const QString &section : {AgentSidebarState::kFiles, AgentSidebarState::kSkills,
                                       AgentSidebarState::kData, AgentSidebarState::kState}) {
            if (!model.isAgentSectionExpanded(id, section)) {
                model.toggleAgentSection(id, section);
            }
        }
    }
    for (const QString &section : {AgentSidebarState::kFiles, AgentSidebarState::kState}) {
        if (!model.isAgentSectionExpanded(kBusyAgent, section)) {
            model.toggleAgentSection(kBusyAgent, section);
        }
    }
    runStep(state, 80, [](int i) {
        Scene &s = scene();
        s.selected = i % 2 ? kBusyAgent : s.agents[(i / 2) * 25]->id;
        s.hand();
    });
}

void BM_UnreadChanges(benchmark::State &state)
{
    runStep(state, 1000, [](int i) {
        Scene &s = scene();
        for (const auto &agent : std::as_const(s.agents)) {
            if (agent->id == s.selected) {
                agent->unreadCount = i;
            }
        }
        s.hand();
    });
}

void BM_OpenAndCloseFolders(benchmark::State &state)
{
    runStep(state, 80, [](int i) {
        Scene &s = scene();
        const QString folder = i % kFolders ? u"Folder %1"_s.arg(i % kFolders) : u"Agents"_s;
        s.sidebar->state().activate(s.sidebar->state().folderIndex(folder));
    });
}

void BM_Scroll(benchmark::State &state)
{
    runStep(state, 300, [](int i) {
        QScrollBar *bar = scene().sidebar->tree()->verticalScrollBar();
        bar->setValue(i < 150 ? bar->value() + 120 : bar->value() - 120);
    });
}

void BM_TypeAhead(benchmark::State &state)
{
    runStep(state, 60, [](int i) {
        QTreeView *tree = scene().sidebar->tree();
        tree->keyboardSearch(QString());
        for (const QChar c : u"Agent %1"_s.arg((i * 97) % kAgents)) {
            tree->keyboardSearch(QString(c));
        }
    });
}

BENCHMARK(BM_Build)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegroupAfterMoves)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectWithOpenSections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadChanges)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndCloseFolders)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scroll)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAhead)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    // The fonts as the program sets them up.
    RunnerPlatform::prepareProcess();
    QApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    g_scene.reset();
    return code;
}
