// Benchmarks of streamed replies read from the loopback fake model server: text deltas of 50
// characters each with no-op callbacks, 20,000 of them making a 1 MB reply (OpenAI; Anthropic
// with a thinking delta between every two text deltas). The time per delta must stay flat as the
// reply grows. The third reads a 50,000-token reply (one token a delta) through the callbacks a run
// installs (buffer, activity, message update, delayed save) and reports the median cost of a
// delta near the start of the reply and near its end.
#include "bench_environment.h"
#include "controllers/run_console/agent_run_host.h"
#include "fake_model_server.h"
#include "models/agent.h"
#include "models/provider_reply.h"
#include "models/timestamp.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/anthropic_messages_exchange.h"
#include "services/llm/llm_service.h"
#include "services/llm/openai_responses_exchange.h"
#include "services/runs/agent_run.h"
#include "services/task_scope.h"
#include "services/tools/tools_service.h"

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

// Has server answer the next OpenAI request with a reply streamed as count copies of delta, in
// pieces of the size a network read typically delivers.
void answerWithDeltas(FakeModelServer &server, const QString &delta, int count)
{
    std::vector<Json> events{FakeModelServer::openAiCreated(u"resp_bench"_s)};
    // The two extra places are for the event that opens the reply and the one that completes it:
    // 20,000 deltas make 20,002 events.
    events.reserve(count + 2);
    for (int i = 0; i < count; ++i) {
        events.push_back(FakeModelServer::openAiTextDelta(delta));
    }
    events.push_back(FakeModelServer::openAiCompleted(u"resp_bench"_s, Json::array()));
    server.answerOpenAi({FakeResponse::pieces(FakeModelServer::openAiStreamText(events), 16384)});
}

// The answer is built once, before the timed loop. Each iteration then sends one request through
// the same exchange and blocks until the whole reply has been read, so the time covers the
// request, the network reads and the parsing together.
void BM_StreamedOpenAiReply(benchmark::State &state)
{
    const auto deltas = static_cast<int>(state.range(0));
    // The é takes two bytes in UTF-8 and the newline must be escaped in JSON, so the text is not a
    // plain ASCII copy: 50 characters in the QString, 51 bytes in UTF-8.
    const QString delta = u"Fifty characters of streamed assistant text, é 1.\n"_s;
    FakeModelServer server;
    answerWithDeltas(server, delta, deltas);
    OpenAiResponsesExchange exchange(server.openAiBaseUrl());
    const Json input = Json::array({Json{{"role", "user"}, {"content", "Write a long text."}}});
    const LlmTextDeltaCallback ignore = [](const QString &) {};

    for (auto _ : state) {
        const ProviderReply reply = QCoro::waitFor(exchange.sendOpenAiResponsesRequest(
            u"sk-bench"_s, input, u"gpt-5.5"_s, ignore, std::nullopt, {}, Json::array()));
        // Both sides count UTF-16 units: 20,000 deltas of 50 must give 1,000,000. A reply of
        // another length would make the time meaningless, so the run is marked as failed, and the
        // loop has to be left after that.
        if (reply.text.size() != qsizetype(deltas) * delta.size()) {
            state.SkipWithError("the reply lost text");
            break;
        }
    }
    // The rate flag divides the deltas of all iterations by the elapsed seconds, and the invert
    // flag turns that into seconds per delta. For example, 200,000 deltas in 2 s are 100,000 a
    // second, shown as 10 µs each.
    state.counters["per_delta"] =
        benchmark::Counter(double(deltas) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each size is four times the one before, so a cost that grows with the length of the reply shows
// up as a rising per_delta. Real time is used because waiting on the socket takes no processor
// time.
BENCHMARK(BM_StreamedOpenAiReply)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The stream opens two content blocks before any delta, thinking at index 0 and text at index 1,
// and then mixes their deltas, so the exchange has to sort each delta by its block while the reply
// grows.
void BM_StreamedAnthropicReply(benchmark::State &state)
{
    const auto deltas = static_cast<int>(state.range(0));
    const QString delta = u"Fifty characters of streamed assistant text, é 1.\n"_s;
    const Json textDelta{{"type", "content_block_delta"},
                         {"index", 1},
                         {"delta", {{"type", "text_delta"}, {"text", utf8ForJson(delta)}}}};
    const Json thinkingDelta{{"type", "content_block_delta"},
                             {"index", 0},
                             {"delta", {{"type", "thinking_delta"}, {"thinking", "Hmm, so."}}}};
    std::vector<Json> events{
        Json{{"type", "message_start"},
             {"message", {{"id", "msg_bench"}, {"usage", {{"input_tokens", 10}}}}}},
        Json{{"type", "content_block_start"},
             {"index", 0},
             {"content_block", {{"type", "thinking"}}}},
        Json{{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}}}}};
    events.reserve(deltas + deltas / 2 + 6);
    for (int i = 0; i < deltas; ++i) {
        events.push_back(textDelta);
        // A thinking delta follows every second text delta (i = 1, 3, 5 and so on), so 5,000 text
        // deltas bring 2,500 thinking deltas.
        if (i % 2 == 1) {
            events.push_back(thinkingDelta);
        }
    }
    events.push_back(Json{{"type", "message_delta"}, {"usage", {{"output_tokens", deltas}}}});
    events.push_back(Json{{"type", "message_stop"}});
    FakeModelServer server;
    server.http().on("POST", FakeModelServer::kAnthropicMessagesPath,
                     FakeResponse::pieces(FakeModelServer::anthropicStreamText(events), 16384));
    AnthropicMessagesExchange exchange(server.anthropicBaseUrl());
    const Json input = Json::array({Json{{"role", "user"}, {"content", "Write a long text."}}});
    const LlmTextDeltaCallback ignore = [](const QString &) {};

    for (auto _ : state) {
        const ProviderReply reply = QCoro::waitFor(exchange.sendAnthropicMessagesRequest(
            u"sk-bench"_s, input, u"claude-sonnet-5"_s, {}, Json::array(), ignore, ignore));
        // Only the answer text is compared. Thinking text that slipped into it would change the
        // length and fail the check just as lost text would.
        if (reply.text.size() != qsizetype(deltas) * delta.size()) {
            state.SkipWithError("the reply lost text");
            break;
        }
    }
    // Counts text deltas only; the time spent on the thinking deltas between them is included in
    // the figure for each.
    state.counters["per_delta"] =
        benchmark::Counter(double(deltas) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamedAnthropicReply)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Answers the readiness question at once with "ready" for whatever model is asked about, so the
// run can be built without a local model runtime.
class AlwaysReady final : public LocalRuntimeReadiness
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        OllamaSetupStatus status;
        status.model = model;
        status.state = OllamaSetupState::ready;
        co_return status;
    }
};

