// Benchmarks of data tables on a table of 100,000 rows: every publish decodes the whole rows
// file, upserts and rewrites it; every query decodes it.
#include "models/json_support.h"
#include "models/singletons.h"
#include "services/workspace/agent_table_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kRows = 100000;
const QString kAgent = u"bench"_s;
const QString kTable = u"orders"_s;

// The values follow from id and round alone, so every run builds the same rows. round only shifts
// the amount, so publishing a known id again in a later round changes its row: id 2 has 2.5 in
// round 0 and 3.5 in round 1.
Json orderRow(int id, int round)
{
    return {{"id", id},
            {"customer", "Customer " + std::to_string(id % 977)},
            {"amount", (id % 1000) * 1.25 + round},
            {"quantity", id % 17},
            {"status", id % 3 == 0 ? "shipped" : "open, pending"}};
}

// Defines the table and fills it with kRows rows once.
void fillTable()
{
    auto &tables = AgentTableService::instance();
    // Awaited before any row is published; the key column, id, is named apart from the other four.
    QCoro::waitFor(tables.defineTable(
        kAgent, kTable, QStringList{u"customer"_s, u"amount"_s, u"quantity"_s, u"status"_s},
        u"Orders"_s, u"id"_s));
    std::vector<Json> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(orderRow(i, 0));
    }
    QCoro::waitFor(tables.publishToTable(kAgent, kTable, std::move(rows)));
}

// Publishes batches of range(0) rows, half updating existing keys and half new.
void BM_PublishToTable(benchmark::State &state)
{
    auto &tables = AgentTableService::instance();
    const int batch = int(state.range(0));
    int round = 0;
    for (auto _ : state) {
        // A new vector each round, because the publish takes it by move; building the rows is
        // therefore part of the measured time.
        std::vector<Json> rows;
        for (int i = 0; i < batch; ++i) {
            // Even i picks a key from the first fill, odd i one above it: in round 1 of a batch of
            // 100, i = 0 gives 7919 and i = 1 gives 100101. A batch of 1 has only i = 0, so it
            // only updates.
            const int id = i % 2 == 0 ? (round * 7919 + i) % kRows : kRows + round * batch + i;
            rows.push_back(orderRow(id, round));
        }
        QCoro::waitFor(
            tables.publishToTable(kAgent, kTable, std::move(rows), u"2024-03-01T10:00:00Z"_s));
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PublishToTable)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_QueryTable(benchmark::State &state, QString op, std::optional<QString> column,
                   std::optional<QString> key)
{
    auto &tables = AgentTableService::instance();
    for (auto _ : state) {
        const Json answer = QCoro::waitFor(tables.queryTable(kAgent, kTable, op, column, key));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK_CAPTURE(BM_QueryTable, list, u"list"_s, std::nullopt, std::nullopt)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryTable, sum, u"sum"_s, u"amount"_s, std::nullopt)
    ->Unit(benchmark::kMillisecond);
// The key is passed as text although the rows hold id as a number; 99999 is the last id that
// fillTable writes.
BENCHMARK_CAPTURE(BM_QueryTable, get, u"get"_s, std::nullopt, u"99999"_s)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    // Keep the paths away from the user's own home and data.
    for (const char *name : {"HOME", "TOVRINAI_APP_ROOT"}) {
        qputenv(name, root.path().toUtf8());
    }
    qputenv("TOVRINAI_AGENTS_ROOT", root.filePath(u"agents"_s).toUtf8());
    for (const char *name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
        qunsetenv(name);
    }
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the run here, before the costly fill.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fillTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done while app and root still exist; both are destroyed when main returns.
    Singletons::resetAll();
    return 0;
}
