/*
 * Table-driven checks of the rules that turn a page state into badge texts, button labels and
 * yes/no answers for first-time setup. A row usually supplies a runtime status built by
 * setupStatus, withRuntime wraps it in a page state, and the test sets the few further fields its
 * rule reads before comparing results. The last test needs no page state and calls the rules on
 * plain strings and an AppConfig. Each test builds its own data, so they can run in any order.
 */
#include "controllers/settings/first_time_setup_page_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

namespace rules = first_time_setup;
using State = OllamaSetupState;

// The three flags are passed independently of the state, so a row can pair combinations such as
// notInstalled with an available model. The parameters are reordered for the aggregate, which
// takes the model first and the state after the flags. The model is fixed at gemma4:e2b, and the
// ready row of the detail test expects that name in its text.
OllamaSetupStatus setupStatus(State state, bool installed, bool reachable, bool available,
                              const QString &message = u"msg"_s)
{
    return {u"gemma4:e2b"_s, installed, reachable, available, state, message, std::nullopt};
}

// An empty optional stands for a page that has no runtime status yet. The other fields keep their
// defaults, so a test that depends on one must set it afterwards.
FirstTimeSetupPageState withRuntime(std::optional<OllamaSetupStatus> runtime)
{
    FirstTimeSetupPageState state;
    state.runtimeStatus = std::move(runtime);
    return state;
}

// In the rows built by setupStatus, the installation counts as done exactly when the runtime is
// reachable, and the model exactly when it is available, whatever the state says. That is why a
// failed state with a reachable runtime still gives "Ready to continue" and true, while the same
// state unreachable gives "Needs Setup" and false.
TEST(FirstTimeSetupPageRulesTest, BadgesForEveryRuntimeState)
{
    struct Case
    {
        const char *name;
        std::optional<OllamaSetupStatus> runtime;
        QString installation;
        QString model;
        bool installationDone;
        bool modelDone;
    };
    // A model that is already listed outranks the wait for Ollama: notInstalled with available set
    // gives "Complete" for the model, but "Waiting for Ollama" without it. The modelMissing and
    // pullingModel states show "Starting" for the installation until the runtime becomes
    // reachable.
    const Case cases[] = {
        {"none yet", std::nullopt, u"Checking"_s, u"Checking"_s, false, false},
        {"checking", rules::checkingPlaceholder(u"gemma4:e2b"_s), u"Checking"_s, u"Checking"_s,
         false, false},
        {"not installed", setupStatus(State::notInstalled, false, false, false), u"Not installed"_s,
         u"Waiting for Ollama"_s, false, false},
        {"not installed, model listed", setupStatus(State::notInstalled, false, false, true),
         u"Not installed"_s, u"Complete"_s, false, true},
        {"installed, not running", setupStatus(State::installedNotRunning, true, false, false),
         u"Installed, not running"_s, u"Waiting for Ollama"_s, false, false},
        {"model missing, reachable", setupStatus(State::modelMissing, true, true, false),
         u"Ready to continue"_s, u"Needs Setup"_s, true, false},
        {"model missing, unreachable", setupStatus(State::modelMissing, true, false, false),
         u"Starting"_s, u"Needs Setup"_s, false, false},
        {"installing", setupStatus(State::installing, false, false, false), u"Installing"_s,
         u"Waiting for Ollama"_s, false, false},
        {"starting", setupStatus(State::starting, true, false, true), u"Starting"_s, u"Complete"_s,
         false, true},
        {"pulling, reachable", setupStatus(State::pullingModel, true, true, false),
         u"Ready to continue"_s, u"Pulling"_s, true, false},
        {"pulling, unreachable", setupStatus(State::pullingModel, true, false, false),
         u"Starting"_s, u"Pulling"_s, false, false},
        {"ready", setupStatus(State::ready, true, true, true), u"Complete"_s, u"Complete"_s, true,
         true},
        {"failed, reachable", setupStatus(State::failed, true, true, false), u"Ready to continue"_s,
         u"Waiting for Ollama"_s, true, false},
        {"failed, unreachable", setupStatus(State::failed, false, false, false), u"Needs Setup"_s,
         u"Waiting for Ollama"_s, false, false},
    };
    for (const Case &row : cases) {
        // EXPECT_EQ does not stop the loop, so the trace is what ties a failure to its row.
        SCOPED_TRACE(row.name);
        const FirstTimeSetupPageState state = withRuntime(row.runtime);
        EXPECT_EQ(rules::installationBadge(state), row.installation);
        EXPECT_EQ(rules::modelBadge(state), row.model);
        EXPECT_EQ(rules::installationDone(state), row.installationDone);
        EXPECT_EQ(rules::modelDone(state), row.modelDone);
    }
}

