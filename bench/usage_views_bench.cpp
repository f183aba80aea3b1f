// Benchmarks of the two usage views, offscreen: the agent usage panel on an agent whose log holds
// 100,000 typical lines, and the fleet usage page over 100,000 lines (one agent, and 100 agents
// of 1,000 lines), each from the view being given its inputs to the end of the first paint that
// shows the loaded summary (target 300 ms), with the longest time the event loop was blocked
// meanwhile (aim: under 50 ms). Also the fleet page with 1,000 active agents: its opening, a
// repaint of the whole page, and the longest frame while its agents card scrolls by.
#include "bench_environment.h"
#include "controllers/usage/fleet_usage_controller.h"
#include "controllers/usage/usage_panel_controller.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_usage_service.h"
#include "ui/usage/fleet_agent_list.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/usage/usage_panel.h"
#include "usage_log_sample.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kLargeFleet = 1000;

void useAgentsRoot()
{
    static std::unique_ptr<QTemporaryDir> agents;
    if (agents) {
        return;
    }
    agents = std::make_unique<QTemporaryDir>(bench::temporaryRoot().filePath(u"agents-XXXXXX"_s));
    qputenv("TOVRINAI_AGENTS_ROOT", agents->path().toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    FileIo::writeBytesAtomic(paths.agentUsageLogPath(u"big"_s),
                             bench::typicalUsageLog(u"big"_s, 100000, 120 * bench::kDayMicros));
    for (int i = 0; i < 100; ++i) {
        const QString id = u"fleet-%1"_s.arg(i);
        FileIo::writeBytesAtomic(paths.agentUsageLogPath(id),
                                 bench::typicalUsageLog(id, 1000, 40 * bench::kDayMicros));
    }
    for (int i = 0; i < kLargeFleet; ++i) {
        const QString id = u"many-%1"_s.arg(i);
        FileIo::writeBytesAtomic(paths.agentUsageLogPath(id),
                                 bench::typicalUsageLog(id, 5 + i % 20, 20 * bench::kDayMicros));
    }
}

QList<std::shared_ptr<Agent>> agentsNamed(const QString &prefix, int count)
{
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < count; ++i) {
        const QString id = count == 1 ? prefix : u"%1-%2"_s.arg(prefix).arg(i);
        agents.append(
            std::make_shared<Agent>(id, u"Agent number %1"_s.arg(i + 1), Timestamp::now()));
    }
    return agents;
}

// Ends loop once a paint of watched has been handled while shown() holds.
class FirstPaintShowing final : public QObject
{
public:
    FirstPaintShowing(QWidget *watched, QEventLoop *loop, std::function<bool()> shown)
        : m_loop(loop)
        , m_shown(std::move(shown))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_shown()) {
            // Queued: the loop ends after this paint, and the rest of the window's, are done.
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QEventLoop *m_loop;
    std::function<bool()> m_shown;
};

// The longest gap between the ticks of a 5 ms repeating timer: how long the event loop was
// blocked at most.
class TickGaps final
{
public:
    TickGaps()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longest() const { return std::max(m_longest, m_since.nsecsElapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void BM_UsagePanelOpen(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService service(AppPaths::instance());
    const auto agent = agentsNamed(u"big"_s, 1).first();
    qint64 longestGap = 0;
    for (auto _ : state) {
        ui::UsagePanel panel;
        panel.resize(700, 900);
        panel.show();
        QCoreApplication::processEvents();
        QEventLoop loop;
        FirstPaintShowing painted(panel.dayList()->widget(), &loop, [&] {
            return panel.controller().status() == UsagePanelController::Status::loaded;
        });
        TickGaps gaps;
        QElapsedTimer open;
        open.start();
        panel.setInputs(agent, &service);
        loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(open.nsecsElapsed() / 1e9).count());
        longestGap = std::max(longestGap, gaps.longest());
        if (panel.dayCards().size() != 30) {
            state.SkipWithError("not 30 days");
            break;
        }
    }
    state.counters["longest block ms"] = double(longestGap) / 1e6;
}
BENCHMARK(BM_UsagePanelOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

// Opens the fleet page over the agents of the argument: 0 the one large log, 1 the hundred
// agents, 2 the thousand small agents.
void BM_FleetUsagePageOpen(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService service(AppPaths::instance());
    const QList<std::shared_ptr<Agent>> agents[] = {agentsNamed(u"big"_s, 1),
                                                    agentsNamed(u"fleet"_s, 100),
                                                    agentsNamed(u"many"_s, kLargeFleet)};
    const QList<std::shared_ptr<Agent>> &list = agents[state.range(0)];
    state.SetLabel(
        QStringList{u"1 agent"_s, u"100 agents"_s, u"1000 agents"_s}[state.range(0)].toStdString());
    qint64 longestGap = 0;
    for (auto _ : state) {
        ui::FleetUsagePage page;
        page.resize(1400, 900);
        FleetUsagePageInputs inputs;
        inputs.agents = &list;
        inputs.usageService = &service;
        QEventLoop loop;
        FirstPaintShowing painted(page.content()->widget(), &loop, [&] {
            return page.controller().status() == FleetUsageController::Status::loaded;
        });
        TickGaps gaps;
        QElapsedTimer open;
        open.start();
        page.setInputs(inputs);
        page.show();
        loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(open.nsecsElapsed() / 1e9).count());
        longestGap = std::max(longestGap, gaps.longest());
        if (page.controller().summary().activeAgents != list.size()) {
            state.SkipWithError("not every agent active");
            break;
        }
    }
    state.counters["longest block ms"] = double(longestGap) / 1e6;
}
BENCHMARK(BM_FleetUsagePageOpen)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3);

// The fleet page with 1,000 active agents, loaded: one repaint of the whole page per iteration,
// and the longest frame while the page scrolls from top to bottom one page step per frame.
void BM_FleetUsagePagePaint1000(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService service(AppPaths::instance());
    const QList<std::shared_ptr<Agent>> list = agentsNamed(u"many"_s, kLargeFleet);
    ui::FleetUsagePage page;
    page.resize(1400, 900);
    FleetUsagePageInputs inputs;
    inputs.agents = &list;
    inputs.usageService = &service;
    page.setInputs(inputs);
    page.show();
    QEventLoop loop;
    FirstPaintShowing painted(page.content()->widget(), &loop, [&] {
        return page.controller().status() == FleetUsageController::Status::loaded;
    });
    loop.exec();
    for (auto _ : state) {
        page.repaint();
    }
    QScrollBar *bar = page.content()->verticalScrollBar();
    qint64 longestFrame = 0;
    int frames = 0;
    bar->setValue(0);
    while (bar->value() < bar->maximum()) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(bar->value() + bar->pageStep());
        page.repaint();
        QCoreApplication::processEvents();
        longestFrame = std::max(longestFrame, frame.nsecsElapsed());
        ++frames;
    }
    state.counters["scroll frames"] = frames;
    state.counters["longest scroll frame ms"] = double(longestFrame) / 1e6;
    state.counters["rows"] = page.agentList()->model()->rowCount();
}
BENCHMARK(BM_FleetUsagePagePaint1000)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
