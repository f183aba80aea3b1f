// Benchmark of the activity panel's listing: the newest 200 events of a log of 100,000 typical
// lines (about 47 MB), read and sorted whole on every call. Run it with TZ unset, as users run.
#include "activity_log_sample.h"
#include "bench_environment.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/a2a/activity_service.h"
#include "services/config/app_paths.h"

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

void BM_ListActivity(benchmark::State &state)
{
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    const QString agentId = bench::kActivityAgentId;
    const QString logPath = bench::ensureTypicalActivityLog();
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
