// Benchmark of opening the settings dialog for a signed-in account whose configuration has 10
// enabled models, 20 MCP servers (none running) and every feature flag on. Measured per opening:
// the time from the call to the end of the first paint of the General section (aim: 150 ms),
// reported as "first_paint_ms", and the time until the loading at opening has finished
// ("loaded_ms"). Runs offscreen with the program's own services.
#include "controllers/confirmation_prompt.h"
#include "controllers/settings/settings_dialog_services.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/feature_flag_service.h"
#include "services/mcp/mcp_service.h"
#include "ui/settings/settings_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Nothing in the benchmark opens a picker or asks a question.
class NoPicker final : public AgentsFolderPicker
{
public:
    QCoro::Task<std::optional<QString>> chooseDirectory(std::optional<QString>) override
    {
        co_return std::nullopt;
    }
};

class NoPrompt final : public ConfirmationPrompt
{
public:
    QCoro::Task<bool> confirm(ConfirmationRequest) override { co_return false; }
};

// Records when a widget has finished painting.
class PaintWatch final : public QObject
{
public:
    // Cleared by the benchmark before each opening; once set it stays set, so later paints change
    // nothing.
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the application, so events of other widgets pass here too and the
        // object name picks out the heading. It runs before the heading handles the paint, but
        // processUntil() looks at the flag only after processEvents() has returned, when that
        // paint is done.
        if (event->type() == QEvent::Paint
            && watched->objectName() == u"settings.general.heading"_s) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Takes root by value because the coroutine needs its own copy across suspensions.
QCoro::Task<> prepareAccount(QString root)
{
    FileIo::writeTextAtomic(AppBootstrapConfigService::configPath(),
                            AppBootstrapConfigService::encodeToml({u"bench"_s, u"b@e.nc"_s}));
    co_await AppPaths::initialize();
    AppConfig config;
    config.agentsRootPath = root + u"/agents"_s;
    for (const FeatureFlagDefinition &flag : FeatureFlagService::definitions()) {
        config.featureFlags.insert(flag.key, true);
    }
    LlmProviderConfig openAi;
    openAi.id = u"openai"_s;
    openAi.providerId = u"openai"_s;
    openAi.apiKey = u"sk-bench"_s;
    openAi.enabled = true;
    config.llmProviders.append(openAi);
    for (int i = 0; i < 10; ++i) {
        EnabledLlmConfig model;
        model.providerId = u"openai"_s;
        model.modelId = u"gpt-bench-%1"_s.arg(i);
        model.id = u"openai_gpt-bench-%1"_s.arg(i);
        model.displayName = u"Bench model %1"_s.arg(i);
        config.enabledLlms.append(model);
    }
    AppConfigService service;
    co_await service.saveConfig(config);
    std::vector<McpServerConfig> servers;
    for (int i = 0; i < 20; ++i) {
        McpServerConfig server;
        server.serverId = u"server-%1"_s.arg(i);
        server.name = server.serverId;
        server.command = u"node"_s;
        // Servers 0, 4, 8, 12 and 16 use HTTP and get a URL; the other 15 use stdio.
        server.transport = i % 4 == 0 ? u"streamable-http"_s : u"stdio"_s;
        if (server.transport != u"stdio"_s) {
            server.url = u"http://127.0.0.1:9/mcp"_s;
        }
        servers.push_back(server);
    }
    co_await McpService::instance().saveConfigs(servers);
}

// Tests done before handling events, then polls in slices of up to 5 ms without sleeping. There is
// no timeout, so done must come true at some point or the loop never ends.
void processUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void BM_OpenSettingsDialog(benchmark::State &state)
{
    QWidget window;
    window.resize(1400, 900);
    window.show();
    PaintWatch watch;
    double firstPaintMs = 0;
    double loadedMs = 0;
    for (auto _ : state) {
        watch.painted = false;
        // Installed only until the first paint, so the later loading does not run through the
        // filter.
        qApp->installEventFilter(&watch);
        QElapsedTimer clock;
        clock.start();
        SettingsDialogServices services = SettingsDialogServices::product(
            std::make_shared<NoPicker>(), std::make_shared<NoPrompt>());
        QCoro::Task<> shown =
            ui::showSettingsDialog(&window, std::move(services), {}, {}, u"Dark"_s);
        ui::SettingsDialog *dialog = nullptr;
        // The dialog may not be there on early rounds, when the cast gives null; the last round
        // leaves it set for the code below.
        processUntil([&] {
            dialog = qobject_cast<ui::SettingsDialog *>(ui::ModalDialog::openIn(&window));
            return dialog && watch.painted;
        });
        const qint64 painted = clock.nsecsElapsed();
        qApp->removeEventFilter(&watch);
        // The busy flags alone could be false before loading has begun, so the 20 servers saved by
        // prepareAccount() must also have arrived and no task may be running.
        processUntil([&] {
            const SettingsDialogState &s = dialog->controller().state();
            return !s.generalBusy && !s.mcpBusy && s.loadedMcpServers.size() == 20
                   && dialog->controller().tasks().runningCount() == 0;
        });
        // Counted from the same start as the first paint, so it includes that time.
        const qint64 loaded = clock.nsecsElapsed();
        firstPaintMs += painted / 1e6;
        loadedMs += loaded / 1e6;
        // Manual time is in seconds: 150,000,000 ns is reported as 0.15. Only the first paint
        // counts as the iteration's time.
        state.SetIterationTime(painted / 1e9);

        state.PauseTiming();
        dialog->cancel();
        // Without a running event loop, processEvents() leaves deferred deletions pending, so they
        // are sent by hand until the task of this opening has finished. The next iteration starts
        // only after that.
        processUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return shown.isReady();
        });
        state.ResumeTiming();
    }
    state.counters["first_paint_ms"] = firstPaintMs / double(state.iterations());
    state.counters["loaded_ms"] = loadedMs / double(state.iterations());
}
BENCHMARK(BM_OpenSettingsDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // The platform and the paths must be in the environment before QApplication and the services
    // are created. root is declared before app and so outlives it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    for (const char *name : {"HOME", "TOVRINAI_APP_ROOT"}) {
        qputenv(name, root.path().toUtf8());
    }
    for (const char *name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "TOVRINAI_AGENTS_ROOT"}) {
        qunsetenv(name);
    }
    QApplication app(argc, argv);
    QCoro::waitFor(prepareAccount(root.path()));
    benchmark::Initialize(&argc, argv);
    // Initialize() removes the flags it knows; any left over end the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the application and the temporary folder still exist.
    Singletons::resetAll();
    return 0;
}
