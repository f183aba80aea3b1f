// Benchmark of the execution history tab opening on one long session: 5,000 transcript messages
// (user and assistant turns of a few lines), offscreen. Reports the time from the panel being
// made and shown to the first paint of the session's detail (target 300 ms; the mean as Time,
// the median as a counter) and the longest time the event loop was blocked meanwhile (aim: under
// 50 ms), after a first opening of a short session that pays the process's one-time costs.
#include "bench_environment.h"
#include "models/agent.h"
#include "models/execution_session.h"
#include "models/timestamp.h"
#include "ui/panes/execution_history_panel.h"
#include "ui/panes/execution_transcript_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kMessages = 5000;

ExecutionSession longSession(const QString &agentId, int messages)
{
    ExecutionSession session;
    session.id = u"exec_1735689600000000"_s;
    session.agentId = agentId;
    session.status = u"completed"_s;
    session.createdAt = Timestamp::fromMicrosSinceEpoch(1735689600000000, false);
    session.updatedAt = session.createdAt.addSecs(3600);
    for (int i = 0; i < messages; ++i) {
        const bool user = i % 2 == 0;
        session.messages.push_back(
            Json{{"role", user ? "user" : "assistant"},
                 {"content", user ? u"Check the feeds and summarise what changed, step %1."_s.arg(i)
                                  : QString(u"Nothing unusual; the numbers moved within the usual "
                                            u"range and no source reported an outage. "_s)
                                        .repeated(3)}});
    }
    return session;
}

// Ends loop after the first paint of the panel's detail.
class DetailPainted final : public QObject
{
public:
    DetailPainted(ui::ExecutionHistoryPanel *panel, QEventLoop *loop)
        : m_panel(panel)
        , m_loop(loop)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~DetailPainted() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The detail or a part of it (the list's viewport, the summary's widgets).
        const QWidget *detail = m_panel->detail();
        const auto *widget = qobject_cast<const QWidget *>(watched);
        if (event->type() == QEvent::Paint && detail && widget
            && (widget == detail || detail->isAncestorOf(widget))) {
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    ui::ExecutionHistoryPanel *m_panel;
    QEventLoop *m_loop;
};

struct Opening
{
    qint64 paintNs = 0;
    qint64 longestBlockNs = 0;
};

// Makes and shows the panel over sessions and waits for the detail's first paint. The program
// reads sessions on a worker and moves them in, so the copy is made before the clock starts.
Opening openOnce(std::vector<ExecutionSession> sessions, const std::shared_ptr<Agent> &agent)
{
    const auto reader = [&sessions](QString) -> QCoro::Task<std::vector<ExecutionSession>> {
        co_return std::move(sessions);
    };
    QEventLoop loop;
    // The longest gap between the ticks of a 5 ms timer: how long the loop was blocked.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    QElapsedTimer open;
    open.start();
    sinceTick.start();
    ticker.start();
    ui::ExecutionHistoryPanel panel(reader, agent);
    DetailPainted painted(&panel, &loop);
    panel.resize(1200, 800);
    panel.show();
    loop.exec();
    return {open.nsecsElapsed(), std::max(longest, sinceTick.nsecsElapsed())};
}

double medianMs(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : double(values[values.size() / 2]) / 1e6;
}

void BM_ExecutionDetailOpen5000(benchmark::State &state)
{
    auto agent = std::make_shared<Agent>(u"1718000000000001"_s, u"Bench"_s, Timestamp::now());
    const std::vector<ExecutionSession> sessions{longSession(agent->id, kMessages)};
    // The first panel of the process also loads fonts, styles and icons, as the program has
    // done before anyone opens this tab; it opens a short session and is reported apart.
    const Opening cold = openOnce({longSession(agent->id, 2)}, agent);
    std::vector<qint64> paints;
    std::vector<qint64> blocks;
    for (auto _ : state) {
        const Opening opening = openOnce(sessions, agent);
        state.SetIterationTime(double(opening.paintNs) / 1e9);
        paints.push_back(opening.paintNs);
        blocks.push_back(opening.longestBlockNs);
    }
    state.counters["median paint ms"] = medianMs(paints);
    state.counters["median block ms"] = medianMs(blocks);
    state.counters["longest block ms"] =
        double(*std::max_element(blocks.begin(), blocks.end())) / 1e6;
    state.counters["cold open ms"] = double(cold.paintNs) / 1e6;
    state.counters["cold block ms"] = double(cold.longestBlockNs) / 1e6;
}
BENCHMARK(BM_ExecutionDetailOpen5000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
