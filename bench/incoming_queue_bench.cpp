// Benchmarks of an agent's inbox: the index rebuild that follows every delivery, the incoming
// queue of the panel and the coordinator's choice of the next item, for inboxes of 1,000 and
// 10,000 items with typical small payloads and a few running items with sessions. "warm" reads
// from the page cache; "cold" first asks the kernel to drop the inbox's pages.
#include "bench_environment.h"
#include "models/a2a/agent2agent_item.h"
#include "models/a2a/work_payload.h"
#include "models/execution_session.h"
#include "models/singletons.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/incoming_item_files.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"

#include <QDirIterator>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kAgent = u"1718000000000001"_s;
// 2025-01-01T00:00:00; one item every ten minutes.
constexpr qint64 kFirstMicros = 1735689600000000;

// Writes the inbox once per size: mostly completed work, some received and failed, and a few
// running items whose sessions wait for delegated work (so reconciliation leaves them as they
// are and every rebuild does the same reading).
void prepareInbox(int count)
{
    qputenv("TOVRINAI_AGENTS_ROOT",
            bench::temporaryRoot().filePath(u"inbox-%1"_s.arg(count)).toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    if (QFile::exists(paths.agentIncomingIndexPath(kAgent))) {
        return;
    }
    ExecutionSessionService sessions(paths);
    for (int i = 0; i < count; ++i) {
        const qint64 micros = kFirstMicros + qint64(i) * 600000000;
        Agent2AgentItem item;
        item.id = u"a2a_%1"_s.arg(micros);
        item.chainId = u"chain_"_s + item.id;
        item.senderAgentId = u"1718000000000%1"_s.arg(100 + i % 20);
        item.senderDisplaySnapshot = {u"Research agent %1"_s.arg(i % 20),
                                      u"@research-%1"_s.arg(i % 20)};
        item.recipientAgentId = kAgent;
        item.recipientDisplaySnapshot = {u"Writer"_s, u"@writer"_s};
        item.sourceRunId = u"exec_%1"_s.arg(micros - 1000);
        item.coordinationMode = i % 3 == 0 ? u"delegated"_s : u"peer"_s;
        item.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
        item.deliveredAt = item.createdAt.addMillis(20);
        item.deliveryStatus = u"delivered"_s;
        IncomingItemFiles::writeItem(paths, item);

        WorkPayload payload;
        payload.agent2AgentItemId = item.id;
        payload.message = u"Please summarise the findings of batch %1 and list the three main "
                          u"risks with a short reason for each."_s.arg(i);
        const bool running = i % 200 == 7;
        payload.executionStatus = running       ? u"running"_s
                                  : i % 10 == 1 ? u"received"_s
                                  : i % 10 == 2 ? u"failed"_s
                                                : u"completed"_s;
        if (payload.executionStatus != u"received"_s) {
            payload.triggeredRunId = u"exec_%1"_s.arg(micros + 5000);
            payload.startedAt = item.createdAt.addSecs(1);
        }
        if (running) {
            ExecutionSession session;
            session.id = *payload.triggeredRunId;
            session.agentId = kAgent;
            session.status = u"waiting_for_delegated_work"_s;
            session.createdAt = *payload.startedAt;
            session.updatedAt = session.createdAt;
            QCoro::waitFor(sessions.saveSession(session));
        }
        IncomingItemFiles::writeDocument(IncomingItemFiles::payloadFile(paths, kAgent, item.id),
                                         payload.toJson());
    }
    Agent2AgentService service;
    QCoro::waitFor(service.rebuildIncomingIndex(kAgent));
}

// Asks the kernel to drop the cached pages of every file of the agent's folder.
void dropInboxPages()
{
    QDirIterator files(AppPaths::instance().agentRootPath(kAgent), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const int fd = ::open(QFile::encodeName(files.next()).constData(), O_RDONLY);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

enum class Operation {
    rebuildIndex,
    queue,
    nextRunnable,
};

void runOperation(Agent2AgentService &service, Operation operation)
{
    switch (operation) {
    case Operation::rebuildIndex:
        QCoro::waitFor(service.rebuildIncomingIndex(kAgent));
        break;
    case Operation::queue:
        benchmark::DoNotOptimize(QCoro::waitFor(service.getIncomingQueue(kAgent)));
        break;
    case Operation::nextRunnable:
        benchmark::DoNotOptimize(QCoro::waitFor(service.getNextRunnableIncomingQueueItem(kAgent)));
        break;
    }
}

void BM_Inbox(benchmark::State &state, Operation operation, bool cold)
{
    prepareInbox(int(state.range(0)));
    Agent2AgentService service;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            dropInboxPages();
            state.ResumeTiming();
        }
        runOperation(service, operation);
    }
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Inbox, rebuild_warm, Operation::rebuildIndex, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Inbox, rebuild_cold, Operation::rebuildIndex, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Inbox, queue_warm, Operation::queue, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Inbox, queue_cold, Operation::queue, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Inbox, next_runnable_warm, Operation::nextRunnable, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Inbox, next_runnable_cold, Operation::nextRunnable, true)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
