#include "controllers/settings/provider_model_section_controller.h"

#include "controllers/settings/first_time_setup_page_rules.h"
#include "controllers/settings/local_runtime_setup_card_rules.h"
#include "controllers/settings/settings_dialog_controller.h"
#include "coro_test.h"
#include "fake_ollama.h"
#include "platform/build_settings.h"
#include "process_check.h"
#include "scripted_settings_services.h"
#include "services/command_runner.h"
#include "services/config/app_config_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/system/external_url_service.h"
#include "test_environment.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using State = OllamaSetupState;

EnabledLlmConfig enabledLlm(const QString &providerId, const QString &modelId,
                            bool allowRuns = true, bool allowPlanner = false)
{
    return {provider_model::llmIdFor(providerId, modelId),
            providerId + u" "_s + modelId,
            providerId,
            modelId,
            true,
            allowRuns,
            allowPlanner};
}

LlmProviderConfig provider(const QString &providerId, const QString &apiKey = QString())
{
    LlmProviderConfig entry = provider_model::providerConfig({}, providerId);
    entry.apiKey = apiKey;
    entry.enabled = !apiKey.isEmpty() || providerId == u"ollama"_s;
    return entry;
}

QStringList idsOfLlms(const QList<EnabledLlmConfig> &llms)
{
    QStringList ids;
    for (const EnabledLlmConfig &entry : llms) {
        ids.append(entry.id);
    }
    return ids;
}

QStringList providerIdsOf(const QList<LlmProviderConfig> &entries)
{
    QStringList ids;
    for (const LlmProviderConfig &entry : entries) {
        ids.append(entry.providerId);
    }
    return ids;
}

OllamaSetupStatus status(State state, const QString &message = QString())
{
    return {u"gemma4:e2b"_s, true, true, false, state, message, std::nullopt};
}

class ProviderModelSectionControllerTest : public test::TestEnvironment
{
protected:
    // A dialog on the real configuration service and provider gateway.
    std::unique_ptr<SettingsDialogController> makeDialog()
    {
        SettingsDialogServices services = fakes.services();
        services.gateway = SettingsDialogServices::productGateway();
        auto dialog =
            std::make_unique<SettingsDialogController>(std::move(services), u"Dark"_s, nullptr);
        QObject::connect(&dialog->providerModel(), &ProviderModelSectionController::changed,
                         [this] { ++changes; });
        return dialog;
    }

    // An account whose configuration holds an OpenAI key, Groq behind its flag, and two LLMs.
    QCoro::Task<AppConfig> storeAccount(bool groqFlag)
    {
        co_await signIn();
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.featureFlags.insert(u"groq_provider"_s, groqFlag);
        config.llmProvider = u"openai"_s;
        config.defaultModel = u"gpt-5.5"_s;
        config.openAiApiKey = u"sk-open"_s;
        config.llmProviders = {provider(u"openai"_s, u"sk-open"_s), provider(u"ollama"_s),
                               provider(u"groq"_s, u"gsk_1"_s)};
        config.enabledLlms = {enabledLlm(u"openai"_s, u"gpt-5.5"_s, true, true),
                              enabledLlm(u"groq"_s, u"llama-3.1-8b-instant"_s, true, true),
                              enabledLlm(u"ollama"_s, u"gemma4:e2b"_s)};
        config.defaultRunLlmId = u"openai_gpt-5-5"_s;
        config.defaultPlannerLlmId = u"openai_gpt-5-5"_s;
        AppConfigService service;
        co_await service.saveConfig(config);
        const AppConfig stored = co_await service.loadOrDefault();
        co_return stored;
    }

    test::ScriptedSettingsServices fakes;
    int changes = 0;
};

