/*
 * Drives ChatActions through the callbacks of the Run Console, with the real run services behind
 * it and fake servers in place of the model, the telemetry and the cloud. A typical test scripts
 * two model turns: the first calls a tool that pauses the run, the second ends it once the answer
 * has come back as that tool's output. The checks then compare the next model request, the
 * messages of the agent, its status and the stored grants or plan. The fixture's start() has to
 * succeed before the console or the agent is used, since it creates the state and binds the
 * callbacks. Each run adds to the same request log, so tests note its length first and count from
 * there.
 */
#include "controllers/run_console/chat_actions.h"

#include "../home/chat_page_services_bundle.h"
#include "analytics_events.h"
#include "controllers/confirmation_prompt.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/run_console/chat_panel_controller.h"
#include "controllers/run_console/runtime_option_text_prompt.h"
#include "dev_cloud_process.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/mcp_access_grant.h"
#include "models/message.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "recording_program.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::FakeModelServer;
using test::waitUntil;
using OpenAiTurn = FakeModelServer::OpenAiTurn;

// Ends the text of a turn that completes its run. The marker is not part of the message in the
// chat: a turn of "Hi." plus this text is shown as "Hi.".
const QString kDone = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;

OpenAiTurn turnOf(const char *id, const QString &text, std::vector<Json> calls = {})
{
    OpenAiTurn turn;
    turn.id = QString::fromUtf8(id);
    turn.text = text;
    turn.functionCalls = std::move(calls);
    return turn;
}

// A turn with no text and one function call. The arguments go in as a string of compact JSON, not
// as a nested object.
OpenAiTurn callTurn(const char *id, const QString &callId, const QString &tool,
                    const Json &arguments)
{
    return turnOf(id, QString(),
                  {FakeModelServer::openAiFunctionCall(callId, tool, dumpCompact(arguments))});
}

// The outputs a model request hands back, by call id.
QMap<QString, QString> outputsOf(const Json &body)
{
    // Items of other types are skipped. If a call id came twice, the later output would replace
    // the earlier one.
    QMap<QString, QString> outputs;
    for (const Json &item : body["input"]) {
        if (textFormOf(item, "type") == u"function_call_output"_s) {
            outputs.insert(textFormOf(item, "call_id"), textFormOf(item, "output"));
        }
    }
    return outputs;
}

// Returns the content of the first user item in the request, or an empty string if there is none.
QString userInputOf(const Json &body)
{
    for (const Json &item : body["input"]) {
        if (textFormOf(item, "role") == u"user"_s) {
            return textFormOf(item, "content");
        }
    }
    return {};
}

// The "Local Runtime Required" confirmation of a test: records what it was asked and answers.
class RecordingConfirmation final : public ConfirmationPrompt
{
public:
    QCoro::Task<bool> confirm(ConfirmationRequest request) override
    {
        // Kept in the order of asking, so a test can tell from the size how often the dialog was
        // opened.
        asked.append(request);
        co_return answer;
    }

    QList<ConfirmationRequest> asked;
    // False stands for Cancel, which is what a test gets unless it sets this.
    bool answer = false;
};

// The free-text dialog of a test: records title and helper text, answers the scripted text.
class RecordingTextPrompt final : public RuntimeOptionTextPrompt
{
public:
    QCoro::Task<std::optional<QString>> promptForText(QString title, QString helperText) override
    {
        // Joining both texts lets a test compare one string, such as "Custom|Describe it".
        asked.append(title + u'|' + helperText);
        if (whileOpen) {
            whileOpen();
        }
        // Read after the hook has run, so the hook can still change it. It is a copy, and the same
        // answer serves the next prompt as well.
        std::optional<QString> result = answer;
        co_return result;
    }

    QStringList asked;
    // Without a value the dialog counts as cancelled, which differs from a text that is empty or
    // blank.
    std::optional<QString> answer;
    // What happens while the dialog is open.
    std::function<void()> whileOpen;
};

