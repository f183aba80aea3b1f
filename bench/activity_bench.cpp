// Benchmark of the activity panel's listing: the newest 200 events of a log of 100,000 typical
// lines (about 47 MB), read and sorted whole on every call. Run it with TZ unset, as users run.
#include "bench_environment.h"
#include "models/a2a/activity_event.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/singletons.h"
#include "services/a2a/activity_service.h"
#include "services/config/app_paths.h"

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kLines = 100000;
// 2025-01-01T00:00:00Z; one event every 30 seconds, about 35 days of work.
constexpr qint64 kFirstMicros = 1735689600000000;

// A "sent_work" line with a message of a few sentences, the bulk of a real log.
QByteArray typicalLine(int index)
{
    const qint64 micros = kFirstMicros + qint64(index) * 30000000 + index % 1000;
    ActivityEvent event;
    event.id = u"act_%1"_s.arg(micros);
    event.agentId = u"1718000000000001"_s;
    event.type = index % 3 == 0 ? u"received_work"_s : u"sent_work"_s;
    event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    event.summary = u"Delegated Work to @research-agent-%1"_s.arg(index % 50);
    event.agent2AgentItemId = u"a2a_%1"_s.arg(micros - 1000);
    event.workId = event.agent2AgentItemId;
    event.chainId = u"chain_a2a_%1"_s.arg(micros - 5000000);
    event.sourceAgentId = u"1718000000000001"_s;
    event.recipientAgentId = u"1718000000000%1"_s.arg(100 + index % 50);
    event.metadata = Json{{"message", u"Please review the findings for item %1 and list "
                                      u"the main risks."_s.arg(index)},
                          {"coordinationMode", "delegated"}};
    return dumpCompactUtf8(event.toJson()) + '\n';
}

void BM_ListActivity(benchmark::State &state)
{
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    const QString agentId = u"1718000000000001"_s;
    const QString logPath = paths.agentActivityLogPath(agentId);
    if (!FileIo::exists(logPath)) {
        QByteArray log;
        for (int i = 0; i < kLines; ++i) {
            log += typicalLine(i);
        }
        FileIo::writeBytesAtomic(logPath, log);
    }
    state.counters["MB"] = double(FileIo::readBytes(logPath).size()) / 1e6;
    ActivityService activity(paths);
    for (auto _ : state) {
        const auto events = QCoro::waitFor(activity.listActivity(agentId));
        if (events.size() != std::size_t(ActivityService::kListLimit)) {
            state.SkipWithError("not every event listed");
            break;
        }
    }
}
BENCHMARK(BM_ListActivity)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
