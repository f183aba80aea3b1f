// Benchmark of the execution history read: an agent with 2,000 session files of about 20 KB, as
// a schedule every 15 minutes gathers them. Reports the time until the list is ready and the
// longest stall of the UI thread meanwhile (aim: none over 50 ms).
#include "bench_environment.h"
#include "controllers/panes/execution_history_controller.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kSessions = 2000;
// 2025-01-01T00:00:00Z; one session every 15 minutes.
constexpr qint64 kFirstMicros = 1735689600000000;

// Builds one session file as pretty-printed JSON: a system message and 12 turns of question and
// answer, 25 messages in all. The answers, 920 characters each, make up about 11 KB of it.
QByteArray typicalSession(const QString &agentId, int index)
{
    // 900,000,000 microseconds are 15 minutes, so index 1 gives 1735690500000000. The cast comes
    // before the multiplication because the product no longer fits an int from index 3 on.
    const qint64 micros = kFirstMicros + qint64(index) * 900000000;
    ExecutionSession session;
    session.id = u"exec_%1"_s.arg(micros);
    session.agentId = agentId;
    session.status = index % 7 == 0 ? u"failed"_s : u"completed"_s;
    session.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    session.updatedAt = session.createdAt.addSecs(40);
    session.messages.push_back(Json{{"role", "system"}, {"content", "You are a careful agent."}});
    for (int turn = 0; turn < 12; ++turn) {
        session.messages.push_back(Json{
            {"role", "user"},
            {"content",
             u"Check the feeds and summarise what changed in run %1, turn %2."_s.arg(index).arg(
                 turn)}});
        session.messages.push_back(
            Json{{"role", "assistant"},
                 {"content", QString(u"Nothing unusual; the numbers moved within the usual "
                                     u"range and no source reported an outage. "_s)
                                 .repeated(10)}});
    }
    session.remoteToolSnapshots.push_back(Json{{"turn", "initial"},
                                               {"provider", "openai"},
                                               {"model", "gpt-5-nano"},
                                               {"toolNames", {"read_file", "write_file"}}});
    return dumpPrettyUtf8(session.toJson());
}

void BM_ExecutionHistoryOpen(benchmark::State &state)
{
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    // Drops the singletons made earlier, so that the paths fetched next are built with the agents
    // root set above.
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    const QString agentId = u"1718000000000001"_s;
    const QString folder = AppPaths::join(paths.agentRootPath(agentId), u"sessions"_s);
    qint64 bytes = 0;
    // The library may call this function several times while it settles the iteration count; the
    // folder left by the first call keeps the files from being written again.
    if (!FileIo::isDirectory(folder)) {
        for (int i = 0; i < kSessions; ++i) {
            const QByteArray file = typicalSession(agentId, i);
            bytes += file.size();
            // The file name counts from 1 while the id inside comes from the time: exec_1.json
            // holds exec_1735689600000000.
            FileIo::writeBytesAtomic(AppPaths::join(folder, u"exec_%1.json"_s.arg(i + 1)), file);
        }
        state.counters["KB per file"] = double(bytes) / kSessions / 1000.0;
    }
    auto agent = std::make_shared<Agent>(agentId, u"Bench"_s, Timestamp::now());
    // Outside the loop, so it keeps the worst gap of all iterations in this call, in whole
    // milliseconds.
    qint64 longestStall = 0;
    for (auto _ : state) {
        // A timer that should fire every millisecond measures how long the UI thread was away.
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        // restart() returns the time since the last tick and starts the next gap in one step, so
        // no time is lost between two gaps.
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        QEventLoop loop;
        sinceTick.start();
        ticker.start();
        // Declared after the loop and the timer, so it is destroyed before them at the end of the
        // iteration; that destruction is measured too.
        ExecutionHistoryController controller(paths, agent);
        QObject::connect(&controller, &ExecutionHistoryController::changed, [&] {
            if (controller.readState() != ExecutionHistoryController::ReadState::loading) {
                loop.quit();
            }
        });
        // If the read has already ended, no further change may come to quit the loop, so it is
        // entered only while still loading.
        if (controller.readState() == ExecutionHistoryController::ReadState::loading) {
            loop.exec();
        }
        // Adds the gap still open when the loop ended, which no tick has recorded.
        longestStall = std::max(longestStall, sinceTick.elapsed());
        // A read that ended with a short list would look fast, so it is reported as an error
        // instead of a time.
        if (controller.sessions().size() != std::size_t(kSessions)) {
            state.SkipWithError("not every session listed");
            break;
        }
    }
    state.counters["longest stall ms"] = double(longestStall);
}
BENCHMARK(BM_ExecutionHistoryOpen)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
