// Benchmark of a streamed OpenAI reply read from the loopback fake model server: deltas of 50
// characters each with a no-op text callback, 20,000 of them making a 1 MB reply. The time per
// delta must stay flat as the reply grows.
#include "bench_environment.h"
#include "fake_model_server.h"
#include "models/provider_reply.h"
#include "services/llm/openai_responses_exchange.h"

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeModelServer;
using test::FakeResponse;

namespace {

void BM_StreamedOpenAiReply(benchmark::State &state)
{
    const auto deltas = static_cast<int>(state.range(0));
    const QString delta = u"Fifty characters of streamed assistant text, é 1.\n"_s;
    std::vector<Json> events{FakeModelServer::openAiCreated(u"resp_bench"_s)};
    events.reserve(deltas + 2);
    for (int i = 0; i < deltas; ++i) {
        events.push_back(FakeModelServer::openAiTextDelta(delta));
    }
    events.push_back(FakeModelServer::openAiCompleted(u"resp_bench"_s, Json::array()));
    FakeModelServer server;
    // Pieces of the size a network read typically delivers.
    server.answerOpenAi({FakeResponse::pieces(FakeModelServer::openAiStreamText(events), 16384)});
    OpenAiResponsesExchange exchange(server.openAiBaseUrl());
    const Json input = Json::array({Json{{"role", "user"}, {"content", "Write a long text."}}});
    const LlmTextDeltaCallback ignore = [](const QString &) {};

    for (auto _ : state) {
        const ProviderReply reply = QCoro::waitFor(exchange.sendOpenAiResponsesRequest(
            u"sk-bench"_s, input, u"gpt-5.5"_s, ignore, std::nullopt, {}, Json::array()));
        if (reply.text.size() != qsizetype(deltas) * delta.size()) {
            state.SkipWithError("the reply lost text");
            break;
        }
    }
    state.counters["per_delta"] =
        benchmark::Counter(double(deltas) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamedOpenAiReply)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
