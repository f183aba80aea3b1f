/*
 * Checks how the LLM gateway picks provider, key and model from an account's configuration, what
 * saving settings writes back, and how a planner turn becomes a request and a reply.
 * LlmServiceTest writes the files the gateway reads and compares the LlmService singleton's
 * getters with them; PlannerTurnTest points the provider hosts at a fake server and inspects the
 * requests recorded there. The tests sign in before writing the account file, because its path
 * comes from the active account. A file changed once the singleton exists needs
 * loadInitialSettings or a fresh instance to take effect. Hosts are set before the first
 * LlmService::instance call, since the gateway keeps the addresses it started with.
 */
#include "services/llm/llm_service.h"

#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDirIterator>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeResponse;

namespace tovrin {

// Reaches the gateway's private choices of key and model.
class LlmServiceTestPeer
{
public:
    static QString apiKeyForProvider(const LlmService &service, const QString &providerId,
                                     const QString &fallbackOpenAiKey = {})
    {
        return service.apiKeyForProvider(providerId, fallbackOpenAiKey);
    }
    static QString resolveModel(const LlmService &service, bool useCodegen, bool useWebSearch)
    {
        return service.resolveModel(useCodegen, useWebSearch);
    }
    // Puts the values straight into memory with no load, save or trimming, so a case can hold a
    // text such as ' held ' as it stands. The key is tagged with the same provider, which makes it
    // count as that provider's own key.
    static void setCurrent(LlmService &service, const QString &provider, const QString &apiKey,
                           const QString &model)
    {
        service.m_llmProvider = provider;
        service.m_apiKey = apiKey;
        service.m_apiKeyProviderId = provider;
        service.m_model = model;
    }
    static std::optional<EnabledLlmConfig> resolvePlannerLlm(const LlmService &service,
                                                             const QString &llmId)
    {
        return service.resolvePlannerLlm(llmId);
    }
};

} // namespace tovrin

namespace {

// The lines of an account configuration as the decoder reads them; keys are stored plain.
QString accountText(const QStringList &lines)
{
    // The given lines follow agents_root_path, so an empty list still gives a file with that one
    // setting. The last line is closed with a newline as well.
    return u"agents_root_path = '/agents'\n"_s + lines.join(u'\n') + u'\n';
}

// The single quotes make a TOML literal string, so the double quotes inside the JSON need no
// escaping. In return the JSON passed in cannot contain a single quote.
QString providersLine(const QString &json)
{
    return u"llm_providers_json = '%1'"_s.arg(json);
}

// The order of the array matters: where no default id decides, the gateway takes the first entry
// that fits, and several tests place their entries with that in mind.
QString enabledLine(const QString &json)
{
    return u"enabled_llms_json = '%1'"_s.arg(json);
}

class LlmServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        test::TestEnvironment::SetUp();
        // Cleared after the base set-up, so that neither a value from there nor one inherited from
        // the shell reaches these tests.
        unsetEnv("TOVRINAI_AGENTS_ROOT");
    }

    // Makes uid the active account the way sign-in does, outside a coroutine.
    void signIn(const QString &uid = u"abc"_s) { QCoro::waitFor(TestEnvironment::signIn(uid)); }

    // Replaces the app-wide configuration with an empty line and initialises the paths again,
    // which leaves no active account. The account's own file is not touched, and the gateway is
    // not reloaded: the caller has to do that to see the effect.
    void signOut()
    {
        FileIo::writeTextAtomic(dataRoot() + u"/app_config.toml"_s, u"\n"_s);
        QCoro::waitFor(AppPaths::initialize());
    }

    // Asked of AppPaths on each call instead of being stored, because the answer follows the
    // active account: after signIn("second"), writeAccount writes the second account's file.
    QString configFile() const { return AppPaths::instance().accountConfigPath(); }

    // Replaces the whole file, so settings of an earlier call are gone; writeAccount({}) is how a
    // test removes a stored key. An instance that is already running does not notice until it
    // loads again.
    void writeAccount(const QStringList &lines)
    {
        FileIo::writeTextAtomic(configFile(), accountText(lines));
    }

    // Raw bytes instead of a decoded configuration, so that a comparison before and after also
    // catches a rewrite that would decode to the same values.
    QByteArray accountBytes() const { return FileIo::readBytes(configFile()); }

    // The default place of the legacy file; TOVRINAI_LLM_CONFIG_PATH replaces it.
    QString legacyFile() const { return appRoot() + u"/llm_config.json"_s; }
    QString envFile() const { return appRoot() + u"/.env"_s; }

    // The stored configuration, decoded.
    AppConfig stored() const
    {
        // Reads the disk without going through the gateway, so a test can tell what was saved from
        // what is merely held in memory.
        return AppConfigService::decodeToml(FileIo::readUtf8Strict(configFile())).value();
    }

    LlmService &reloaded()
    {
        LlmService &service = LlmService::instance();
        service.loadInitialSettings();
        return service;
    }
};

// Keeps the order of the list, so comparing the result checks the position of the entries as well
// as their presence.
QStringList idsOf(const QList<EnabledLlmConfig> &llms)
{
    QStringList ids;
    for (const EnabledLlmConfig &llm : llms) {
        ids.append(llm.id);
    }
    return ids;
}

// Both legacy sources hold a key, and the legacy file a model too, yet without an active account
// none of it is used: the key is empty and the model is the local default, not gpt-5.4.
TEST_F(LlmServiceTest, SignedOutUsesTheLocalDefaultsWithoutMigration)
{
    FileIo::writeTextAtomic(legacyFile(), u"{\"apiKey\": \"sk-legacy\", \"model\": \"gpt-5.4\"}"_s);
    FileIo::writeTextAtomic(envFile(), u"OPENAI_API_KEY=sk-env\n"_s);

    const LlmService &service = LlmService::instance();
    EXPECT_EQ(service.llmProvider(), u"ollama"_s);
    EXPECT_EQ(service.model(), u"gemma4:e2b"_s);
    EXPECT_EQ(service.apiKey(), QString());
    EXPECT_TRUE(service.usesOllama());
    EXPECT_TRUE(service.enabledLlms().isEmpty());
    EXPECT_TRUE(service.availableRunLlms().isEmpty());
    EXPECT_EQ(service.defaultRunLlmId(), QString());
    EXPECT_EQ(service.defaultPlannerLlmId(), QString());
}

TEST_F(LlmServiceTest, BaseAddressesComeFromTheBuildSettingsHosts)
{
    platform::BuildSettings &settings = platform::BuildSettings::current();
    settings.openAiBaseUrl = u"http://127.0.0.1:9/"_s;
    settings.anthropicBaseUrl = u"http://127.0.0.1:8"_s;
    settings.groqBaseUrl = u"http://127.0.0.1:7//"_s;
    settings.ollamaBaseUrl = u"http://127.0.0.1:6"_s;

    const LlmService &service = LlmService::instance();
    // Changed once the instance exists. The expectation on port 9 shows that the addresses were
    // taken at creation and do not follow later changes of the settings.
    settings.openAiBaseUrl = u"http://elsewhere"_s;
    EXPECT_EQ(service.openAiBaseUrl(), u"http://127.0.0.1:9/v1"_s);
    EXPECT_EQ(service.anthropicBaseUrl(), u"http://127.0.0.1:8/v1"_s);
    EXPECT_EQ(service.groqBaseUrl(), u"http://127.0.0.1:7/openai/v1"_s);
    EXPECT_EQ(service.ollamaChatUrl(), u"http://127.0.0.1:6/api/chat"_s);

    // A separate settings object, handed to fromBuildSettings directly, checks the public hosts
    // without disturbing the current settings or the singleton.
    platform::BuildSettings shippedHosts;
    shippedHosts.openAiBaseUrl = u"https://api.openai.com"_s;
    shippedHosts.anthropicBaseUrl = u"https://api.anthropic.com"_s;
    shippedHosts.groqBaseUrl = u"https://api.groq.com"_s;
    shippedHosts.ollamaBaseUrl = u"http://127.0.0.1:11434"_s;
    const LlmEndpoints shipped = LlmEndpoints::fromBuildSettings(shippedHosts);
    EXPECT_EQ(shipped.openAiBaseUrl, u"https://api.openai.com/v1"_s);
    EXPECT_EQ(shipped.anthropicBaseUrl, u"https://api.anthropic.com/v1"_s);
    EXPECT_EQ(shipped.groqBaseUrl, u"https://api.groq.com/openai/v1"_s);
    EXPECT_EQ(shipped.ollamaChatUrl, u"http://127.0.0.1:11434/api/chat"_s);
}

