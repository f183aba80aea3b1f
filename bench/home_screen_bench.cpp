// Benchmark of the home screen's start-up: from the creation of its state to "agents loaded",
// for 20 and for 1,000 agents on disk. The account's session is restored (it was signed in once
// at the local development cloud, which stays up on loopback), the first-run page is not needed
// (OpenAI with a key), and the account has no MCP servers. Each iteration makes a fresh service
// bundle and state; only the start-up is timed, not the clean-up after it.
#include "app/app_services.h"
#include "bench_environment.h"
#include "controllers/chat_page_state.h"
#include "dev_cloud_process.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "ui/chat_page.h"

#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The cloud and the signed-in account, made once for every benchmark.
test::DevCloudProcess *g_cloud = nullptr;

bool signInOnce()
{
    if (g_cloud) {
        return true;
    }
    const QString root = bench::temporaryRoot().path();
    g_cloud = new test::DevCloudProcess(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH),
                                        root + u"/cloud-state.json"_s);
    if (!QCoro::waitFor(g_cloud->waitUntilReady())) {
        return false;
    }
    g_cloud->useInSettings();
    QCoro::waitFor(AppPaths::initialize());
    AccountAuthService auth;
    const AccountSession session = QCoro::waitFor(g_cloud->signIn(auth, u"bench@example.com"_s));
    return !session.uid.isEmpty();
}

// Points the account at a fresh agents root holding count agents.
void prepareAgents(int count)
{
    const QString agentsRoot =
        bench::temporaryRoot().path() + u"/agents-"_s + QString::number(count);
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"agents_root_path = '%1'\n"
        u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
        u"\"apiKey\":\"sk-bench\"}]'\n"
        u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
        u"\"modelId\":\"gpt-5.5\"}]'\n"
        u"default_run_llm_id = 'openai_main'\n"_s.arg(agentsRoot));
    QCoro::waitFor(AppPaths::initialize());
    QList<std::shared_ptr<Agent>> agents;
    for (int i = 0; i < count; ++i) {
        auto agent = std::make_shared<Agent>(u"agent-"_s + QString::number(i),
                                             u"Agent "_s + QString::number(i), Timestamp::now());
        Message message;
        message.text = u"Hello from agent "_s + QString::number(i);
        message.timestamp = Timestamp::now();
        agent->messages.append(message);
        agents.append(agent);
    }
    AgentService store(AppPaths::instance());
    QCoro::waitFor(store.saveAgents(agents));
}

void BM_StartUpUntilAgentsLoaded(benchmark::State &state)
{
    const int count = int(state.range(0));
    if (!signInOnce()) {
        state.SkipWithError("the local development cloud did not start");
        return;
    }
    prepareAgents(count);
    for (auto _ : state) {
        auto services = std::make_unique<AppServices>();
        const auto start = std::chrono::steady_clock::now();
        auto page =
            std::make_unique<ChatPageState>(ui::ChatPage::servicesOf(*services), ChatPageWindow{});
        QEventLoop loop;
        QObject::connect(page.get(), &ChatPageState::changed, &loop, [&] {
            if (page->agentsLoaded()) {
                loop.quit();
            }
        });
        QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
        page->initialize();
        if (!page->agentsLoaded()) {
            loop.exec();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (page->agents().size() != count) {
            state.SkipWithError("the agents did not load");
            break;
        }
        // Untimed: the work the start-up left running, then the clean-up.
        page->dispose();
        QCoro::waitFor(page->waitForClosingWork());
        while (page->tasks().runningCount() > 0) {
            QCoro::waitFor(page->tasks().waitForAll());
        }
        page.reset();
        services.reset();
    }
    state.counters["agents"] = count;
}
BENCHMARK(BM_StartUpUntilAgentsLoaded)
    ->Arg(20)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const int code = bench::runBenchmarks(argc, argv);
    delete g_cloud;
    return code;
}