CORO_TEST_F(ProviderModelSectionControllerTest, GroqShowsOnlyOnceTheFlagsSayItMay)
{
    const AppConfig stored = co_await storeAccount(true);
    CO_ASSERT_EQ(stored.enabledLlms.size(), 3);

    // The provider part arrives before the General load has read the flags: Groq is hidden.
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(stored);
    EXPECT_EQ(section.enabledProviderIds(),
              (QStringList{u"openai"_s, u"ollama"_s, u"anthropic"_s}));
    EXPECT_EQ(idsOfLlms(section.visibleEnabledLlms()),
              (QStringList{u"openai_gpt-5-5"_s, u"ollama_gemma4-e2b"_s}));
    EXPECT_EQ(idsOfLlms(section.runLlms()),
              (QStringList{u"openai_gpt-5-5"_s, u"ollama_gemma4-e2b"_s}));
    EXPECT_EQ(idsOfLlms(section.plannerLlms()), (QStringList{u"openai_gpt-5-5"_s}));
    EXPECT_EQ(section.state().selectedLlmId, u"openai_gpt-5-5"_s);
    EXPECT_EQ(section.state().displayNameText, u"openai gpt-5.5"_s);
    // The first stored entry is the local one; the key field starts with the OpenAI key.
    EXPECT_EQ(section.state().selectedProviderId, u"ollama"_s);
    EXPECT_EQ(section.state().apiKeyText, u"sk-open"_s);
    EXPECT_EQ(section.state().activeProviderId, u"openai"_s);

    // A save now drops Groq's entries from what it writes.
    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().message, u"Saved LLM settings."_s);
    CO_ASSERT_EQ(fakes.config->saved.size(), 1);
    const AppConfig written = fakes.config->saved.last();
    EXPECT_FALSE(providerIdsOf(written.llmProviders).contains(u"groq"_s));
    EXPECT_EQ(idsOfLlms(written.enabledLlms),
              (QStringList{u"openai_gpt-5-5"_s, u"ollama_gemma4-e2b"_s}));
    const AppConfig after = co_await AppConfigService().loadOrDefault();
    EXPECT_EQ(idsOfLlms(after.enabledLlms),
              (QStringList{u"openai_gpt-5-5"_s, u"ollama_gemma4-e2b"_s}));

    // Once the General load has read the flag, a new opening shows Groq everywhere.
    const AppConfig withGroq = co_await storeAccount(true);
    auto next = makeDialog();
    ProviderModelSectionController &shown = next->providerModel();
    shown.applyLoadedConfig(withGroq);
    co_await next->loadGeneralSettings();
    EXPECT_EQ(shown.enabledProviderIds(),
              (QStringList{u"openai"_s, u"ollama"_s, u"groq"_s, u"anthropic"_s}));
    EXPECT_TRUE(idsOfLlms(shown.visibleEnabledLlms()).contains(u"groq_llama-3-1-8b-instant"_s));
    EXPECT_TRUE(idsOfLlms(shown.runLlms()).contains(u"groq_llama-3-1-8b-instant"_s));
    EXPECT_TRUE(idsOfLlms(shown.plannerLlms()).contains(u"groq_llama-3-1-8b-instant"_s));
    co_await shown.saveLlmRegistry();
    EXPECT_TRUE(
        idsOfLlms(fakes.config->saved.last().enabledLlms).contains(u"groq_llama-3-1-8b-instant"_s));
}

