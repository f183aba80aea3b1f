// Benchmarks of the agent store: a full load of the agents root, which every lookup of one agent
// also costs, over 100 and 1,000 agents with typical files. Each figure is the median of nine
// runs (three for a first load, whose tree takes long to write, and for a load from a cold page
// cache, which needs root to drop the cache). The local time zone is looked up once per process, so
// run the benchmark twice to compare TZ unset (as users run) with TZ set.
#include "bench_environment.h"
#include "models/agent.h"
#include "models/message.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "services/agents/agent_directory_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// A typical agent: a profile of a few paragraphs and a dozen messages (about 4 KB of history).
std::shared_ptr<Agent> typicalAgent(int index)
{
    const qint64 micros = 1718000000000000 + index;
    auto agent = std::make_shared<Agent>(QString::number(micros), u"Research agent %1"_s.arg(index),
                                         Timestamp::fromMicrosSinceEpoch(micros));
    agent->acceptsIncomingWork = true;
    agent->instructions = u"You research a topic and write a short, sourced brief.\n"_s.repeated(8);
    agent->selectedCapabilityKeys = {u"files"_s, u"memory"_s};
    if (index % 4 == 0) {
        agent->isScheduled = true;
        agent->cronSchedule = u"0 9 * * 1-5"_s;
    }
    for (int i = 0; i < 12; ++i) {
        Message message;
        message.isUser = i % 2 == 0;
        message.text = message.isUser ? u"Please look into the latest findings on item %1."_s.arg(i)
                                      : u"Here is what I found. "_s.repeated(14);
        message.timestamp = Timestamp::fromMicrosSinceEpoch(micros + i * 1000000);
        agent->messages.append(message);
    }
    return agent;
}

QList<std::shared_ptr<Agent>> typicalAgents(int count)
{
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < count; ++i) {
        agents.append(typicalAgent(i));
    }
    return agents;
}

// One agents root per size, filled once and reused by every benchmark of that size.
void useAgentsRoot(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> roots;
    auto &root = roots[count];
    const bool fresh = !root;
    if (fresh) {
        root = std::make_unique<QTemporaryDir>(
            bench::temporaryRoot().filePath(u"agents-%1-XXXXXX"_s.arg(count)));
    }
    qputenv("TOVRINAI_AGENTS_ROOT", root->path().toUtf8());
    Singletons::resetAll();
    if (fresh) {
        AgentService store(AppPaths::instance());
        QCoro::waitFor(store.saveAgents(typicalAgents(count)));
    }
}

void BM_LoadAgents(benchmark::State &state)
{
    useAgentsRoot(int(state.range(0)));
    AgentService store(AppPaths::instance());
    for (auto _ : state) {
        const auto agents = QCoro::waitFor(store.loadAgents());
        if (agents.size() != state.range(0)) {
            state.SkipWithError("not every agent loaded");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAgents)
    ->Arg(100)
    ->Arg(1000)
    ->Repetitions(9)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The first load after the tree was written, by a store that has loaded nothing yet.
void BM_FirstLoadAfterWriting(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root(bench::temporaryRoot().filePath(u"fresh-%1-XXXXXX"_s.arg(count)));
        qputenv("TOVRINAI_AGENTS_ROOT", root.path().toUtf8());
        Singletons::resetAll();
        {
            AgentService writer(AppPaths::instance());
            QCoro::waitFor(writer.saveAgents(typicalAgents(count)));
        }
        AgentService store(AppPaths::instance());
        state.ResumeTiming();
        const auto agents = QCoro::waitFor(store.loadAgents());
        state.PauseTiming();
        if (agents.size() != count) {
            state.SkipWithError("not every agent loaded");
            break;
        }
        root.remove();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLoadAfterWriting)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// Writes the dirty pages and drops the page cache, so the next load reads from the disk. Only root
// may; false otherwise.
bool dropPageCache()
{
    ::sync();
    QFile control(u"/proc/sys/vm/drop_caches"_s);
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

void BM_LoadAgentsColdCache(benchmark::State &state)
{
    useAgentsRoot(int(state.range(0)));
    AgentService store(AppPaths::instance());
    for (auto _ : state) {
        state.PauseTiming();
        if (!dropPageCache()) {
            state.SkipWithError("dropping the page cache needs root");
            break;
        }
        state.ResumeTiming();
        const auto agents = QCoro::waitFor(store.loadAgents());
        if (agents.size() != state.range(0)) {
            state.SkipWithError("not every agent loaded");
            break;
        }
    }
}
BENCHMARK(BM_LoadAgentsColdCache)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_ResolveOneAgentByAlias(benchmark::State &state)
{
    useAgentsRoot(int(state.range(0)));
    AgentService store(AppPaths::instance());
    AgentDirectoryService directory(store);
    const QString alias = u"@research-agent-%1"_s.arg(state.range(0) / 2);
    for (auto _ : state) {
        const auto agent = QCoro::waitFor(directory.resolveByAlias(alias));
        if (!agent) {
            state.SkipWithError("the agent was not found");
            break;
        }
    }
}
BENCHMARK(BM_ResolveOneAgentByAlias)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return tovrin::bench::runBenchmarks(argc, argv);
}