// Holds one agent, "a1", and the services around it. SetUp prepares the servers and the bundle but
// not the screen, so a test can still change m_agent before start() saves it and loads it into the
// state.
class ChatActionsTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        test::sendTelemetryTo(m_analytics);
        // The gateway takes its base addresses when it is made.
        platform::BuildSettings::current().openAiBaseUrl = m_model.http().baseUrl();
        // Both providers share one fake server. The list of installed models below is empty, so
        // the entry llama3.2 counts as not available locally.
        platform::BuildSettings::current().ollamaBaseUrl = m_model.http().baseUrl();
        m_model.http().on("GET", u"/api/tags"_s,
                          test::FakeResponse::text(R"({"models":[]})", 200, "application/json"));
        // A local runtime program that the readiness check finds.
        const QString bin = tempFolder(u"bin"_s);
        // The script just exits with success. The folder is put first on PATH, ahead of the system
        // folders, so this is the "ollama" that a lookup finds.
        test::writeExecutableScript(bin + u"/ollama"_s, u"#!/bin/sh\nexit 0\n"_s);
        setEnv("PATH", bin + u":/usr/bin:/bin"_s);
        // Whether the cloud came up is kept in m_cloudReady and not asserted here; start() returns
        // false if it did not, and the test stops at its ASSERT_TRUE.
        m_cloud = test::startDevCloudInSettings(tempFolder(u"cloud"_s), m_cloudReady);
        m_bundle.emplace();
        m_agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    }

    void TearDown() override
    {
        // Background tasks may still use the state and the actions, so they are given time to end
        // before either is destroyed. A test that failed before start() created the state skips
        // the wait.
        if (m_state) {
            waitUntil([this] { return m_state->tasks().runningCount() == 0; });
        }
        // The actions refer to the state and the state to the bundle, so they go in this order,
        // and the cloud process ends after its clients.
        m_actions.reset();
        test::closeChatPageState(m_state);
        m_bundle.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    // Signs in at the cloud as an earlier run did, with OpenAI at the fake as the run model and
    // a local model entry, puts the agent on disk and starts the screen with it selected.
    bool start()
    {
        if (!m_cloudReady) {
            return false;
        }
        QCoro::waitFor(m_cloud->signIn(m_bundle->accountAuthService, u"ana@example.com"_s));
        // Has to be on disk before initialize() below. Runs use openai_main by default; an agent
        // with preferredLlmId set to ollama_local takes the local entry instead.
        FileIo::writeTextAtomic(
            AppPaths::instance().accountConfigPath(),
            u"agents_root_path = '%1'\n"
            u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
            u"\"apiKey\":\"sk-test\"},{\"id\":\"ollama\",\"providerId\":\"ollama\"}]'\n"
            u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
            u"\"modelId\":\"gpt-5.5\"},{\"id\":\"ollama_local\",\"providerId\":\"ollama\","
            u"\"modelId\":\"llama3.2\"}]'\n"
            u"default_run_llm_id = 'openai_main'\n"_s.arg(agentsRoot()));
        // The state gets its agents from what is saved here, which is why later code reads the
        // agent through agent() and not through m_agent.
        QCoro::waitFor(m_bundle->agentService.saveAgents({m_agent}));
        m_state = std::make_unique<ChatPageState>(m_bundle->references(), ChatPageWindow{});
        m_state->initialize();
        // The agents are loaded by background tasks. The size is checked because agent() takes the
        // first entry and would fail on an empty list.
        if (!waitUntil([this] { return m_state->tasks().runningCount() == 0; })
            || m_state->agents().size() != 1) {
            return false;
        }
        // Shortens the pause before changed messages are written, so tests that look at the disk
        // need not wait long.
        m_state->runHost().setSaveDelay(1ms);
        // The dialogs are handed over as pointers to members of the fixture, which outlive the
        // actions. The third entry stands for the settings form and just counts how often it is
        // opened.
        m_actions.emplace(
            *m_state, ChatActionDialogs{&m_confirmation, &m_textPrompt, [this]() -> QCoro::Task<> {
                                            ++m_settingsForms;
                                            co_return;
                                        }});
        // Fills the callbacks of m_console. Before this call they have no target, so tests must
        // not send anything earlier.
        m_actions->bindRunConsole(m_console);
        return true;
    }

    // Valid after start() has returned true, which guarantees that the list has one entry.
    std::shared_ptr<Agent> agent() const { return m_state->agents().first(); }
    bool executing() const { return m_state->runHost().isAgentExecuting(u"a1"_s); }

    // Sends through the Run Console and waits until the run has ended or paused.
    bool send(const QString &text, std::optional<QString> fileName = std::nullopt,
              std::optional<QString> relativePath = std::nullopt)
    {
        // Taken before sending. Right after the callback returns nothing may be executing yet, and
        // without the higher request count the wait could end before the run has begun. A message
        // that leads to no model request would make this time out, so such tests call the callback
        // themselves.
        const qsizetype requests = m_model.openAiRequests().size();
        m_console.onSendMessage(text, fileName, relativePath);
        return waitUntil([&] {
            return m_model.openAiRequests().size() > requests && !executing()
                   && m_state->tasks().runningCount() == 0;
        });
    }

    // Runs an answer to completion: the continued run has ended or paused.
    bool settle()
    {
        // Also true when nothing has started yet. Tests that expect a further model request wait
        // for that request first and call this afterwards.
        return waitUntil([&] { return !executing() && m_state->tasks().runningCount() == 0; });
    }

    Json modelRequest(qsizetype index) const { return m_model.openAiRequests().at(index).json(); }
    // The reference points into the message list and may dangle once the list changes. Tests that
    // answer a request take a copy of it first.
    const Message &lastMessage() const { return agent()->messages.constLast(); }
    // The message before the last one: the request that the answer replaced.
    const Message &answeredRequest() const
    {
        // Found by its "decision" entry, searching from the end, so a chat with several answered
        // requests yields the latest. The messages that a continued run appends after it do not
        // matter.
        const QList<Message> &messages = agent()->messages;
        for (qsizetype index = messages.size() - 1; index >= 0; --index) {
            if (messages.at(index).payload && messages.at(index).payload->contains("decision")) {
                return messages.at(index);
            }
        }
        // Static so that the returned reference stays valid; the checks on its text or kind then
        // fail instead of the program.
        static const Message none;
        return none;
    }

    QStringList toolEvents() const
    {
        QStringList events;
        for (const Message &message : agent()->messages) {
            // Takes the tool events written in brackets, such as "[User selected option: Short]",
            // in chat order. Other tool events are left out.
            if (message.isToolEvent && message.text.startsWith(u'[')) {
                events.append(message.text);
            }
        }
        return events;
    }

    // A run that the model pauses with a question offering these options.
    bool pauseOnOptions(const Json &options, const QString &prompt = u"Start"_s)
    {
        Json arguments{{"prompt", "How long?"}, {"inputKind", "choice"}};
        arguments["options"] = options;
        // Both turns are queued at once. The run stops after the first, and the second is used
        // when the answer continues it, so a full round adds two model requests.
        m_model.answerOpenAiTurns(
            {callTurn("resp_1", u"call_q"_s, u"request_user_input"_s, arguments),
             turnOf("resp_2", u"Done."_s + kDone)});
        return send(prompt) && agent()->executionStatus == u"waiting_for_user"_s;
    }

    // A run paused on a file-access request for path, which the user's message names.
    bool pauseOnFileAccess(const QString &path, const QString &scope = u"file"_s)
    {
        // Paths are turned into UTF-8 because that is what the JSON library stores in its strings.
        const Json arguments{{"path", utf8ForJson(path)},
                             {"access", "read"},
                             {"scope", utf8ForJson(scope)},
                             {"reason", "To read it"}};
        m_model.answerOpenAiTurns(
            {callTurn("resp_1", u"call_f"_s, u"request_file_access"_s, arguments),
             turnOf("resp_2", u"Read it."_s + kDone)});
        return send(u"Please read\n"_s + path) && agent()->executionStatus == u"waiting_for_user"_s;
    }

    // Gives the output that the numbered model request carries for this call, or an empty string
    // if it has none.
    QString replyOf(qsizetype request, const QString &callId) const
    {
        return outputsOf(modelRequest(request)).value(callId);
    }

    // Without an execution id the result holds the persistent grants. With one, the grants that
    // last for that run's session are added.
    QList<McpAccessGrant> grantsOf(const std::optional<QString> &executionId) const
    {
        AccessGrantService grants(AppPaths::instance());
        return QCoro::waitFor(
            grants.rootsFor(u"a1"_s, executionId, AccessGrantService::builtinServerId()));
    }

    test::FakeModelServer m_model;
    test::FakeHttpServer m_analytics;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    bool m_cloudReady = false;
    std::optional<test::ChatPageServicesBundle> m_bundle;
    // The agent as it is first saved. Changes made before start() are saved with it.
    std::shared_ptr<Agent> m_agent;
    std::unique_ptr<ChatPageState> m_state;
    std::optional<ChatActions> m_actions;
    RecordingConfirmation m_confirmation;
    RecordingTextPrompt m_textPrompt;
    int m_settingsForms = 0;
    // The callbacks that the screen would call; tests use them as a user would use the buttons.
    RunConsoleInputs m_console;
};

