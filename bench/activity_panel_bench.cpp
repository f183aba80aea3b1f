// Benchmark of the activity pane over an agent whose log holds 100,000 typical lines: the time
// from setting the agent to the first paint of the filled list (target 300 ms), and the longest
// frame while the list scrolls from top to bottom one step per frame (target 16 ms). Offscreen.
#include "activity_log_sample.h"
#include "bench_environment.h"
#include "models/agent.h"
#include "models/singletons.h"
#include "services/a2a/activity_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/activity_panel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Ends loop at the first paint of the list once it holds rows.
class FirstFilledPaint final : public QObject
{
public:
    FirstFilledPaint(QListView *list, QEventLoop *loop)
        : m_list(list)
        , m_loop(loop)
    {
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_list->isVisible()
            && m_list->model()->rowCount() > 0) {
            m_loop->quit();
        }
        return false;
    }

private:
    QListView *m_list;
    QEventLoop *m_loop;
};

std::shared_ptr<Agent> benchAgent()
{
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    Singletons::resetAll();
    bench::ensureTypicalActivityLog();
    return std::make_shared<Agent>(bench::kActivityAgentId, u"Bench"_s, Timestamp::now());
}

// Shows the pane on agent and waits for the first paint of its filled list.
void openOn(ui::ActivityPanel &panel, std::shared_ptr<Agent> agent)
{
    QEventLoop loop;
    FirstFilledPaint watch(panel.list(), &loop);
    panel.setAgent(std::move(agent));
    loop.exec();
}

void BM_ActivityPanelOpen(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = benchAgent();
    ActivityService service(AppPaths::instance());
    for (auto _ : state) {
        ui::ActivityPanel panel(service, nullptr);
        panel.resize(640, 720);
        panel.show();
        QCoreApplication::processEvents();
        QElapsedTimer open;
        open.start();
        openOn(panel, agent);
        state.SetIterationTime(std::chrono::duration<double>(open.nsecsElapsed() / 1e9).count());
    }
}
BENCHMARK(BM_ActivityPanelOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

void BM_ActivityPanelScroll(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = benchAgent();
    ActivityService service(AppPaths::instance());
    ui::ActivityPanel panel(service, nullptr);
    panel.resize(640, 720);
    panel.show();
    openOn(panel, agent);
    QScrollBar *bar = panel.list()->verticalScrollBar();
    qint64 longestFrame = 0;
    int frames = 0;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(bar->value() + bar->singleStep());
            panel.list()->viewport()->repaint();
            QCoreApplication::processEvents();
            longestFrame = std::max(longestFrame, frame.nsecsElapsed());
            ++frames;
        }
    }
    state.counters["frames"] = frames;
    state.counters["longest frame ms"] = double(longestFrame) / 1e6;
}
BENCHMARK(BM_ActivityPanelScroll)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
