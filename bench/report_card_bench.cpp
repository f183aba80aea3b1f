// Benchmarks of the report cards (offscreen; run a Release build by hand): the time from asking
// for the card of a 50,000-character HTML report until its document is laid out and the card
// painted, the first time in the process (the web engine starts) and with a pooled view.
#include "models/html_report_message.h"
#include "ui/web/html_report_renderer.h"
#include "ui/web/report_web_engine.h"
#include "ui/web/report_web_view.h"
#include "web_engine_test_setup.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using Clock = std::chrono::steady_clock;

HtmlReportMessage largeReport()
{
    HtmlReportMessage report;
    report.title = u"Quarterly figures"_s;
    report.summary = u"All regions, every week."_s;
    QString html = u"<h2>Figures</h2><table><tr><th>Region</th><th>Week</th><th>Revenue</th>"
                   "<th>Note</th></tr>"_s;
    for (int row = 0; html.size() < 50000; ++row) {
        html += u"<tr><td>Region %1</td><td>%2</td><td>%3</td><td>steady growth</td></tr>"_s
                    .arg(row % 7)
                    .arg(row % 52)
                    .arg(row * 37 % 10000);
    }
    report.html = html + u"</table>"_s;
    return report;
}

// Shows a card and waits until its document is laid out and painted; false after 60 s.
bool showCard(const HtmlReportMessage &report, double &seconds)
{
    const auto start = Clock::now();
    ui::HtmlReportRenderer card(report, {});
    card.resize(800, card.heightForWidth(800));
    card.show();
    QElapsedTimer budget;
    budget.start();
    while (!(card.webView() && card.isContentLaidOut()) && budget.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    if (!card.isContentLaidOut()) {
        return false;
    }
    card.resize(800, card.heightForWidth(800));
    card.repaint();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

void BM_ReportCardFirst(benchmark::State &state)
{
    const HtmlReportMessage report = largeReport();
    for (auto _ : state) {
        ui::ReportWebEngine::resetInstance();
        double seconds = 0;
        if (!showCard(report, seconds)) {
            state.SkipWithError("not laid out");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
// Once: the engine's process start is counted only the first time.
BENCHMARK(BM_ReportCardFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReportCardPooled(benchmark::State &state)
{
    const HtmlReportMessage report = largeReport();
    double warm = 0;
    showCard(report, warm);
    for (auto _ : state) {
        double seconds = 0;
        if (!showCard(report, seconds)) {
            state.SkipWithError("not laid out");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ReportCardPooled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::prepareWebEngine();
    int status = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        ui::ReportWebEngine::resetInstance();
    }
    return status;
}
