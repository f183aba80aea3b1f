// Benchmark of the execution history tab opening on one long session: 5,000 transcript messages
// (user and assistant turns of a few lines), offscreen. Reports the time from the panel being
// made and shown to the first paint of the session's detail (target 300 ms) and the longest time
// the event loop was blocked meanwhile (aim: under 50 ms).
#include "bench_environment.h"
#include "models/agent.h"
#include "models/execution_session.h"
#include "models/timestamp.h"
#include "ui/panes/execution_history_panel.h"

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

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kMessages = 5000;

ExecutionSession longSession(const QString &agentId)
{
    ExecutionSession session;
    session.id = u"exec_1735689600000000"_s;
    session.agentId = agentId;
    session.status = u"completed"_s;
    session.createdAt = Timestamp::fromMicrosSinceEpoch(1735689600000000, false);
    session.updatedAt = session.createdAt.addSecs(3600);
    for (int i = 0; i < kMessages; ++i) {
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
        if (event->type() == QEvent::Paint && m_panel->detail() && watched == m_panel->detail()) {
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    ui::ExecutionHistoryPanel *m_panel;
    QEventLoop *m_loop;
};

void BM_ExecutionDetailOpen5000(benchmark::State &state)
{
    auto agent = std::make_shared<Agent>(u"1718000000000001"_s, u"Bench"_s, Timestamp::now());
    const std::vector<ExecutionSession> sessions{longSession(agent->id)};
    const auto reader = [&sessions](QString) -> QCoro::Task<std::vector<ExecutionSession>> {
        co_return sessions;
    };
    qint64 longestGap = 0;
    for (auto _ : state) {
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
        state.SetIterationTime(std::chrono::duration<double>(open.nsecsElapsed() / 1e9).count());
        longestGap = std::max({longestGap, longest, sinceTick.nsecsElapsed()});
    }
    state.counters["longest block ms"] = double(longestGap) / 1e6;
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