// The same callback serves two purposes: with no waiting run the text opens a conversation, and
// with one it becomes the output of the pending call.
TEST_F(ChatActionsTest, SendingStartsAConversationAndATypedAnswerContinuesTheWaitingRun)
{
    ASSERT_TRUE(start());
    // Any number above zero would do; sending has to bring it back to 0.
    agent()->unreadCount = 4;
    m_model.answerOpenAiTurns(
        {callTurn("resp_1", u"call_q"_s, u"request_user_input"_s, Json{{"prompt", "Your name?"}}),
         turnOf("resp_2", u"Thanks, Ada."_s + kDone)});

    ASSERT_TRUE(send(u"Hello"_s));
    // Used up before the next send, which appends to the list and could move its messages.
    const Message &prompt = agent()->messages.first();
    EXPECT_EQ(prompt.text, u"Hello"_s);
    EXPECT_TRUE(prompt.isUser);
    EXPECT_FALSE(prompt.isToolEvent);
    EXPECT_EQ(prompt.kind, u"text"_s);
    EXPECT_EQ(agent()->unreadCount, 0);
    EXPECT_TRUE(userInputOf(modelRequest(0)).contains(u"Hello"_s));
    // The default makes a missing key and an explicit null count alike: both mean that no earlier
    // response is continued.
    EXPECT_TRUE(modelRequest(0).value("previous_response_id", Json()).is_null());
    ASSERT_EQ(agent()->executionStatus, u"waiting_for_user"_s);
    ASSERT_TRUE(agent()->waitingRunExecutionId);

    ASSERT_TRUE(send(u"Ada"_s));
    // The answer goes to the model as a continuation of the response that asked, and the output is
    // filed under the id of its call.
    EXPECT_EQ(modelRequest(1)["previous_response_id"], Json("resp_1"));
    EXPECT_TRUE(replyOf(1, u"call_q"_s).contains(u"Ada"_s));
    EXPECT_EQ(agent()->executionStatus, u"completed"_s);
    EXPECT_TRUE(
        std::any_of(agent()->messages.begin(), agent()->messages.end(),
                    [](const Message &message) { return message.text == u"Thanks, Ada."_s; }));
    // The prompt reached the disk with the agent.
    EXPECT_TRUE(
        waitUntil([this] { return readUnderAgents(u"a1/output.jsonl"_s).contains(u"Ada"); }));
}

TEST_F(ChatActionsTest, AFinishedPlanExecutionStartsANewConversation)
{
    ASSERT_TRUE(start());
    // An id left over from an earlier plan run, together with a completed status, must not make
    // the new message continue that run.
    agent()->activePlanExecutionId = u"exec_old"_s;
    agent()->executionStatus = u"completed"_s;
    m_model.answerOpenAiTurns({turnOf("resp_1", u"Hi."_s + kDone)});
    ASSERT_TRUE(send(u"Hello again"_s));
    EXPECT_TRUE(modelRequest(0).value("previous_response_id", Json()).is_null());
    EXPECT_TRUE(userInputOf(modelRequest(0)).contains(u"Hello again"_s));
    EXPECT_EQ(lastMessage().text, u"Hi."_s);
}

