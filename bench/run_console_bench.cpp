// Benchmarks of the Run Console transcript (offscreen; run a Release build by hand):
// - opening an agent of 2,000 messages until the first frame at the end of the transcript is
//   painted;
// - scrolling from the end to the top in steps of 120 pixels, each step one full paint: the
//   longest and the 99th-percentile step;
// - a reply streamed delta by delta (about four characters, the whole text handed over with a
//   repaint, as the run host does) near the end of replies of 1k, 10k and 50k tokens, in a
//   transcript of 200 messages: the time per delta for update, layout and paint of the view.
// The message mix: about 60 % plain text of 1 to 20 lines, 25 % tool events in call/result
// pairs, 10 % lifecycle notes and 5 % cards and reports (HTML, Markdown and SVG report cards in
// their web views, and compiled-run payloads).
#include "controllers/run_console/agent_run_host.h"
#include "models/agent.h"
#include "services/system/external_url_service.h"
#include "ui/run_console/run_console_view.h"
#include "ui/web/report_cards.h"
#include "web_engine_test_setup.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using Clock = std::chrono::steady_clock;

// A save that completes at once, so streaming through the host measures the view and not the disk.
QCoro::Task<> noSave(std::shared_ptr<Agent>)
{
    co_return;
}

Message make(const QString &text, bool isUser = false, bool isToolEvent = false)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    message.isToolEvent = isToolEvent;
    message.timestamp = Timestamp::now();
    return message;
}

// The fixed seed makes the same sequence of messages on every call, so results from different runs
// and from the opening and scrolling cases can be compared. The transcript can end one message
// over count, because a tool pick appends two.
std::shared_ptr<Agent> agentWithMix(int count)
{
    QRandomGenerator random(11);
    auto agent = std::make_shared<Agent>(u"bench"_s, u"Bench"_s, Timestamp::now());
    const QString sentence = u"The quarterly figures moved in the expected direction again. "_s;
    while (agent->messages.size() < count) {
        // The shares are per pick, not per message: 0 to 59 is text, 60 to 84 a tool pair, 85 to
        // 94 a lifecycle note and 95 to 99 a report. Since a tool pick adds two messages, 100
        // picks give about 125 messages.
        const int pick = random.bounded(100);
        if (pick < 60) {
            QStringList lines;
            // The upper bound is exclusive, so this draws 1 to 20 lines, each holding the sentence
            // once or twice.
            for (int i = random.bounded(1, 21); i > 0; --i) {
                lines.append(sentence.repeated(random.bounded(1, 3)));
            }
            agent->messages.append(make(lines.join(u'\n'), random.bounded(3) == 0));
        } else if (pick < 85) {
            // The path carries the current message count, so each pair has its own call text, and
            // the call and its result begin with the same line.
            const QString call =
                u"Tool call: read_file({\"path\":\"data/%1.csv\"})"_s.arg(agent->messages.size());
            agent->messages.append(make(call + u"\nTool status: running"_s, false, true));
            agent->messages.append(
                make(call + u"\nTool result: read_file -> a,b\n1,2\n3,4\n5,6"_s, false, true));
        } else if (pick < 95) {
            agent->messages.append(
                make(random.bounded(2) ? u"[Execution Started]"_s : u"[Execution Finished]"_s));
        } else {
            Message report = make(u"Weekly report"_s);
            const int kind = random.bounded(4);
            // The message's position goes into the HTML and Markdown bodies so that no two of
            // those reports have equal content.
            const QString n = QString::number(agent->messages.size());
            if (kind == 0) {
                report.kind = u"text/html"_s;
                report.payload =
                    Json{{"title", "Weekly"},
                         {"html", u"<p>Report %1</p><table><tr><td>a</td><td>b</td>"
                                  "</tr><tr><td>1</td><td>2</td></tr></table>"_s.arg(n)}};
            } else if (kind == 1) {
                report.kind = u"text/markdown"_s;
                report.payload = Json{{"title", "Notes"},
                                      {"markdown", u"# Notes %1\n\n- one\n- two\n"_s.arg(n)}};
            } else if (kind == 2) {
                report.kind = u"image/svg+xml"_s;
                // The width follows the number of digits: position 42 gives 100 and position 1234
                // gives 200, inside a view box 400 wide.
                report.payload = Json{{"title", "Chart"},
                                      {"svg", u"<svg viewBox=\"0 0 400 100\"><rect width=\"%1\" "
                                              "height=\"50\"/></svg>"_s.arg(n.size() * 50)}};
            } else {
                report.kind = u"compiled_run"_s;
                report.payload = Json{{"ok", true}};
            }
            agent->messages.append(report);
        }
    }
    return agent;
}

ui::ReportCards &reportCards()
{
    // Declared before the cards that are built from it, so it is destroyed after them. Both are
    // created on first use and shared by every view.
    static ExternalUrlService urls;
    static ui::ReportCards cards(urls);
    return cards;
}