// The label follows preparingModel before the pulling state: pullingModel with preparing false
// still reads "Download Model" and allows a download. Once the model is ready the button is
// disabled and the detail names the model instead of repeating the status message.
TEST(FirstTimeSetupPageRulesTest, ModelButtonLabelAndDetail)
{
    struct Case
    {
        const char *name;
        std::optional<OllamaSetupStatus> runtime;
        bool preparing;
        QString label;
        QString detail;
        bool canDownload;
    };
    // Expected both with no status at all and with a runtime that is installed but not running; in
    // the second case it replaces the status's own "msg".
    const QString notConfigurable =
        u"Install and start Ollama before selecting or downloading a default model."_s;
    const Case cases[] = {
        {"no status", std::nullopt, false, u"Download Model"_s, notConfigurable, false},
        {"not running", setupStatus(State::installedNotRunning, true, false, false), false,
         u"Download Model"_s, notConfigurable, false},
        {"model missing", setupStatus(State::modelMissing, true, true, false, u"missing"_s), false,
         u"Download Model"_s, u"missing"_s, true},
        {"preparing", setupStatus(State::modelMissing, true, true, false, u"missing"_s), true,
         u"Preparing Model..."_s, u"missing"_s, false},
        {"pulling", setupStatus(State::pullingModel, true, true, false, u"Downloading."_s), true,
         u"Downloading Model..."_s, u"Downloading."_s, false},
        {"pulling but not preparing", setupStatus(State::pullingModel, true, true, false, u"p"_s),
         false, u"Download Model"_s, u"p"_s, true},
        {"ready", setupStatus(State::ready, true, true, true), false, u"Model Ready"_s,
         u"gemma4:e2b is available locally and ready for new runs."_s, false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        FirstTimeSetupPageState state = withRuntime(row.runtime);
        // Set explicitly so that the download answers do not hinge on the field's default.
        state.loading = false;
        state.preparingModel = row.preparing;
        EXPECT_EQ(rules::modelButtonLabel(state), row.label);
        EXPECT_EQ(rules::modelDetail(state), row.detail);
        EXPECT_EQ(rules::canDownloadModel(state), row.canDownload);
    }
}

// Remote providers are judged by their key, and OpenAI also by its model, while the local one
// needs a ready runtime. Keys are trimmed first, so two spaces count as no key. Groq without its
// flag is treated as local, and since that row has no runtime status the answer is false despite
// the key.
TEST(FirstTimeSetupPageRulesTest, CanFinishSetupForEachProviderKind)
{
    struct Case
    {
        const char *name;
        QString provider;
        QString key;
        QString model;
        QStringList openAiModels;
        std::optional<OllamaSetupStatus> runtime;
        bool groqFlag;
        bool expected;
    };
    // The list must contain gpt-5.5, because the blank-model row passes only if the default model
    // is among those offered. The row with " gpt-5.4 " shows that the name is trimmed before it is
    // looked up.
    const QStringList offered{u"gpt-5.4"_s, u"gpt-5.5"_s};
    const Case cases[] = {
        {"openai with key and offered model", u"openai"_s, u"sk-1"_s, u" gpt-5.4 "_s, offered,
         std::nullopt, false, true},
        {"openai blank model is the offered default", u"openai"_s, u"sk-1"_s, u""_s, offered,
         std::nullopt, false, true},
        {"openai model not offered", u"openai"_s, u"sk-1"_s, u"gpt-5-nano"_s, offered, std::nullopt,
         false, false},
        {"openai blank key", u"openai"_s, u"  "_s, u"gpt-5.5"_s, offered, std::nullopt, false,
         false},
        {"anthropic with key, any model",
         u"anthropic"_s,
         u"sk-ant"_s,
         u"custom"_s,
         {},
         std::nullopt,
         false,
         true},
        {"anthropic without key", u"anthropic"_s, u""_s, u""_s, {}, std::nullopt, false, false},
        {"groq with key and flag", u"groq"_s, u"gsk"_s, u""_s, {}, std::nullopt, true, true},
        {"groq hidden by the flag counts as local",
         u"groq"_s,
         u"gsk"_s,
         u""_s,
         {},
         std::nullopt,
         false,
         false},
        {"ollama ready",
         u"ollama"_s,
         u""_s,
         u""_s,
         {},
         setupStatus(State::ready, true, true, true),
         false,
         true},
        {"ollama model missing",
         u"ollama"_s,
         u""_s,
         u""_s,
         {},
         setupStatus(State::modelMissing, true, true, false),
         false,
         false},
        {"ollama unknown", u"ollama"_s, u""_s, u""_s, {}, std::nullopt, false, false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        FirstTimeSetupPageState state = withRuntime(row.runtime);
        state.provider = row.provider;
        // The key goes into this one field for Anthropic and Groq rows as well, and their results
        // depend on it being read from here.
        state.openAiApiKey = row.key;
        state.openAiModel = row.model;
        state.openAiModels = row.openAiModels;
        // Rows without the flag leave the entry out altogether, so they cover a missing flag, not
        // one stored as false.
        if (row.groqFlag) {
            state.featureFlags.insert(u"groq_provider"_s, true);
        }
        EXPECT_EQ(rules::canFinishSetup(state), row.expected);
    }
}

TEST(FirstTimeSetupPageRulesTest, ModelAndKeyDefaults)
{
    // A local name is trimmed and otherwise kept as typed, including the capitals in q4_K_M. Empty
    // text, a remote name such as gpt-5.5 and the all-capitals LLAMA3.2:3B are each replaced by
    // gemma4:e2b.
    const struct
    {
        QString text;
        QString normalized;
    } locals[] = {
        {u"llama3.2:3b"_s, u"llama3.2:3b"_s},
        {u"  qwen2.5:7b-instruct-q4_K_M "_s, u"qwen2.5:7b-instruct-q4_K_M"_s},
        {u""_s, u"gemma4:e2b"_s},
        {u"gpt-5.5"_s, u"gemma4:e2b"_s},
        {u"LLAMA3.2:3B"_s, u"gemma4:e2b"_s},
    };
    for (const auto &row : locals) {
        EXPECT_EQ(rules::normalizeLocalModel(row.text), row.normalized) << row.text.toStdString();
    }

    // An unknown provider id such as mistral is not an error: it gets OpenAI's default model but
    // the neutral display name "Remote LLM".
    EXPECT_EQ(rules::defaultRemoteModel(u"groq"_s), u"llama-3.3-70b-versatile"_s);
    EXPECT_EQ(rules::defaultRemoteModel(u"anthropic"_s), u"claude-sonnet-5"_s);
    EXPECT_EQ(rules::defaultRemoteModel(u"mistral"_s), u"gpt-5.5"_s);
    EXPECT_EQ(rules::providerChoiceLabel(u"ollama"_s), u"Ollama (Local)"_s);
    EXPECT_EQ(rules::providerDisplayName(u"mistral"_s), u"Remote LLM"_s);

    // The top-level key backs up the OpenAI entry in the provider list. It is used when there is
    // no such entry or the entry's key is blank, and a filled entry wins over it. A provider with
    // neither, like anthropic here, yields an empty string.
    AppConfig config;
    config.openAiApiKey = u" sk-top "_s;
    EXPECT_EQ(rules::apiKeyForProvider(config, u"openai"_s), u"sk-top"_s);
    LlmProviderConfig blankOpenAi;
    blankOpenAi.providerId = u"openai"_s;
    blankOpenAi.apiKey = u"  "_s;
    LlmProviderConfig groq;
    groq.providerId = u"groq"_s;
    groq.apiKey = u" gsk-1 "_s;
    // The OpenAI entry must stay first, since the step that fills in its key addresses it by index
    // 0.
    config.llmProviders = {blankOpenAi, groq};
    EXPECT_EQ(rules::apiKeyForProvider(config, u"openai"_s), u"sk-top"_s);
    EXPECT_EQ(rules::apiKeyForProvider(config, u"groq"_s), u"gsk-1"_s);
    EXPECT_EQ(rules::apiKeyForProvider(config, u"anthropic"_s), QString());
    config.llmProviders[0].apiKey = u"sk-entry"_s;
    EXPECT_EQ(rules::apiKeyForProvider(config, u"openai"_s), u"sk-entry"_s);

    // Matching ignores case, and "cannot be" is found in the middle of a sentence. The word
    // "failed" alone is not enough, as "It failed" must not count as an error.
    EXPECT_TRUE(rules::statusIsError(u"FAILED to save"_s));
    EXPECT_TRUE(rules::statusIsError(u"OpenAI API key Cannot be empty."_s));
    EXPECT_FALSE(rules::statusIsError(u"Saving startup settings..."_s));
    EXPECT_FALSE(rules::statusIsError(u"It failed"_s));
}

} // namespace
} // namespace tovrin