TEST_F(ChatActionsTest, AnAttachmentIsShownAsAClipLineAndNamedInThePrompt)
{
    ASSERT_TRUE(start());
    const QString attached = u"[Attached file: files/q3 report.pdf (original name: q3 report.pdf)."
                             " Use this exact path as the \"attachment\" argument to "
                             "publish_intake_event — do not read or summarize its contents.]"_s;
    // With no typed text the chat shows just the clip line, and the prompt is the bare note about
    // the file. With text, the note follows after an empty line. The chat never shows the note
    // itself.
    const struct
    {
        QString typed;
        QString shown;
        QString prompt;
    } cases[] = {
        // The run trims the prompt it is handed, which starts with the empty line.
        {QString(), u"📎 q3 report.pdf"_s, u"User request:\n"_s + attached},
        {u"Publish this"_s, u"Publish this\n📎 q3 report.pdf"_s, u"Publish this\n\n"_s + attached},
    };
    qsizetype request = 0;
    for (const auto &sent : cases) {
        SCOPED_TRACE(sent.shown.toStdString());
        // No tool is called here, so each case makes exactly one model request and the counter
        // below is its index.
        m_model.answerOpenAiTurns({turnOf("resp_1", u"Published."_s + kDone)});
        ASSERT_TRUE(send(sent.typed, u"q3 report.pdf"_s, u"files/q3 report.pdf"_s));
        const QList<Message> &messages = agent()->messages;
        // The reply is the last message, which puts the user's message right before it.
        EXPECT_EQ(messages.at(messages.size() - 2).text, sent.shown);
        EXPECT_TRUE(userInputOf(modelRequest(request)).contains(sent.prompt));
        ++request;
    }
}

TEST_F(ChatActionsTest, AnUnpreparedLocalModelAsksForSettingsAndStartsNothing)
{
    // Set before start() so that the preference is saved and loaded with the agent.
    m_agent->preferredLlmId = u"ollama_local"_s;
    ASSERT_TRUE(start());
    // Starting the screen may already have asked for the local models, so the later counts are
    // relative to this number.
    const qsizetype checks = m_model.http().requestsTo(u"/api/tags"_s).size();
    m_confirmation.answer = true;
    // Not sent through send(), which waits for a model request that will not come here.
    m_console.onSendMessage(u"Hello"_s, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return m_settingsForms == 1; }));
    ASSERT_EQ(m_confirmation.asked.size(), 1);
    const ConfirmationRequest &asked = m_confirmation.asked.first();
    EXPECT_EQ(asked.title, u"Local Runtime Required"_s);
    EXPECT_EQ(asked.text, u"llama3.2 is not available locally yet.\n\nOpen Settings to finish "
                          "preparing Ollama before starting this run."_s);
    EXPECT_EQ(asked.cancelLabel, u"Cancel"_s);
    EXPECT_EQ(asked.confirmLabel, u"Open Settings"_s);

    // Cancelled, the dialog opens nothing.
    m_confirmation.answer = false;
    m_console.onSendMessage(u"Hello"_s, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return m_confirmation.asked.size() == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(m_settingsForms, 1);
    EXPECT_TRUE(agent()->messages.isEmpty());
    EXPECT_TRUE(m_model.openAiRequests().isEmpty());
    // One readiness check for each of the two attempts. The OpenAI run below must leave this
    // number as it is.
    EXPECT_EQ(m_model.http().requestsTo(u"/api/tags"_s).size(), checks + 2);

    // An OpenAI agent is never checked.
    agent()->preferredLlmId = u"openai_main"_s;
    m_model.answerOpenAiTurns({turnOf("resp_1", u"Hi."_s + kDone)});
    ASSERT_TRUE(send(u"Hello"_s));
    EXPECT_EQ(m_model.http().requestsTo(u"/api/tags"_s).size(), checks + 2);
    EXPECT_EQ(m_confirmation.asked.size(), 2);
}