// A stored key of blanks counts as no key, so the search goes on to the legacy file, which comes
// before .env; " sk-legacy " is trimmed on the way. The bytes are compared at the end because
// finding a key there must not write it into the account.
TEST_F(LlmServiceTest, LegacyFileGivesTheKeyInMemoryOnly)
{
    signIn();
    writeAccount({u"openai_api_key = '  '"_s, u"default_model = ''"_s});
    const QByteArray before = accountBytes();
    FileIo::writeTextAtomic(legacyFile(),
                            u"{\"apiKey\": \" sk-legacy \", \"model\": \"gpt-5.4\"}"_s);
    FileIo::writeTextAtomic(envFile(), u"OPENAI_API_KEY=sk-env\n"_s);

    const LlmService &service = LlmService::instance();
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    EXPECT_EQ(service.apiKey(), u"sk-legacy"_s);
    // The account decoder already turns the blank model into "gpt-5.5".
    EXPECT_EQ(service.model(), u"gpt-5.5"_s);
    EXPECT_EQ(accountBytes(), before);
}

// Both files hold a different key, so the result shows that the environment variable replaces the
// default path. The variable is set before the gateway is first created, because that is when the
// file is read.
TEST_F(LlmServiceTest, LegacyFileMovedByTheEnvironment)
{
    const QString moved = tempRoot() + u"/elsewhere/legacy.json"_s;
    setEnv("TOVRINAI_LLM_CONFIG_PATH", moved);
    signIn();
    writeAccount({});
    FileIo::writeTextAtomic(legacyFile(), u"{\"apiKey\": \"sk-default-place\"}"_s);
    FileIo::writeTextAtomic(moved, u"{\"apiKey\": \"sk-moved\"}"_s);

    EXPECT_EQ(LlmService::instance().apiKey(), u"sk-moved"_s);
}

// A stored key ends the search: the legacy file then gives neither its key nor its model "m". The
// stored key is trimmed like the others.
TEST_F(LlmServiceTest, StoredKeyWinsOverTheLegacySources)
{
    signIn();
    writeAccount({u"openai_api_key = ' sk-stored '"_s, u"default_model = 'gpt-5.4'"_s});
    FileIo::writeTextAtomic(legacyFile(), u"{\"apiKey\": \"sk-legacy\", \"model\": \"m\"}"_s);

    const LlmService &service = LlmService::instance();
    EXPECT_EQ(service.apiKey(), u"sk-stored"_s);
    EXPECT_EQ(service.model(), u"gpt-5.4"_s);
}

// Pins the rules for reading .env. A line is split at its first =, so OPENAI_API_KEY=a=b gives
// "a=b". The name is trimmed and must match in upper case, the value is trimmed but keeps its
// quotes, and a line with a blank value does not end the search. The last three cases show that a
// legacy file without a usable key leaves the choice to .env.
TEST_F(LlmServiceTest, EnvFileLines)
{
    struct Case
    {
        const char *name;
        std::optional<QString> legacy; // the legacy file's text, none for no file
        QString env;
        // The key expected in memory, empty when neither file supplies one.
        QString key;
    };
    const Case cases[] = {
        {"blanks around the = and after the value", std::nullopt,
         u"OTHER=1\n  OPENAI_API_KEY  =  sk-env  \n"_s, u"sk-env"_s},
        {"a leading = and a comment are skipped", std::nullopt,
         u"=OPENAI_API_KEY=bad\n# OPENAI_API_KEY=commented\nOPENAI_API_KEY=good\n"_s, u"good"_s},
        {"quotes are kept, carriage returns dropped", std::nullopt,
         u"OPENAI_API_KEY=\"sk-quoted\"\r\n"_s, u"\"sk-quoted\""_s},
        {"a line without = and a blank value are skipped", std::nullopt,
         u"OPENAI_API_KEY\nOPENAI_API_KEY=   \nOPENAI_API_KEY=a=b\n"_s, u"a=b"_s},
        {"other names only", std::nullopt, u"OPENAI_KEY=x\nopenai_api_key=y\n"_s, QString()},
        {"a legacy file with a blank key", u"{\"apiKey\": \"  \"}"_s, u"OPENAI_API_KEY=env\n"_s,
         u"env"_s},
        {"a legacy file that is not an object", u"[\"sk\"]"_s, u"OPENAI_API_KEY=env\n"_s, u"env"_s},
        {"a legacy file that is not JSON", u"{\"apiKey\": "_s, u"OPENAI_API_KEY=env\n"_s, u"env"_s},
    };
    signIn();
    writeAccount({});
    // One snapshot serves all the cases, since none of them may change the account file.
    const QByteArray before = accountBytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The legacy file is read before .env, so one left from an earlier case could decide the
        // next. Removing a file that does not exist merely returns false, which is harmless here.
        QFile::remove(legacyFile());
        if (c.legacy) {
            FileIo::writeTextAtomic(legacyFile(), *c.legacy);
        }
        FileIo::writeTextAtomic(envFile(), c.env);

        // A fresh gateway: a reload of the same account would fall back to the key in memory.
        LlmService::resetInstance();
        EXPECT_EQ(LlmService::instance().apiKey(), c.key);
        EXPECT_EQ(accountBytes(), before);
    }
}

// Damages all three sources in their own way: 0xff and 0xfe cannot occur in UTF-8, and the JSON
// stops in the middle of a string. Each failure is logged and the search moves on, so the three
// lines come in reading order: account, legacy file, .env.
TEST_F(LlmServiceTest, UnreadableFilesAreLoggedAndFallBack)
{
    signIn();
    FileIo::writeBytesAtomic(configFile(), QByteArray("agents_root_path = '/a\xff'\n"));
    // The text already contains part of a key when the parse fails. The last expectation of this
    // test checks that the logged message does not quote it.
    FileIo::writeTextAtomic(legacyFile(), u"{\"apiKey\": \"sk-secret-part"_s);
    FileIo::writeBytesAtomic(envFile(), QByteArray("OPENAI_API_KEY=\xfe\n"));

    // Has to start before the first instance call, because creating the gateway does the loading
    // and with it the logging.
    test::LogCapture log;
    const LlmService &service = LlmService::instance();
    // No configuration: the local defaults, whose provider needs no key.
    EXPECT_EQ(service.llmProvider(), u"ollama"_s);
    EXPECT_EQ(service.model(), u"gemma4:e2b"_s);
    EXPECT_EQ(service.apiKey(), QString());

    const QStringList lines = log.startingWith(u"Failed to read"_s);
    // Stops the test on any other count, so that the indexing below cannot run past the end of the
    // list.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              u"Failed to read app config for API key: FormatException: Invalid UTF-8 data in "_s
                  + configFile());
    // Only the beginning is compared, as the rest is the parser's own wording.
    EXPECT_TRUE(lines[1].startsWith(
        u"Failed to read legacy LLM config for API key migration: FormatException: "_s));
    EXPECT_EQ(
        lines[2],
        u"Failed to read .env for API key migration: FormatException: Invalid UTF-8 data in "_s
            + envFile());
    EXPECT_FALSE(log.anyContains(u"sk-secret"_s));
}

