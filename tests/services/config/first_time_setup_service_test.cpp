/*
 * Checks when a user has to go through setup, and with which message. evaluate() starts from the
 * account's saved configuration and decide() from one handed in, and the decision carries the
 * configuration it was made for. Hosted providers are judged by their API key, the local provider
 * by a runtime check that a scripted class answers here. That class adds the models it is asked
 * about to a list in the fixture, so a test can also prove that the runtime was left alone.
 */
#include "services/config/first_time_setup_service.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Answers every check with the scripted state and records the models asked for.
class ScriptedRuntime final : public LocalRuntimeReadiness
{
public:
    ScriptedRuntime(OllamaSetupState state, QStringList *asked)
        : m_state(state)
        , m_asked(asked)
    {
    }

    // Every state other than ready gets the same "not available" text. The tests compare the
    // decision's message with this one, so the wording itself does not matter to them.
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        m_asked->append(model);
        OllamaSetupStatus status;
        status.model = model;
        status.state = m_state;
        status.message = m_state == OllamaSetupState::ready
                             ? u"Ollama is ready and %1 is available locally."_s.arg(model)
                             : u"%1 is not available locally yet."_s.arg(model);
        co_return status;
    }

private:
    OllamaSetupState m_state;
    // Not owned: the list belongs to the fixture, because the runtime is handed over to the
    // service and the test reads the list from outside.
    QStringList *m_asked;
};

class FirstTimeSetupServiceTest : public test::TestEnvironment
{
protected:
    // Each call builds a new service with its own runtime, but all of them write to the same list.
    FirstTimeSetupService service(OllamaSetupState state = OllamaSetupState::ready)
    {
        return FirstTimeSetupService(AppConfigService(),
                                     std::make_unique<ScriptedRuntime>(state, &asked));
    }

    QStringList asked;
};

CORO_TEST_F(FirstTimeSetupServiceTest, WithoutASavedConfigurationSetupIsRequired)
{
    FirstTimeSetupService setup = service();
    const FirstTimeSetupDecision signedOut = co_await setup.evaluate();
    EXPECT_TRUE(signedOut.required);
    EXPECT_EQ(signedOut.message, u"No saved startup configuration exists for this account yet."_s);
    EXPECT_EQ(signedOut.runtimeStatus, std::nullopt);

    co_await signIn();
    const FirstTimeSetupDecision noFile = co_await setup.evaluate();
    EXPECT_TRUE(noFile.required);
    EXPECT_EQ(noFile.message, signedOut.message);
    const AppConfig defaults = co_await AppConfigService().loadOrDefault();
    // Even without a file the decision carries a usable configuration, the same defaults that
    // loadOrDefault gives.
    EXPECT_EQ(noFile.config, defaults);
    // A missing configuration settles the matter before any runtime is asked.
    EXPECT_TRUE(asked.isEmpty());
}

CORO_TEST_F(FirstTimeSetupServiceTest, HostedProvidersAreDecidedByTheirKey)
{
    struct Case
    {
        const char *name;
        // Applied to fresh local defaults, so a case states only what differs from them.
        std::function<void(AppConfig &)> change;
        bool required;
        QString message;
    };
    // The cases capture this lambda by reference and call it later, when their change runs, so it
    // has to stay alive as long as they do.
    const auto provider = [](const QString &providerId, const QString &key) {
        LlmProviderConfig entry;
        entry.id = providerId;
        entry.providerId = providerId;
        entry.apiKey = key;
        return entry;
    };
    // OpenAI may use the configuration's own openAiApiKey: the padded " sk-1 " counts as a key and
    // the blank " " does not. Anthropic ignores that field and needs a key in its own entry, and a
    // key in another provider's entry does not help OpenAI.
    const Case cases[] = {
        {"openai key of the configuration",
         [](AppConfig &c) {
             c.llmProvider = u"openai"_s;
             c.openAiApiKey = u" sk-1 "_s;
         },
         false, u""_s},
        {"openai entry with a blank key falls back to the configuration's key",
         [&](AppConfig &c) {
             c.llmProvider = u"openai"_s;
             c.openAiApiKey = u"sk-1"_s;
             c.llmProviders = {provider(u"openai"_s, u"  "_s)};
         },
         false, u""_s},
        {"openai without any key",
         [&](AppConfig &c) {
             c.llmProvider = u"openai"_s;
             c.openAiApiKey = u" "_s;
             c.llmProviders = {provider(u"anthropic"_s, u"sk-ant"_s)};
         },
         true, u"Add a OpenAI API key before continuing."_s},
        {"anthropic needs its own entry's key",
         [](AppConfig &c) {
             c.llmProvider = u"anthropic"_s;
             c.openAiApiKey = u"sk-1"_s;
         },
         true, u"Add a Anthropic API key before continuing."_s},
        {"anthropic with a key",
         [&](AppConfig &c) {
             c.llmProvider = u"anthropic"_s;
             c.llmProviders = {provider(u"anthropic"_s, u"sk-ant"_s)};
         },
         false, u""_s},
        {"groq with its flag on and no key",
         [](AppConfig &c) {
             c.llmProvider = u"groq"_s;
             c.featureFlags = {{u"groq_provider"_s, true}};
         },
         true, u"Add a Groq API key before continuing."_s},
        {"groq with its flag on and a key",
         [&](AppConfig &c) {
             c.llmProvider = u"groq"_s;
             c.featureFlags = {{u"groq_provider"_s, true}};
             c.llmProviders = {provider(u"groq"_s, u"gsk"_s)};
         },
         false, u""_s},
    };
    FirstTimeSetupService setup = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        c.change(config);
        const FirstTimeSetupDecision decision = co_await setup.decide(config);
        EXPECT_EQ(decision.required, c.required);
        EXPECT_EQ(decision.message, c.message);
        // The configuration comes back unchanged, so the padded key, for example, is judged
        // without being trimmed in place.
        EXPECT_EQ(decision.config, config);
        EXPECT_EQ(decision.runtimeStatus, std::nullopt);
    }
    EXPECT_TRUE(asked.isEmpty());

    // The same through the saved file.
    co_await signIn();
    AppConfig saved = AppConfig::freeLocalDefaults(agentsRoot());
    // Position 4 is "anthropic with a key"; a case inserted before it would change what this part
    // tests.
    cases[4].change(saved);
    co_await AppConfigService().saveConfig(saved);
    const FirstTimeSetupDecision decision = co_await setup.evaluate();
    EXPECT_FALSE(decision.required);
    EXPECT_EQ(decision.message, u""_s);
    EXPECT_EQ(decision.config.llmProvider, u"anthropic"_s);
}