TEST_F(ProviderModelSectionControllerTest, EnablingDisablingAndEnablingAgain)
{
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(AppConfig());

    section.enableModelAsLlm(section.providerConfig(u"openai"_s), u" gpt-5.4-mini "_s);
    const EnabledLlmConfig mini{u"openai_gpt-5-4-mini"_s,
                                u"OpenAI - gpt-5.4-mini"_s,
                                u"openai"_s,
                                u"gpt-5.4-mini"_s,
                                true,
                                false,
                                true};
    EXPECT_EQ(section.state().enabledLlms, QList<EnabledLlmConfig>{mini});
    EXPECT_EQ(section.state().selectedLlmId, mini.id);
    EXPECT_EQ(section.state().message, u"Enabled OpenAI - gpt-5.4-mini."_s);
    // Offered to the planner only: no run default yet.
    EXPECT_EQ(section.state().runDefaultId, QString());
    EXPECT_EQ(section.state().plannerDefaultId, mini.id);

    section.setManualModelText(u"typed"_s);
    section.enableModelAsLlm(section.providerConfig(u"ollama"_s), u"gemma4:e2b"_s);
    const EnabledLlmConfig gemma{u"ollama_gemma4-e2b"_s,
                                 u"Local LLM - gemma4:e2b"_s,
                                 u"ollama"_s,
                                 u"gemma4:e2b"_s,
                                 true,
                                 true,
                                 false};
    EXPECT_EQ(section.state().enabledLlms.last(), gemma);
    EXPECT_EQ(section.state().runDefaultId, gemma.id);
    EXPECT_EQ(section.state().plannerDefaultId, mini.id);
    EXPECT_EQ(section.state().manualModelText, QString());

    // Edited, disabled, then enabled again: the edits stay.
    section.selectEnabledLlm(mini);
    section.editDisplayName(u"  Mini  "_s);
    section.setAllowRuns(true);
    EXPECT_EQ(section.state().displayNameText, u"  Mini  "_s);
    const EnabledLlmConfig edited = *section.selectedLlm();
    EXPECT_EQ(edited.displayName, u"Mini"_s);
    EXPECT_TRUE(edited.allowRuns);
    section.disableModelAsLlm(edited);
    EXPECT_EQ(section.state().message, u"Disabled Mini."_s);
    EXPECT_EQ(idsOfLlms(section.visibleEnabledLlms()), (QStringList{gemma.id}));
    EXPECT_EQ(section.state().selectedLlmId, gemma.id);
    EXPECT_EQ(section.state().plannerDefaultId, QString());
    const QList<ProviderModelChip> chips = section.selectedProviderChips();
    const auto chip = std::find_if(chips.begin(), chips.end(), [](const ProviderModelChip &c) {
        return c.model == u"gpt-5.4-mini"_s;
    });
    ASSERT_TRUE(chip != chips.end());
    EXPECT_FALSE(chip->disables());

    section.enableModelAsLlm(section.providerConfig(u"openai"_s), u"gpt-5.4-mini"_s);
    EnabledLlmConfig again = edited;
    again.enabled = true;
    EXPECT_EQ(section.state().enabledLlms.last(), again);
    EXPECT_EQ(section.state().message, u"Enabled Mini."_s);
    EXPECT_EQ(section.state().plannerDefaultId, mini.id);

    // An empty display name is not stored; the field gets the name back when it is left.
    section.editDisplayName(u"   "_s);
    EXPECT_EQ(section.selectedLlm()->displayName, u"Mini"_s);
    section.displayNameFieldLeft();
    EXPECT_EQ(section.state().displayNameText, u"Mini"_s);

    // Two models with one slug share one entry.
    section.enableModelAsLlm(section.providerConfig(u"openai"_s), u"GPT 5.4 mini"_s);
    EXPECT_EQ(section.state().enabledLlms.size(), 2);
    EXPECT_EQ(section.state().enabledLlms.last().modelId, u"GPT 5.4 mini"_s);

    // A blank model changes nothing.
    const int before = changes;
    section.enableModelAsLlm(section.providerConfig(u"openai"_s), u"  "_s);
    section.enableManualModelAsLlm(section.providerConfig(u"openai"_s), u" \t"_s);
    section.removeManualModel(section.providerConfig(u"openai"_s), u""_s);
    EXPECT_EQ(changes, before);
}

TEST_F(ProviderModelSectionControllerTest, ManualModelsComeAndGo)
{
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(AppConfig());

    // An offered model is enabled without becoming a manual one.
    section.enableManualModelAsLlm(section.providerConfig(u"ollama"_s), u"llama3.2:3b"_s);
    EXPECT_TRUE(section.providerConfig(u"ollama"_s).manualModels.isEmpty());
    EXPECT_EQ(section.state().runDefaultId, u"ollama_llama3-2-3b"_s);

    section.enableManualModelAsLlm(section.providerConfig(u"ollama"_s), u" mine:1b "_s);
    section.enableManualModelAsLlm(section.providerConfig(u"ollama"_s), u"mine:1b"_s);
    EXPECT_EQ(section.providerConfig(u"ollama"_s).manualModels, QStringList{u"mine:1b"_s});
    section.setRunDefaultId(u"ollama_mine-1b"_s);
    section.selectProvider(u"ollama"_s);
    const QList<ProviderModelChip> chips = section.selectedProviderChips();
    ASSERT_EQ(chips.size(), 5);
    EXPECT_EQ(chips.last().model, u"mine:1b"_s);
    EXPECT_TRUE(chips.last().removable);
    EXPECT_FALSE(chips.first().removable);

    // Removing it drops its LLM although it was the run default; the default moves on.
    section.removeManualModel(section.providerConfig(u"ollama"_s), u"mine:1b"_s);
    EXPECT_EQ(section.state().message, u"Removed manual model mine:1b."_s);
    EXPECT_TRUE(section.providerConfig(u"ollama"_s).manualModels.isEmpty());
    EXPECT_EQ(idsOfLlms(section.state().enabledLlms), (QStringList{u"ollama_llama3-2-3b"_s}));
    EXPECT_EQ(section.state().runDefaultId, u"ollama_llama3-2-3b"_s);
    EXPECT_EQ(section.state().selectedLlmId, u"ollama_llama3-2-3b"_s);
}

