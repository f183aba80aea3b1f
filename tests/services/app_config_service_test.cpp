/*
 * Checks how AppConfigService decodes the account's TOML text into an AppConfig, and how it finds
 * and loads the file that holds it. The decoding cases pass text straight to decodeToml; the
 * coroutine tests write real files and compare what loadOrDefault returns. Paths depend on the
 * signed-in account, so signIn has to finish before the service is asked for the account's paths.
 */
#include "services/app_config_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/file_io.h"
#include "services/app_paths.h"
#include "services/credential_cipher_service.h"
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
    // The variable is removed so that a value set on the machine running the tests cannot reach
    // them.
    void SetUp() override
    {
        test::TestEnvironment::SetUp();
        unsetEnv("TOVRINAI_AGENTS_ROOT");
    }

    // This folder name belongs to the uid "abc" that signIn writes; the two have to change
    // together.
    QString accountRoot() const { return dataRoot() + u"/a/1a47e90b"_s; }
    QString configFile() const { return accountRoot() + u"/account_config.toml"_s; }

    // Signs the account "abc" in the way sign-in does: bootstrap file, then the paths.
    QCoro::Task<> signIn()
    {
        FileIo::writeTextAtomic(dataRoot() + u"/app_config.toml"_s,
                                u"active_account_uid = 'abc'\nactive_account_email = 'a@b.c'\n"_s);
        co_await AppPaths::initialize();
    }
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
    // For texts that decode but leave each field at its default. That differs from std::nullopt,
    // where no line of the text counted and there is no record at all.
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
             // A bare "False" and a quoted 'yes' are not booleans, so the two telemetry fields
             // keep their defaults. Quoted values are trimmed and compared without regard to case,
             // which makes ' FALSE ' count.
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
             // Single quotes write an apostrophe by doubling it; double quotes use backslash
             // escapes. The file's "a\\b \"q\"" therefore reads as a\b "q".
             c.agentsRootPath = u"/o'neil/agents"_s;
             c.defaultModel = u"a\\b \"q\""_s;
         }},
        {"texts trimmed, blank model defaulted, later line wins",
         u"agents_root_path = '  /x  '\r\ndefault_model = '  '\r\ndefault_run_llm_id = 'a'\r\n"
         "default_run_llm_id = ' b '\r\ndefault_planner_llm_id = ' p '"_s,
         [](AppConfig &c) {
             // The blank model changes nothing, so defaultModel is not set here. Of the two run
             // model lines the later counts, trimmed from ' b ' to "b".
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
             // The flags arrive as JSON inside a quoted TOML value, so they are decoded twice.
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
             // openAiApiKey beats openaiApiKey although it stands earlier, so the choice goes by
             // the key's spelling and not by its place. Snake case does not win in every pair:
             // featureFlagsJson is taken over feature_flags, giving b and not a.
             c.agentsRootPath = u"/snake"_s;
             c.featureFlags = {{u"b"_s, true}};
             c.openAiApiKey = u"camel"_s;
         }},
        {"unknown provider", u"llm_provider = 'custom'"_s, nothing},
        {"groq without its flag", u"llm_provider = 'groq'"_s, nothing},
        {"groq with its flag, given later in the file",
         u"llm_provider = 'groq'\nfeature_flags_json = '{\"groq_provider\":true}'"_s,
         [](AppConfig &c) {
             // The provider is accepted only with its flag, and the flag stands on a later line.
             // It can therefore be judged only once the whole text has been read.
             c.llmProvider = u"groq"_s;
             c.featureFlags = {{u"groq_provider"_s, true}};
         }},
        {"flag entries",
         u"feature_flags_json = '{\" a \":\"True\",\"b\":1,\"\":true,\"c\":\"no\",\"d\":false}'"_s,
         [](AppConfig &c) {
             // Flag names are trimmed, and "True" as text counts as true. The number 1, the empty
             // name and the text "no" drop their entries; "no" does not become false.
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
             // Unusable entries are dropped one by one, without losing the list: groq lacks its
             // flag, "custom" is unknown and 7 is no object. The doubled apostrophe gives "Bob's",
             // and the key is trimmed.
             c.llmProviders = {LlmProviderConfig{u"openai"_s, u"openai"_s, u"Bob's"_s, u"sk-1"_s}};
             // The groq entry and the one with an empty model id are dropped. The remaining entry
             // gives no id of its own, so "openai_gpt-5.5" is joined from its provider and model.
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
        // Starts from a default-constructed record, not from freeLocalDefaults, which the loading
        // tests use.
        AppConfig expected;
        (*c.expect)(expected);
        // Stops the test here when nothing was decoded, since the next line reads through the
        // optional.
        ASSERT_TRUE(decoded.has_value());
        // Comparing the JSON texts makes a failure show the differing fields. A field that toJson
        // left out would not be compared.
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
    // Without an account the agents root lies directly under the data root; once signed in, it
    // lies under the account's folder.
    EXPECT_EQ(config, AppConfig::freeLocalDefaults(dataRoot() + u"/agents"_s));
    // None of the calls above may create anything on disk, not even the data root.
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

    // Signing in does not create the config file, so the first load still gives the defaults.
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
    // The second text has a usable default_model, but the blank agents root makes the whole file
    // give way to the defaults. The folder case has to stay last, because no file can be written
    // at that path once a folder stands there.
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
            // The file from the case before must go first, or the folder could not take its path.
            QFile::remove(configFile());
            FileIo::ensureDirectory(configFile());
        }
        // Created after the file is prepared and anew for each case, so it counts only what this
        // load logs.
        test::LogCapture log;
        loaded = co_await service.loadOrDefault();
        EXPECT_EQ(loaded, defaults);
        const QString prefix = u"Failed to load app config from "_s + configFile() + u": "_s;
        EXPECT_EQ(log.startingWith(prefix).size(), u.logged ? 1 : 0);
        // The total is checked as well, so a message with another beginning would also fail the
        // case.
        EXPECT_EQ(log.messages().size(), u.logged ? 1 : 0);
    }
}