// Stands in for the host's save and finishes at once, so no disk write falls into the measured
// gaps.
QCoro::Task<> noSave(std::shared_ptr<Agent>)
{
    co_return;
}

// The median of the gaps between consecutive deltas in [first, last): the cost of reading one
// event and handing it to the run. Gaps that span a network read are the few outliers.
double medianGapNs(const std::vector<std::chrono::steady_clock::time_point> &times,
                   std::size_t first, std::size_t last)
{
    // The range must hold at least two times, because the median is read from the gaps without a
    // check for none. The times 100 to 2,099 give 1,999 gaps.
    std::vector<double> gaps;
    gaps.reserve(last - first);
    for (std::size_t i = first + 1; i < last; ++i) {
        gaps.push_back(std::chrono::duration<double, std::nano>(times[i] - times[i - 1]).count());
    }
    // Puts just the middle element in its sorted place, which is all the median needs and cheaper
    // than a full sort. With an even count this is the upper of the two middle values.
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// Each iteration gets a fresh host, agent and run, so no text or state carries over from the
// previous reply. The exchange and the services are shared. The figures to read are the two
// counters; the iteration time also contains the setup of the run.
void BM_OpenAiReplyThroughARun(benchmark::State &state)
{
    constexpr int kTokens = 50000;
    // The number of deltas in each measured stretch: 100 to 2,099 at the start and 48,000 to
    // 49,999 at the end.
    constexpr std::size_t kEdge = 2000;
    const QString delta = u"abc "_s;
    FakeModelServer server;
    answerWithDeltas(server, delta, kTokens);
    OpenAiResponsesExchange exchange(server.openAiBaseUrl());
    const Json input = Json::array({Json{{"role", "user"}, {"content", "Write a long text."}}});
    AlwaysReady readiness;
    RemoteRunConsoleSyncService sync;
    TaskScope tasks;
    const AgentRunServices services{LlmService::instance(), readiness, sync,
                                    ToolsService::instance(), tasks};

    std::vector<double> starts;
    std::vector<double> ends;
    for (auto _ : state) {
        AgentRunHost host(noSave);
        host.setMounted(true);
        auto agent = std::make_shared<Agent>(u"bench"_s, u"Bench"_s, Timestamp::now());
        host.setAgents({agent});
        AgentRun run(services, agent, host.executionUiBindings(), AgentRunKind::chatTurn);
        run.start(u"Starting run"_s, u"Preparing."_s);
        run.takeToken();
        const LlmTurnCallbacks callbacks = run.callbacks();
        std::vector<std::chrono::steady_clock::time_point> times;
        // Reserved in full so that the vector does not grow, and copy itself, inside a measured
        // gap.
        times.reserve(kTokens);
        const LlmTextDeltaCallback onDelta = [&](const QString &text) {
            // The run handles the text before the clock is read, so the gap between two times
            // holds the reading of the next event and the run's whole work on it.
            callbacks.onTextDelta(text);
            times.push_back(std::chrono::steady_clock::now());
        };
        const ProviderReply reply = QCoro::waitFor(exchange.sendOpenAiResponsesRequest(
            u"sk-bench"_s, input, u"gpt-5.5"_s, onDelta, std::nullopt, {}, Json::array()));
        // One callback per delta is required as well as the full text (50,000 × 4 = 200,000
        // characters): if deltas arrived merged, the positions used below would no longer match
        // places in the reply.
        if (times.size() != std::size_t(kTokens) || run.buffer().size() != kTokens * delta.size()) {
            state.SkipWithError("the reply lost text");
            break;
        }
        // The first deltas warm caches and allocators; the start is measured after them.
        starts.push_back(medianGapNs(times, 100, 100 + kEdge));
        ends.push_back(medianGapNs(times, times.size() - kEdge, times.size()));
    }
    // Takes its values by copy because the selection reorders them. It gives 0 when the first
    // iteration already failed and nothing was recorded.
    const auto median = [](std::vector<double> values) {
        if (values.empty()) {
            return 0.0;
        }
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    state.counters["ns_per_delta_start"] = median(starts);
    state.counters["ns_per_delta_end"] = median(ends);
}
// A fixed count of five gives five medians for each end of the reply, and the counters show the
// third smallest of them.
BENCHMARK(BM_OpenAiReplyThroughARun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
