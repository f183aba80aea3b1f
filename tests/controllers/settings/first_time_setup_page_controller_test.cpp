/*
 * Runs the first-time setup page controller against a fake model server, a scripted local runtime
 * and a real configuration file in the test environment. A test stores a configuration, opens the
 * page, waits for its load to end, and then acts on it through provider, key and model changes,
 * downloads and saves. The results are read from the page state, the reloaded configuration, the
 * requests the server received and the page's trace lines. The trace serves both as a record of
 * step order and as a place where no API key may appear. The fixture owns the page and what it
 * works with, so work queued by a save can finish after the page has closed.
 */
#include "controllers/settings/first_time_setup_page_controller.h"

#include "analytics_events.h"
#include "coro_test.h"
#include "fake_http_server.h"
#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "recording_program.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_model_catalog_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/process_command_runner.h"
#include "services/system/external_url_service.h"
#include "services/telemetry/telemetry_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSet>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;
using test::waitUntilAsync;
using State = OllamaSetupState;

// The model name is fixed here. ScriptedRuntime::check() puts the requested model in its place,
// while ensureReady() returns the status unchanged.
OllamaSetupStatus status(State state, bool installed, bool reachable, bool available,
                         const QString &message = u"msg"_s)
{
    return {u"gemma4:e2b"_s, installed, reachable, available, state, message, std::nullopt};
}

// The local runtime as a test scripts it: every check answers `next`, downloads report the
// scripted steps and end as scripted.
class ScriptedRuntime final
{
public:
    // Starts out ready, so a test that isn't about the runtime need not script it.
    OllamaSetupStatus next = status(State::ready, true, true, true);
    // Holds both kinds of call in order; an entry from ensureReady() is marked with the prefix
    // "ensure ".
    QStringList checkedModels;
    QList<OllamaSetupStatus> downloadReports;
    // Must be set before a download that is meant to end without an error, because ensureReady()
    // reads it unchecked.
    std::optional<OllamaSetupStatus> downloadResult;
    // When not empty, the download throws this after its reports, and downloadResult is left
    // unread.
    QString downloadError;
    QString openError;
    int opens = 0;

    QCoro::Task<OllamaSetupStatus> check(QString model)
    {
        checkedModels.append(model);
        // Answers from a copy, so `next` stays as scripted for later checks, whatever model is
        // asked for.
        OllamaSetupStatus answer = next;
        answer.model = model;
        co_return answer;
    }

    QCoro::Task<OllamaSetupStatus>
    ensureReady(QString model, std::function<void(const OllamaSetupStatus &)> report)
    {
        checkedModels.append(u"ensure "_s + model);
        // The steps are reported one after another without a suspension in between, so the page
        // gets them all before the download ends.
        for (const OllamaSetupStatus &step : std::as_const(downloadReports)) {
            report(step);
        }
        if (!downloadError.isEmpty()) {
            throw Exception(downloadError);
        }
        OllamaSetupStatus result = *downloadResult;
        co_return result;
    }

    QCoro::Task<> open()
    {
        // Counted before the possible throw, so failed attempts are included.
        ++opens;
        if (!openError.isEmpty()) {
            throw Exception(openError);
        }
        // This statement makes the function a coroutine, so an exception thrown above is kept in
        // the task and surfaces where the caller awaits it.
        co_return;
    }
};

// The first-run decision's view of the same scripted runtime.
class ScriptedReadiness final : public LocalRuntimeReadiness
{
public:
    explicit ScriptedReadiness(ScriptedRuntime &runtime)
        : m_runtime(runtime)
    {
    }
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        return m_runtime.check(std::move(model));
    }

private:
    // Not owned. The fixture declares its runtime before the service that holds this object, so
    // the runtime is destroyed later.
    ScriptedRuntime &m_runtime;
};

// Builds the body of a model list answer. No ids give an empty "data" array, which is still a
// valid answer.
Json modelList(const QStringList &ids)
{
    Json data = Json::array();
    for (const QString &id : ids) {
        // The double braces make an object with one key; a single pair would make an array of two
        // strings.
        data.push_back({{"id", id}});
    }
    return {{"object", "list"}, {"data", data}};
}

