// Benchmark of a streamed reply arriving at the run host the way a run hands it over: every
// delta of one token (four characters) is appended to the run's buffer, and inside updateUi only
// the text past what the message already shows is appended to the assistant message (the
// streamed-text binding, given a view of the buffer and the length shown so far), after which the
// delayed save is restarted.
// Measured: the time per delta near the end of replies of 1k, 10k and 50k tokens, for an agent
// with a history of 200 messages. The aim is a time per delta that does not grow with the reply.
// The second benchmark streams the same deltas through a run's own streamed-text callback
// (cancellation check, buffer, status-line strip, activity, message update and delayed save).
#include "bench_environment.h"
#include "controllers/run_console/agent_run_host.h"
#include "models/agent.h"
#include "models/timestamp.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_run.h"
#include "services/task_scope.h"
#include "services/tools/tools_service.h"

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Deltas timed in each iteration, streamed after the reply has reached its length less these.
constexpr int kWindow = 512;

QCoro::Task<> noSave(std::shared_ptr<Agent>)
{
    co_return;
}

std::shared_ptr<Agent> agentWithHistory()
{
    auto agent = std::make_shared<Agent>(u"bench"_s, u"Bench"_s, Timestamp::now());
    for (int i = 0; i < 200; ++i) {
        Message message;
        message.text = QString(300, u'x');
        message.isUser = i % 2 == 0;
        message.timestamp = Timestamp::now();
        agent->messages.append(message);
    }
    Message placeholder;
    placeholder.text = u"..."_s;
    placeholder.timestamp = Timestamp::now();
    agent->messages.append(placeholder);
    return agent;
}

void BM_StreamedDeltaNearTheEndOfAReply(benchmark::State &state)
{
    const auto tokens = qsizetype(state.range(0));
    const QString delta = u"abc "_s;
    AgentRunHost host(noSave);
    host.setMounted(true);
    const std::shared_ptr<Agent> agent = agentWithHistory();
    host.setAgents({agent});
    const AgentExecutionUiBindings bindings = host.executionUiBindings();
    const int token = bindings.markExecutionStarted(agent->id);
    const qsizetype index = agent->messages.size() - 1;

    QString buffer;
    // The length of the reply the message shows; -1 until the first delta replaces the
    // placeholder, as in a run.
    qsizetype shownLength = -1;
    // One delta as a run applies it.
    const auto streamDelta = [&] {
        if (bindings.isExecutionCancelled(agent->id, token)) {
            return;
        }
        buffer.append(delta);
        if (bindings.isMounted()) {
            bindings.updateUi([&] {
                if (shownLength >= 0) {
                    bindings.setStreamedAssistantTextAt(agent, index, QStringView(buffer),
                                                        shownLength);
                } else {
                    bindings.setAssistantMessageAt(agent, index, buffer, false, std::nullopt);
                }
                shownLength = buffer.size();
            });
        }
        bindings.scheduleAgentSave(agent, false);
    };
    for (qsizetype i = 0; i < tokens - kWindow; ++i) {
        streamDelta();
    }
    const qsizetype prefix = buffer.size();

    double totalSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWindow; ++i) {
            streamDelta();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        totalSeconds += elapsed.count();
        if (agent->messages.at(index).text.size() != buffer.size()) {
            state.SkipWithError("the message lost text");
            break;
        }
        // Back to the same point of the reply; both buffers keep their capacity.
        buffer.truncate(prefix);
        agent->messages[index].text.truncate(prefix);
        shownLength = prefix;
    }
    state.counters["ns_per_delta"] =
        totalSeconds * 1e9 / (double(kWindow) * double(state.iterations()));
    state.counters["reply_chars"] = double(tokens * delta.size());
}
BENCHMARK(BM_StreamedDeltaNearTheEndOfAReply)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

void BM_RunStreamedTextNearTheEndOfAReply(benchmark::State &state)
{
    const auto tokens = qsizetype(state.range(0));
    const QString delta = u"abc "_s;
    AlwaysReady readiness;
    RemoteRunConsoleSyncService sync;
    TaskScope tasks;
    const AgentRunServices services{LlmService::instance(), readiness, sync,
                                    ToolsService::instance(), tasks};

    double totalSeconds = 0;
    for (auto _ : state) {
        // A fresh run streamed up to the window, untimed.
        AgentRunHost host(noSave);
        host.setMounted(true);
        const std::shared_ptr<Agent> agent = agentWithHistory();
        agent->messages.removeLast();
        host.setAgents({agent});
        AgentRun run(services, agent, host.executionUiBindings(), AgentRunKind::chatTurn);
        run.start(u"Starting run"_s, u"Preparing."_s);
        run.takeToken();
        const LlmTurnCallbacks callbacks = run.callbacks();
        for (qsizetype i = 0; i < tokens - kWindow; ++i) {
            callbacks.onTextDelta(delta);
        }

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWindow; ++i) {
            callbacks.onTextDelta(delta);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        totalSeconds += elapsed.count();
        if (agent->messages.at(run.placeholderIndex()).text.size() != run.buffer().size() - 1) {
            state.SkipWithError("the message lost text");
            break;
        }
    }
    state.counters["ns_per_delta"] =
        totalSeconds * 1e9 / (double(kWindow) * double(state.iterations()));
    state.counters["reply_chars"] = double(tokens * delta.size());
}
BENCHMARK(BM_RunStreamedTextNearTheEndOfAReply)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return tovrin::bench::runBenchmarks(argc, argv);
}