TEST_F(ChatActionsTest, ChosenOptionsAnswerThePausedRunAndMarkTheRequest)
{
    ASSERT_TRUE(start());
    const Json options = Json::parse(
        R"([{"id":"short","label":"Short"},
            {"id":"custom","label":"Custom","description":"  Describe it  ","requiresText":true}])");
    // The text typed for the second option is trimmed at both ends before it enters the reply. The
    // first option needs no text, so its reply has no "text" entry.
    const struct
    {
        const char *optionId;
        std::optional<QString> typed;
        QString reply;
    } cases[] = {
        {"short", std::nullopt, uR"({"status":"selected","optionId":"short","label":"Short"})"_s},
        {"custom", u"  Long and detailed \n"_s,
         uR"({"status":"selected","optionId":"custom","label":"Custom","text":"Long and detailed"})"_s},
    };
    for (const auto &answer : cases) {
        SCOPED_TRACE(answer.optionId);
        const qsizetype requests = m_model.openAiRequests().size();
        ASSERT_TRUE(pauseOnOptions(options));
        // A copy, because answering replaces this message in the list while its old kind, payload
        // and timestamp are still needed below.
        const Message asked = lastMessage();
        ASSERT_EQ(asked.kind, MessageKind::runtimeUserInputRequest.toString());
        const Json &shownOptions = (*asked.payload)["options"];
        // Taken from the message as the console would pass it on, not from the list above. The id
        // is compared as a std::string, since two plain char pointers would be compared by
        // address.
        const Json option = shownOptions[answer.optionId == std::string("short") ? 0 : 1];
        m_textPrompt.answer = answer.typed;
        m_console.onRuntimeInputOptionSelected(*asked.payload, option);
        // One request came from the pause and one comes from the answer. In the first case the log
        // grows from 0 to 2 and the reply is in request 1; in the second it grows from 2 to 4 and
        // the reply is in request 3.
        ASSERT_TRUE(waitUntil([&] { return m_model.openAiRequests().size() == requests + 2; }));
        ASSERT_TRUE(settle());

        EXPECT_EQ(replyOf(requests + 1, u"call_q"_s), answer.reply);
        const Message &marked = answeredRequest();
        EXPECT_EQ(marked.text, u"Selected %1."_s.arg(textFormOf(option, "label")));
        EXPECT_EQ(marked.kind, MessageKind::runtimeUserInputRequest.toString());
        EXPECT_FALSE(marked.isUser || marked.isToolEvent);
        // The marked message keeps the time of the request, so it does not look like a new one.
        EXPECT_EQ(marked.timestamp, asked.timestamp);
        EXPECT_EQ((*marked.payload)["decision"], Json::parse(answer.reply.toStdString()));
        EXPECT_EQ(toolEvents().last(),
                  u"[User selected option: %1]"_s.arg(textFormOf(option, "label")));
        EXPECT_EQ(agent()->executionStatus, u"completed"_s);
    }
    // One entry after two rounds: the plain option opened no dialog, and the spaces around the
    // description were removed.
    EXPECT_EQ(m_textPrompt.asked, QStringList{u"Custom|Describe it"_s});
}

TEST_F(ChatActionsTest, ACancelledOrDisabledOptionLeavesTheRunPaused)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(pauseOnOptions(Json::parse(
        R"([{"id":"custom","label":"Custom","requiresText":true},{"id":"b","label":"B"}])")));
    const QList<Message> before = agent()->messages;
    const Json request = *before.last().payload;
    // First a cancelled dialog, then a text that is empty once trimmed. Neither counts as an
    // answer.
    for (const std::optional<QString> &typed :
         {std::optional<QString>(), std::optional(u" \n"_s)}) {
        m_textPrompt.answer = typed;
        // Called directly and awaited, so the handler has finished when the unchanged messages are
        // compared. Through the console there would be no event to wait for.
        QCoro::waitFor(
            m_actions->handleRuntimeInputOptionSelected(agent(), request, request["options"][0]));
    }
    // Without a description the question is the helper text.
    EXPECT_EQ(m_textPrompt.asked, (QStringList{u"Custom|How long?"_s, u"Custom|How long?"_s}));
    // Changed in a copy; the request in the chat still offers this option, and the last part of
    // the test uses it again.
    Json disabled = request["options"][1];
    disabled["disabled"] = true;
    QCoro::waitFor(m_actions->handleRuntimeInputOptionSelected(agent(), request, disabled));
    // No request offers an option with this id, so there is nothing to mark.
    ChatActions::markRuntimeInputOptionSelected(*agent(), Json{{"optionId", "nothing"}});
    EXPECT_EQ(agent()->messages, before);
    EXPECT_EQ(m_model.openAiRequests().size(), 1);
    EXPECT_EQ(agent()->executionStatus, u"waiting_for_user"_s);

    // Requests of other shapes are passed over.
    Agent odd(u"odd"_s, u"Odd"_s, Timestamp::now());
    // The shapes are options that are no list, a list whose entries are no objects or have no
    // usable id, and a payload without options. The message added after the loop has no payload at
    // all.
    for (const char *payload :
         {R"({"options":"b"})", R"({"options":[null,1,{"id":null}]})", R"({"path":"b"})"}) {
        Message message;
        message.kind = MessageKind::runtimeUserInputRequest.toString();
        message.payload = Json::parse(payload);
        odd.messages.append(message);
    }
    odd.messages.append(Message{});
    const QList<Message> oddBefore = odd.messages;
    ChatActions::markRuntimeInputOptionSelected(odd, Json{{"optionId", "b"}});
    // A decision that is not an object has no option id to look for, and again no message may
    // change.
    ChatActions::markRuntimeInputOptionSelected(odd, Json::array());
    EXPECT_EQ(odd.messages, oddBefore);

    // An action that is not an object leaves a plain choice.
    Json plain = request["options"][1];
    // A file-access option carries an object here. With a string the option has to be answered
    // like one without an action, so the reply has just its id and label.
    plain["action"] = "request_file_access";
    QCoro::waitFor(m_actions->handleRuntimeInputOptionSelected(agent(), request, plain));
    ASSERT_TRUE(settle());
    EXPECT_EQ(replyOf(1, u"call_q"_s), uR"({"status":"selected","optionId":"b","label":"B"})"_s);
    EXPECT_EQ(agent()->executionStatus, u"completed"_s);
}

