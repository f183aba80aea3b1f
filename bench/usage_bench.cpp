// Benchmarks of the usage views: listing and summarising one agent's log of 100,000 typical
// lines (about 40 MB), and the fleet summary over 100 agents with 1,000 lines each.
#include "bench_environment.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_usage_service.h"
#include "usage_log_sample.h"

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Writes the logs on the first call only, so the three benchmarks share them whichever runs first.
// The folder is static and stays until the process exits.
void useAgentsRoot()
{
    static std::unique_ptr<QTemporaryDir> agents;
    if (!agents) {
        agents =
            std::make_unique<QTemporaryDir>(bench::temporaryRoot().filePath(u"agents-XXXXXX"_s));
        // The variable is set and the singletons are reset first, so the paths below come from an
        // instance fetched after the change.
        qputenv("TOVRINAI_AGENTS_ROOT", agents->path().toUtf8());
        Singletons::resetAll();
        AppPaths &paths = AppPaths::instance();
        // 100,000 lines over 120 days are about 833 a day.
        const QByteArray big = bench::typicalUsageLog(u"big"_s, 100000, 120 * bench::kDayMicros);
        FileIo::writeBytesAtomic(paths.agentUsageLogPath(u"big"_s), big);
        // 100 agents of 1,000 lines give the fleet as many lines as the big log, at 25 a day per
        // agent.
        for (int i = 0; i < 100; ++i) {
            const QString id = u"fleet-%1"_s.arg(i);
            FileIo::writeBytesAtomic(paths.agentUsageLogPath(id),
                                     bench::typicalUsageLog(id, 1000, 40 * bench::kDayMicros));
        }
    }
}

void BM_ListUsage(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService usage(AppPaths::instance());
    for (auto _ : state) {
        const QList<UsageEvent> events = QCoro::waitFor(usage.listUsage(u"big"_s));
        if (events.size() != 100000) {
            state.SkipWithError("not every event listed");
            break;
        }
    }
    // Gives a rate in log lines: 3 iterations count as 300,000 items.
    state.SetItemsProcessed(state.iterations() * 100000);
}
// CPU time covers the whole process, worker threads included, while real time decides the
// iteration count and the rate.
BENCHMARK(BM_ListUsage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Summarize(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService usage(AppPaths::instance());
    for (auto _ : state) {
        const QList<UsageDaySummary> days = QCoro::waitFor(usage.summarize(u"big"_s));
        // The log spans 120 days, yet the summary is expected to hold 30 entries.
        if (days.size() != 30) {
            state.SkipWithError("not 30 days");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Summarize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SummarizeFleet(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService usage(AppPaths::instance());
    QStringList agents;
    for (int i = 0; i < 100; ++i) {
        // The ids must match those written by useAgentsRoot(), or the check for 100 active agents
        // fails.
        agents.append(u"fleet-%1"_s.arg(i));
    }
    for (auto _ : state) {
        const FleetUsageSummary fleet = QCoro::waitFor(usage.summarizeFleet(agents));
        if (fleet.activeAgents != 100) {
            state.SkipWithError("not every agent active");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SummarizeFleet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return tovrin::bench::runBenchmarks(argc, argv);
}
