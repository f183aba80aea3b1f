// Benchmarks of the next-run computation of cron schedules, which every start repeats for every
// scheduled agent: never-matching expressions (the whole search limit) and typical ones, each
// beside the literal step-by-step definition it must equal.
#include "models/timestamp.h"
#include "services/runs/cron_schedule.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kExpressions[] = {
    u"0 0 30 2 *"_s,   // never matches: 525,600 minute steps
    u"0 0 0 30 2 *"_s, // never matches: 1,209,600 second steps
    u"*/15 * * * *"_s,
    u"0 9 * * 1-5"_s,
};

// A Friday morning in winter, so the weekday schedule's next run is three days away.
Timestamp start()
{
    return Timestamp::fromLocal(2026, 12, 18, 9, 0, 30);
}

void setLabel(benchmark::State &state)
{
    state.SetLabel(kExpressions[state.range(0)].toStdString());
}

} // namespace

static void BM_CronNextRun(benchmark::State &state)
{
    const CronSchedule schedule = CronSchedule::parse(kExpressions[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(schedule.nextRun(start()));
    }
    setLabel(state);
}
BENCHMARK(BM_CronNextRun)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

static void BM_CronNextRunByStepping(benchmark::State &state)
{
    const CronSchedule schedule = CronSchedule::parse(kExpressions[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(schedule.nextRunByStepping(start()));
    }
    setLabel(state);
}
BENCHMARK(BM_CronNextRunByStepping)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // The zone of the tests, which changes its clocks twice a year.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