TEST_F(ChatActionsTest, AScreenClosedWhileTheDialogIsOpenAnswersNothing)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(
        pauseOnOptions(Json::parse(R"([{"id":"custom","label":"Custom","requiresText":true}])")));
    const QList<Message> before = agent()->messages;
    const Json request = *before.last().payload;
    // The dialog does return a usable text, so it is the closed screen alone that keeps the answer
    // from being sent.
    m_textPrompt.answer = u"typed"_s;
    m_textPrompt.whileOpen = [this] { m_state->dispose(); };
    QCoro::waitFor(
        m_actions->handleRuntimeInputOptionSelected(agent(), request, request["options"][0]));
    EXPECT_EQ(agent()->messages, before);
    EXPECT_EQ(m_model.openAiRequests().size(), 1);
    EXPECT_EQ(agent()->executionStatus, u"waiting_for_user"_s);
    // Stopping is for a shown screen only.
    m_console.onStopExecution();
    EXPECT_EQ(agent()->executionStatus, u"waiting_for_user"_s);
}

TEST_F(ChatActionsTest, FileAccessDecisionsGrantReplyAndMarkTheRequest)
{
    ASSERT_TRUE(start());
    const QString folder = tempFolder(u"outside"_s);
    const QString file = folder + u"/notes.txt"_s;
    FileIo::writeTextAtomic(file, u"secret plan"_s);
    // A folder whose name ends like a workbook file, in capitals. Allowing "the folder" for it
    // grants the folder around it, as it would for a file.
    const QString workbookFolder = tempFolder(u"outside/Book.XLSX"_s);
    // The path is what the run asks for, and the granted path is what the reply must name. Asking
    // for outside/notes.txt with allow_folder grants outside with the scope "directory", although
    // the request itself was for a file.
    const struct
    {
        const char16_t *decision;
        QString path;
        QString grantedPath;
        const char16_t *scope;
        const char16_t *persistence;
    } cases[] = {
        {u"allow_once", file, file, u"file", u"once"},
        {u"always_file", file, file, u"file", u"persistent"},
        {u"allow_folder", file, folder, u"directory", u"persistent"},
        {u"allow_folder", workbookFolder, folder, u"directory", u"persistent"},
        {u"deny", file, file, u"file", u"none"},
    };
    for (const auto &answer : cases) {
        const QString decision = QString::fromUtf16(answer.decision);
        SCOPED_TRACE((decision + u' ' + answer.path).toStdString());
        const qsizetype requests = m_model.openAiRequests().size();
        ASSERT_TRUE(pauseOnFileAccess(answer.path));
        const Message asked = lastMessage();
        ASSERT_EQ(asked.kind, MessageKind::mcpAccessRequest.toString());
        const QString executionId = textFormOf(*asked.payload, "executionId");
        // The cases share one agent, so persistent grants of earlier cases are still there and the
        // comparison has to start from this list.
        const QList<McpAccessGrant> persistentBefore = grantsOf(std::nullopt);

        m_console.onFileAccessDecision(*asked.payload, decision);
        ASSERT_TRUE(waitUntil([&] { return m_model.openAiRequests().size() == requests + 2; }));
        ASSERT_TRUE(settle());

        const bool denied = decision == u"deny"_s;
        // Compared as text, which fixes the order of the keys as well as their values.
        const QString reply =
            u"{\"status\":\"%1\",\"scope\":\"%2\",\"path\":\"%3\","
            "\"persistence\":\"%4\"}"_s.arg(denied ? u"denied"_s : u"approved"_s,
                                            QString::fromUtf16(answer.scope), answer.grantedPath,
                                            QString::fromUtf16(answer.persistence));
        EXPECT_EQ(replyOf(requests + 1, u"call_f"_s), reply);
        const Message &marked = answeredRequest();
        EXPECT_EQ(marked.kind, MessageKind::mcpAccessRequest.toString());
        EXPECT_EQ(marked.timestamp, asked.timestamp);
        // A refusal names the path that was asked for, an approval the path that was granted. The
        // two differ for allow_folder.
        EXPECT_EQ(marked.text, denied ? u"File access denied for %1."_s.arg(answer.path)
                                      : u"File access approved for %1."_s.arg(answer.grantedPath));
        EXPECT_EQ(toolEvents().last(),
                  denied ? u"[MCP access denied: %1]"_s.arg(answer.path)
                         : u"[MCP access approved: %1 %2]"_s.arg(QString::fromUtf16(answer.scope),
                                                                 answer.grantedPath));
        EXPECT_EQ(agent()->executionStatus, u"completed"_s);

        const QList<McpAccessGrant> persistent = grantsOf(std::nullopt);
        const QList<McpAccessGrant> all = grantsOf(executionId);
        if (denied || QString::fromUtf16(answer.persistence) == u"once"_s) {
            // Nothing stored for good; a once grant lives in the run's session only.
            EXPECT_EQ(persistent, persistentBefore);
            // In the first case no persistent grant exists yet, so the run sees exactly one, its
            // own. A denied run sees the persistent ones and nothing more.
            EXPECT_EQ(all.size(), persistent.size() + (denied ? 0 : 1));
        }
        if (denied) {
            continue;
        }
        ASSERT_FALSE(all.isEmpty());
        // The once grant comes after the persistent ones in the run's list, and a new persistent
        // grant is the last of its kind. The fourth case allows the same folder as the third, yet
        // the last entry must carry the id of the fourth run.
        const McpAccessGrant &grant =
            QString::fromUtf16(answer.persistence) == u"once"_s ? all.last() : persistent.last();
        EXPECT_EQ(grant.path, answer.grantedPath);
        EXPECT_EQ(grant.scope, QString::fromUtf16(answer.scope));
        EXPECT_EQ(grant.persistence, QString::fromUtf16(answer.persistence));
        EXPECT_EQ(grant.sourceRunId, executionId);
        EXPECT_EQ(grant.mcpServerId, u"tovrinai_builtin"_s);
        EXPECT_EQ(grant.sourceToolName, u"builtin_file_access"_s);
    }
}