// The account names groq as provider, as an enabled model and in both default ids. While the flag
// is off all of these are passed over on reading, and the choice falls to the openai entry. The
// file itself keeps them, which is why turning the flag on later brings the groq settings back.
TEST_F(LlmServiceTest, GroqIsHiddenWhileItsFlagIsOff)
{
    signIn();
    const QStringList groqAccount{
        u"llm_provider = 'groq'"_s,
        providersLine(u"[{\"id\":\"groq\",\"providerId\":\"groq\",\"apiKey\":\"gk\"},"
                      "{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":\"ok\"}]"_s),
        enabledLine(u"[{\"id\":\"groq_llama\",\"providerId\":\"groq\",\"modelId\":\"llama\"},"
                    "{\"id\":\"openai_gpt-5-4\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.4\","
                    "\"allowPlanner\":true}]"_s),
        u"default_run_llm_id = 'groq_llama'"_s,
        u"default_planner_llm_id = 'groq_llama'"_s,
    };
    writeAccount(groqAccount);
    const QByteArray before = accountBytes();

    LlmService &service = LlmService::instance();
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    EXPECT_EQ(service.model(), u"gpt-5.4"_s);
    EXPECT_EQ(service.apiKey(), u"ok"_s);
    EXPECT_EQ(idsOf(service.enabledLlms()), QStringList{u"openai_gpt-5-4"_s});
    // A default id that names a hidden entry reads as empty and is not replaced by another,
    // although openai_gpt-5-4 could serve both runs and planner.
    EXPECT_EQ(service.defaultRunLlmId(), QString());
    EXPECT_EQ(service.defaultPlannerLlmId(), QString());
    EXPECT_FALSE(service.resolveRunLlmOverride(u"groq_llama"_s));
    EXPECT_EQ(accountBytes(), before);

    // The same lines with the flag added to a copy, so every difference below comes from the flag
    // alone.
    writeAccount(QStringList(groqAccount) << u"feature_flags_json = '{\"groq_provider\":true}'"_s);
    service.loadInitialSettings();
    EXPECT_EQ(service.llmProvider(), u"groq"_s);
    EXPECT_EQ(service.model(), u"llama"_s);
    EXPECT_EQ(service.apiKey(), u"gk"_s);
    EXPECT_EQ(service.defaultRunLlmId(), u"groq_llama"_s);
    EXPECT_EQ(idsOf(service.availableRunLlms()),
              (QStringList{u"groq_llama"_s, u"openai_gpt-5-4"_s}));
}

// Takes one instance through four accounts, loading after each write. The preference is: the
// runnable entry named by the default run id, else the first runnable entry, else the first entry
// of all, and with no entries the configured provider and model. Runnable means both enabled and
// allowed for runs; an entry that leaves these out, such as ollama_run, has both.
TEST_F(LlmServiceTest, RunModelChoice)
{
    signIn();
    LlmService &service = LlmService::instance();

    // No enabled models: one entry from the default provider and model, offered for no run.
    writeAccount({u"llm_provider = 'anthropic'"_s, u"default_model = 'claude-opus-5'"_s,
                  providersLine(u"[{\"id\":\"anthropic\",\"providerId\":\"anthropic\","
                                "\"apiKey\":\" ak \"}]"_s)});
    service.loadInitialSettings();
    EXPECT_EQ(service.llmProvider(), u"anthropic"_s);
    EXPECT_EQ(service.model(), u"claude-opus-5"_s);
    EXPECT_EQ(service.apiKey(), u"ak"_s);
    EXPECT_TRUE(service.availableRunLlms().isEmpty());
    EXPECT_TRUE(service.enabledLlms().isEmpty());

    // The default run id names an entry not allowed for runs: the first runnable one is taken.
    writeAccount(
        {enabledLine(u"[{\"id\":\"ollama_off\",\"providerId\":\"ollama\",\"modelId\":\"off\","
                     "\"enabled\":false},"
                     "{\"id\":\"openai_plan\",\"providerId\":\"openai\",\"modelId\":\"plan\","
                     "\"allowRuns\":false},"
                     "{\"id\":\"ollama_run\",\"providerId\":\"ollama\",\"modelId\":\" run \"},"
                     "{\"id\":\"openai_late\",\"providerId\":\"openai\",\"modelId\":\"late\"}]"_s),
         u"default_run_llm_id = 'openai_plan'"_s});
    service.loadInitialSettings();
    // The first entry is disabled and the second is not allowed for runs, so the third,
    // ollama_run, decides. Its model " run " is trimmed, and its provider takes no key.
    EXPECT_EQ(service.llmProvider(), u"ollama"_s);
    EXPECT_EQ(service.model(), u"run"_s);
    EXPECT_EQ(service.apiKey(), QString());
    // The configured id is reported as it stands, even though another entry supplied the model
    // above.
    EXPECT_EQ(service.defaultRunLlmId(), u"openai_plan"_s);
    EXPECT_EQ(idsOf(service.availableRunLlms()), (QStringList{u"ollama_run"_s, u"openai_late"_s}));
    // Despite its name the list also holds entries whose enabled value is false, so all four are
    // counted here; availableRunLlms is the filtered one.
    EXPECT_EQ(idsOf(service.enabledLlms()).size(), 4);

    // Overrides: only runnable entries, found by the trimmed id.
    EXPECT_FALSE(service.resolveRunLlmOverride(u"openai_plan"_s));
    EXPECT_FALSE(service.resolveRunLlmOverride(u"ollama_off"_s));
    EXPECT_FALSE(service.resolveRunLlmOverride(u"  "_s));
    EXPECT_FALSE(service.resolveRunLlmOverride(QString()));
    EXPECT_FALSE(service.resolveRunLlmOverride(u"missing"_s));
    const std::optional<EnabledLlmConfig> late = service.resolveRunLlmOverride(u" openai_late "_s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->modelId, u"late"_s);

    // A runnable default run id wins over earlier entries.
    writeAccount(
        {enabledLine(u"[{\"id\":\"openai_a\",\"providerId\":\"openai\",\"modelId\":\"a\"},"
                     "{\"id\":\"openai_b\",\"providerId\":\"openai\",\"modelId\":\"b\"}]"_s),
         u"default_run_llm_id = 'openai_b'"_s});
    service.loadInitialSettings();
    EXPECT_EQ(service.model(), u"b"_s);

    // Nothing runnable: the first entry.
    writeAccount({enabledLine(
        u"[{\"id\":\"anthropic_x\",\"providerId\":\"anthropic\",\"modelId\":\"x\",\"allowRuns\":"
        u"false},"
        "{\"id\":\"openai_y\",\"providerId\":\"openai\",\"modelId\":\"y\",\"enabled\":false}]"_s)});
    service.loadInitialSettings();
    EXPECT_EQ(service.llmProvider(), u"anthropic"_s);
    EXPECT_EQ(service.model(), u"x"_s);
    // A current model does not mean that a run can be offered: x was taken as a last resort, and
    // the list of runnable entries stays empty.
    EXPECT_TRUE(service.availableRunLlms().isEmpty());
}