CORO_TEST_F(ProviderModelSectionControllerTest, WithoutARunDefaultNothingIsSaved)
{
    co_await storeAccount(false);
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    const AppConfig stored = co_await AppConfigService().loadOrDefault();
    section.applyLoadedConfig(stored);
    fakes.log->clear();

    section.selectEnabledLlm(
        *provider_model::enabledLlmById(section.state().enabledLlms, u"openai_gpt-5-5"_s));
    section.setAllowRuns(false);
    EXPECT_EQ(section.state().runDefaultId, u"ollama_gemma4-e2b"_s);
    section.selectEnabledLlm(
        *provider_model::enabledLlmById(section.state().enabledLlms, u"ollama_gemma4-e2b"_s));
    // The local runtime cannot serve the planner.
    section.setAllowPlanner(true);
    EXPECT_FALSE(section.selectedLlm()->allowPlanner);
    section.setAllowRuns(false);
    EXPECT_EQ(section.state().runDefaultId, QString());
    // A switched-off LLM cannot become the run default.
    section.makeSelectedRunDefault();
    EXPECT_EQ(section.state().runDefaultId, QString());

    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().message, u"Choose a run default before saving LLM settings."_s);
    EXPECT_TRUE(fakes.log->isEmpty());
    EXPECT_FALSE(section.state().registryBusy);
}

TEST_F(ProviderModelSectionControllerTest, ProviderKeysAndModelListsChangeOnlyTheCopy)
{
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    AppConfig config;
    LlmProviderConfig anthropic = provider(u"anthropic"_s, u"sk-ant-old"_s);
    anthropic.discoveredModels = {u"custom"_s, u"claude-opus-5"_s};
    config.llmProviders = {anthropic};
    section.applyLoadedConfig(config);
    EXPECT_EQ(section.state().selectedProviderId, u"anthropic"_s);

    section.selectProvider(u"openai"_s);
    EXPECT_EQ(section.state().apiKeyText, QString());
    section.selectProvider(u"anthropic"_s);
    EXPECT_EQ(section.state().apiKeyText, u"sk-ant-old"_s);

    // A blank key marks the provider "Not configured" and keeps what was typed.
    section.setApiKeyText(u"   "_s);
    section.saveProvider();
    EXPECT_FALSE(section.providerConfig(u"anthropic"_s).enabled);
    EXPECT_EQ(section.providerConfig(u"anthropic"_s).apiKey, u"   "_s);
    EXPECT_EQ(section.state().apiKeyText, u"   "_s);
    EXPECT_EQ(section.state().message, u"Saved Anthropic provider setup."_s);
    section.setApiKeyText(u"sk-ant-new"_s);
    section.saveProvider();
    EXPECT_TRUE(section.providerConfig(u"anthropic"_s).enabled);

    section.refreshModels();
    QStringList expected = provider_model::fallbackModelsForProvider(u"anthropic"_s);
    expected.append(u"custom"_s);
    EXPECT_EQ(section.providerConfig(u"anthropic"_s).discoveredModels, expected);
    EXPECT_EQ(section.state().message, u"Model list refreshed for Anthropic."_s);
    EXPECT_TRUE(fakes.config->saved.isEmpty());
}

