// Benchmarks of the report cards (offscreen; run a Release build by hand): the time from a message
// carrying a 50,000-character HTML report (a table of about 700 rows, some 20,000 pixels high)
// until its card shows the document's first rows painted, the first time in the process (the web
// engine starts) and with a pooled view; and, pooled, for a 5,000-character report (about 70 rows).
// The card lies in a window of 1,000 × 800 pixels, as in
// the Run Console, at the place of a report that has just arrived.
//
// Each case reports the median of its iterations and of each stage:
// - build_ms: reading the message, making the card and its page content, showing it;
// - layout_ms: until the document's height arrives from the web engine (its content put into
//   the page, laid out and measured);
// - place_ms: giving the card its final height and placing the view;
// - paint_ms: until the view's first painted frame shows the document;
// - complete_ms: from the message until the whole document is in the page, measured and the
//   card at its final height (a long document is drawn first with only its beginning in);
// the processor time the render process used meanwhile (engine_cpu_ms, all its threads);
// and, measured afterwards inside the page, how long the render process takes to parse the
// document's body (engine_parse_ms) and to lay it out (engine_layout_ms).
#include "bench_median.h"
#include "models/html_report_message.h"
#include "models/message.h"
#include "ui/web/html_report_renderer.h"
#include "ui/web/report_web_engine.h"
#include "ui/web/report_web_view.h"
#include "web_engine_test_setup.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QWebEngineScript>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCardWidth = 800;
const QPoint kCardPlace(40, 60);

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The colour of the bar at the top of report number: consecutive reports differ, so that a
// frame left from the previous report in the same view does not count as painted.
QColor barColour(int number)
{
    return number % 2 ? QColor(200, 30, 30) : QColor(30, 30, 200);
}

// A message with a report of at least size characters; number makes its content unique, so that
// no height is remembered for it.
Message reportMessage(int number, int size)
{
    HtmlReportMessage report;
    report.title = u"Quarterly figures"_s;
    report.summary = u"All regions, every week."_s;
    QString html = u"<div style=\"height: 24px; background: %2\"></div>"
                   "<h2>Figures %1</h2><table><tr><th>Region</th><th>Week</th><th>Revenue</th>"
                   "<th>Note</th></tr>"_s.arg(number)
                       .arg(barColour(number).name());
    for (int row = 0; html.size() < size; ++row) {
        html += u"<tr><td>Region %1</td><td>%2</td><td>%3</td><td>steady growth</td></tr>"_s
                    .arg(row % 7)
                    .arg(row % 52)
                    .arg(row * 37 % 10000);
    }
    report.html = html + u"</table>"_s;
    Message message;
    message.kind = HtmlReportMessage::kType.toString();
    message.text = report.title;
    message.payload = report.toJson();
    return message;
}

// Records when the widget it watches was painted.
class PaintClock final : public QObject
{
public:
    std::vector<Clock::time_point> paints;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            paints.push_back(Clock::now());
        }
        return false;
    }
};

// True when the top rows of the view show the bar of report number.
bool showsDocument(ui::ReportWebView *view, int number)
{
    const QImage image = view->grab(QRect(0, 0, view->width(), 60)).toImage();
    const QRgb bar = barColour(number).rgb();
    int drawn = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            drawn += (image.pixel(x, y) | 0xff000000) == bar ? 1 : 0;
        }
    }
    return drawn > 500;
}

struct Timing
{
    double total = 0;
    double build = 0;
    double layout = 0;
    double place = 0;
    double paint = 0;
    double complete = 0;
    double engineCpu = 0;
    double engineParse = 0;
    double engineLayout = 0;
    int documentHeight = 0;
};

// The processor time the render process of view has used so far, in milliseconds (Linux).
double engineCpuMs(ui::ReportWebView *view)
{
    QFile stat(u"/proc/%1/stat"_s.arg(view->page()->renderProcessPid()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The fields after the command's closing parenthesis; user and system time are the 12th and
    // 13th of them, in clock ticks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// How long the engine takes, measured inside the page, to parse the shown document's body again
// and to lay it out: the part of the layout stage spent in the render process.
void timeEngine(ui::ReportWebView *view, Timing &timing)
{
    const QString script = uR"((() => {
        const body = document.body, root = document.documentElement, html = body.innerHTML;
        body.innerHTML = '';
        root.getBoundingClientRect();
        const start = performance.now();
        body.innerHTML = html;
        const parsed = performance.now();
        root.getBoundingClientRect();
        return [parsed - start, performance.now() - parsed];
    })())"_s;
    std::optional<QVariantList> answer;
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                [&answer](const QVariant &value) { answer = value.toList(); });
    QElapsedTimer budget;
    budget.start();
    while (!answer && budget.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    if (answer && answer->size() == 2) {
        timing.engineParse = answer->at(0).toDouble();
        timing.engineLayout = answer->at(1).toDouble();
    }
}