// Entries are found by providerId and not by their own id: groq-a and groq-b both belong to groq,
// and the first one's key is used. In these cases a blank entry key ends the search for anthropic,
// while openai goes on to the fallback argument and then to the key in memory.
TEST_F(LlmServiceTest, ApiKeyOfAProvider)
{
    signIn();
    writeAccount(
        {providersLine(u"[{\"id\":\"ollama\",\"providerId\":\"ollama\",\"apiKey\":\"never\"},"
                       "{\"id\":\"anthropic\",\"providerId\":\"anthropic\",\"apiKey\":\"  \"},"
                       "{\"id\":\"groq-a\",\"providerId\":\"groq\",\"apiKey\":\" g1 \"},"
                       "{\"id\":\"groq-b\",\"providerId\":\"groq\",\"apiKey\":\"g2\"},"
                       "{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":\"\"}]"_s),
         u"feature_flags_json = '{\"groq_provider\":true}'"_s});
    LlmService &service = LlmService::instance();
    // Planted after the load and tagged with openai. The blanks around it let the last case show
    // that a held key is trimmed too.
    LlmServiceTestPeer::setCurrent(service, u"openai"_s, u" held "_s, u"m"_s);

    struct Case
    {
        QString provider;
        QString fallback;
        QString key;
    };
    const Case cases[] = {
        {u"ollama"_s, u"fb"_s, QString()},    // never a key, whatever its entry holds
        {u"anthropic"_s, u"fb"_s, QString()}, // a blank entry key, no fallback
        {u"groq"_s, QString(), u"g1"_s},      // the first entry, trimmed
        {u"mistral"_s, u"fb"_s, QString()},   // unknown
        {u"openai"_s, u" fb "_s, u"fb"_s},    // blank entry key: the fallback, trimmed
        {u"openai"_s, u"  "_s, u"held"_s},    // then the key held in memory
    };
    for (const Case &c : cases) {
        // The fallback is part of the label because openai occurs in two cases.
        SCOPED_TRACE((c.provider + u" / "_s + c.fallback).toStdString());
        EXPECT_EQ(LlmServiceTestPeer::apiKeyForProvider(service, c.provider, c.fallback), c.key);
    }
}

// A held model that is not blank wins over both flags and is only trimmed. With a blank one,
// ollama gets its local default whatever the flags say; the other providers go by the flags:
// codegen with web search gives gpt-5-turbo-preview, codegen alone gpt-5-codegen, and neither
// gpt-5.5. No sign-in is needed, since setCurrent supplies the provider and the model.
TEST_F(LlmServiceTest, ModelOfATurnWithoutOverride)
{
    LlmService &service = LlmService::instance();
    struct Case
    {
        QString provider;
        QString model;
        bool useCodegen;
        bool useWebSearch;
        QString expected;
    };
    const Case cases[] = {
        {u"ollama"_s, u"  "_s, true, true, u"gemma4:e2b"_s},
        {u"ollama"_s, u" llama3.2:3b "_s, false, false, u"llama3.2:3b"_s},
        {u"openai"_s, u" gpt-5.4 "_s, true, true, u"gpt-5.4"_s},
        {u"openai"_s, QString(), true, true, u"gpt-5-turbo-preview"_s},
        {u"anthropic"_s, u" "_s, true, false, u"gpt-5-codegen"_s},
        {u"groq"_s, QString(), false, false, u"gpt-5.5"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.provider + u" / "_s + c.model).toStdString());
        LlmServiceTestPeer::setCurrent(service, c.provider, QString(), c.model);
        EXPECT_EQ(LlmServiceTestPeer::resolveModel(service, c.useCodegen, c.useWebSearch),
                  c.expected);
    }
}

// Follows one key through reloads, a change of account and a sign-out. The rule is that a held key
// may outlive its line in the file only as long as the same account stays active from one load to
// the next.
TEST_F(LlmServiceTest, KeyHeldInMemoryStaysWithItsAccount)
{
    signIn(u"first"_s);
    writeAccount({u"openai_api_key = 'sk-first'"_s});
    LlmService &service = LlmService::instance();
    EXPECT_EQ(service.apiKey(), u"sk-first"_s);

    // The same account with its key removed keeps the key in memory.
    writeAccount({});
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), u"sk-first"_s);

    // Another account without a key never runs on the first account's key.
    signIn(u"second"_s);
    writeAccount({});
    service.loadInitialSettings();
    // The provider is still one that needs a key, so the empty key below comes from the change of
    // account and not from a local provider.
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    EXPECT_EQ(service.apiKey(), QString());

    // Nor does the first account's key survive a signed-out reload.
    signIn(u"first"_s);
    writeAccount({u"openai_api_key = 'sk-first'"_s});
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), u"sk-first"_s);
    signOut();
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), QString());
    // Back on the first account, whose file no longer has a key. The empty result shows that the
    // signed-out load discarded the held key instead of just hiding it for a while.
    signIn(u"first"_s);
    writeAccount({});
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), QString());
}

// Gives the failure as text, beginning with its kind, such as "Exception: " or "Bad state: ", and
// an empty string on success. All three arguments are strings, so their order of key, model and
// provider has to be watched at each call.
QString saveSettings(const QString &apiKey, const QString &model, const QString &providerId)
{
    return test::errorOf(LlmService::instance().saveSettings(apiKey, model, providerId));
}

// The provider is checked before anything else happens, so the file and all three values in memory
// stay as they were. This account has no flag line, which leaves groq hidden; mistral is not a
// known provider and appears in the message under its plain id.
TEST_F(LlmServiceTest, SaveSettingsRefusesAHiddenProvider)
{
    signIn();
    writeAccount({u"openai_api_key = 'sk-stored'"_s});
    const QByteArray before = accountBytes();
    const LlmService &service = LlmService::instance();

    EXPECT_EQ(saveSettings(u"gk"_s, u"llama-3.1-8b-instant"_s, u"groq"_s),
              u"Exception: Groq is not available yet."_s);
    EXPECT_EQ(saveSettings(u"mk"_s, u"m"_s, u"mistral"_s),
              u"Exception: mistral is not available yet."_s);
    EXPECT_EQ(accountBytes(), before);
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    EXPECT_EQ(service.apiKey(), u"sk-stored"_s);
    EXPECT_EQ(service.model(), u"gpt-5.5"_s);
}