std::unique_ptr<ui::RunConsoleView> makeView()
{
    auto view = std::make_unique<ui::RunConsoleView>();
    ui::ConsoleCardFactory factory;
    reportCards().registerIn(factory);
    view->setCardFactory(std::move(factory));
    view->resize(900, 800);
    view->show();
    // Lets the events queued by showing the window run now, so they do not fall into the time of
    // the caller's first update.
    QCoreApplication::processEvents();
    return view;
}

// Manual time covers just handing over the agent and the first paint. Creating the empty view
// before it and destroying it afterwards stay out of the result.
void BM_OpenTranscript(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = agentWithMix(2000);
    for (auto _ : state) {
        auto view = makeView();
        const auto start = Clock::now();
        view->setInputs({.agent = agent});
        view->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Checked after the clock has stopped. A view that painted some other place would have
        // timed different work.
        if (!view->isAtEnd()) {
            state.SkipWithError("not at the end");
            break;
        }
    }
}
BENCHMARK(BM_OpenTranscript)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScrollToTheTop(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = agentWithMix(2000);
    // Collects the steps of all three iterations, so the maximum and the percentile are taken over
    // every step together.
    std::vector<double> steps;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = makeView();
        view->setInputs({.agent = agent});
        view->repaint();
        state.ResumeTiming();
        QScrollBar *bar = view->verticalScrollBar();
        while (bar->value() > 0) {
            const auto start = Clock::now();
            // The scroll bar clamps the value at its minimum: from 50 the last step goes to 0, not
            // to -70, and the loop ends.
            bar->setValue(bar->value() - 120);
            // Paints immediately. A queued update could merge several steps into one frame and
            // hide the cost of each.
            view->repaint();
            steps.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(steps.begin(), steps.end());
    if (!steps.empty()) {
        state.counters["steps"] = double(steps.size());
        state.counters["max_step_ms"] = steps.back();
        // Rounds the position down: with 1,000 steps it is 999 × 0.99 = 989.01, so element 989 of
        // the sorted steps.
        state.counters["p99_step_ms"] = steps[size_t(double(steps.size() - 1) * 0.99)];
    }
}
BENCHMARK(BM_ScrollToTheTop)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the last 200 deltas of a reply are timed. Everything before them is put in place once,
// untimed, so the three sizes differ in the length of the text already there and not in the number
// of updates.
void BM_StreamedDelta(benchmark::State &state)
{
    constexpr int kWindow = 200;
    const auto tokens = qsizetype(state.range(0));
    const std::shared_ptr<Agent> agent = agentWithMix(200);
    // A placeholder that the growing reply overwrites; its index stays valid because no message is
    // added after it.
    agent->messages.append(make(u"..."_s));
    const qsizetype index = agent->messages.size() - 1;
    AgentRunHost host(noSave);
    auto view = makeView();
    view->setInputs({.agent = agent});
    view->repaint();

    // The reply up to the window, at once; every twentieth delta ends a line.
    const auto deltaAt = [](qsizetype i) { return i % 20 == 19 ? u"abc\n"_s : u"abc "_s; };
    QString buffer;
    for (qsizetype i = 0; i < tokens - kWindow; ++i) {
        buffer += deltaAt(i);
    }
    host.setAssistantMessageAt(agent, index, buffer);
    view->refresh();
    view->repaint();
    // The length to return to after each iteration: for 1,000 tokens, 800 deltas of four
    // characters make 3,200.
    const qsizetype prefix = buffer.size();

    double total = 0;
    for (auto _ : state) {
        const int binds = view->bindCount();
        const int measures = view->measureCount();
        const auto start = Clock::now();
        // Continues the numbering of the prefix, so line ends keep their rhythm: ten of these 200
        // deltas end a line.
        for (qsizetype i = tokens - kWindow; i < tokens; ++i) {
            buffer += deltaAt(i);
            // Hands over the whole text each time, not just the new piece, so a cost that depends
            // on the reply's length shows here.
            host.setAssistantMessageAt(agent, index, buffer);
            view->refresh();
            view->repaint();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        // Set anew in each iteration, so the counters report the binds and measures of the last
        // one, over 200 deltas.
        state.counters["binds"] = view->bindCount() - binds;
        state.counters["measures"] = view->measureCount() - measures;
        // Cuts the reply back outside the timed part. Without this the text would grow from one
        // iteration to the next and the later ones would measure a longer reply.
        buffer.truncate(prefix);
        host.setAssistantMessageAt(agent, index, buffer);
        view->refresh();
    }
    // Averages over all iterations: 0.1 s for one iteration of 200 deltas is 500 µs each.
    state.counters["us_per_delta"] = total * 1e6 / (double(kWindow) * double(state.iterations()));
}
BENCHMARK(BM_StreamedDelta)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is created, since Qt picks its platform plugin
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::prepareWebEngine();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left, such as a mistyped
    // option, ends the program with 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