// Shows the card of report number in host and waits until its view has painted the document; false
// after 60 s.
bool showCard(QWidget &host, int number, int size, Timing &timing)
{
    const Message message = reportMessage(number, size);
    const auto start = Clock::now();
    const std::optional<HtmlReportMessage> report = message.htmlReport();
    QPointer<ui::HtmlReportRenderer> card = new ui::HtmlReportRenderer(*report, {}, &host);
    std::optional<Clock::time_point> laidOut;
    std::optional<Clock::time_point> placed;
    std::optional<Clock::time_point> completed;
    const auto place = [&card] {
        card->setGeometry(QRect(kCardPlace, QSize(kCardWidth, card->heightForWidth(kCardWidth))));
    };
    QObject::connect(card, &ui::ConsoleCardBody::heightChanged, card, [&] {
        laidOut = laidOut.value_or(Clock::now());
        place();
        placed = placed.value_or(Clock::now());
        if (card->webView()->isLaidOut()) {
            completed = completed.value_or(Clock::now());
        }
    });
    place();
    card->show();
    const auto built = Clock::now();
    PaintClock paints;
    ui::ReportWebView *view = card->webView();
    const double cpuBefore = engineCpuMs(view);
    QWidget *surface = view->focusProxy() ? view->focusProxy() : view;
    surface->installEventFilter(&paints);

    QElapsedTimer budget;
    budget.start();
    std::optional<Clock::time_point> painted;
    size_t checked = 0;
    while ((!painted || !completed) && budget.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!placed && card->isContentLaidOut()) {
            // The height was known before: the card had it from the start.
            laidOut = Clock::now();
            placed = laidOut;
        }
        if (!completed && view->isLaidOut() && card->isContentLaidOut()) {
            // Complete at the height the card had from the start.
            completed = Clock::now();
        }
        if (painted || !placed || paints.paints.size() == checked) {
            continue;
        }
        checked = paints.paints.size();
        const auto last = paints.paints.back();
        if (last >= *placed && showsDocument(view, number)) {
            painted = last;
        }
    }
    surface->removeEventFilter(&paints);
    const double cpuAfter = engineCpuMs(view);
    if (!painted || !completed) {
        delete card;
        return false;
    }
    timing.total = msBetween(start, *painted);
    timing.build = msBetween(start, built);
    timing.layout = msBetween(built, *laidOut);
    timing.place = msBetween(*laidOut, *placed);
    timing.paint = msBetween(*placed, *painted);
    timing.complete = msBetween(start, std::max(*completed, *painted));
    // A fresh view's render process may start only after the card was shown.
    timing.engineCpu = cpuBefore > 0 ? cpuAfter - cpuBefore : 0;
    timing.documentHeight = view->isLaidOut() ? view->documentHeight() : 0;
    timeEngine(view, timing);
    delete card;
    return true;
}

using bench::median;

void report(benchmark::State &state, const std::vector<Timing> &timings)
{
    const auto stage = [&timings](double Timing::*field) {
        std::vector<double> values;
        for (const Timing &timing : timings) {
            values.push_back(timing.*field);
        }
        return median(values);
    };
    state.counters["median_ms"] = stage(&Timing::total);
    state.counters["build_ms"] = stage(&Timing::build);
    state.counters["layout_ms"] = stage(&Timing::layout);
    state.counters["place_ms"] = stage(&Timing::place);
    state.counters["paint_ms"] = stage(&Timing::paint);
    state.counters["complete_ms"] = stage(&Timing::complete);
    state.counters["engine_cpu_ms"] = stage(&Timing::engineCpu);
    state.counters["engine_parse_ms"] = stage(&Timing::engineParse);
    state.counters["engine_layout_ms"] = stage(&Timing::engineLayout);
    state.counters["doc_px"] = timings.empty() ? 0 : timings.back().documentHeight;
}

void runCards(benchmark::State &state, bool restartEngine)
{
    QWidget host;
    host.resize(1000, 800);
    host.show();
    int number = 0;
    if (!restartEngine) {
        // One card first, so that the pool holds a view.
        Timing warm;
        showCard(host, number++, int(state.range(0)), warm);
    }
    std::vector<Timing> timings;
    for (auto _ : state) {
        if (restartEngine) {
            ui::ReportWebEngine::resetInstance();
        }
        Timing timing;
        if (!showCard(host, number++, int(state.range(0)), timing)) {
            state.SkipWithError("not painted");
            break;
        }
        timings.push_back(timing);
        state.SetIterationTime(timing.total / 1000);
    }
    report(state, timings);
}

void BM_ReportCardFirst(benchmark::State &state)
{
    runCards(state, true);
}
// Once: the engine's process start is counted only the first time.
BENCHMARK(BM_ReportCardFirst)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_ReportCardPooled(benchmark::State &state)
{
    runCards(state, false);
}
// The report of the goal, and one of 5,000 characters (about 70 rows, as a typical report).
BENCHMARK(BM_ReportCardPooled)
    ->Arg(50000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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