// Sets up an account, the two fake servers and the services that the page is given. The page
// itself is created by openPage(), after a test has stored its configuration.
class FirstTimeSetupPageControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // SetUp() is no coroutine, so this blocks until the sign-in has finished. The account has
        // to exist before storeConfig() can get a path.
        QCoro::waitFor(signIn());
        // The added slash makes the base URL end in one, so joining it with the models path has to
        // cope with that.
        platform::BuildSettings::current().openAiBaseUrl = openAi.baseUrl() + u"/"_s;
        test::sendTelemetryTo(analytics);
        openAi.on("GET", u"/v1/models"_s, [this](const test::RecordedRequest &request) {
            // Skips the seven characters of "Bearer ", leaving the key that selects the answer.
            const QByteArray key = request.header("authorization").mid(7);
            // A slow key gets its usual model list, only later, so that a newer check can overtake
            // it.
            if (slowKeys.contains(key)) {
                return FakeResponse::pieces(
                    QByteArray::fromStdString(modelList(modelsForKey.value(key)).dump()), 4096,
                    std::chrono::milliseconds(400), "application/json");
            }
            if (key == "sk-refused") {
                return FakeResponse::json({{"error", {{"message", "Incorrect API key"}}}}, 401);
            }
            // An unknown key gets an empty list and not an error; only "sk-refused" is turned
            // down.
            return FakeResponse::json(modelList(modelsForKey.value(key)));
        });
    }

    void TearDown() override
    {
        // The order matters: the page goes first so that it starts nothing new, then its queued
        // background work runs out, and only then is the environment below them taken down.
        page.reset();
        QCoro::waitFor(background.waitForAll());
        TestEnvironment::TearDown();
    }

    // Stores the configuration as its file holds it, without the save's normalising.
    void storeConfig(const AppConfig &config)
    {
        // The path belongs to the signed-in account and is empty without one. A failed ASSERT here
        // leaves only this helper, not the test that called it.
        const QString path = AppPaths::instance().accountConfigPath();
        ASSERT_FALSE(path.isEmpty());
        // The account's folder may not exist yet, and opening the file for writing would not
        // create it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AppConfigService::encodeToml(config).toUtf8());
    }

    // Starts from the free local defaults and changes only provider and model, so no API key is
    // set.
    AppConfig configWith(const QString &provider, const QString &model)
    {
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.llmProvider = provider;
        config.defaultModel = model;
        return config;
    }

    // Returns as soon as the load has been started; await loaded() before reading the state. The
    // reference is good until the next openPage() call or TearDown(), since either one destroys
    // the page.
    FirstTimeSetupPageController &openPage()
    {
        FirstTimeSetupPageController::Services services{
            .appConfigService = configService,
            .llmService = LlmService::instance(),
            .llmModelCatalogService = catalog,
            .firstTimeSetupService = firstTimeSetup,
            .runtime = runtimeCalls(),
            .reinitializeAppPaths = [this] { return reinitialize(); },
            .backgroundTasks = background,
        };
        page = std::make_unique<FirstTimeSetupPageController>(
            std::move(services), [this](const QString &line) { traced.append(line); });
        // Set before open(), so that a wait started by a key edit lasts 80 ms.
        page->setDebounceIntervalForTesting(80);
        page->open();
        return *page;
    }

    // The callbacks lead to the fixture's scripted runtime. They capture the fixture itself, which
    // outlives the page that calls them.
    FirstTimeSetupPageController::RuntimeCalls runtimeCalls()
    {
        FirstTimeSetupPageController::RuntimeCalls calls;
        calls.checkReadiness = [this](QString model) { return runtime.check(std::move(model)); };
        calls.ensureReady = [this](QString model,
                                   FirstTimeSetupPageController::RuntimeCalls::StatusCallback cb) {
            return runtime.ensureReady(std::move(model), std::move(cb));
        };
        calls.openManualInstall = [this] { return runtime.open(); };
        return calls;
    }

    QCoro::Task<> reinitialize()
    {
        // Counted before the real initialisation runs, so tests can tell that a refused or failed
        // save never got this far.
        ++reinitializations;
        co_await AppPaths::initialize();
    }

    QCoro::Task<bool> loaded()
    {
        // Polls the loading flag. A false result means that loading did not end in time, and
        // callers stop there.
        const bool done = co_await waitUntilAsync([this] { return !page->state().loading; });
        co_return done;
    }

    // Trace lines without their prefix, from the first with the given start on.
    QStringList traceFrom(const QString &start) const
    {
        QStringList lines;
        for (const QString &line : traced) {
            EXPECT_TRUE(line.startsWith(u"[first-time-page] "_s)) << line.toStdString();
            // The prefix "[first-time-page] " is 18 characters long, counting the space.
            const QString step = line.mid(18);
            // Once one step has matched, the later ones are kept whatever they start with. Without
            // a match the result is empty.
            if (!lines.isEmpty() || step.startsWith(start)) {
                lines.append(step);
            }
        }
        return lines;
    }

    // Looks for the key as part of a line, so a short key such as "sk-ab" also catches "sk-abc".
    void expectNoKeyTraced(const QString &key) const
    {
        for (const QString &line : traced) {
            EXPECT_FALSE(line.contains(key)) << line.toStdString();
        }
    }

    // Counts from the start of the test or from the last clearRequests() call.
    int modelRequests() const { return int(openAi.requestsTo(u"/v1/models"_s).size()); }

    FakeHttpServer openAi;
    FakeHttpServer analytics;
    // Decides what the fake server offers for each key; a key that is absent here gets an empty
    // list.
    QMap<QByteArray, QStringList> modelsForKey;
    QSet<QByteArray> slowKeys;
    ScriptedRuntime runtime;
    AppConfigService configService;
    LlmModelCatalogService catalog{std::make_unique<QNetworkAccessManager>()};
    FirstTimeSetupService firstTimeSetup{AppConfigService(),
                                         std::make_unique<ScriptedReadiness>(runtime)};
    // Lent to the page instead of being owned by it, so that queued telemetry survives the page's
    // closing.
    TaskScope background;
    int reinitializations = 0;
    QStringList traced;
    // Declared last and so destroyed first, ahead of the services that were handed to it.
    std::unique_ptr<FirstTimeSetupPageController> page;
};

