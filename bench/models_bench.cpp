// Benchmarks of the value helpers on hot paths: reading large JSON Lines logs and writing times.
#include "models/file_io.h"
#include "models/timestamp.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

// Times two value helpers: reading back a JSON Lines file, and turning a timestamp into text and
// parsing it again. The file is written before the timed loop starts, so its creation costs the
// result nothing, and its temporary directory goes away when the function returns.
static void BM_ReadJsonLines(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"usage.jsonl"_s);
    QByteArray content;
    for (int i = 0; i < state.range(0); ++i) {
        content +=
            R"({"id":"usage_)" + QByteArray::number(i)
            + R"(","agentId":"1718","provider":"openai","model":"gpt","inputTokens":1200,"outputTokens":340,"estimatedCostUsd":0.0123})"
            + '\n';
    }
    FileIo::writeBytesAtomic(path, content);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileIo::readJsonLines(path));
    }
    // Counts lines rather than passes: with the argument 1000 each iteration adds 1000 items, so
    // the reported rate is lines per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadJsonLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_TimestampRoundTrip(benchmark::State &state)
{
    const Timestamp value = Timestamp::fromMicrosSinceEpoch(1709618828009123, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Timestamp::parse(value.toIso8601()));
    }
}
BENCHMARK(BM_TimestampRoundTrip);

BENCHMARK_MAIN();
