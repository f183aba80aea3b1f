#include "services/config/app_config_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/system/credential_cipher_service.h"
#include "test_environment.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class AppConfigServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        test::TestEnvironment::SetUp();
        unsetEnv("TOVRINAI_AGENTS_ROOT");
    }

    QString configFile() const { return accountRoot() + u"/account_config.toml"_s; }
};

TEST(AppConfigDecodingTest, FileTexts)
{
    struct Case
    {
        const char *name;
        QString text;
        // Applied to a default record to give the expected one; none when the text decodes to null.
        std::optional<std::function<void(AppConfig &)>> expect;
    };
    const auto nothing = [](AppConfig &) {};
    const Case cases[] = {
        {"empty", u""_s, std::nullopt},
        {"comments and blank lines", u"# a\n\n   # b\r\n"_s, std::nullopt},
        {"lines without a key, value or =", u"no equals\n= 'x'\nkey =\n"_s, std::nullopt},
        {"only a bare False", u"telemetry_enabled = False\n"_s, std::nullopt},
        {"an unknown key still counts", u"whatever = 'x'\n"_s, nothing},
        {"booleans bare and quoted",
         u"telemetry_enabled = False\nexclude_from_telemetry = 'yes'\nshow_message_timestamps = ' "
         u"FALSE '\n"
         "auto_expand_tool_events = true\n"_s,
         [](AppConfig &c) {
             c.showMessageTimestamps = false;
             c.autoExpandToolEvents = true;
         }},
        {"quoted false turns telemetry off",
         u"telemetry_enabled = 'FALSE'\nexclude_from_telemetry = \"True\""_s,
         [](AppConfig &c) {
             c.telemetryEnabled = false;
             c.excludeFromTelemetry = true;
         }},
        {"values that are no value",
         u"agents_root_path = /bare\ndefault_model = 5\ndefault_run_llm_id = 'open\n"
         "default_planner_llm_id = '\nllm_provider = 'ollama\"\ntelemetry_enabled = TRUE\n"
         "llm_provider = 'anthropic'"_s,
         [](AppConfig &c) { c.llmProvider = u"anthropic"_s; }},
        {"apostrophes and escapes",
         u"agents_root_path = '/o''neil/agents'\ndefault_model = \"a\\\\b \\\"q\\\"\"\n"_s,
         [](AppConfig &c) {
             c.agentsRootPath = u"/o'neil/agents"_s;
             c.defaultModel = u"a\\b \"q\""_s;
         }},
        {"texts trimmed, blank model defaulted, later line wins",
         u"agents_root_path = '  /x  '\r\ndefault_model = '  '\r\ndefault_run_llm_id = 'a'\r\n"
         "default_run_llm_id = ' b '\r\ndefault_planner_llm_id = ' p '"_s,
         [](AppConfig &c) {
             c.agentsRootPath = u"/x"_s;
             c.defaultRunLlmId = u"b"_s;
             c.defaultPlannerLlmId = u"p"_s;
         }},
        {"camel-case aliases",
         u"agentsRootPath = '/camel'\n"
         u"llmProvider = 'ollama'\n"
         u"openaiApiKey = 'k'\n"
         u"defaultModel = 'm'\n"
         u"featureFlags = '{\"planner\":true}'\n"
         u"telemetryEnabled = false\n"
         u"excludeFromTelemetry = true\n"
         u"showMessageTimestamps = false\n"
         u"autoExpandToolEvents = true\n"
         u"defaultRunLlmId = 'r'\n"
         u"defaultPlannerLlmId = 'p'\n"_s,
         [](AppConfig &c) {
             c.agentsRootPath = u"/camel"_s;
             c.llmProvider = u"ollama"_s;
             c.openAiApiKey = u"k"_s;
             c.defaultModel = u"m"_s;
             c.featureFlags = {{u"planner"_s, true}};
             c.telemetryEnabled = false;
             c.excludeFromTelemetry = true;
             c.showMessageTimestamps = false;
             c.autoExpandToolEvents = true;
             c.defaultRunLlmId = u"r"_s;
             c.defaultPlannerLlmId = u"p"_s;
         }},
        {"snake case preferred over camel case",
         u"agentsRootPath = '/camel'\nagents_root_path = '/snake'\nfeature_flags = '{\"a\":true}'\n"
         "featureFlagsJson = '{\"b\":true}'\nopenAiApiKey = 'camel'\nopenaiApiKey = 'lower'\n"_s,
         [](AppConfig &c) {
             c.agentsRootPath = u"/snake"_s;
             c.featureFlags = {{u"b"_s, true}};
             c.openAiApiKey = u"camel"_s;
         }},
        {"unknown provider", u"llm_provider = 'custom'"_s, nothing},
        {"groq without its flag", u"llm_provider = 'groq'"_s, nothing},
        {"groq with its flag, given later in the file",
         u"llm_provider = 'groq'\nfeature_flags_json = '{\"groq_provider\":true}'"_s,
         [](AppConfig &c) {
             c.llmProvider = u"groq"_s;
             c.featureFlags = {{u"groq_provider"_s, true}};
         }},
        {"flag entries",
         u"feature_flags_json = '{\" a \":\"True\",\"b\":1,\"\":true,\"c\":\"no\",\"d\":false}'"_s,
         [](AppConfig &c) {
             c.featureFlags = {{u"a"_s, true}, {u"d"_s, false}};
         }},
        {"malformed JSON values",
         u"feature_flags_json = '{oops'\nllm_providers_json = '{\"id\":\"openai\"}'\nenabled_llms_json = '  '\n"_s,
         nothing},
        {"provider and model lists",
         u"llm_providers_json = "
         u"'[{\"id\":\"openai\",\"providerId\":\"openai\",\"displayName\":\"Bob''s\","
         "\"apiKey\":\" sk-1 \"},{\"providerId\":\"groq\"},{\"providerId\":\"custom\"},7]'\n"
         "enabled_llms_json = '[{\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\"},"
         "{\"providerId\":\"groq\",\"modelId\":\"m\"},{\"providerId\":\"ollama\",\"modelId\":\"\"}]'\n"_s,
         [](AppConfig &c) {
             c.llmProviders = {LlmProviderConfig{u"openai"_s, u"openai"_s, u"Bob's"_s, u"sk-1"_s}};
             c.enabledLlms = {
                 EnabledLlmConfig{u"openai_gpt-5.5"_s, u"gpt-5.5"_s, u"openai"_s, u"gpt-5.5"_s}};
         }},
        {"a key stored in plain text by an earlier version", u"openai_api_key = ' sk-plain '"_s,
         [](AppConfig &c) { c.openAiApiKey = u"sk-plain"_s; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AppConfig> decoded = AppConfigService::decodeToml(c.text);
        if (!c.expect) {
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        AppConfig expected;
        (*c.expect)(expected);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(dumpPretty(decoded->toJson()), dumpPretty(expected.toJson()));
    }
}

CORO_TEST_F(AppConfigServiceTest, SignedOutGivesDefaultsAndNoPaths)
{
    AppConfigService service;
    EXPECT_TRUE(service.configPath().isEmpty());
    EXPECT_TRUE(service.legacyConfigPath().isEmpty());
    EXPECT_EQ(service.appDataRootPath(), dataRoot());
    EXPECT_EQ(service.defaultAgentsRootPath(), dataRoot() + u"/agents"_s);
    const bool exists = co_await service.configExists();
    EXPECT_FALSE(exists);
    const AppConfig config = co_await service.loadOrDefault();
    EXPECT_EQ(config, AppConfig::freeLocalDefaults(dataRoot() + u"/agents"_s));
    EXPECT_FALSE(FileIo::exists(dataRoot()));
}

CORO_TEST_F(AppConfigServiceTest, LoadsTheAccountFile)
{
    co_await signIn();
    AppConfigService service;
    EXPECT_EQ(service.configPath(), configFile());
    EXPECT_EQ(service.legacyConfigPath(), accountRoot() + u"/account_config.json"_s);
    EXPECT_EQ(service.defaultAgentsRootPath(), accountRoot() + u"/agents"_s);
    const AppConfig defaults = AppConfig::freeLocalDefaults(accountRoot() + u"/agents"_s);

    const bool missing = co_await service.configExists();
    EXPECT_FALSE(missing);
    AppConfig loaded = co_await service.loadOrDefault();
    EXPECT_EQ(loaded, defaults);

    FileIo::writeTextAtomic(configFile(),
                            u"agents_root_path = '/srv/agents'\ndefault_model = 'gpt-5.4'\n"_s);
    const bool present = co_await service.configExists();
    EXPECT_TRUE(present);
    loaded = co_await service.loadOrDefault();
    EXPECT_EQ(loaded.agentsRootPath, u"/srv/agents"_s);
    EXPECT_EQ(loaded.defaultModel, u"gpt-5.4"_s);

    // A file without an agents root gives the defaults silently; one that cannot be read or
    // decoded is logged first.
    struct Unusable
    {
        std::optional<QByteArray> bytes; // none: a folder stands where the file should be
        bool logged;
    };
    const Unusable unusable[] = {
        {QByteArray("# nothing\n"), false},
        {QByteArray("agents_root_path = '  '\ndefault_model = 'x'\n"), false},
        {QByteArray("agents_root_path = '/\xff'\n"), true},
        {std::nullopt, true},
    };
    for (const Unusable &u : unusable) {
        SCOPED_TRACE(u.bytes.value_or("<folder>").toStdString());
        if (u.bytes) {
            FileIo::writeBytesAtomic(configFile(), *u.bytes);
        } else {
            QFile::remove(configFile());
            FileIo::ensureDirectory(configFile());
        }
        test::LogCapture log;
        loaded = co_await service.loadOrDefault();
        EXPECT_EQ(loaded, defaults);
        const QString prefix = u"Failed to load app config from "_s + configFile() + u": "_s;
        EXPECT_EQ(log.startingWith(prefix).size(), u.logged ? 1 : 0);
        EXPECT_EQ(log.messages().size(), u.logged ? 1 : 0);
    }
}

CORO_TEST_F(AppConfigServiceTest, ReadsProtectedKeysAndThoseOfEarlierVersions)
{
    co_await signIn();
    const CredentialCipherService cipher;
    const QString plainForm = u"plain:"_s + QString::fromLatin1(QByteArray("sk-old").toBase64());
    const QString providers = u"[{\"providerId\":\"openai\",\"apiKey\":\"%1\"},"
                              u"{\"providerId\":\"anthropic\",\"apiKey\":\"%2\"},"
                              u"{\"providerId\":\"ollama\",\"apiKey\":\"bare-key\"}]"_s.arg(
                                  cipher.encrypt(u"sk-provider"_s), plainForm);
    FileIo::writeTextAtomic(configFile(), u"agents_root_path = '/a'\nopenai_api_key = '%1'\n"
                                          u"llm_providers_json = '%2'\n"_s.arg(
                                              cipher.encrypt(u" sk-main "_s), providers));
    AppConfigService service;
    const AppConfig config = co_await service.loadOrDefault();
    EXPECT_EQ(config.openAiApiKey, u"sk-main"_s);
    CO_ASSERT_EQ(config.llmProviders.size(), 3);
    EXPECT_EQ(config.llmProviders[0].apiKey, u"sk-provider"_s);
    EXPECT_EQ(config.llmProviders[1].apiKey, u"sk-old"_s);
    EXPECT_EQ(config.llmProviders[2].apiKey, u"bare-key"_s);
}

CORO_TEST_F(AppConfigServiceTest, SavesFreeLocalDefaultsExactly)
{
    co_await signIn();
    AppConfigService service;
    const QString agents = accountRoot() + u"/agents"_s;
    co_await service.saveConfig(AppConfig::freeLocalDefaults(agents));
    const QStringList lines{
        u"agents_root_path = '"_s + agents + u"'"_s,
        u"llm_provider = 'ollama'"_s,
        u"openai_api_key = ''"_s,
        u"default_model = 'gemma4:e2b'"_s,
        uR"(llm_providers_json = '[)"
        uR"({"id":"ollama","providerId":"ollama","displayName":"Local LLM","apiKey":"","enabled":true,)"
        uR"("discoveredModels":["gemma4:e2b","qwen2.5:7b-instruct-q4_K_M","qwen2.5:14b-instruct-q4_K_M",)"
        uR"("llama3.2:3b"],"manualModels":[]},)"
        uR"({"id":"openai","providerId":"openai","displayName":"OpenAI","apiKey":"","enabled":false,)"
        uR"("discoveredModels":["gpt-5.5","gpt-5.4","gpt-5.4-mini","gpt-5.4-nano","gpt-5-nano"],)"
        uR"("manualModels":[]},)"
        uR"({"id":"anthropic","providerId":"anthropic","displayName":"Anthropic","apiKey":"",)"
        uR"("enabled":false,"discoveredModels":["claude-sonnet-5","claude-opus-5","claude-fable-5",)"
        uR"("claude-opus-4-8","claude-opus-4-7","claude-opus-4-6","claude-haiku-4-5"],"manualModels":[]}]')"_s,
        uR"(enabled_llms_json = '[{"id":"ollama_gemma4-e2b","displayName":"Local - gemma4:e2b",)"
        uR"("providerId":"ollama","modelId":"gemma4:e2b","enabled":true,"allowRuns":true,)"
        uR"("allowPlanner":false}]')"_s,
        u"default_run_llm_id = 'ollama_gemma4-e2b'"_s,
        u"default_planner_llm_id = ''"_s,
        u"feature_flags_json = '{}'"_s,
        u"telemetry_enabled = true"_s,
        u"exclude_from_telemetry = false"_s,
        u"show_message_timestamps = true"_s,
        u"auto_expand_tool_events = false"_s,
    };
    const QString expected = lines.join(u'\n') + u'\n';
    EXPECT_EQ(FileIo::readUtf8Strict(configFile()), expected);
    EXPECT_TRUE(FileIo::isDirectory(agents));

    // A reload gives the saved configuration back, and saving that again changes nothing.
    const AppConfig loaded = co_await service.loadOrDefault();
    EXPECT_EQ(loaded.enabledLlms.size(), 1);
    co_await service.saveConfig(loaded);
    EXPECT_EQ(FileIo::readUtf8Strict(configFile()), expected);
    const bool exists = co_await service.configExists();
    EXPECT_TRUE(exists);
}

CORO_TEST_F(AppConfigServiceTest, KeysAreStoredOnlyProtected)
{
    co_await signIn();
    AppConfigService service;
    AppConfig config = AppConfig::freeLocalDefaults(tempRoot() + u"/it's agents"_s);
    config.llmProvider = u"anthropic"_s;
    config.defaultModel = u"claude-opus-5"_s;
    config.openAiApiKey = u" sk-main "_s;
    LlmProviderConfig anthropic;
    anthropic.id = anthropic.providerId = anthropic.displayName = u"anthropic"_s;
    anthropic.apiKey = u"sk-ant-secret"_s;
    config.llmProviders = {anthropic};
    co_await service.saveConfig(config);

    const QString text = FileIo::readUtf8Strict(configFile());
    EXPECT_FALSE(text.contains(u"sk-main"_s));
    EXPECT_FALSE(text.contains(u"sk-ant-secret"_s));
    EXPECT_TRUE(text.contains(u"\nopenai_api_key = 'dpapi:"_s));
    EXPECT_TRUE(text.contains(u"\"apiKey\":\"dpapi:"_s));
    EXPECT_TRUE(text.startsWith(u"agents_root_path = '"_s + tempRoot() + u"/it''s agents'\n"_s));

    const AppConfig loaded = co_await service.loadOrDefault();
    CO_ASSERT_EQ(loaded.llmProviders.size(), 3);
    EXPECT_EQ(loaded.agentsRootPath, tempRoot() + u"/it's agents"_s);
    EXPECT_EQ(loaded.openAiApiKey, u"sk-main"_s);
    EXPECT_EQ(loaded.llmProviders[1].apiKey, u"sk-main"_s);
    EXPECT_EQ(loaded.llmProviders[2].apiKey, u"sk-ant-secret"_s);
    EXPECT_EQ(loaded.defaultRunLlmId, u"anthropic_claude-opus-5"_s);
    co_await service.saveConfig(loaded);
    const AppConfig reloaded = co_await service.loadOrDefault();
    EXPECT_EQ(reloaded, loaded);
}

CORO_TEST_F(AppConfigServiceTest, FailedKeyProtectionLeavesTheFileAsItWas)
{
    co_await signIn();
    AppConfigService service;
    co_await service.saveConfig(AppConfig::freeLocalDefaults(accountRoot() + u"/agents"_s));
    const QByteArray before = FileIo::readBytes(configFile());

    // The secret protector keeps its key in this folder; a file in its way makes protection fail.
    FileIo::writeTextAtomic(configHome() + u"/TovrinAIStudio"_s, u"not a folder"_s);
    AppConfig config = AppConfig::freeLocalDefaults(tempRoot() + u"/elsewhere"_s);
    config.openAiApiKey = u"sk-never-in-clear"_s;
    const std::optional<PlatformException> error =
        co_await test::throwsA<PlatformException>(service.saveConfig(config));
    EXPECT_TRUE(error);
    EXPECT_EQ(FileIo::readBytes(configFile()), before);
    EXPECT_FALSE(FileIo::exists(tempRoot() + u"/elsewhere"_s));
}

CORO_TEST_F(AppConfigServiceTest, ValueWithALineBreakIsRefused)
{
    co_await signIn();
    AppConfigService service;
    co_await service.saveConfig(AppConfig::freeLocalDefaults(accountRoot() + u"/agents"_s));
    const QByteArray before = FileIo::readBytes(configFile());

    const QString root = tempRoot() + u"/x\nllm_provider = 'anthropic'"_s;
    bool refused = false;
    try {
        co_await service.saveConfig(AppConfig::freeLocalDefaults(root));
    } catch (const ArgumentError &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(FileIo::readBytes(configFile()), before);
    EXPECT_FALSE(FileIo::exists(root));
}

CORO_TEST_F(AppConfigServiceTest, SavingSignedOutIsRefused)
{
    AppConfigService service;
    QString message;
    try {
        co_await service.saveConfig(AppConfig::freeLocalDefaults(dataRoot() + u"/agents"_s));
    } catch (const StateError &error) {
        message = error.toText();
    }
    EXPECT_EQ(message, u"Bad state: Cannot save account config before a user is signed in."_s);
    EXPECT_FALSE(FileIo::exists(dataRoot()));
}

CORO_TEST_F(AppConfigServiceTest, Normalisation)
{
    co_await signIn();
    const auto provider = [](const QString &id, const QString &providerId, bool enabled = true) {
        LlmProviderConfig p;
        p.id = id;
        p.providerId = providerId;
        p.displayName = id;
        p.enabled = enabled;
        return p;
    };
    const auto model = [](const QString &id, const QString &providerId, const QString &modelId,
                          bool enabled = true, bool runs = true, bool planner = true) {
        return EnabledLlmConfig{id, id, providerId, modelId, enabled, runs, planner};
    };
    const auto ids = [](const auto &list) {
        QStringList result;
        for (const auto &entry : list) {
            result.append(entry.id);
        }
        return result.join(u',');
    };
    struct Case
    {
        const char *name;
        std::function<void(AppConfig &)> setup;
        std::function<void(const AppConfig &)> check;
    };
    const Case cases[] = {
        {"a disabled provider keeps its models; unknown and flag-less providers go",
         [&](AppConfig &c) {
             c.llmProviders = {provider(u"anthropic"_s, u"anthropic"_s, false),
                               provider(u"g"_s, u"groq"_s), provider(u"x"_s, u"custom"_s)};
             c.enabledLlms = {model(u"a1"_s, u"anthropic"_s, u"claude-opus-5"_s),
                              model(u"g1"_s, u"groq"_s, u"llama"_s),
                              model(u" "_s, u"openai"_s, u"m"_s),
                              model(u"o1"_s, u"openai"_s, u" "_s)};
         },
         [&](const AppConfig &c) {
             ASSERT_EQ(ids(c.llmProviders), u"ollama,openai,anthropic"_s);
             EXPECT_FALSE(c.llmProviders[2].enabled);
             EXPECT_EQ(ids(c.enabledLlms), u"a1"_s);
         }},
        {"groq stays while its flag is on, before anthropic",
         [&](AppConfig &c) {
             c.featureFlags = {{u"groq_provider"_s, true}};
             c.enabledLlms = {model(u"g1"_s, u"groq"_s, u"llama"_s)};
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(ids(c.llmProviders), u"ollama,openai,groq,anthropic"_s);
             EXPECT_EQ(c.llmProvider, u"groq"_s);
             EXPECT_EQ(c.defaultModel, u"llama"_s);
         }},
        {"the later of two providers with one id wins at the earlier one's place",
         [&](AppConfig &c) {
             c.llmProviders = {provider(u"mine"_s, u"ollama"_s), provider(u"openai"_s, u"openai"_s),
                               provider(u"mine"_s, u"anthropic"_s)};
             c.llmProviders[1].displayName = u"My OpenAI"_s;
             c.llmProviders[1].discoveredModels = {u"gpt-old"_s};
             c.llmProviders[1].manualModels = {u"gpt-custom"_s};
         },
         [&](const AppConfig &c) {
             ASSERT_EQ(ids(c.llmProviders), u"ollama,openai,anthropic,mine"_s);
             EXPECT_EQ(c.llmProviders[1].displayName, u"My OpenAI"_s);
             EXPECT_EQ(c.llmProviders[1].discoveredModels,
                       QStringList({u"gpt-5.5"_s, u"gpt-5.4"_s, u"gpt-5.4-mini"_s,
                                    u"gpt-5.4-nano"_s, u"gpt-5-nano"_s}));
             EXPECT_EQ(c.llmProviders[1].manualModels, QStringList{u"gpt-custom"_s});
             EXPECT_EQ(c.llmProviders[3].providerId, u"anthropic"_s);
         }},
        {"duplicate models are kept; a run id naming a disabled model is replaced",
         [&](AppConfig &c) {
             c.enabledLlms = {model(u"off"_s, u"openai"_s, u"gpt-5.5"_s, false),
                              model(u"d"_s, u"openai"_s, u"gpt-5.4"_s, true, false),
                              model(u"d"_s, u"openai"_s, u"gpt-5.4"_s, true, false),
                              model(u"r"_s, u"anthropic"_s, u"claude-opus-5"_s)};
             c.defaultRunLlmId = u"off"_s;
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(ids(c.enabledLlms), u"off,d,d,r"_s);
             EXPECT_EQ(c.defaultRunLlmId, u"r"_s);
             EXPECT_EQ(c.llmProvider, u"anthropic"_s);
         }},
        {"without a runnable model the first one runs",
         [&](AppConfig &c) {
             c.enabledLlms = {model(u"first"_s, u"openai"_s, u"gpt-5.4"_s, false),
                              model(u"second"_s, u"anthropic"_s, u"claude-opus-5"_s, true, false)};
             c.defaultRunLlmId = u" second "_s;
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(c.defaultRunLlmId, u"first"_s);
             EXPECT_EQ(c.defaultModel, u"gpt-5.4"_s);
             EXPECT_EQ(c.defaultPlannerLlmId, u"second"_s);
         }},
        {"a local planner is replaced by the first eligible remote model",
         [&](AppConfig &c) {
             c.enabledLlms = {model(u"local"_s, u"ollama"_s, u"llama3.2:3b"_s),
                              model(u"no"_s, u"anthropic"_s, u"claude-opus-5"_s, true, true, false),
                              model(u"yes"_s, u"anthropic"_s, u"claude-haiku-4-5"_s)};
             c.defaultRunLlmId = u"local"_s;
             c.defaultPlannerLlmId = u"local"_s;
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(c.defaultRunLlmId, u"local"_s);
             EXPECT_EQ(c.defaultPlannerLlmId, u"yes"_s);
         }},
        {"a valid planner id stays",
         [&](AppConfig &c) {
             c.enabledLlms = {model(u"a"_s, u"openai"_s, u"gpt-5.5"_s),
                              model(u"b"_s, u"anthropic"_s, u"claude-opus-5"_s)};
             c.defaultPlannerLlmId = u" b "_s;
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(c.defaultRunLlmId, u"a"_s);
             EXPECT_EQ(c.defaultPlannerLlmId, u"b"_s);
         }},
        {"an OpenAI run model takes the OpenAI provider's key",
         [&](AppConfig &c) {
             c.openAiApiKey = u"sk-old"_s;
             c.llmProviders = {provider(u"openai"_s, u"openai"_s)};
             c.llmProviders[0].apiKey = u" sk-new "_s;
             c.enabledLlms = {model(u"a"_s, u"openai"_s, u"gpt-5.5"_s)};
         },
         [&](const AppConfig &c) {
             ASSERT_EQ(c.llmProviders.size(), 3);
             EXPECT_EQ(c.openAiApiKey, u"sk-new"_s);
             // The provider entry itself is kept as it was given.
             EXPECT_EQ(c.llmProviders[1].apiKey, u" sk-new "_s);
         }},
        {"another run model keeps the record's key",
         [&](AppConfig &c) {
             c.openAiApiKey = u" sk-old "_s;
             c.llmProviders = {provider(u"openai"_s, u"openai"_s)};
             c.llmProviders[0].apiKey = u"sk-new"_s;
             c.enabledLlms = {model(u"a"_s, u"anthropic"_s, u"claude-opus-5"_s)};
         },
         [&](const AppConfig &c) { EXPECT_EQ(c.openAiApiKey, u"sk-old"_s); }},
        {"a generated OpenAI model",
         [&](AppConfig &c) {
             c.llmProvider = u"custom"_s;
             c.defaultModel = u"gpt-5.5"_s;
             c.openAiApiKey = u"sk-1"_s;
         },
         [&](const AppConfig &c) {
             ASSERT_EQ(c.enabledLlms.size(), 1);
             ASSERT_EQ(c.llmProviders.size(), 3);
             EXPECT_EQ(
                 dumpCompact(c.enabledLlms[0].toJson()),
                 uR"({"id":"openai_gpt-5-5","displayName":"OpenAI - gpt-5.5","providerId":"openai",)"
                 uR"("modelId":"gpt-5.5","enabled":true,"allowRuns":true,"allowPlanner":true})"_s);
             EXPECT_EQ(c.defaultPlannerLlmId, u"openai_gpt-5-5"_s);
             EXPECT_TRUE(c.llmProviders[1].enabled);
             EXPECT_EQ(c.openAiApiKey, u"sk-1"_s);
         }},
        {"a generated local model's id is a slug",
         [&](AppConfig &c) { c.defaultModel = u" qwen2.5:7b-instruct-q4_K_M "_s; },
         [&](const AppConfig &c) {
             ASSERT_EQ(c.enabledLlms.size(), 1);
             EXPECT_EQ(c.defaultRunLlmId, u"ollama_qwen2-5-7b-instruct-q4-k-m"_s);
             EXPECT_EQ(c.enabledLlms[0].displayName, u"Local - qwen2.5:7b-instruct-q4_K_M"_s);
         }},
        {"a blank model takes the provider's default",
         [&](AppConfig &c) {
             c.llmProvider = u"anthropic"_s;
             c.defaultModel = u"  "_s;
         },
         [&](const AppConfig &c) {
             ASSERT_EQ(c.enabledLlms.size(), 1);
             EXPECT_EQ(c.defaultRunLlmId, u"anthropic_claude-sonnet-5"_s);
             EXPECT_EQ(c.enabledLlms[0].displayName, u"Anthropic - claude-sonnet-5"_s);
         }},
        {"a Linux agents root is saved trimmed but otherwise unchanged",
         [&](AppConfig &c) {
             c.agentsRootPath = u"  "_s + tempRoot() + u"/my agents/back\\slash  "_s;
         },
         [&](const AppConfig &c) {
             EXPECT_EQ(c.agentsRootPath, tempRoot() + u"/my agents/back\\slash"_s);
             EXPECT_TRUE(FileIo::isDirectory(c.agentsRootPath));
         }},
    };
    AppConfigService service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = AppConfig::freeLocalDefaults(accountRoot() + u"/agents"_s);
        c.setup(config);
        co_await service.saveConfig(config);
        const AppConfig saved = co_await service.loadOrDefault();
        c.check(saved);
    }
}

CORO_TEST_F(AppConfigServiceTest, MigratesTheLegacyFileOnce)
{
    co_await signIn();
    const QString legacyPath = accountRoot() + u"/account_config.json"_s;
    // A TOML file without an agents root does not count.
    FileIo::writeTextAtomic(configFile(), u"default_model = 'x'\n"_s);
    const QString agents = tempRoot() + u"/legacy-agents"_s;
    FileIo::writeTextAtomic(legacyPath, uR"({"agentsRootPath":" %1 ","llmProvider":"anthropic",
        "openAiApiKey":"sk-legacy","defaultModel":"claude-opus-5","telemetryEnabled":false,
        "enabledLlms":[{"providerId":"anthropic","modelId":"claude-opus-5"}]})"_s.arg(agents));

    AppConfigService service;
    test::LogCapture log;
    const AppConfig first = co_await service.loadOrDefault();
    EXPECT_EQ(first, AppConfig::fromJson(parseJson(FileIo::readBytes(legacyPath))));
    CO_ASSERT_EQ(first.enabledLlms.size(), 1);
    EXPECT_EQ(first.enabledLlms[0].id, u"anthropic_claude-opus-5"_s);
    EXPECT_TRUE(log.messages().isEmpty());

    const QString toml = FileIo::readUtf8Strict(configFile());
    EXPECT_TRUE(
        toml.startsWith(u"agents_root_path = '"_s + agents + u"'\nllm_provider = 'anthropic'\n"_s));
    EXPECT_FALSE(toml.contains(u"sk-legacy"_s));
    EXPECT_TRUE(FileIo::isDirectory(agents));

    // The legacy file stays, and later loads read the TOML file.
    FileIo::writeBytesAtomic(legacyPath, R"({"agentsRootPath":"/changed"})");
    const AppConfig second = co_await service.loadOrDefault();
    EXPECT_EQ(second.agentsRootPath, agents);
    EXPECT_EQ(second.openAiApiKey, u"sk-legacy"_s);
    EXPECT_FALSE(second.telemetryEnabled);
    EXPECT_EQ(second.llmProviders.size(), 3);
}

CORO_TEST_F(AppConfigServiceTest, UnusableLegacyFilesGiveTheDefaults)
{
    co_await signIn();
    const QString legacyPath = accountRoot() + u"/account_config.json"_s;
    const AppConfig defaults = AppConfig::freeLocalDefaults(accountRoot() + u"/agents"_s);
    const QString blocker = tempRoot() + u"/blocker"_s;
    FileIo::writeTextAtomic(blocker, u"a file"_s);
    struct Case
    {
        QByteArray text;
        bool logged;
    };
    const Case cases[] = {
        {"", false},
        {"  {\"agentsRootPath\":\"  \"} ", false},
        {"{oops", true},
        {"[]", true},
        // The save fails: the agents root runs through a file.
        {"{\"agentsRootPath\":\"" + blocker.toUtf8() + "/agents\"}", true},
    };
    AppConfigService service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        FileIo::writeBytesAtomic(legacyPath, c.text);
        test::LogCapture log;
        const AppConfig loaded = co_await service.loadOrDefault();
        EXPECT_EQ(loaded, defaults);
        EXPECT_FALSE(FileIo::exists(configFile()));
        const QString prefix =
            u"Failed to migrate legacy app config from "_s + legacyPath + u": "_s;
        EXPECT_EQ(log.startingWith(prefix).size(), c.logged ? 1 : 0);
        EXPECT_EQ(log.messages().size(), c.logged ? 1 : 0);
    }
}

} // namespace
