// Benchmarks of the usage views: listing and summarising one agent's log of 100,000 typical
// lines (about 40 MB), and the fleet summary over 100 agents with 1,000 lines each.
#include "bench_environment.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "models/usage_event.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_usage_service.h"

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// A typical line: an OpenAI or Anthropic call with a session, counts, a cost and estimates.
// Calls are spread over the days before now, a few minutes apart.
QByteArray typicalLog(const QString &agentId, int lines, qint64 spanMicros)
{
    static const QString models[] = {u"gpt-5.5"_s, u"gpt-5.4-mini"_s, u"claude-sonnet-4-6"_s,
                                     u"claude-haiku-4-5"_s};
    const qint64 now = Timestamp::now().microsSinceEpoch();
    QByteArray log;
    for (int i = 0; i < lines; ++i) {
        UsageEvent event;
        const qint64 micros = now - spanMicros + spanMicros / lines * i + i % 1000;
        event.id = u"usage_"_s + QString::number(micros);
        event.agentId = agentId;
        event.executionId = u"exec_"_s + QString::number(micros - 7000000 - i % 13);
        event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
        event.model = models[i % 4];
        event.provider = i % 4 < 2 ? u"openai"_s : u"anthropic"_s;
        event.inputTokens = 12000 + i % 5000;
        event.outputTokens = 700 + i % 900;
        event.cacheCreationInputTokens = i % 4 < 2 ? 0 : 2000;
        event.cacheReadInputTokens = 8000 + i % 3000;
        event.estimatedCostUsd = 0.045 + (i % 100) * 0.000123;
        event.estimatedInstructionsTokens = 1800 + i % 50;
        event.estimatedToolsTokens = 4200;
        event.estimatedConversationTokens = 6000 + i % 7000;
        log += dumpCompactUtf8(event.toJson()) + '\n';
    }
    return log;
}

constexpr qint64 kDayMicros = 86400000000;

void useAgentsRoot()
{
    static std::unique_ptr<QTemporaryDir> agents;
    if (!agents) {
        agents =
            std::make_unique<QTemporaryDir>(bench::temporaryRoot().filePath(u"agents-XXXXXX"_s));
        qputenv("TOVRINAI_AGENTS_ROOT", agents->path().toUtf8());
        Singletons::resetAll();
        AppPaths &paths = AppPaths::instance();
        const QByteArray big = typicalLog(u"big"_s, 100000, 120 * kDayMicros);
        FileIo::writeBytesAtomic(paths.agentUsageLogPath(u"big"_s), big);
        for (int i = 0; i < 100; ++i) {
            const QString id = u"fleet-%1"_s.arg(i);
            FileIo::writeBytesAtomic(paths.agentUsageLogPath(id),
                                     typicalLog(id, 1000, 40 * kDayMicros));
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
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ListUsage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Summarize(benchmark::State &state)
{
    useAgentsRoot();
    LlmUsageService usage(AppPaths::instance());
    for (auto _ : state) {
        const QList<UsageDaySummary> days = QCoro::waitFor(usage.summarize(u"big"_s));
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