// A blank model becomes the local default, gets an entry of its own and becomes the default for
// runs. The planner default stays with openai, because the new entry is not allowed for the
// planner. The typed key is held in memory but not stored: the top-level key on disk is unchanged
// and the ollama provider entry has none.
TEST_F(LlmServiceTest, SaveSettingsForTheLocalServer)
{
    signIn();
    writeAccount({u"openai_api_key = 'sk-stored'"_s,
                  enabledLine(u"[{\"id\":\"openai_gpt-5-4\",\"providerId\":\"openai\","
                              "\"modelId\":\"gpt-5.4\",\"allowPlanner\":true}]"_s),
                  u"default_run_llm_id = 'openai_gpt-5-4'"_s,
                  u"default_planner_llm_id = 'openai_gpt-5-4'"_s});
    LlmService &service = LlmService::instance();

    EXPECT_EQ(saveSettings(u" sk-typed "_s, u"  "_s, u"ollama"_s), QString());
    EXPECT_EQ(service.llmProvider(), u"ollama"_s);
    EXPECT_EQ(service.apiKey(), u"sk-typed"_s);
    EXPECT_EQ(service.model(), u"gemma4:e2b"_s);
    // The entry lists and default ids stay as loaded until the next load.
    EXPECT_EQ(idsOf(service.enabledLlms()), QStringList{u"openai_gpt-5-4"_s});
    EXPECT_EQ(service.defaultRunLlmId(), u"openai_gpt-5-4"_s);

    const AppConfig config = stored();
    EXPECT_EQ(config.llmProvider, u"ollama"_s);
    EXPECT_EQ(config.defaultModel, u"gemma4:e2b"_s);
    EXPECT_EQ(config.openAiApiKey, u"sk-stored"_s);
    // The id is made of the provider, an underscore and the model, with the colon turned into a
    // dash: ollama and gemma4:e2b give ollama_gemma4-e2b. The dot of gpt-5.4 is treated the same
    // way in openai_gpt-5-4.
    EXPECT_EQ(config.defaultRunLlmId, u"ollama_gemma4-e2b"_s);
    EXPECT_EQ(config.defaultPlannerLlmId, u"openai_gpt-5-4"_s);
    // The new entry goes to the end of the list. Asserting the whole list first also guarantees
    // that last() below has an element to return.
    ASSERT_EQ(idsOf(config.enabledLlms),
              (QStringList{u"openai_gpt-5-4"_s, u"ollama_gemma4-e2b"_s}));
    const EnabledLlmConfig &local = config.enabledLlms.last();
    EXPECT_EQ(local.displayName, u"Local - gemma4:e2b"_s);
    EXPECT_EQ(local.providerId, u"ollama"_s);
    EXPECT_EQ(local.modelId, u"gemma4:e2b"_s);
    EXPECT_TRUE(local.enabled && local.allowRuns);
    EXPECT_FALSE(local.allowPlanner);
    const auto ollama = std::find_if(config.llmProviders.cbegin(), config.llmProviders.cend(),
                                     [](const auto &p) { return p.id == u"ollama"_s; });
    // Ends the test when there is no such provider, since the lines below dereference the
    // iterator.
    ASSERT_NE(ollama, config.llmProviders.cend());
    EXPECT_EQ(ollama->displayName, u"Local LLM"_s);
    EXPECT_EQ(ollama->apiKey, QString());
    EXPECT_EQ(ollama->discoveredModels.first(), u"gemma4:e2b"_s);

    service.loadInitialSettings();
    EXPECT_EQ(service.defaultRunLlmId(), u"ollama_gemma4-e2b"_s);
    // The load takes its state from the file again, where ollama is now the run provider, so the
    // typed key held since the save is gone.
    EXPECT_EQ(service.apiKey(), QString());
}

// Saving a model that already has an entry replaces the entry and puts it last: openai_gpt-5-4
// starts in front of the anthropic entry and ends behind it, and a second save adds nothing. The
// provider entry is updated in place of being duplicated: its key changes while manualModels is
// carried over.
TEST_F(LlmServiceTest, SaveSettingsTwiceKeepsOneEntryOfEach)
{
    signIn();
    writeAccount(
        {providersLine(u"[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":\"old\","
                       "\"manualModels\":[\"my-model\"]}]"_s),
         enabledLine(
             u"[{\"id\":\"openai_gpt-5-4\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.4\"},"
             "{\"id\":\"anthropic_claude-opus-5\",\"providerId\":\"anthropic\","
             "\"modelId\":\"claude-opus-5\",\"allowPlanner\":true}]"_s)});
    LlmService &service = LlmService::instance();

    EXPECT_EQ(saveSettings(u"sk-one"_s, u" gpt-5.4 "_s, u"openai"_s), QString());
    EXPECT_EQ(saveSettings(u" sk-two "_s, u"gpt-5.4"_s, u"openai"_s), QString());

    const AppConfig config = stored();
    EXPECT_EQ(idsOf(config.enabledLlms),
              (QStringList{u"anthropic_claude-opus-5"_s, u"openai_gpt-5-4"_s}));
    EXPECT_EQ(config.enabledLlms.last().displayName, u"OpenAI - gpt-5.4"_s);
    EXPECT_TRUE(config.enabledLlms.last().allowPlanner);
    // Counted by providerId, so that a second openai entry stored under a different id would be
    // noticed too.
    const auto openAi = std::count_if(config.llmProviders.cbegin(), config.llmProviders.cend(),
                                      [](const auto &p) { return p.providerId == u"openai"_s; });
    EXPECT_EQ(openAi, 1);
    const auto entry = std::find_if(config.llmProviders.cbegin(), config.llmProviders.cend(),
                                    [](const auto &p) { return p.id == u"openai"_s; });
    ASSERT_NE(entry, config.llmProviders.cend());
    EXPECT_EQ(entry->apiKey, u"sk-two"_s);
    EXPECT_EQ(entry->manualModels, QStringList{u"my-model"_s});
    // For openai the key is written in two places, the provider entry and the top-level line, and
    // both must hold the trimmed key of the second save.
    EXPECT_EQ(config.openAiApiKey, u"sk-two"_s);
    EXPECT_EQ(config.defaultRunLlmId, u"openai_gpt-5-4"_s);
    // No planner default was configured, so the saved model takes that place as well, although the
    // anthropic entry was already allowed for the planner.
    EXPECT_EQ(config.defaultPlannerLlmId, u"openai_gpt-5-4"_s);

    service.loadInitialSettings();
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    EXPECT_EQ(service.apiKey(), u"sk-two"_s);
    EXPECT_EQ(service.model(), u"gpt-5.4"_s);
}

// The values in memory change before the write is attempted. Without an account the write is
// refused and the getters still return the new anthropic values; with one, the model "gpt\n5"
// cannot be written, yet model() returns it while the file stays untouched. After an error a
// caller therefore cannot count on the old settings being in force.
TEST_F(LlmServiceTest, SaveSettingsFailuresComeAfterTheChangeInMemory)
{
    LlmService &service = LlmService::instance();
    EXPECT_EQ(saveSettings(u" sk-a "_s, u"claude-opus-5"_s, u"anthropic"_s),
              u"Bad state: Cannot save account config before a user is signed in."_s);
    EXPECT_EQ(service.llmProvider(), u"anthropic"_s);
    EXPECT_EQ(service.apiKey(), u"sk-a"_s);
    EXPECT_EQ(service.model(), u"claude-opus-5"_s);

    signIn();
    writeAccount({});
    const QByteArray before = accountBytes();
    EXPECT_EQ(saveSettings(u"sk-b"_s, u"gpt\n5"_s, u"openai"_s),
              u"Invalid argument(s): A configuration value cannot hold a line break"_s);
    EXPECT_EQ(accountBytes(), before);
    EXPECT_EQ(service.model(), u"gpt\n5"_s);
}

// Each provider has its own key, so the header of a recorded request tells which entry was used.
// There is no ollama entry, as that provider takes no key.
const QString kPlannerProviders =
    providersLine(u"[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":\"sk-openai\"},"
                  "{\"id\":\"anthropic\",\"providerId\":\"anthropic\",\"apiKey\":\"sk-ant\"},"
                  "{\"id\":\"groq\",\"providerId\":\"groq\",\"apiKey\":\"gsk\"}]"_s);
