// Benchmark of the incoming work pane over an inbox of 1,000 failed and queued items: the time
// from setting the agent to the first paint of the cards (target 300 ms, the queue read
// included), and the longest stretch the event loop is held until every card is built (target
// 50 ms). Offscreen.
#include "bench_environment.h"
#include "models/a2a/agent2agent_item.h"
#include "models/a2a/work_payload.h"
#include "models/agent.h"
#include "models/singletons.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/incoming_work_card.h"
#include "ui/panes/incoming_work_panel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QScrollArea>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kAgent = u"1718000000000001"_s;
constexpr int kItems = 1000;
// 2025-01-01T00:00:00; one item every ten minutes.
constexpr qint64 kFirstMicros = 1735689600000000;

// The items are written on the first call only; a later call finds the index and goes straight to
// making the agent. Even items are delegated and queued, odd ones are peer and failed with a
// failure record, so item 4 is queued and item 5 failed.
std::shared_ptr<Agent> prepareInbox()
{
    // Set before the reset, so that the AppPaths fetched after it is not one made for an earlier
    // root.
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    // The index is rebuilt only after the last item is written, so its presence marks a complete
    // inbox.
    if (!QFile::exists(paths.agentIncomingIndexPath(kAgent))) {
        for (int i = 0; i < kItems; ++i) {
            // Widened before multiplying: as int, i * 600000000 would overflow from i = 4
            // (2,400,000,000).
            const qint64 micros = kFirstMicros + qint64(i) * 600000000;
            Agent2AgentItem item;
            item.id = u"a2a_%1"_s.arg(micros);
            item.chainId = u"chain_"_s + item.id;
            // Twenty senders take turns, with id and name from the same remainder: item 23 gets
            // the suffix 103 and "Research agent 3".
            item.senderAgentId = u"1718000000000%1"_s.arg(100 + i % 20);
            item.senderDisplaySnapshot = {u"Research agent %1"_s.arg(i % 20),
                                          u"@research-%1"_s.arg(i % 20)};
            item.recipientAgentId = kAgent;
            item.recipientDisplaySnapshot = {u"Writer"_s, u"@writer"_s};
            item.coordinationMode = i % 2 == 0 ? u"delegated"_s : u"peer"_s;
            item.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
            item.deliveryStatus = u"delivered"_s;
            IncomingItemFiles::writeItem(paths, item);

            WorkPayload payload;
            payload.agent2AgentItemId = item.id;
            payload.message = u"Please summarise the findings of batch %1 and list the three "
                              u"main risks with a short reason for each."_s.arg(i);
            payload.executionStatus = i % 2 == 0 ? u"queued"_s : u"failed"_s;
            if (i % 2 == 1) {
                payload.failure =
                    WorkFailure{.code = u"run_failed"_s, .message = u"The worker run failed."_s};
            }
            IncomingItemFiles::writeDocument(IncomingItemFiles::payloadFile(paths, kAgent, item.id),
                                             payload.toJson());
        }
        QCoro::waitFor(Agent2AgentService().rebuildIncomingIndex(kAgent));
    }
    return std::make_shared<Agent>(kAgent, u"Writer"_s, Timestamp::now());
}

// Ends loop at the first paint of a card.
class FirstCardPaint final : public QObject
{
public:
    explicit FirstCardPaint(QEventLoop *loop)
        : m_loop(loop)
    {
        // Filters the whole application because the cards to watch for do not exist yet.
        qApp->installEventFilter(this);
    }
    ~FirstCardPaint() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter runs before the card handles its paint, but exec() returns only when the
        // event pass in progress is over, so the rest of that pass still counts in the measured
        // time.
        if (event->type() == QEvent::Paint && qobject_cast<ui::IncomingWorkCard *>(watched)) {
            m_loop->quit();
        }
        // Every event goes on to its receiver; true would swallow it and leave the card unpainted.
        return false;
    }

private:
    // Not owned; the loop must outlive this filter.
    QEventLoop *m_loop;
};

// The longest time between two wake-ups of the event loop.
class StallWatch final
{
public:
    StallWatch()
    {
        m_since.start();
        auto *dispatcher = QAbstractEventDispatcher::instance();
        // A busy stretch runs from awake, which restarts the clock, to aboutToBlock, which records
        // it, so time spent waiting for events is left out.
        m_connections << QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                          [this] { note(); });
        m_connections << QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                          [this] { m_since.restart(); });
    }
    // This class is not a QObject and the dispatcher outlives it, so without the disconnects a
    // later signal would call into a destroyed watch.
    ~StallWatch()
    {
        for (const QMetaObject::Connection &connection : m_connections) {
            QObject::disconnect(connection);
        }
    }

    void note() { m_longest = std::max(m_longest, m_since.nsecsElapsed()); }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    QList<QMetaObject::Connection> m_connections;
};

void BM_IncomingWorkPanelOpen(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = prepareInbox();
    Agent2AgentService items;
    WorkService work(AppPaths::instance());
    qint64 longestStall = 0;
    for (auto _ : state) {
        ui::IncomingWorkPanel panel(items, work, nullptr, {});
        panel.resize(640, 900);
        panel.show();
        // Handles the events of showing the empty panel before the clock starts.
        QCoreApplication::processEvents();
        QElapsedTimer open;
        open.start();
        {
            QEventLoop loop;
            FirstCardPaint watch(&loop);
            // Called once the watch is installed, so the first card's paint is not missed. The
            // loop has no time limit: it ends only if the panel is visible and the inbox has
            // items.
            panel.setAgent(agent);
            loop.exec();
        }
        // Nanoseconds to the seconds the library expects: 250,000,000 becomes 0.25. Building the
        // remaining cards comes after this and affects only the stall counter.
        state.SetIterationTime(std::chrono::duration<double>(open.nsecsElapsed() / 1e9).count());
        StallWatch stalls;
        while (!panel.allCardsBuilt() || panel.cards().size() < kItems) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // Records the work since the last awake even when no aboutToBlock followed it.
            stalls.note();
        }
        // Keeps the worst stall of all iterations, not an average.
        longestStall = std::max(longestStall, stalls.longest());
    }
    state.counters["longest stall ms"] = double(longestStall) / 1e6;
}
BENCHMARK(BM_IncomingWorkPanelOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication, which picks its platform when constructed; a value already
    // set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