CORO_TEST_F(ProviderModelSectionControllerTest, SaveWritesTheRegistryAndResetReadsItBack)
{
    co_await storeAccount(false);
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    const AppConfig loaded = co_await AppConfigService().loadOrDefault();
    section.applyLoadedConfig(loaded);

    section.enableModelAsLlm(section.providerConfig(u"anthropic"_s), u"claude-haiku-4-5"_s);
    section.setAllowRuns(true);
    section.makeSelectedRunDefault();
    section.setPlannerDefaultId(u"anthropic_claude-haiku-4-5"_s);
    section.selectProvider(u"anthropic"_s);
    section.setApiKeyText(u"sk-ant-9"_s);
    section.saveProvider();
    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().message, u"Saved LLM settings."_s);
    EXPECT_EQ(section.state().activeProviderId, u"anthropic"_s);
    const AppConfig stored = co_await AppConfigService().loadOrDefault();
    EXPECT_EQ(stored.llmProvider, u"anthropic"_s);
    EXPECT_EQ(stored.defaultModel, u"claude-haiku-4-5"_s);
    EXPECT_EQ(stored.defaultRunLlmId, u"anthropic_claude-haiku-4-5"_s);
    EXPECT_EQ(stored.defaultPlannerLlmId, u"anthropic_claude-haiku-4-5"_s);
    EXPECT_EQ(stored.openAiApiKey, u"sk-open"_s);
    EXPECT_EQ(provider_model::providerConfig(stored.llmProviders, u"anthropic"_s).apiKey,
              u"sk-ant-9"_s);
    // The gateway has read the new default.
    EXPECT_EQ(LlmService::instance().llmProvider(), u"anthropic"_s);
    EXPECT_EQ(LlmService::instance().apiKey(), u"sk-ant-9"_s);
    EXPECT_EQ(LlmService::instance().model(), u"claude-haiku-4-5"_s);

    // Edits after the save, then Reset: the stored lists come back, the key field stays.
    section.disableModelAsLlm(*section.selectedLlm());
    section.setApiKeyText(u"typed"_s);
    co_await section.reset();
    EXPECT_EQ(section.state().message, u"Reset to saved LLM settings."_s);
    EXPECT_EQ(section.state().enabledLlms, stored.enabledLlms);
    EXPECT_EQ(section.state().providers, stored.llmProviders);
    EXPECT_EQ(section.state().runDefaultId, stored.defaultRunLlmId);
    EXPECT_EQ(section.state().selectedProviderId, u"anthropic"_s);
    EXPECT_EQ(section.state().apiKeyText, u"typed"_s);
    EXPECT_EQ(section.state().selectedLlmId, stored.enabledLlms.first().id);

    // A failing read keeps every working copy, for a save and silently for a reset.
    section.disableModelAsLlm(*section.selectedLlm());
    const ProviderModelState edited = section.state();
    fakes.config->failLoad = true;
    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().message,
              u"Failed to save LLM settings: Exception: config unreadable"_s);
    EXPECT_EQ(section.state().enabledLlms, edited.enabledLlms);
    EXPECT_EQ(section.state().activeProviderId, u"anthropic"_s);
    co_await section.reset();
    EXPECT_EQ(section.state().enabledLlms, edited.enabledLlms);
    EXPECT_FALSE(section.state().registryBusy);
}

CORO_TEST_F(ProviderModelSectionControllerTest, AFailingWriteIsShownAndKeepsTheCopies)
{
    // Nobody is signed in: the configuration service refuses the write.
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(AppConfig());
    section.enableModelAsLlm(section.providerConfig(u"ollama"_s), u"gemma4:e2b"_s);
    const QList<EnabledLlmConfig> llms = section.state().enabledLlms;
    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().message,
              u"Failed to save LLM settings: Bad state: Cannot save account config before a "
              "user is signed in."_s);
    EXPECT_EQ(section.state().enabledLlms, llms);
    EXPECT_EQ(section.state().activeProviderId, u"openai"_s);
}