CORO_TEST_F(FirstTimeSetupPageControllerTest, AStoredGroqWithItsFlagOffOpensOnOpenAi)
{
    // The configuration's decoder reads such a provider as "openai" already.
    storeConfig(configWith(u"groq"_s, u"llama-3.3-70b-versatile"_s));
    runtime.next = status(State::modelMissing, true, true, false, u"missing"_s);
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);

    const FirstTimeSetupPageState &state = controller.state();
    EXPECT_EQ(state.provider, u"openai"_s);
    EXPECT_EQ(state.statusMessage, u"Add a OpenAI API key before continuing."_s);
    // Only the provider falls back: the model text still holds the stored Groq model name.
    EXPECT_EQ(state.openAiModel, u"llama-3.3-70b-versatile"_s);
    EXPECT_TRUE(state.openAiApiKey.isEmpty());
    // Without a key no model check runs; the runtime check always does.
    EXPECT_EQ(modelRequests(), 0);
    CO_ASSERT_TRUE(state.runtimeStatus.has_value());
    EXPECT_EQ(state.runtimeStatus->state, State::modelMissing);
    // The whole trace is compared, so this also fixes the order of the load: settings, evaluation,
    // runtime check. The runtime is asked for "gemma4:e2b", not for the stored remote model.
    EXPECT_EQ(
        traceFrom(u"open"_s),
        (QStringList{
            u"open"_s,
            u"loadInitialValues:start"_s,
            u"loadInitialValues:reloadSettings"_s,
            u"loadInitialValues:evaluate:start"_s,
            u"loadInitialValues:evaluate:done provider=openai model=llama-3.3-70b-versatile"_s,
            u"loadInitialValues:refreshRuntimeStatus:start"_s,
            u"refreshRuntimeStatus:start model=gemma4:e2b"_s,
            u"refreshRuntimeStatus:checkReadiness:done state=modelMissing ready=false"_s,
            u"loadInitialValues:refreshRuntimeStatus:done"_s,
            u"loadInitialValues:finally mounted=true"_s,
        }));

    // cancel() ends the page without a result but doesn't destroy it, so its state can still be
    // read afterwards.
    controller.cancel();
    EXPECT_FALSE(controller.isShown());
    EXPECT_FALSE(controller.result());
    EXPECT_EQ(traced.last(), u"[first-time-page] close result=false"_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, AStoredOpenAiKeyIsCheckedDuringTheLoad)
{
    // Served with the nano model first but expected the other way round, so the page's list
    // doesn't follow the server's order.
    modelsForKey["sk-entry"] = {u"gpt-5-nano"_s, u"gpt-5.4"_s};
    // This model isn't a curated one, so the answer counts as having none and the recommended list
    // is shown.
    modelsForKey["sk-top"] = {u"gpt-4o"_s};

    struct Case
    {
        const char *name;
        // Chooses where the key is stored: in the provider's own entry, or in the configuration's
        // top-level field. The load must find it in either place.
        bool inEntry;
        QString storedModel;
        QStringList models;
        // The model expected after the check. In the first row "gpt-5.5" isn't offered, so the
        // first listed model, "gpt-5.4", takes its place; in the second row "gpt-5.4-mini" is
        // kept.
        QString model;
        QString message;
    };
    const Case cases[] = {
        {"key in the provider entry, stored model not offered",
         true,
         u"gpt-5.5"_s,
         {u"gpt-5.4"_s, u"gpt-5-nano"_s},
         u"gpt-5.4"_s,
         u"Available curated OpenAI models: 2."_s},
        {"key only at the top, no curated model", false, u"gpt-5.4-mini"_s,
         first_time_setup::recommendedOpenAiModels(), u"gpt-5.4-mini"_s,
         u"OpenAI returned no curated models for this key; showing recommended models."_s},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        AppConfig config = configWith(u"openai"_s, row.storedModel);
        if (row.inEntry) {
            LlmProviderConfig entry;
            entry.id = entry.providerId = u"openai"_s;
            entry.apiKey = u"sk-entry"_s;
            config.llmProviders = {entry};
        } else {
            config.openAiApiKey = u"sk-top"_s;
        }
        storeConfig(config);
        // The trace and the request log belong to the fixture and outlast a row; without clearing,
        // the second row would count two requests.
        traced.clear();
        openAi.clearRequests();
        FirstTimeSetupPageController &controller = openPage();
        const bool done = co_await loaded();
        CO_ASSERT_TRUE(done);
        const FirstTimeSetupPageState &state = controller.state();
        EXPECT_EQ(modelRequests(), 1);
        EXPECT_EQ(state.openAiModels, row.models);
        EXPECT_EQ(state.openAiModel, row.model);
        EXPECT_EQ(state.openAiModelMessage, row.message);
        EXPECT_FALSE(state.checkingOpenAiModels);
        // Only the first three steps are compared, enough to show that the model check was started
        // by the load.
        EXPECT_EQ(traceFrom(u"loadInitialValues:refreshOpenAiModels:start"_s).mid(0, 3),
                  (QStringList{u"loadInitialValues:refreshOpenAiModels:start"_s,
                               u"refreshOpenAiModels:start provider=openai"_s,
                               u"refreshOpenAiModels:fetch:start"_s}));
        expectNoKeyTraced(u"sk-entry"_s);
        expectNoKeyTraced(u"sk-top"_s);
    }

    // A refused key falls back to the recommended list with the error. The check is the one the
    // typed key schedules: a check started by hand could be followed by that one on a slow machine.
    page->setApiKeyText(u"sk-refused"_s);
    const bool refused = co_await waitUntilAsync([&] {
        return page->state().openAiModelMessage.startsWith(u"Failed to check OpenAI models"_s);
    });
    CO_ASSERT_TRUE(refused);
    EXPECT_EQ(page->state().openAiModels, first_time_setup::recommendedOpenAiModels());
    // Only the beginning and the end of the message are fixed; the text between them is left open.
    EXPECT_TRUE(page->state().openAiModelMessage.startsWith(
        u"Failed to check OpenAI models: Bad state: OpenAI returned HTTP 401"_s))
        << page->state().openAiModelMessage.toStdString();
    EXPECT_TRUE(page->state().openAiModelMessage.endsWith(u". Showing recommended models."_s));
    expectNoKeyTraced(u"sk-refused"_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, SwitchingProvidersSetsModelTextsAndKeepsTheKey)
{
    AppConfig config = configWith(u"openai"_s, u"gpt-5.4"_s);
    config.openAiApiKey = u"sk-a"_s;
    modelsForKey["sk-a"] = {u"gpt-5.4"_s, u"gpt-5.5"_s};
    storeConfig(config);
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);
    EXPECT_EQ(controller.state().openAiModel, u"gpt-5.4"_s);

    // Switching puts in the new provider's default model and clears the OpenAI list and its
    // message, but the typed key stays, even though it was entered for another provider.
    controller.changeProvider(u"anthropic"_s);
    EXPECT_EQ(controller.state().openAiModel, u"claude-sonnet-5"_s);
    EXPECT_TRUE(controller.state().openAiModels.isEmpty());
    EXPECT_TRUE(controller.state().openAiModelMessage.isEmpty());
    EXPECT_EQ(controller.state().openAiApiKey, u"sk-a"_s);
    EXPECT_EQ(first_time_setup::providerNote(controller.state()),
              u"Anthropic uses your own API key. Free usage limits still apply."_s);

    controller.changeProvider(u"openai"_s);
    // The earlier choice "gpt-5.4" isn't remembered: coming back gives the default model, and the
    // recommended list stands in until the check has answered.
    EXPECT_EQ(controller.state().openAiModel, u"gpt-5.5"_s);
    EXPECT_EQ(controller.state().openAiModels, first_time_setup::recommendedOpenAiModels());
    // With a key the check starts at once.
    const bool checked = co_await waitUntilAsync([&] { return modelRequests() == 2; });
    EXPECT_TRUE(checked);

    controller.changeProvider(u"ollama"_s);
    EXPECT_EQ(first_time_setup::providerNote(controller.state()),
              u"Ollama runs locally on this machine."_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, QuickKeyEditsGiveOneCheckAfterTheLast)
{
    storeConfig(configWith(u"openai"_s, u"gpt-5.5"_s));
    modelsForKey["sk-abc"] = {u"gpt-5.5"_s};
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);

    // The loop never suspends, so the timer can't fire between two edits, and each edit starts the
    // wait again. That makes the count of zero below certain.
    for (const QString &key : {u"sk-a"_s, u"sk-ab"_s, u"sk-abc"_s}) {
        controller.setApiKeyText(key);
        EXPECT_TRUE(controller.isDebouncePending());
        EXPECT_EQ(controller.state().openAiModelMessage,
                  u"OpenAI model availability will be checked for your account."_s);
    }
    EXPECT_EQ(modelRequests(), 0);
    const bool checked = co_await waitUntilAsync(
        [&] { return controller.state().openAiModelMessage.startsWith(u"Available"_s); });
    CO_ASSERT_TRUE(checked);
    // One request for three edits, and it carries the last key and not the one that started the
    // wait.
    CO_ASSERT_EQ(modelRequests(), 1);
    EXPECT_EQ(openAi.requestsTo(u"/v1/models"_s).first().header("authorization"), "Bearer sk-abc");

    // A blank key cancels the wait begun by earlier edits and schedules nothing, so no request
    // goes out without a key.
    controller.setApiKeyText(u"  "_s);
    EXPECT_FALSE(controller.isDebouncePending());
    EXPECT_EQ(controller.state().openAiModelMessage,
              u"Enter an OpenAI API key to check model availability."_s);
    EXPECT_EQ(traced.last(), u"[first-time-page] scheduleOpenAiModelsRefresh:skip provider=openai "
                             u"apiKeyEmpty=true"_s);
    // The first letters typed are not secrets of their own: the trace stays readable.
    controller.setApiKeyText(u"s"_s);
    controller.setApiKeyText(u"st"_s);
    // Both short keys occur in this very line, "s" in "schedule" and "st" in "first", so blanking
    // them out would make it unreadable.
    EXPECT_EQ(traced.last(), u"[first-time-page] scheduleOpenAiModelsRefresh:timer:set"_s);
    // Closing cancels a pending wait.
    controller.setApiKeyText(u"sk-again"_s);
    controller.cancel();
    EXPECT_FALSE(controller.isDebouncePending());
    expectNoKeyTraced(u"sk-ab"_s);
    expectNoKeyTraced(u"sk-again"_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, ANewerCheckSupersedesAnOlderSlowOne)
{
    AppConfig config = configWith(u"openai"_s, u"gpt-5.5"_s);
    storeConfig(config);
    modelsForKey["sk-old"] = {u"gpt-5-nano"_s};
    modelsForKey["sk-new"] = {u"gpt-5.4"_s, u"gpt-5.4-nano"_s};
    // Holds back the answer for the older key until the newer check has finished.
    slowKeys.insert("sk-old");
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);

    controller.setApiKeyText(u"sk-old"_s);
    // The task runs up to its first suspension at once, so this check is already under way with
    // "sk-old" when the key changes.
    QCoro::Task<> older = controller.refreshOpenAiModels();
    controller.setApiKeyText(u"sk-new"_s);
    co_await controller.refreshOpenAiModels();
    EXPECT_EQ(controller.state().openAiModels, (QStringList{u"gpt-5.4"_s, u"gpt-5.4-nano"_s}));
    // Lets the late answer arrive. It must change neither the list nor the model, and the task has
    // to finish before the test ends.
    co_await older;
    EXPECT_EQ(controller.state().openAiModels, (QStringList{u"gpt-5.4"_s, u"gpt-5.4-nano"_s}));
    EXPECT_EQ(controller.state().openAiModel, u"gpt-5.4"_s);
    EXPECT_FALSE(controller.state().checkingOpenAiModels);
    // The older run still left its trace.
    EXPECT_EQ(traced.filter(u"fetch:done count=1"_s).size(), 1);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, SavingARemoteProviderWithABlankModel)
{
    AppConfig config = configWith(u"ollama"_s, u"gemma4:e2b"_s);
    // Without this flag Groq would be read or refused as a provider that isn't enabled.
    config.featureFlags.insert(u"groq_provider"_s, true);
    storeConfig(config);
    // Installed but not reachable, which is what blocks the first save while Ollama is the
    // provider.
    runtime.next = status(State::installedNotRunning, true, false, false);
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);

    // Refusals that keep the entries and call nothing.
    co_await controller.saveAndContinue();
    EXPECT_EQ(controller.state().statusMessage, u"Finish local runtime setup before continuing."_s);
    controller.changeProvider(u"groq"_s);
    co_await controller.saveAndContinue();
    EXPECT_EQ(controller.state().statusMessage, u"Groq API key cannot be empty."_s);
    EXPECT_EQ(reinitializations, 0);

    controller.setApiKeyText(u" gsk-secret "_s);
    // A blank model doesn't block finishing; the save fills in the provider's default instead.
    controller.setRemoteModelText(u"  "_s);
    EXPECT_TRUE(first_time_setup::canFinishSetup(controller.state()));
    // Counts the signal, so a second closing by the same save would be noticed.
    int closings = 0;
    QObject::connect(&controller, &FirstTimeSetupPageController::closed, [&] { ++closings; });
    co_await controller.saveAndContinue();
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(controller.result());
    EXPECT_EQ(reinitializations, 1);

    // Read back from the store, so the checks cover what was written and not just what the page
    // holds.
    const AppConfig saved = co_await configService.loadOrDefault();
    EXPECT_EQ(saved.llmProvider, u"groq"_s);
    EXPECT_EQ(saved.defaultModel, u"llama-3.3-70b-versatile"_s);
    // The run id joins provider and model with an underscore and turns dots into hyphens, so "3.3"
    // becomes "3-3".
    EXPECT_EQ(saved.defaultRunLlmId, u"groq_llama-3-3-70b-versatile"_s);
    // The key was typed with a space on each side and is stored without them.
    EXPECT_EQ(first_time_setup::apiKeyForProvider(saved, u"groq"_s), u"gsk-secret"_s);
    // The agents root is saved as it is on Linux.
    EXPECT_EQ(saved.agentsRootPath, agentsRoot());

    // The completion event is only queued by the save, so the background work has to end before
    // the events are read.
    co_await background.waitForAll();
    EXPECT_TRUE(analyticsEvents(analytics).contains(
        u"first_time_setup_completed {\"llm_provider\":\"groq\",\"model\":\"llama-3.3-70b-versatile\"}"_s))
        << analyticsEvents(analytics).join(u"\n"_s).toStdString();
    // The first match is the earlier save that was refused for its empty key. It left just this
    // one start line, which mid(1) drops, so the comparison begins with the save that succeeded.
    EXPECT_EQ(traceFrom(u"saveAndContinue:start provider=groq"_s).mid(1),
              (QStringList{
                  u"saveAndContinue:start provider=groq"_s,
                  u"saveAndContinue:loadExisting:start"_s,
                  u"saveAndContinue:loadExisting:done provider=ollama model=gemma4:e2b"_s,
                  u"saveAndContinue:saveConfig:start"_s,
                  u"saveAndContinue:saveConfig:done"_s,
                  u"saveAndContinue:llmSaveSettings:start"_s,
                  u"saveAndContinue:llmSaveSettings:done"_s,
                  u"saveAndContinue:appPathsInitialize:start"_s,
                  u"saveAndContinue:appPathsInitialize:done"_s,
                  u"saveAndContinue:telemetry:queued"_s,
                  u"saveAndContinue:closing"_s,
                  u"close result=true"_s,
                  u"saveAndContinue:finally mounted=false"_s,
              }));
    expectNoKeyTraced(u"gsk-secret"_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, SavingOpenAiReplacesItsEntryAndUpdatesTheGateway)
{
    AppConfig config = configWith(u"openai"_s, u"gpt-5.5"_s);
    LlmProviderConfig entry;
    entry.id = entry.providerId = u"openai"_s;
    entry.displayName = u"OpenAI"_s;
    entry.apiKey = u"sk-old"_s;
    // A model added by hand shows whether the entry is replaced or merged: after the save it must
    // be gone.
    entry.manualModels = {u"my-finetune"_s};
    config.llmProviders = {entry};
    storeConfig(config);
    modelsForKey["sk-old"] = {u"gpt-5.5"_s};
    modelsForKey["sk-new"] = {u"gpt-5.4"_s};
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);
    controller.setApiKeyText(u"sk-new"_s);
    // The new key offers only "gpt-5.4", so the check moves the model away from the stored
    // "gpt-5.5".
    co_await controller.refreshOpenAiModels();
    EXPECT_EQ(controller.state().openAiModel, u"gpt-5.4"_s);
    co_await controller.saveAndContinue();
    CO_ASSERT_TRUE(controller.result());

    const AppConfig saved = co_await configService.loadOrDefault();
    // The key is kept both at the top level and in the provider's entry, and the two must agree
    // after a save.
    EXPECT_EQ(saved.openAiApiKey, u"sk-new"_s);
    EXPECT_EQ(saved.defaultModel, u"gpt-5.4"_s);
    for (const LlmProviderConfig &provider : saved.llmProviders) {
        if (provider.providerId == u"openai"_s) {
            EXPECT_EQ(provider.apiKey, u"sk-new"_s);
            EXPECT_TRUE(provider.manualModels.isEmpty());
        }
    }
    EXPECT_EQ(saved.defaultRunLlmId, u"openai_gpt-5-4"_s);
    // The gateway runs with the new choice.
    EXPECT_EQ(LlmService::instance().llmProvider(), u"openai"_s);
    EXPECT_EQ(LlmService::instance().model(), u"gpt-5.4"_s);
    EXPECT_EQ(LlmService::instance().apiKey(), u"sk-new"_s);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, AProviderHiddenAtSaveTimeFailsTheSave)
{
    AppConfig config = configWith(u"groq"_s, u"llama-3.1-8b-instant"_s);
    // The flag is on while the page loads, so Groq is accepted as the provider and its stored key
    // is shown.
    config.featureFlags.insert(u"groq_provider"_s, true);
    LlmProviderConfig groq;
    groq.id = groq.providerId = u"groq"_s;
    groq.apiKey = u"gsk-1"_s;
    config.llmProviders = {groq};
    storeConfig(config);
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);
    EXPECT_EQ(controller.state().provider, u"groq"_s);
    EXPECT_EQ(controller.state().openAiApiKey, u"gsk-1"_s);

    // Switches the flag off in the file behind the open page. The save loads the configuration
    // again and goes by what it finds there, not by what the page saw at opening.
    config.featureFlags.insert(u"groq_provider"_s, false);
    storeConfig(config);
    co_await controller.saveAndContinue();
    // A failed save leaves the page open with its entries, so the user can correct something and
    // try again.
    EXPECT_TRUE(controller.isShown());
    EXPECT_FALSE(controller.state().saving);
    EXPECT_EQ(controller.state().statusMessage,
              u"Failed to save startup settings: Exception: Groq is not enabled."_s);
    EXPECT_TRUE(first_time_setup::statusIsError(controller.state().statusMessage));
    EXPECT_EQ(controller.state().openAiApiKey, u"gsk-1"_s);
    // The refusal comes before the paths are initialised again, so that step isn't reached.
    EXPECT_EQ(reinitializations, 0);
}

