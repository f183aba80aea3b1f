// Benchmarks of streamed replies read from the loopback fake model server: text deltas of 50
// characters each with no-op callbacks, 20,000 of them making a 1 MB reply (OpenAI; Anthropic
// with a thinking delta between every two text deltas). The time per delta must stay flat as the
// reply grows.
#include "bench_environment.h"
#include "fake_model_server.h"
#include "models/provider_reply.h"
#include "services/llm/anthropic_messages_exchange.h"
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
        if (reply.text.size() != qsizetype(deltas) * delta.size()) {
            state.SkipWithError("the reply lost text");
            break;
        }
    }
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

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