// The order is deliberate for the planner: the first model is local and the second is not allowed
// for it, so the first to qualify is the third, anthropic_claude. The configured default
// openai_gpt stands fourth, which keeps the two rules apart in the results.
const QString kPlannerModels = enabledLine(
    u"[{\"id\":\"ollama_llama\",\"providerId\":\"ollama\",\"modelId\":\"llama3.2\","
    "\"allowPlanner\":true},"
    "{\"id\":\"openai_runs\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.4\"},"
    "{\"id\":\"anthropic_claude\",\"providerId\":\"anthropic\",\"modelId\":\"claude-sonnet-5\","
    "\"allowPlanner\":true},"
    "{\"id\":\"openai_gpt\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\",\"allowPlanner\":"
    "true},"
    "{\"id\":\"groq_llama\",\"providerId\":\"groq\",\"modelId\":\"llama-3.3-70b-versatile\","
    "\"allowPlanner\":true}]"_s);
// Accounts written without this line hide the groq model, which is how the planner tests switch it
// off.
const QString kGroqOn = u"feature_flags_json = '{\"groq_provider\":true}'"_s;
const QString kPlannerDefault = u"default_planner_llm_id = 'openai_gpt'"_s;

Json plannerJson(const char *text)
{
    return parseJson(QByteArray(text));
}

// A tool in the nested function form with an extra mcpServerName. The requests show it reshaped:
// OpenAI gets it flattened, Anthropic gets parameters under the name input_schema, and neither
// passes mcpServerName on.
Json catalogueTool()
{
    return plannerJson(R"([{"type":"function","function":{"name":"patch_workflow",)"
                       R"("description":"Patch","parameters":{"type":"object"},)"
                       R"("mcpServerName":"docs"}}])");
}

// A signed-in account with enabled models of every provider, each provider at the fake.
class PlannerTurnTest : public LlmServiceTest
{
protected:
    // The hosts are set before anything here calls LlmService::instance, as later changes would
    // not reach the gateway. All providers share one server, so an empty request list proves that
    // no provider was contacted.
    void SetUp() override
    {
        LlmServiceTest::SetUp();
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.openAiBaseUrl = server.http().baseUrl();
        settings.anthropicBaseUrl = server.http().baseUrl();
        settings.groqBaseUrl = server.http().baseUrl();
        settings.ollamaBaseUrl = server.http().baseUrl();
        signIn();
        writeAccount({kPlannerProviders, kPlannerModels, kGroqOn, kPlannerDefault});
    }

    // Takes both arguments by value and moves them on, so a caller that passes a variable keeps
    // its own copy; the conversation test builds its second round from the options of the first.
    static QCoro::Task<Json> plan(Json messages, PlannerTurnOptions options)
    {
        return LlmService::instance().completePlannerJson(std::move(messages), std::move(options));
    }
    // Names no model, so the account's default planner model answers, which is openai_gpt in the
    // account written by SetUp.
    static QCoro::Task<Json> plan(Json messages)
    {
        return LlmService::instance().completePlannerJson(std::move(messages));
    }

    static PlannerTurnOptions on(const QString &llmId)
    {
        PlannerTurnOptions options;
        options.llmId = llmId;
        return options;
    }

    // Whether any file was written below the agents root (a usage log or a session).
    bool agentsRootHasFiles() const
    {
        QDirIterator files(agentsRoot(), QDir::Files, QDirIterator::Subdirectories);
        return files.hasNext();
    }

    test::FakeModelServer server;
};

// An id that is blank, unknown, local or not allowed for the planner is not an error: the choice
// moves on to the configured default, then to the first entry that qualifies, and only then to
// none.
TEST_F(PlannerTurnTest, PlannerModelIsChosenAmongHostedPlannerModels)
{
    const LlmService &service = LlmService::instance();
    const auto chosen = [&service](const QString &llmId) {
        const std::optional<EnabledLlmConfig> llm =
            LlmServiceTestPeer::resolvePlannerLlm(service, llmId);
        return llm ? llm->id : u"<none>"_s;
    };
    const struct
    {
        QString llmId;
        QString expected;
    } cases[] = {
        {u"ollama_llama"_s, u"openai_gpt"_s}, // local: passed over for the default
        {u"openai_runs"_s, u"openai_gpt"_s},  // not allowed for the planner
        {u" anthropic_claude "_s, u"anthropic_claude"_s},
        {u"groq_llama"_s, u"groq_llama"_s},
        {u"  "_s, u"openai_gpt"_s},
        {u"missing"_s, u"openai_gpt"_s},
    };
    for (const auto &each : cases) {
        EXPECT_EQ(chosen(each.llmId), each.expected) << each.llmId.toStdString();
    }

    // Without a default planner model: the first qualifying one.
    writeAccount({kPlannerProviders, kPlannerModels, kGroqOn});
    LlmService::instance().loadInitialSettings();
    EXPECT_EQ(chosen(QString()), u"anthropic_claude"_s);

    // A Groq model hidden by its flag never qualifies, nor does a local one.
    writeAccount({kPlannerProviders,
                  enabledLine(u"[{\"id\":\"ollama_llama\",\"providerId\":\"ollama\",\"modelId\":"
                              "\"llama3.2\",\"allowPlanner\":true},"
                              "{\"id\":\"groq_llama\",\"providerId\":\"groq\",\"modelId\":\"l\","
                              "\"allowPlanner\":true}]"_s)});
    LlmService::instance().loadInitialSettings();
    EXPECT_EQ(chosen(u"groq_llama"_s), u"<none>"_s);
}

// The single model is allowed for the planner but is local, so it does not count. The turn fails
// while choosing the model, before any request goes out.
CORO_TEST_F(PlannerTurnTest, WithoutAHostedPlannerModelTheTurnFails)
{
    writeAccount({kPlannerProviders,
                  enabledLine(u"[{\"id\":\"ollama_llama\",\"providerId\":\"ollama\",\"modelId\":"
                              "\"llama3.2\",\"allowPlanner\":true}]"_s)});
    LlmService::instance().loadInitialSettings();
    const QString failure =
        co_await test::errorTextOf(plan(plannerJson(R"([{"role":"user","content":"Hi"}])")));
    EXPECT_EQ(failure, u"Exception: No remote Planner LLM is available. Configure one in "
                       u"Settings > LLM."_s);
    EXPECT_TRUE(server.http().requests().isEmpty());
}