TEST_F(ChatActionsTest, AFileAccessOptionAnswersWithItsIdAndLabel)
{
    ASSERT_TRUE(start());
    const QString folder = tempFolder(u"outside"_s);
    const QString file = folder + u"/notes.txt"_s;
    FileIo::writeTextAtomic(file, u"secret plan"_s);
    const Json action{{"type", "request_file_access"}, {"path", utf8ForJson(file)}};
    Json options = Json::array();
    options.push_back(Json{{"id", "allow_containing_folder"}, {"label", "Allow folder"}});
    options.push_back(Json{{"id", "deny"}, {"label", "Deny"}});
    // Both options carry the same action and path; it is the option's id that decides between
    // approval and refusal.
    options[0]["action"] = action;
    options[1]["action"] = action;
    // The reply is that of a file-access decision with the id and label of the option added at the
    // end. The approval marks the request with the granted folder, while the refusal uses the
    // ordinary text for a selected option.
    const struct
    {
        int option;
        QString reply;
        QString text;
    } cases[] = {
        {0,
         u"{\"status\":\"approved\",\"scope\":\"directory\",\"path\":\"%1\",\"persistence\":"
         "\"persistent\",\"optionId\":\"allow_containing_folder\",\"label\":\"Allow folder\"}"_s
             .arg(folder),
         u"File access approved for %1."_s.arg(folder)},
        {1,
         u"{\"status\":\"denied\",\"scope\":\"file\",\"path\":\"%1\",\"persistence\":\"none\","
         "\"optionId\":\"deny\",\"label\":\"Deny\"}"_s.arg(file),
         u"Selected Deny."_s},
    };
    for (const auto &answer : cases) {
        SCOPED_TRACE(answer.text.toStdString());
        const qsizetype requests = m_model.openAiRequests().size();
        // The message names the file on a line of its own, as pauseOnFileAccess does.
        ASSERT_TRUE(pauseOnOptions(options, u"Look at\n"_s + file));
        const Message asked = lastMessage();
        const Json &offered = (*asked.payload)["options"];
        // Makes sure that the action has come through the run into the shown request; without it
        // the choice would be answered as a plain one.
        ASSERT_TRUE(offered[answer.option].contains("action"));
        m_console.onRuntimeInputOptionSelected(*asked.payload, offered[answer.option]);
        ASSERT_TRUE(waitUntil([&] { return m_model.openAiRequests().size() == requests + 2; }));
        ASSERT_TRUE(settle());
        EXPECT_EQ(replyOf(requests + 1, u"call_q"_s), answer.reply);
        EXPECT_EQ(answeredRequest().text, answer.text);
        EXPECT_EQ(answeredRequest().kind, MessageKind::runtimeUserInputRequest.toString());
    }
}

TEST_F(ChatActionsTest, AFailedApprovalIsShownAndTheRunStaysPaused)
{
    ASSERT_TRUE(start());
    const QString file = tempFolder(u"outside"_s) + u"/notes.txt"_s;
    FileIo::writeTextAtomic(file, u"secret plan"_s);
    ASSERT_TRUE(pauseOnFileAccess(file));
    // The grant file's place is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(underAgents(u"a1/tovrinai/access_grants.json"_s)));
    const QList<Message> before = agent()->messages;

    QCoro::waitFor(m_actions->handleFileAccessDecision(agent(), *before.last().payload,
                                                       u"always_file"_s, std::nullopt));
    ASSERT_TRUE(m_state->appStatusMessage());
    EXPECT_FALSE(m_state->appStatusMessage()->isEmpty());
    EXPECT_EQ(m_state->appStatusTone(), ChatPageState::AppStatusTone::error);
    // The request must stay unmarked and no reply may be sent, so the user can decide again.
    EXPECT_EQ(agent()->messages, before);
    EXPECT_EQ(m_model.openAiRequests().size(), 1);
    EXPECT_EQ(agent()->executionStatus, u"waiting_for_user"_s);

    // A request without an execution id on an agent with no waiting run is ignored.
    m_state->clearAppStatusMessage();
    // The run could be named by the request or by the waiting agent, so the id is removed from
    // both. The status message was cleared above to show that this case reports no error either.
    agent()->waitingRunExecutionId.reset();
    Json request = *before.last().payload;
    request.erase("executionId");
    QCoro::waitFor(
        m_actions->handleFileAccessDecision(agent(), request, u"allow_once"_s, std::nullopt));
    EXPECT_FALSE(m_state->appStatusMessage());
    EXPECT_EQ(agent()->messages, before);
    EXPECT_EQ(m_model.openAiRequests().size(), 1);
}