CORO_TEST_F(ProviderModelSectionControllerTest, TheRuntimeCardFollowsTheSavedProvider)
{
    co_await signIn();
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
    config.defaultModel = u" llama3.2:3b "_s;
    config.enabledLlms = {enabledLlm(u"ollama"_s, u"llama3.2:3b"_s)};
    config.defaultRunLlmId = config.enabledLlms.first().id;
    section.applyLoadedConfig(config);

    fakes.localRuntime->holdChecks = true;
    QCoro::Task<> check = section.checkLocalRuntime();
    CO_ASSERT_TRUE(section.state().runtimeStatus.has_value());
    EXPECT_EQ(*section.state().runtimeStatus,
              first_time_setup::checkingPlaceholder(u"llama3.2:3b"_s));
    fakes.localRuntime->holdChecks = false;
    co_await std::move(check);
    EXPECT_EQ(fakes.localRuntime->checks, QStringList{u"llama3.2:3b"_s});
    EXPECT_EQ(section.state().runtimeStatus->state, State::ready);

    // A failed check shows as a status, never as an error.
    fakes.localRuntime->failCheck = true;
    co_await section.checkLocalRuntime();
    EXPECT_EQ(section.state().runtimeStatus->state, State::failed);
    EXPECT_EQ(section.state().runtimeStatus->detail, u"Bad state: check broke"_s);
    fakes.localRuntime->failCheck = false;

    // A save moving the run default elsewhere leaves the card until the next check.
    section.enableModelAsLlm(section.providerConfig(u"openai"_s), u"gpt-5.5"_s);
    section.setAllowRuns(true);
    section.makeSelectedRunDefault();
    co_await section.saveLlmRegistry();
    EXPECT_EQ(section.state().activeProviderId, u"openai"_s);
    EXPECT_TRUE(section.state().runtimeStatus.has_value());
    co_await section.checkLocalRuntime();
    EXPECT_FALSE(section.state().runtimeStatus.has_value());
    EXPECT_EQ(fakes.localRuntime->checks.size(), 2);
}

CORO_TEST_F(ProviderModelSectionControllerTest, ADownloadPageNoBrowserOpensIsTheSectionMessage)
{
    co_await signIn();
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    co_await section.openManualInstall();
    EXPECT_EQ(fakes.localRuntime->manualInstalls, 1);
    EXPECT_TRUE(section.state().message.isEmpty());
    fakes.localRuntime->failManualInstall = true;
    co_await section.openManualInstall();
    EXPECT_EQ(section.state().message, u"no browser"_s);
}