// With a previous response id the prior messages are left out: "Earlier" does not appear in the
// body, because the chained response stands for it. A message with the role tool is rewritten as a
// function_call_output, its content becoming output and its tool_name dropped.
CORO_TEST_F(PlannerTurnTest, OpenAiTurnSendsOnlyTheMessagesChainedToThePreviousResponse)
{
    const Json reasoning{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", Json::array()}};
    const Json call = test::FakeModelServer::openAiFunctionCall(u"call_1"_s, u"patch_workflow"_s,
                                                                uR"({"op":"add"})"_s, u"fc_1"_s);
    // Four items with different fates: the bare string is skipped without failing the turn, the
    // message becomes the reply's text, and the reasoning and the call are handed back as turn
    // items.
    const Json output = Json::array(
        {reasoning, "not a map", call, test::FakeModelServer::openAiMessage({u"Patched"_s})});
    server.answerOpenAi({FakeResponse::json(test::FakeModelServer::openAiResponse(
        u"resp_1"_s, output, test::FakeModelServer::openAiUsage(50, 9)))});

    PlannerTurnOptions options;
    options.priorMessages = plannerJson(R"([{"role":"user","content":"Earlier"}])");
    options.previousResponseId = u"resp_0"_s;
    options.tools = catalogueTool();
    const Json reply = co_await plan(
        plannerJson(R"([{"role":"user","content":"Draft"},{"type":"function_call_output",)"
                    R"("call_id":"call_0","output":"{}"},{"role":"tool","call_id":"call_9",)"
                    R"("tool_name":"t","content":"done"}])"),
        options);

    // Plain ASSERT macros leave the function with a return statement, which a coroutine does not
    // allow, hence the CO_ form. It stops the test before first() is called on an empty list.
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    const test::RecordedRequest request = server.openAiRequests().first();
    // Compared as bytes, which pins the order of the keys and also rules out extra ones: without a
    // text callback there is no stream key at all.
    EXPECT_EQ(request.body,
              QByteArray(R"({"model":"gpt-5.5","input":[{"role":"user","content":"Draft"},)"
                         R"({"type":"function_call_output","call_id":"call_0","output":"{}"},)"
                         R"({"type":"function_call_output","call_id":"call_9","output":"done"}],)"
                         R"("previous_response_id":"resp_0","tools":[{"type":"function",)"
                         R"("name":"patch_workflow","description":"Patch",)"
                         R"("parameters":{"type":"object"}}],"tool_choice":"auto"})"));
    EXPECT_EQ(request.header("authorization"), "Bearer sk-openai");
    // Exactly the four keys, in order.
    EXPECT_EQ(dumpCompact(reply),
              uR"({"text":"Patched","tool_calls":[{"id":"call_1","type":"function","function":)"
              uR"({"name":"patch_workflow","arguments":"{\"op\":\"add\"}"}}],"turn_items":[)"_s
                  + dumpCompact(reasoning) + u","_s + dumpCompact(call)
                  + uR"(],"response_id":"resp_1"})"_s);
    EXPECT_FALSE(agentsRootHasFiles());
}

// Setting the text callback is what makes the turn ask for a stream. The callback receives the
// pieces as they were sent, "Plan " and then "ready", and the reply still carries the whole text.
CORO_TEST_F(PlannerTurnTest, OpenAiTurnStreamsToTheTextCallback)
{
    using Server = test::FakeModelServer;
    server.answerOpenAi({Server::openAiStream(
        {Server::openAiCreated(u"resp_2"_s), Server::openAiTextDelta(u"Plan "_s),
         Server::openAiTextDelta(u"ready"_s),
         Server::openAiCompleted(u"resp_2"_s,
                                 Json::array({Server::openAiMessage({u"Plan ready"_s})}))})});
    QStringList texts;
    PlannerTurnOptions options;
    // Captures by reference, which holds because texts lives in this coroutine's frame and the
    // turn is awaited before the frame ends.
    options.onTextDelta = [&texts](const QString &delta) { texts.append(delta); };
    const Json reply =
        co_await plan(plannerJson(R"([{"role":"user","content":"Draft"}])"), options);

    EXPECT_EQ(texts, (QStringList{u"Plan "_s, u"ready"_s}));
    EXPECT_EQ(reply, plannerJson(R"({"text":"Plan ready","tool_calls":[],"turn_items":[],)"
                                 R"("response_id":"resp_2"})"));
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    EXPECT_EQ(server.openAiRequests().first().json()["stream"], true);
}

// Nothing is chained by id here: the prior message is sent in full ahead of the new one. Thinking
// reaches the caller through its callback and is not part of the reply, whose turn_items stay
// empty when no tool was called.
CORO_TEST_F(PlannerTurnTest, AnthropicTurnStreamsTextAndThinkingOfPriorAndNewMessages)
{
    test::FakeModelServer::AnthropicTurn turn;
    turn.thinking = u"Considering"_s;
    turn.text = u"A plan"_s;
    server.answerAnthropic({turn});
    QStringList texts;
    QStringList thinking;
    PlannerTurnOptions options = on(u"anthropic_claude"_s);
    options.priorMessages = plannerJson(R"([{"role":"user","content":"Earlier"}])");
    options.onTextDelta = [&texts](const QString &delta) { texts.append(delta); };
    options.onThinkingDelta = [&thinking](const QString &delta) { thinking.append(delta); };

    const Json reply = co_await plan(plannerJson(R"([{"role":"user","content":"Now"}])"), options);

    // Joined before comparing, so the test does not depend on how the text is cut into pieces.
    EXPECT_EQ(texts.join(QString()), u"A plan"_s);
    EXPECT_EQ(thinking, QStringList{u"Considering"_s});
    EXPECT_EQ(reply, plannerJson(R"({"text":"A plan","tool_calls":[],"turn_items":[],)"
                                 R"("response_id":"msg_1"})"));
    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    const test::RecordedRequest request = server.anthropicRequests().first();
    EXPECT_EQ(request.header("x-api-key"), "sk-ant");
    const Json body = request.json();
    CO_ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["content"][0]["text"], "Earlier");
    EXPECT_EQ(body["messages"][1]["content"][0]["text"], "Now");
    EXPECT_EQ(body["stream"], true);
}

// The caller carries the conversation from round to round. The first reply returns the assistant's
// message in turn_items, the second round passes it back as a prior message together with the
// tool's result, and the gateway converts both into Anthropic's block form. A closing answer
// without tool calls has no turn items.
CORO_TEST_F(PlannerTurnTest, TwoRoundsOfAnAnthropicConversationCarryTheTurnItems)
{
    test::FakeModelServer::AnthropicTurn calling;
    calling.text = u"Reading"_s;
    calling.toolUses = {{u"toolu_1"_s, u"patch_workflow"_s, Json{{"op", "add"}}}};
    test::FakeModelServer::AnthropicTurn done;
    done.id = u"msg_2"_s;
    done.text = u"Done"_s;
    server.answerAnthropic({calling, done});

    PlannerTurnOptions first = on(u"anthropic_claude"_s);
    first.tools = catalogueTool();
    const Json opening = plannerJson(R"([{"role":"user","content":"Patch it"}])");
    const Json reply = co_await plan(opening, first);
    EXPECT_EQ(reply["turn_items"],
              plannerJson(R"([{"role":"assistant","content":"Reading","tool_calls":[{"id":)"
                          R"("toolu_1","type":"function","function":{"name":"patch_workflow",)"
                          R"("arguments":"{\"op\":\"add\"}"}}]}])"));
    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    EXPECT_EQ(server.anthropicRequests().first().json()["tools"],
              plannerJson(R"([{"name":"patch_workflow","description":"Patch",)"
                          R"("input_schema":{"type":"object"}}])"));

    PlannerTurnOptions second = first;
    second.priorMessages = opening;
    // Goes after the opening message, because the tool result sent next must answer a call that
    // already stands in the conversation.
    second.priorMessages.push_back(reply["turn_items"][0]);
    const Json result{{"role", "tool"},
                      {"call_id", "toolu_1"},
                      {"tool_name", "patch_workflow"},
                      {"content", "{\"success\":true}"}};
    const Json results = Json::array({result});
    const Json next = co_await plan(results, second);
    EXPECT_EQ(next["text"], "Done");
    EXPECT_EQ(next["turn_items"], Json::array());
    CO_ASSERT_EQ(server.anthropicRequests().size(), 2);
    const Json messages = server.anthropicRequests()[1].json()["messages"];
    CO_ASSERT_EQ(messages.size(), 3u);
    // The second block of the assistant's message, after its text. The arguments travelled as the
    // string {"op":"add"} and are an object again in input.
    EXPECT_EQ(messages[1]["content"][1],
              plannerJson(R"({"type":"tool_use","id":"toolu_1","name":"patch_workflow",)"
                          R"("input":{"op":"add"}})"));
    EXPECT_EQ(messages[2]["content"][0]["type"], "tool_result");
    // The result refers to the call by this id, taken from the call_id of the tool message, so the
    // two have to agree.
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_1");
}

