// Benchmark of the table pane on a table of 10,000 rows and 20 columns: the time to sort the
// grid by a numeric column and by a text column, including the grid's repaint (target 100 ms
// each). The rows start each sort in file order, which is random for both columns. Offscreen.
#include "bench_environment.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "ui/panes/table_panel.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <random>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kRows = 10000;
constexpr int kNumberColumns = 9;
constexpr int kTextColumns = 10;

// Writes table "bench" of agent "a1": key "id", columns n1..n9 with numbers and t1..t10 with
// words, every value drawn at random.
void writeTable(const QString &agentsRoot)
{
    QStringList columns;
    for (int i = 1; i <= kNumberColumns; ++i) {
        columns.append(u"n%1"_s.arg(i));
    }
    for (int i = 1; i <= kTextColumns; ++i) {
        columns.append(u"t%1"_s.arg(i));
    }
    const QString folder = agentsRoot + u"/a1/data/tables/"_s;
    FileIo::writeTextAtomic(
        folder + u"bench.json"_s,
        uR"({"description": "Bench", "key_field": "id", "columns": ["%1"]})"_s.arg(
            columns.join(u"\", \""_s)));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> number(0, 1'000'000);
    QString csv = u"id,"_s + columns.join(u',');
    for (int row = 0; row < kRows; ++row) {
        csv += u"\r\n"_s + QString::number(row);
        for (int i = 0; i < kNumberColumns; ++i) {
            csv += u',' + QString::number(number(random) / 100.0, 'f', 2);
        }
        for (int i = 0; i < kTextColumns; ++i) {
            csv += u",word "_s + QString::number(number(random), 36);
        }
    }
    FileIo::writeTextAtomic(folder + u"bench.csv"_s, csv);
}

// A shown pane holding the loaded table.
std::unique_ptr<ui::TablePanel> openTable()
{
    const QString agentsRoot = bench::temporaryRoot().filePath(u"agents"_s);
    qputenv("TOVRINAI_AGENTS_ROOT", agentsRoot.toUtf8());
    Singletons::resetAll();
    writeTable(agentsRoot);
    auto panel = std::make_unique<ui::TablePanel>();
    panel->resize(1200, 800);
    panel->show();
    panel->setInputs(std::make_shared<Agent>(u"a1"_s, u"Bench"_s, Timestamp::now()), u"bench"_s, 0,
                     {}, nullptr);
    while (panel->controller().isLoading() || panel->controller().rows().size() < kRows) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    return panel;
}

void BM_TableSort(benchmark::State &state, QString column)
{
    const std::unique_ptr<ui::TablePanel> panel = openTable();
    TablePanelController &controller = panel->controller();
    for (auto _ : state) {
        state.PauseTiming();
        // Back to file order: the key column holds the row numbers.
        controller.sortBy(u"id"_s);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        controller.sortBy(column);
        panel->grid()->viewport()->repaint();
    }
    state.counters["rows"] = double(controller.rows().size());
}
BENCHMARK_CAPTURE(BM_TableSort, number, u"n1"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TableSort, text, u"t1"_s)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