CORO_TEST_F(FirstTimeSetupPageControllerTest, DownloadModelRefusesReportsAndFails)
{
    storeConfig(configWith(u"ollama"_s, u"mistral:7b"_s));
    runtime.next = status(State::installedNotRunning, true, false, false);
    FirstTimeSetupPageController &controller = openPage();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);
    // No download is scripted yet: the page has to refuse by itself, before it calls the runtime.
    co_await controller.downloadSelectedModel();
    EXPECT_EQ(controller.state().statusMessage,
              u"Start the Ollama app before downloading a model."_s);

    runtime.next = status(State::modelMissing, true, true, false);
    // Changing the script alone doesn't reach the page; it learns of the new runtime state through
    // this check.
    co_await controller.refreshRuntimeStatus();
    runtime.downloadReports = {status(State::pullingModel, true, true, false, u"Downloading."_s)};
    runtime.downloadResult = status(State::ready, true, true, true);
    std::vector<QString> labels;
    // The two labels exist only while the download runs, so they are collected at each change
    // signal instead of being read afterwards.
    QObject::connect(&controller, &FirstTimeSetupPageController::changed, [&] {
        labels.push_back(first_time_setup::modelButtonLabel(controller.state()));
    });
    co_await controller.downloadSelectedModel();
    EXPECT_NE(std::find(labels.begin(), labels.end(), u"Preparing Model..."_s), labels.end());
    // The label changes from preparing to downloading once the runtime reports pullingModel.
    EXPECT_NE(std::find(labels.begin(), labels.end(), u"Downloading Model..."_s), labels.end());
    // On success the page shows its own text and not the "msg" that came with the runtime's
    // status.
    EXPECT_EQ(controller.state().statusMessage, u"Default model is ready."_s);
    EXPECT_EQ(controller.state().runtimeStatus->state, State::ready);
    EXPECT_FALSE(controller.state().preparingModel);
    // An unsupported stored model is checked and downloaded as the default one.
    EXPECT_EQ(runtime.checkedModels.last(), u"ensure gemma4:e2b"_s);
    EXPECT_TRUE(first_time_setup::canFinishSetup(controller.state()));

    runtime.next = status(State::modelMissing, true, true, false);
    co_await controller.refreshRuntimeStatus();
    runtime.downloadReports.clear();
    // A failure that is returned, not thrown, has its message shown as it is, without a prefix.
    runtime.downloadResult = status(State::failed, true, true, false, u"did not finish."_s);
    co_await controller.downloadSelectedModel();
    EXPECT_EQ(controller.state().statusMessage, u"did not finish."_s);

    // Now the runtime throws, and the message gets the page's prefix. The page must also leave its
    // preparing state on this path, or the button would stay busy.
    runtime.downloadError = u"pull: network down"_s;
    co_await controller.downloadSelectedModel();
    EXPECT_EQ(controller.state().statusMessage,
              u"Failed to prepare the default model: Exception: pull: network down"_s);
    EXPECT_FALSE(controller.state().preparingModel);

    runtime.openError = u"no browser"_s;
    co_await controller.openManualInstall();
    EXPECT_EQ(controller.state().statusMessage,
              u"Failed to open manual install: Exception: no browser"_s);
    // Both actions end in the same runtime call; only the text in front of the error tells them
    // apart.
    co_await controller.openInstallPage();
    EXPECT_EQ(controller.state().statusMessage,
              u"Failed to open Ollama install page: Exception: no browser"_s);
    EXPECT_EQ(runtime.opens, 2);
}