// The OpenAI counterpart of the Anthropic conversation: the second round passes the turn items and
// the tool's output as new messages and names the first response, with no prior messages.
CORO_TEST_F(PlannerTurnTest, TwoRoundsOfAnOpenAiConversationChainTheResponse)
{
    using Server = test::FakeModelServer;
    const Json reasoning{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", Json::array()}};
    const Json call =
        Server::openAiFunctionCall(u"call_1"_s, u"patch_workflow"_s, u"{}"_s, u"fc_1"_s);
    server.answerOpenAi(
        {FakeResponse::json(Server::openAiResponse(u"resp_1"_s, Json::array({reasoning, call}))),
         FakeResponse::json(Server::openAiResponse(
             u"resp_2"_s, Json::array({Server::openAiMessage({u"Done"_s})})))});

    const Json reply = co_await plan(plannerJson(R"([{"role":"user","content":"Patch"}])"));
    Json next = reply["turn_items"];
    next.push_back(Json{{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "ok"}});
    PlannerTurnOptions options;
    options.previousResponseId = reply["response_id"].get<QString>();
    const Json done = co_await plan(next, options);

    EXPECT_EQ(done["text"], "Done");
    CO_ASSERT_EQ(server.openAiRequests().size(), 2);
    const Json body = server.openAiRequests()[1].json();
    EXPECT_EQ(body["previous_response_id"], "resp_1");
    // The items arrive exactly as the caller passed them, the reasoning item and its id included.
    EXPECT_EQ(body["input"], next);
}

// The tools in the options are left out of the request, yet a tool call in the answer is still
// passed on. Both message lists are joined into one, prior first. The reply has no turn items and
// an empty response id, so there is nothing to chain a later round to.
CORO_TEST_F(PlannerTurnTest, GroqTurnSendsPriorAndNewMessagesWithoutTools)
{
    test::FakeModelServer::GroqTurn turn;
    turn.content = u"Sure"_s;
    turn.toolCalls = {{u"call_1"_s, u"patch_workflow"_s, u"{}"_s}};
    server.answerGroq({turn});
    PlannerTurnOptions options = on(u"groq_llama"_s);
    options.priorMessages = plannerJson(R"([{"role":"user","content":"Earlier"}])");
    options.tools = catalogueTool();

    const Json reply = co_await plan(plannerJson(R"([{"role":"user","content":"Now"}])"), options);

    CO_ASSERT_EQ(server.groqRequests().size(), 1);
    EXPECT_EQ(server.groqRequests().first().body,
              QByteArray(R"({"model":"llama-3.3-70b-versatile","messages":[{"role":"user",)"
                         R"("content":"Earlier"},{"role":"user","content":"Now"}],)"
                         R"("stream":false})"));
    EXPECT_EQ(server.groqRequests().first().header("authorization"), "Bearer gsk");
    EXPECT_EQ(reply["tool_calls"].size(), 1u);
    EXPECT_EQ(reply["turn_items"], Json::array());
    EXPECT_EQ(reply["response_id"], "");
}

// Cancelling is checked at two points. A callback that is true from the start stops the turn
// before any request; one that turns true later still lets the whole text through to the callback,
// and then the turn throws in place of returning a reply.
CORO_TEST_F(PlannerTurnTest, CancellationBeforeTheCallAndWhileTheReplyIsInFlight)
{
    PlannerTurnOptions stopped;
    stopped.shouldCancel = [] { return true; };
    const std::optional<ExecutionCancelledException> before =
        co_await test::throwsA<ExecutionCancelledException>(
            plan(plannerJson(R"([{"role":"user","content":"Hi"}])"), stopped));
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(server.http().requests().isEmpty());

    // An Anthropic stream is read to its end without asking; the turn asks once it has ended.
    test::FakeModelServer::AnthropicTurn turn;
    turn.text = u"Too late"_s;
    turn.delay = std::chrono::milliseconds(20);
    server.answerAnthropic({turn});
    PlannerTurnOptions inFlight = on(u"anthropic_claude"_s);
    QStringList texts;
    inFlight.onTextDelta = [&texts](const QString &delta) { texts.append(delta); };
    // False until the server has recorded the request, so the check before the call passes and the
    // one after the stream cancels.
    inFlight.shouldCancel = [this] { return !server.anthropicRequests().isEmpty(); };
    const std::optional<ExecutionCancelledException> after =
        co_await test::throwsA<ExecutionCancelledException>(
            plan(plannerJson(R"([{"role":"user","content":"Hi"}])"), inFlight));
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(texts.join(QString()), u"Too late"_s);
}

// The key in memory is tied to the provider it was loaded for. A turn on a provider without a key
// of its own may fall back to it only when the two match; otherwise it must fail before a request
// is sent.
CORO_TEST_F(PlannerTurnTest, HeldKeyOfAnotherProviderNeverReachesOpenAi)
{
    // The run provider is Anthropic and the account has no OpenAI key.
    const QString noOpenAiKey =
        providersLine(u"[{\"id\":\"anthropic\",\"providerId\":\"anthropic\",\"apiKey\":"
                      "\"sk-ant\"}]"_s);
    writeAccount({noOpenAiKey, kPlannerModels, kPlannerDefault,
                  u"default_run_llm_id = 'anthropic_claude'"_s});
    LlmService &service = LlmService::instance();
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), u"sk-ant"_s);

    const QString failure = co_await test::errorTextOf(
        plan(plannerJson(R"([{"role":"user","content":"Hi"}])"), on(u"openai_gpt"_s)));
    EXPECT_EQ(failure, u"Exception: OpenAI API key is missing. Configure it in Settings > LLM."_s);
    EXPECT_TRUE(server.http().requests().isEmpty());

    // A reload after the default moved to OpenAI holds no key.
    writeAccount(
        {noOpenAiKey, kPlannerModels, kPlannerDefault, u"default_run_llm_id = 'openai_gpt'"_s});
    service.loadInitialSettings();
    EXPECT_EQ(service.llmProvider(), u"openai"_s);
    // The account is still the same, which alone would keep a held key, but that key belonged to
    // anthropic and the provider is now openai, so it is dropped.
    EXPECT_EQ(service.apiKey(), QString());

    // An OpenAI key of the top-level line is still held, and used, while OpenAI is the provider.
    writeAccount({noOpenAiKey, kPlannerModels, kPlannerDefault, u"openai_api_key = 'sk-top'"_s,
                  u"default_run_llm_id = 'openai_gpt'"_s});
    service.loadInitialSettings();
    EXPECT_EQ(service.apiKey(), u"sk-top"_s);
    server.answerOpenAi({FakeResponse::json(test::FakeModelServer::openAiResponse(
        u"r"_s, Json::array({test::FakeModelServer::openAiMessage({u"ok"_s})})))});
    // Without a model id the turn goes to openai_gpt, the same provider as the held key, which is
    // why the key may be used here.
    const Json reply = co_await plan(plannerJson(R"([{"role":"user","content":"Hi"}])"));
    EXPECT_EQ(reply["text"], "ok");
    CO_ASSERT_EQ(server.openAiRequests().size(), 1);
    EXPECT_EQ(server.openAiRequests().first().header("authorization"), "Bearer sk-top");
}

} // namespace