CORO_TEST_F(FirstTimeSetupServiceTest, ProvidersTheFlagsDoNotAllowAreRefused)
{
    FirstTimeSetupService setup = service();
    // Groq is refused because its flag is off by default, the others because they are unknown,
    // blank or written in another letter case than "openai".
    const QStringList refused{u"groq"_s, u"mistral"_s, u" "_s, u"OpenAI"_s};
    for (const QString &providerId : refused) {
        SCOPED_TRACE(providerId.toStdString());
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.llmProvider = providerId;
        const FirstTimeSetupDecision decision = co_await setup.decide(config);
        EXPECT_TRUE(decision.required);
        EXPECT_EQ(decision.message, u"Choose a supported provider before continuing."_s);
    }

    // The configuration file itself never keeps such a provider: it reads back as "openai".
    co_await signIn();
    // The file is written as text to put in a provider that its own flags rule out. It is replaced
    // by "openai" on reading, so the message asks for the missing OpenAI key and not for a
    // supported provider.
    FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                            u"agents_root_path = '/agents'\nllm_provider = 'groq'\n"
                            u"feature_flags_json = '{\"groq_provider\":false}'\n"_s);
    const FirstTimeSetupDecision decision = co_await setup.evaluate();
    EXPECT_TRUE(decision.required);
    EXPECT_EQ(decision.message, u"Add a OpenAI API key before continuing."_s);
    EXPECT_EQ(decision.config.llmProvider, u"openai"_s);
}

CORO_TEST_F(FirstTimeSetupServiceTest, LocalProviderAsksTheRuntimeForASupportedModel)
{
    struct Case
    {
        QString defaultModel;
        OllamaSetupState state;
        // The model that the runtime is expected to be asked about.
        QString checked;
    };
    // A supported name is used after trimming, so " llama3.2:3b " is checked without its spaces.
    // An unsupported one is replaced by gemma4:e2b, and so is "Llama3.2:3b", since names are
    // compared with their letter case. The runtime's state plays no part in that choice.
    const Case cases[] = {
        {u"gpt-5.5"_s, OllamaSetupState::ready, u"gemma4:e2b"_s},
        {u" llama3.2:3b "_s, OllamaSetupState::ready, u"llama3.2:3b"_s},
        {u"qwen2.5:14b-instruct-q4_K_M"_s, OllamaSetupState::modelMissing,
         u"qwen2.5:14b-instruct-q4_K_M"_s},
        {u"Llama3.2:3b"_s, OllamaSetupState::installedNotRunning, u"gemma4:e2b"_s},
    };
    co_await signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.defaultModel.toStdString());
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.defaultModel = c.defaultModel;
        co_await AppConfigService().saveConfig(config);
        // The list is shared by the services of all cases, so without this the second case would
        // see two models.
        asked.clear();
        // The scripted state is fixed when the runtime is built, so each case needs its own
        // service.
        FirstTimeSetupService setup = service(c.state);
        const FirstTimeSetupDecision decision = co_await setup.evaluate();
        EXPECT_EQ(asked, QStringList{c.checked});
        CO_ASSERT_TRUE(decision.runtimeStatus.has_value());
        EXPECT_EQ(decision.runtimeStatus->model, c.checked);
        const bool ready = c.state == OllamaSetupState::ready;
        EXPECT_EQ(decision.required, !ready);
        // When the runtime is not ready, its message is passed on as the decision's message. A
        // null QString equals an empty one, so the ready case accepts either.
        EXPECT_EQ(decision.message, ready ? QString() : decision.runtimeStatus->message);
    }
}

} // namespace