// The real local-runtime service, with an "ollama" program on PATH and its server's model list
// on loopback.
CORO_TEST_F(FirstTimeSetupPageControllerTest, TheRealRuntimeServiceFindsTheModelMissing)
{
    const QString bin = tempFolder(u"bin"_s);
    // The script succeeds whatever its arguments are, so a program named "ollama" can be found and
    // run.
    test::writeExecutableScript(bin + u"/ollama"_s, u"#!/bin/sh\nexit 0\n"_s);
    // The test's folder comes first, so its "ollama" is found ahead of an installed one.
    setEnv("PATH", bin + u":/usr/bin:/bin"_s);
    FakeHttpServer ollama;
    // The server lists only "llama3.2:3b", so the configured "gemma4:e2b" counts as missing while
    // the runtime itself is reachable.
    ollama.on("GET", u"/api/tags"_s,
              FakeResponse::json({{"models", Json::array({{{"name", "llama3.2:3b"}}})}}));
    // Set before the page opens, because its load already runs the first readiness check.
    platform::BuildSettings::current().ollamaBaseUrl = ollama.baseUrl();
    storeConfig(configWith(u"ollama"_s, u"gemma4:e2b"_s));

    OllamaSetupService service;
    FirstTimeSetupPageController::Services services{
        .appConfigService = configService,
        .llmService = LlmService::instance(),
        .llmModelCatalogService = catalog,
        .firstTimeSetupService = firstTimeSetup,
        .runtime = FirstTimeSetupPageController::RuntimeCalls::through(service),
        .reinitializeAppPaths = [] { return AppPaths::initialize(); },
        .backgroundTasks = background,
    };
    page = std::make_unique<FirstTimeSetupPageController>(
        std::move(services), [this](const QString &line) { traced.append(line); });
    page->open();
    const bool done = co_await loaded();
    CO_ASSERT_TRUE(done);
    CO_ASSERT_TRUE(page->state().runtimeStatus.has_value());
    EXPECT_EQ(page->state().runtimeStatus->state, State::modelMissing);
    // The two badges are judged apart: the runtime is in order, and only the model still needs
    // work, which is what makes a download possible.
    EXPECT_EQ(first_time_setup::installationBadge(page->state()), u"Ready to continue"_s);
    EXPECT_EQ(first_time_setup::modelBadge(page->state()), u"Needs Setup"_s);
    EXPECT_TRUE(first_time_setup::canDownloadModel(page->state()));

    // Choosing another local model starts a new readiness check whose answer arrives later, hence
    // the wait. The chosen one is on the server's list, so no download is needed.
    page->chooseLocalModel(u"llama3.2:3b"_s);
    const bool ready = co_await waitUntilAsync(
        [this] { return page->state().runtimeStatus->state == State::ready; });
    EXPECT_TRUE(ready);
    EXPECT_EQ(first_time_setup::modelDetail(page->state()),
              u"llama3.2:3b is available locally and ready for new runs."_s);
}

} // namespace
} // namespace tovrin