CORO_TEST_F(ProviderModelSectionControllerTest, APreparationReportsEveryStepAndItsEnd)
{
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(AppConfig::freeLocalDefaults(agentsRoot()));
    test::ScriptedLocalRuntime &runtime = *fakes.localRuntime;
    runtime.reports = {status(State::installedNotRunning), status(State::starting),
                       status(State::pullingModel)};
    QList<std::pair<State, bool>> seen;
    QObject::connect(&section, &ProviderModelSectionController::changed, [&] {
        if (section.state().runtimeStatus) {
            seen.append({section.state().runtimeStatus->state, section.state().runtimeBusy});
        }
    });

    const struct
    {
        std::optional<QString> failure;
        OllamaSetupStatus result;
        QString message;
    } cases[] = {
        {std::nullopt, status(State::ready, u"Ollama is ready."_s), u"Local runtime is ready."_s},
        {std::nullopt, status(State::failed, u"gemma4:e2b did not finish downloading."_s),
         u"gemma4:e2b did not finish downloading."_s},
        {u"pull failed: disk full"_s,
         {},
         u"Failed to prepare the local runtime: Exception: pull failed: disk full"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        runtime.failure = c.failure;
        runtime.result = c.result;
        seen.clear();
        co_await section.prepareLocalRuntime();
        EXPECT_EQ(section.state().message, c.message);
        EXPECT_FALSE(section.state().runtimeBusy);
        CO_ASSERT_TRUE(seen.size() >= 5);
        EXPECT_EQ(seen.mid(0, 4), (QList<std::pair<State, bool>>{{State::checking, true},
                                                                 {State::installedNotRunning, true},
                                                                 {State::starting, true},
                                                                 {State::pullingModel, true}}));
        EXPECT_EQ(seen.last().second, false);
    }
    EXPECT_EQ(runtime.setUps.size(), 3);
    EXPECT_EQ(runtime.setUps.first(), u"gemma4:e2b"_s);
    // The card shows the last status reported before the failure.
    EXPECT_EQ(section.state().runtimeStatus->state, State::pullingModel);
}

CORO_TEST_F(ProviderModelSectionControllerTest, ResultsAfterTheDialogClosedChangeNothing)
{
    auto dialog = makeDialog();
    ProviderModelSectionController &section = dialog->providerModel();
    section.applyLoadedConfig(AppConfig::freeLocalDefaults(agentsRoot()));
    test::ScriptedLocalRuntime &runtime = *fakes.localRuntime;
    runtime.holdChecks = true;
    runtime.holdSetUps = true;
    runtime.result = status(State::ready);
    QCoro::Task<> check = section.checkLocalRuntime();
    QCoro::Task<> setUp = section.prepareLocalRuntime();
    const ProviderModelState atClose = section.state();
    dialog->close();
    const int changesAtClose = changes;
    runtime.holdChecks = false;
    runtime.holdSetUps = false;
    co_await std::move(check);
    co_await std::move(setUp);
    EXPECT_EQ(changes, changesAtClose);
    EXPECT_EQ(section.state().runtimeStatus, atClose.runtimeStatus);
    EXPECT_TRUE(section.state().runtimeBusy);

    // A save whose dialog goes away while it waits writes, and touches nothing afterwards.
    co_await signIn();
    auto saving = makeDialog();
    saving->providerModel().enableModelAsLlm(saving->providerModel().providerConfig(u"ollama"_s),
                                             u"gemma4:e2b"_s);
    fakes.config->holdLoads = true;
    QCoro::Task<> save = saving->providerModel().saveLlmRegistry();
    saving.reset();
    fakes.config->holdLoads = false;
    co_await std::move(save);
    EXPECT_EQ(fakes.config->saved.size(), 1);
}

// The real service with the python stand-in on the PATH: installed, its server not running and
// the model missing. The card goes through starting and downloading to ready.
CORO_TEST_F(ProviderModelSectionControllerTest, APreparationWithTheRealServiceReachesReady)
{
    const QString bin = tempFolder(u"bin"_s);
    const QString serverFolder = tempFolder(u"ollama"_s);
    setEnv("PATH", bin + u":/usr/bin:/bin"_s);
    const quint16 port = test::unusedLoopbackPort();
    platform::BuildSettings::current().ollamaBaseUrl = u"http://127.0.0.1:%1"_s.arg(port);
    platform::BuildSettings::current().ollamaDownloadUrl = u"https://example.test/download"_s;
    auto service = std::make_unique<OllamaSetupService>();
    // Enough pauses for python to start listening on a loaded machine.
    service->setWaitsForTesting(std::chrono::milliseconds(10), std::chrono::milliseconds(500));

    SettingsDialogServices services = fakes.services();
    services.localRuntime = SettingsDialogServices::productLocalRuntime(std::move(service));
    SettingsDialogController dialog(std::move(services), u"Dark"_s, nullptr);
    ProviderModelSectionController &section = dialog.providerModel();
    section.applyLoadedConfig(AppConfig::freeLocalDefaults(agentsRoot()));
    QStringList labels;
    QObject::connect(&section, &ProviderModelSectionController::changed, [&] {
        if (section.state().runtimeStatus) {
            const QString label = localRuntimeSetupButtonLabel(*section.state().runtimeStatus,
                                                               section.state().runtimeBusy);
            if (labels.isEmpty() || labels.last() != label) {
                labels.append(label);
            }
        }
    });

    // Nothing installed: this system's installer refuses after the card showed "installing".
    co_await section.prepareLocalRuntime();
    EXPECT_EQ(section.state().message,
              u"Failed to prepare the local runtime: Exception: Ollama cannot be installed "
              "automatically on this system. Install it from https://example.test/download and "
              "try again."_s);
    EXPECT_EQ(section.state().runtimeStatus->state, State::installing);
    EXPECT_FALSE(section.state().runtimeBusy);

    test::writeFakeOllama(bin + u"/ollama"_s, serverFolder, port);
    labels.clear();
    co_await section.checkLocalRuntime();
    EXPECT_EQ(section.state().runtimeStatus->state, State::installedNotRunning);
    co_await section.prepareLocalRuntime();
    const qint64 pid = test::pidFromFile(serverFolder + u"/serve.pid"_s);
    EXPECT_EQ(section.state().message, u"Local runtime is ready."_s);
    EXPECT_EQ(section.state().runtimeStatus->state, State::ready);
    EXPECT_EQ(labels, (QStringList{u"Set Up Local Runtime"_s, u"Preparing Runtime..."_s,
                                   u"Starting Ollama..."_s, u"Preparing Runtime..."_s,
                                   u"Downloading Model..."_s, u"Preparing Runtime..."_s,
                                   u"Local Runtime Ready"_s}));

    CO_ASSERT_TRUE(pid > 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(test::processIsGone(pid));
}

} // namespace
} // namespace tovrin