TEST_F(ChatActionsTest, AWorkflowUpdateIsAppliedOrDiscarded)
{
    ASSERT_TRUE(start());
    PlannerService &plans = m_state->plannerService();
    const QString original = u"---\nworkflow_title: W\n---\n\n## Steps\n1. Say hello.\n"_s;
    QCoro::waitFor(plans.savePlan(u"a1"_s, original));
    // Read back after saving, so the later comparison is with the document as the service returns
    // it and not with the text handed in.
    const QString stored = QCoro::waitFor(plans.readPlan(u"a1"_s));
    const Json arguments{{"workflow_markdown", "## Steps\n1. Say goodbye."},
                         {"reason", "The user asked."}};
    // The numbers are positions in the offered options, where 0 applies the update and 1 discards
    // it. Discarding comes first, while the plan on disk is still the original and can be compared
    // with the stored copy.
    const struct
    {
        int option;
        QString reply;
        QString event;
    } cases[] = {
        {1, uR"({"status":"selected","optionId":"discard_workflow_update","label":"Discard"})"_s,
         u"[User selected option: Discard]"_s},
        {0,
         uR"({"status":"selected","optionId":"apply_workflow_update","label":"Apply update",)"
         uR"("applied":true,"message":"agent_workflow.md has been saved to disk. The update is )"
         uR"(complete - do not call update_agent_workflow again unless the content needs to )"
         uR"(change further."})"_s,
         u"[Workflow update applied: agent_workflow.md updated for future runs]"_s},
    };
    for (const auto &answer : cases) {
        SCOPED_TRACE(answer.event.toStdString());
        const qsizetype requests = m_model.openAiRequests().size();
        m_model.answerOpenAiTurns(
            {callTurn("resp_1", u"call_u"_s, u"update_agent_workflow"_s, arguments),
             turnOf("resp_2", u"Noted."_s + kDone)});
        ASSERT_TRUE(send(u"Make step one say goodbye"_s));
        ASSERT_EQ(agent()->executionStatus, u"waiting_for_user"_s);
        const Message asked = lastMessage();
        const Json option = (*asked.payload)["options"][answer.option];
        m_console.onRuntimeInputOptionSelected(*asked.payload, option);
        ASSERT_TRUE(waitUntil([&] { return m_model.openAiRequests().size() == requests + 2; }));
        ASSERT_TRUE(settle());
        EXPECT_EQ(replyOf(requests + 1, u"call_u"_s), answer.reply);
        EXPECT_EQ(toolEvents().last(), answer.event);
        EXPECT_EQ(answeredRequest().text, u"Selected %1."_s.arg(textFormOf(option, "label")));
        const QString document = QCoro::waitFor(plans.readPlan(u"a1"_s));
        // Proposing the update alone must not change the plan; the new step is there after option
        // 0 and absent after option 1.
        EXPECT_EQ(document.contains(u"Say goodbye"_s), answer.option == 0);
        if (answer.option == 1) {
            EXPECT_EQ(document, stored);
        }
    }
}

TEST_F(ChatActionsTest, StopEndsAStreamedReplyAndClearEmptiesTheChat)
{
    ASSERT_TRUE(start());
    OpenAiTurn slow = turnOf("resp_1", u"A long answer that streams slowly."_s + kDone);
    // Stretches the reply so that the stop below arrives while it is still being streamed.
    slow.delay = 300ms;
    m_model.answerOpenAiTurns({slow});
    // Sent without waiting for the end, as the run has to be active when it is stopped.
    m_console.onSendMessage(u"Tell me a story"_s, std::nullopt, std::nullopt);
    // Both conditions are needed: the request shows that the model was reached, and executing()
    // that the reply is not over yet.
    ASSERT_TRUE(waitUntil([this] { return !m_model.openAiRequests().isEmpty() && executing(); }));
    m_console.onStopExecution();
    ASSERT_TRUE(settle());
    EXPECT_EQ(agent()->executionStatus, u"cancelled"_s);

    // Clearing also resets the status, from "cancelled" back to "idle".
    m_console.onClearChatHistory();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(agent()->messages.isEmpty());
    EXPECT_EQ(agent()->executionStatus, u"idle"_s);

    // Without a selected agent the console's actions do nothing.
    m_state->runHost().setSelectedAgentId(QString());
    m_console.onSendMessage(u"Anyone?"_s, std::nullopt, std::nullopt);
    m_console.onFileAccessDecision(Json{{"path", "/x"}, {"executionId", "e"}}, u"allow_once"_s);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(agent()->messages.isEmpty());
    // Still the one request of the stopped run: neither clearing nor the calls without a selected
    // agent reached the model.
    EXPECT_EQ(m_model.openAiRequests().size(), 1);
}

TEST_F(ChatActionsTest, TheContainingFolderOfAnAccessPath)
{
    const QString root = tempFolder(u"paths"_s);
    QDir().mkpath(root + u"/Reports"_s);
    QDir().mkpath(root + u"/Sheet.xlsm"_s);
    QDir().mkpath(root + u"/Case"_s);
    FileIo::writeTextAtomic(root + u"/a.txt"_s, u"x"_s);
    // Blank input gives an empty result, and spaces around a path are removed. An existing folder
    // is returned as it is, even with its final slash. Files, folders named like a workbook and
    // paths that do not exist give their parent, so root/missing/b.txt yields root/missing
    // although that folder is not there either.
    const struct
    {
        QString path;
        QString folder;
    } cases[] = {
        {QString(), QString()},
        {u"   "_s, QString()},
        {u"  "_s + root + u"/Reports  "_s, root + u"/Reports"_s},
        {root + u"/a.txt"_s, root},
        {root + u"/Sheet.xlsm"_s, root},
        {root + u"/missing/b.txt"_s, root + u"/missing"_s},
        {root + u"/Reports/"_s, root + u"/Reports/"_s},
        // Case-sensitive: "case" is not the folder "Case".
        {root + u"/case"_s, root},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_EQ(ChatActions::containingFolderForAccessPath(entry.path), entry.folder);
    }
}

} // namespace
} // namespace tovrin