CORO_TEST_F(AppConfigServiceTest, ReadsProtectedKeysAndThoseOfEarlierVersions)
{
    co_await signIn();
    // The service is not given this object, so keys encrypted here must be readable through
    // whatever cipher it uses itself.
    const CredentialCipherService cipher;
    const QString plainForm = u"plain:"_s + QString::fromLatin1(QByteArray("sk-old").toBase64());
    // Three stored forms of a key stand side by side: encrypted, "plain:" followed by Base64, and
    // bare text. Both placeholders are filled in one pass, so a percent sign in an inserted key
    // would not be taken for one.
    const QString providers = u"[{\"providerId\":\"openai\",\"apiKey\":\"%1\"},"
                              u"{\"providerId\":\"anthropic\",\"apiKey\":\"%2\"},"
                              u"{\"providerId\":\"ollama\",\"apiKey\":\"bare-key\"}]"_s.arg(
                                  cipher.encrypt(u"sk-provider"_s), plainForm);
    // The JSON needs no escaping for its double quotes inside a single-quoted value, but an
    // apostrophe in it would have to be doubled. The spaces around the main key are inside the
    // encrypted text, so they can be trimmed only after decryption.
    FileIo::writeTextAtomic(configFile(), u"agents_root_path = '/a'\nopenai_api_key = '%1'\n"
                                          u"llm_providers_json = '%2'\n"_s.arg(
                                              cipher.encrypt(u" sk-main "_s), providers));
    AppConfigService service;
    const AppConfig config = co_await service.loadOrDefault();
    EXPECT_EQ(config.openAiApiKey, u"sk-main"_s);
    // Ends the test on a wrong count, before the entries are read by index.
    CO_ASSERT_EQ(config.llmProviders.size(), 3);
    EXPECT_EQ(config.llmProviders[0].apiKey, u"sk-provider"_s);
    EXPECT_EQ(config.llmProviders[1].apiKey, u"sk-old"_s);
    EXPECT_EQ(config.llmProviders[2].apiKey, u"bare-key"_s);
}

} // namespace
