/*
 * Runs whole turns through the LlmService singleton against a fake model server, then compares
 * three results: the response returned, the requests the server saw, and the session and usage
 * files left on disk. A test queues model answers first, and successive requests take them in
 * order, so a tool call needs two answers: the call and the final text. Callbacks write into a
 * shared TurnLog, whose session id lets a test find the stored session even when the response
 * carries none. The later tests switch the account to another provider and check that provider's
 * own message form.
 */
#include "analytics_events.h"
#include "coro_test.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/usage_event.h"
#include "platform/build_settings.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/iim/services/iim_service.h"
#include "services/llm/llm_service.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using test::FakeModelServer;
using OpenAiTurn = FakeModelServer::OpenAiTurn;

// The replies end with this marker to set the turn's final status. The service strips it from the
// response text and from the stored assistant message, but streamed deltas still contain it.
const QString kCompleted = u"\n[[EXECUTION_STATUS:COMPLETED]]"_s;

// Records what a turn reported through its callbacks.
struct TurnLog
{
    // Pieces of streamed text as they arrive, status marker included. It stays empty when the turn
    // doesn't stream.
    QStringList deltas;
    QStringList events;
    // Set as soon as the session is created. Failed and cancelled responses hold no session id, so
    // this is how their tests find the stored session.
    QString createdId;
    // Polled through shouldCancel; setting it to true in a callback cancels the running turn.
    bool stop = false;
};

// The lambdas hold the shared pointer by value, so the log lives as long as any copy of the
// callbacks does, even past the caller's scope.
LlmTurnCallbacks callbacksOf(std::shared_ptr<TurnLog> log, bool stream)
{
    LlmTurnCallbacks callbacks;
    // Without streaming the callback stays unset rather than becoming an empty function, so the
    // turn has no receiver for deltas.
    if (stream) {
        callbacks.onTextDelta = [log](const QString &delta) { log->deltas.append(delta); };
    }
    // Kind and name are joined into one string, such as "call_started:set_memory_value", so a test
    // can compare the order of events as a plain list.
    callbacks.onToolEvent = [log](const ToolStreamEvent &event) {
        log->events.append(event.kind + u':' + event.name);
    };
    callbacks.shouldCancel = [log] { return log->stop; };
    return callbacks;
}

LlmExecutionOptions optionsOf(std::shared_ptr<TurnLog> log, bool stream)
{
    LlmExecutionOptions options;
    options.callbacks = callbacksOf(log, stream);
    options.onExecutionCreated = [log](const QString &id) { log->createdId = id; };
    return options;
}

// The arguments are passed as JSON text, not as a parsed object, because that is how OpenAI
// function calls carry them.
Json functionCall(const char *callId, const char *name, const char *arguments)
{
    return FakeModelServer::openAiFunctionCall(QString::fromUtf8(callId), QString::fromUtf8(name),
                                               QString::fromUtf8(arguments));
}

// One model answer. Calls and token counts default to none and zero; a tool-calling turn gives
// empty text and at least one call.
OpenAiTurn turnOf(const char *id, const QString &text, std::vector<Json> calls = {},
                  qint64 input = 0, qint64 output = 0)
{
    OpenAiTurn turn;
    turn.id = QString::fromUtf8(id);
    turn.text = text;
    turn.functionCalls = std::move(calls);
    turn.inputTokens = input;
    turn.outputTokens = output;
    return turn;
}

Json message(const char *role, const char *content)
{
    return Json{{"role", role}, {"content", content}};
}

// Reduces a transcript to its roles in order, so tests can check its shape without comparing the
// long prompt texts.
QStringList rolesOf(const JsonObjectList &messages)
{
    QStringList roles;
    for (const Json &message : messages) {
        roles.append(textFormOf(message, "role"));
    }
    return roles;
}

// Gives each test its own fake servers, a signed-in OpenAI account and the folder of agent a1.
// GoogleTest builds a new fixture for each test, so request counts and queued answers start from
// nothing.
class LlmServiceRunTurnTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // Telemetry goes to a separate server, so its requests don't mix with the model requests
        // the tests count.
        test::sendTelemetryTo(analytics);
        platform::BuildSettings &settings = platform::BuildSettings::current();
        // The four providers share one HTTP server. A request to any of them therefore shows up in
        // model.http().requests(), which the last test relies on to prove that nothing was sent.
        settings.openAiBaseUrl = model.http().baseUrl();
        settings.anthropicBaseUrl = model.http().baseUrl();
        settings.groqBaseUrl = model.http().baseUrl();
        settings.ollamaBaseUrl = model.http().baseUrl();
        QCoro::waitFor(TestEnvironment::signInWithOpenAi());
        QDir().mkpath(underAgents(u"a1"_s));
    }

    // Fetches the singleton again on each call instead of keeping a reference, so a test can tell
    // whether the instance has been replaced.
    LlmService &gateway() { return LlmService::instance(); }

    // Replaces the account's model settings with these lines and reloads the gateway.
    void useAccount(const QStringList &lines)
    {
        // The file is overwritten whole, so the agents root has to be written again along with the
        // new lines; otherwise the setting that points at the test's folder would be lost.
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                                u"agents_root_path = '%1'\n"_s.arg(agentsRoot()) + lines.join(u'\n')
                                    + u'\n');
        // The gateway already holds the settings from sign-in, so it must load the rewritten file
        // before the next run.
        gateway().loadInitialSettings();
    }

    // A finished earlier session of a1 holding one exchange and the response id resp_old.
    QString earlierSession()
    {
        ExecutionSessionService store(AppPaths::instance());
        const ExecutionSession created = QCoro::waitFor(store.createSession(
            u"a1"_s, std::nullopt, {message("user", "Earlier."), message("assistant", "Noted.")},
            {}, u"userPrompt"_s));
        // A session is created first and finished by a second write. The changes name just the
        // status and the response id; copyWith carries over the two messages.
        ExecutionSession::Changes finished;
        finished.status = u"completed"_s;
        finished.lastResponseId = u"resp_old"_s;
        return QCoro::waitFor(store.updateSession(created.copyWith(finished))).id;
    }

    // Asks to remember k in the session, the memory tools offered.
    LlmExecutionResponse rememberIn(const QString &sessionId, std::shared_ptr<TurnLog> log,
                                    bool stream)
    {
        // Passing a session id makes the turn continue that session, so its earlier messages take
        // part in the request.
        LlmExecutionOptions options = optionsOf(std::move(log), stream);
        options.reusableSessionId = sessionId;
        return QCoro::waitFor(
            run(u"Remember k."_s, options, ToolsService::schemasForCapabilities({u"memory"_s})));
    }

    std::vector<UsageEvent> usageEvents()
    {
        // Usage lines are written in the background and may land after the response returns.
        // Reading the file before this wait could miss the last ones.
        QCoro::waitFor(gateway().toolOrchestrator().waitForUsageWrites());
        std::vector<UsageEvent> events;
        for (const QString &line : usageLines()) {
            events.push_back(UsageEvent::fromJson(parseJson(line.toUtf8())));
        }
        return events;
    }

    // Reads through a newly built session service rather than the gateway, so the checks see what
    // was saved and not what the running turn holds. Empty when no session can be read.
    std::optional<ExecutionSession> session(const QString &id)
    {
        ExecutionSessionService sessions(AppPaths::instance());
        return QCoro::waitFor(sessions.readSession(u"a1"_s, id));
    }

    std::vector<ExecutionSession> sessions()
    {
        ExecutionSessionService store(AppPaths::instance());
        return QCoro::waitFor(store.listSessions(u"a1"_s));
    }

    // A missing file is reported by the helper as the text "<missing>", which counts here as no
    // lines. Skipping empty parts drops the piece after the final newline, so "a\nb\n" gives two
    // lines.
    QStringList usageLines() const
    {
        const QString text = readUnderAgents(u"a1/usage/usage.jsonl"_s);
        return text == u"<missing>"_s ? QStringList() : text.split(u'\n', Qt::SkipEmptyParts);
    }

    // The index counts OpenAI requests from zero across the whole test, not per run, and must be
    // below the number received.
    Json requestBody(int index) const { return model.openAiRequests().at(index).json(); }

    // Parameters are taken by value because a coroutine copies them into its frame. References to
    // the caller's temporaries could dangle once the turn suspends.
    QCoro::Task<LlmExecutionResponse> run(QString prompt, LlmExecutionOptions options,
                                          std::vector<Json> tools = {})
    {
        QCoro::Task<LlmExecutionResponse> running =
            gateway().executeRequest(u"a1"_s, u"You are a1."_s, QStringList(), std::move(prompt),
                                     std::move(tools), std::move(options));
        LlmExecutionResponse response = co_await std::move(running);
        co_return response;
    }

    // Continues a paused session with the user's reply. It never streams and offers the memory
    // tools again, as the paused turn did.
    QCoro::Task<LlmExecutionResponse> answer(QString executionId, QString reply,
                                             std::shared_ptr<TurnLog> log)
    {
        QCoro::Task<LlmExecutionResponse> running = gateway().continueExecution(
            u"a1"_s, std::move(executionId), std::nullopt, QStringList(),
            callbacksOf(std::move(log), false), ToolsService::schemasForCapabilities({u"memory"_s}),
            std::move(reply));
        LlmExecutionResponse response = co_await std::move(running);
        co_return response;
    }

    FakeModelServer model;
    test::FakeHttpServer analytics;
};

// The first answer asks for a tool, the service runs it and sends the output back, and the second
// answer ends the turn. One run thus makes two requests but one session.
CORO_TEST_F(LlmServiceRunTurnTest, EndToEndTurnWithAToolCall)
{
    model.answerOpenAiTurns(
        {turnOf("resp_1", QString(),
                {functionCall("call_1", "set_memory_value", R"({"key":"k","value":"v"})")}, 10, 4),
         turnOf("resp_2", u"All good."_s + kCompleted, {}, 30, 6)});
    const auto log = std::make_shared<TurnLog>();
    const std::vector<Json> tools = ToolsService::schemasForCapabilities({u"memory"_s});
    const LlmExecutionResponse response =
        co_await run(u"Remember k."_s, optionsOf(log, true), tools);

    EXPECT_EQ(response.text, u"All good."_s);
    EXPECT_EQ(response.status, u"completed"_s);
    EXPECT_FALSE(response.awaitingUserInput);
    // GoogleTest's ASSERT macros leave with a plain return, which a coroutine doesn't allow, so
    // the coroutine tests use the CO_ form wherever later lines depend on the check.
    CO_ASSERT_TRUE(response.activePlanExecutionId.has_value());
    EXPECT_EQ(*response.activePlanExecutionId, log->createdId);
    // Usage adds up over both model answers: 10 + 30 input tokens.
    EXPECT_EQ(response.usage->inputTokens, 40);
    EXPECT_EQ(log->deltas.join(QString()), u"All good."_s + kCompleted);
    EXPECT_EQ(log->events,
              (QStringList{u"call_started:set_memory_value"_s, u"result:set_memory_value"_s}));

    CO_ASSERT_EQ(model.openAiRequests().size(), 2);
    const Json first = requestBody(0);
    EXPECT_EQ(first["stream"], true);
    // A new session sends its system, developer and user messages, three items in that order.
    EXPECT_EQ(first["input"].size(), 3u);
    EXPECT_EQ(first["input"][1]["role"], "developer");
    const Json second = requestBody(1);
    // The second request chains to resp_1, so it needs to carry nothing but the tool output, one
    // item answering call_1.
    EXPECT_EQ(second["previous_response_id"], "resp_1");
    CO_ASSERT_EQ(second["input"].size(), 1u);
    EXPECT_EQ(second["input"][0]["type"], "function_call_output");
    EXPECT_EQ(second["input"][0]["call_id"], "call_1");

    const std::optional<ExecutionSession> stored = session(*response.activePlanExecutionId);
    CO_ASSERT_TRUE(stored.has_value());
    // A turn that finishes without pausing stores no entry for the tool call or its output: the
    // transcript goes straight from the user message to the final answer.
    EXPECT_EQ(rolesOf(stored->messages),
              (QStringList{u"system"_s, u"developer"_s, u"user"_s, u"assistant"_s}));
    EXPECT_EQ(stored->messages[3]["content"], "All good.");
    EXPECT_EQ(stored->status, u"completed"_s);
    EXPECT_EQ(stored->terminalStatus, u"completed"_s);
    // The id of the last answer is kept, not the first, because the next turn of this session
    // chains to it.
    EXPECT_EQ(stored->lastResponseId, u"resp_2"_s);
    EXPECT_EQ(stored->triggerType, u"userPrompt"_s);
    // One snapshot is taken per turn and not per model request: two requests were made, yet there
    // is one entry.
    CO_ASSERT_EQ(stored->remoteToolSnapshots.size(), 1u);
    const Json &snapshot = stored->remoteToolSnapshots[0];
    EXPECT_EQ(snapshot["turn"], "initial");
    EXPECT_EQ(snapshot["toolCount"], tools.size());
    EXPECT_EQ(snapshot["toolNames"][0], tools[0]["function"]["name"]);

    co_await gateway().toolOrchestrator().waitForUsageWrites();
    // Usage, by contrast, gets a line for each model answer, so two here.
    EXPECT_EQ(usageLines().size(), 2);
}

// A completed session is continued when its id is passed again, while one waiting for the user is
// cancelled and replaced. Four runs take the four queued answers in order.
CORO_TEST_F(LlmServiceRunTurnTest, ReusesACompletedSessionAndReplacesAWaitingOne)
{
    model.answerOpenAiTurns(
        {turnOf("resp_1", u"First."_s + kCompleted), turnOf("resp_2", u"Second."_s + kCompleted),
         turnOf("resp_3", u"Which one?\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s),
         turnOf("resp_4", u"Fresh."_s + kCompleted)});
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse first = co_await run(u"one"_s, optionsOf(log, false));
    const QString id = first.activePlanExecutionId.value_or(QString());

    LlmExecutionOptions reuse = optionsOf(log, false);
    // The spaces around the id check that it is trimmed before the lookup; an exact match would
    // miss the session and start a new one.
    reuse.reusableSessionId = u" "_s + id + u" "_s;
    reuse.triggerType = u"schedule"_s;
    reuse.initialPromptMode = u"ongoing_chat_turn"_s;
    const LlmExecutionResponse second = co_await run(u"two"_s, reuse);
    EXPECT_EQ(second.activePlanExecutionId, id);
    EXPECT_EQ(requestBody(1)["previous_response_id"], "resp_1");
    std::optional<ExecutionSession> stored = session(id);
    CO_ASSERT_TRUE(stored.has_value());
    // The reused session gets a full second set of four entries: system and developer prompts are
    // added again for the new turn, giving eight in total.
    EXPECT_EQ(rolesOf(stored->messages),
              (QStringList{u"system"_s, u"developer"_s, u"user"_s, u"assistant"_s, u"system"_s,
                           u"developer"_s, u"user"_s, u"assistant"_s}));
    EXPECT_EQ(stored->remoteToolSnapshots.size(), 2u);
    EXPECT_EQ(stored->triggerType, u"schedule"_s);
    EXPECT_EQ(stored->initialPromptMode, u"ongoing_chat_turn"_s);

    // The awaiting marker turns an ordinary text answer into a pause. The session keeps its id and
    // the marker is removed from the question.
    const LlmExecutionResponse waiting = co_await run(u"three"_s, reuse);
    EXPECT_EQ(waiting.status, u"waiting_for_user"_s);
    EXPECT_TRUE(waiting.awaitingUserInput);
    EXPECT_EQ(waiting.text, u"Which one?"_s);
    EXPECT_EQ(session(id)->status, u"waiting_for_user"_s);

    // The same reuse options now point at a waiting session. A new prompt is not taken as the
    // answer to the question, so the run starts a fresh session.
    const LlmExecutionResponse fresh = co_await run(u"four"_s, reuse);
    EXPECT_NE(fresh.activePlanExecutionId, id);
    // The new session must not chain to the old one. The check accepts a missing key as well as a
    // null value.
    EXPECT_FALSE(requestBody(3).contains("previous_response_id")
                 && requestBody(3)["previous_response_id"].is_string());
    stored = session(id);
    EXPECT_EQ(stored->status, u"cancelled"_s);
    EXPECT_EQ(stored->terminalStatus, u"cancelled"_s);
    // The cancelled session stays on disk beside the fresh one.
    EXPECT_EQ(sessions().size(), 2u);
}

// Follows a pause made by a tool call rather than by a marker, from the stored waiting state to
// the reply that resumes it.
CORO_TEST_F(LlmServiceRunTurnTest, WaitsForTheUserAndContinuesThePausedCall)
{
    model.answerOpenAiTurns(
        {turnOf("resp_1", QString(),
                {functionCall("call_a", "get_memory_value", R"({"key":"k"})"),
                 functionCall("call_b", "request_user_input",
                              R"({"prompt":" Which colour? ","reason":"need it"})")}),
         turnOf("resp_2", u"Painted blue."_s + kCompleted)});
    const auto log = std::make_shared<TurnLog>();
    LlmExecutionOptions options = optionsOf(log, false);
    options.continuationPrompt = u"Then paint."_s;
    options.continuationDeveloperMessage = u"Paint rules."_s;
    const std::vector<Json> tools = ToolsService::schemasForCapabilities({u"memory"_s});
    const LlmExecutionResponse waiting = co_await run(u"Paint it."_s, options, tools);

    EXPECT_EQ(waiting.status, u"waiting_for_user"_s);
    EXPECT_TRUE(waiting.awaitingUserInput);
    // The question comes from the tool's prompt argument with its outer spaces trimmed: " Which
    // colour? " becomes "Which colour?".
    EXPECT_EQ(waiting.text, u"Which colour?"_s);
    EXPECT_EQ(waiting.runtimeAction->value("type", ""), "request_user_input");
    const QString id = waiting.activePlanExecutionId.value_or(QString());
    std::optional<ExecutionSession> stored = session(id);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->waitingPrompt, u"Which colour?"_s);
    EXPECT_EQ(stored->waitingDeveloperMessage, u"need it"_s);
    EXPECT_EQ(stored->continuationPrompt, u"Then paint."_s);
    EXPECT_EQ(stored->continuationDeveloperMessage, u"Paint rules."_s);
    // The stored call id is what later ties the user's reply to the right call.
    EXPECT_EQ(stored->pendingRuntimeToolCall,
              Json::parse(R"({"call_id": "call_b", "tool_name": "request_user_input"})"));
    // The output of call_a is kept in the session, because the model expects the outputs of both
    // calls together when the turn resumes.
    CO_ASSERT_EQ(stored->pendingSiblingToolOutputs.size(), 1u);
    EXPECT_EQ(stored->pendingSiblingToolOutputs[0]["call_id"], "call_a");
    // A paused session has a status but no terminal status, since it hasn't ended.
    EXPECT_FALSE(stored->terminalStatus.has_value());
    EXPECT_EQ(stored->lastResponseId, u"resp_1"_s);

    const LlmExecutionResponse done = co_await answer(id, u"Blue"_s, log);
    EXPECT_EQ(done.text, u"Painted blue."_s);
    EXPECT_EQ(done.status, u"completed"_s);
    EXPECT_EQ(done.activePlanExecutionId, id);
    const Json body = requestBody(1);
    EXPECT_EQ(body["previous_response_id"], "resp_1");
    // The resumed request holds both outputs: the saved one for call_a first, then the user's
    // "Blue" as the output of call_b. It chains to resp_1, the answer that made the calls.
    CO_ASSERT_EQ(body["input"].size(), 2u);
    EXPECT_EQ(body["input"][0]["call_id"], "call_a");
    EXPECT_EQ(body["input"][1], Json::parse(R"({"type": "function_call_output",
                                               "call_id": "call_b", "output": "Blue"})"));
    stored = session(id);
    EXPECT_EQ(stored->status, u"completed"_s);
    // Completing clears the pending call, the saved outputs and the waiting and continuation
    // texts, so a later turn can't pick up old state.
    EXPECT_FALSE(stored->pendingRuntimeToolCall.has_value());
    EXPECT_TRUE(stored->pendingSiblingToolOutputs.empty());
    EXPECT_FALSE(stored->waitingPrompt.has_value());
    EXPECT_FALSE(stored->continuationPrompt.has_value());
    // The continuation counts as a turn of its own and adds a second snapshot.
    EXPECT_EQ(stored->remoteToolSnapshots.size(), 2u);
    EXPECT_EQ(stored->remoteToolSnapshots[1]["turn"], "continuation");
    // Unlike a turn that never paused, this one keeps entries for its tools: the paused turn's
    // assistant entry, two tool entries for the two outputs, then the final answer.
    EXPECT_EQ(rolesOf(stored->messages),
              (QStringList{u"system"_s, u"developer"_s, u"user"_s, u"assistant"_s, u"tool"_s,
                           u"tool"_s, u"assistant"_s}));
}

// Continuing an unknown id ends as "completed" with an explanatory text, not as a failure. No
// session is created and no request is sent, so no answer is queued.
CORO_TEST_F(LlmServiceRunTurnTest, UnknownSessionIsNotFoundAndNothingIsWritten)
{
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse response = co_await answer(u"exec_404"_s, u"hi"_s, log);
    EXPECT_EQ(response.text, u"Execution session not found. Please start a new request."_s);
    EXPECT_EQ(response.status, u"completed"_s);
    EXPECT_FALSE(response.activePlanExecutionId.has_value());
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(model.openAiRequests().isEmpty());
}

// A server error and a user's stop both come back as ordinary responses instead of exceptions, and
// both mark the stored session as ended. Only the error is reported to telemetry.
CORO_TEST_F(LlmServiceRunTurnTest, FailuresAndCancellationEndInResponses)
{
    OpenAiTurn refused = turnOf("resp_x", QString());
    refused.status = 500;
    refused.errorBody = R"({"error": {"message": "server exploded"}})";
    OpenAiTurn slow = turnOf("resp_y", u"Partial answer that goes on"_s);
    slow.delay = std::chrono::milliseconds(30);
    model.answerOpenAiTurns({refused, slow});
    const auto log = std::make_shared<TurnLog>();

    const LlmExecutionResponse failed = co_await run(u"fail"_s, optionsOf(log, false));
    EXPECT_EQ(failed.status, u"failed"_s);
    EXPECT_TRUE(failed.text.startsWith(u"Failed to execute request: "_s))
        << failed.text.toStdString();
    EXPECT_TRUE(failed.text.contains(u"500"_s)) << failed.text.toStdString();
    EXPECT_FALSE(failed.activePlanExecutionId.has_value());
    // The response has no session id, so the id comes from the log. The session was created before
    // the request failed and records that failure.
    std::optional<ExecutionSession> stored = session(log->createdId);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, u"failed"_s);
    EXPECT_EQ(stored->terminalStatus, u"failed"_s);
    // The session stores the bare error. The prefix belongs to the response text, so it is cut off
    // by its length before comparing.
    EXPECT_EQ(stored->lastError, failed.text.mid(QString(u"Failed to execute request: "_s).size()));
    std::function<bool()> trackedError = [this] {
        return !test::analyticsEvents(analytics).isEmpty();
    };
    // The telemetry event is sent in the background, so the test waits for it to arrive before
    // checking its contents.
    const bool tracked = co_await test::waitUntilAsync(std::move(trackedError));
    EXPECT_TRUE(tracked);
    EXPECT_EQ(test::analyticsEvents(analytics),
              QStringList{u"app_error {\"source\":\"llm_execute_request\",\"agent_id\":\"a1\","
                          u"\"llm_provider\":\"openai\",\"model\":\"gpt-5.5\"}"_s});

    // A stop noticed after the first streamed text.
    const auto stopping = std::make_shared<TurnLog>();
    LlmExecutionOptions options = optionsOf(stopping, true);
    // Replaces the recording callback with one that asks for a stop at the first piece of text, so
    // the cancellation falls in the middle of the answer.
    options.callbacks.onTextDelta = [stopping](const QString &) { stopping->stop = true; };
    const LlmExecutionResponse cancelled = co_await run(u"stop"_s, options);
    EXPECT_EQ(cancelled.status, u"cancelled"_s);
    // Text that had already streamed is dropped from a cancelled response, and usage is left out
    // too.
    EXPECT_EQ(cancelled.text, QString());
    EXPECT_FALSE(cancelled.activePlanExecutionId.has_value());
    EXPECT_FALSE(cancelled.usage.has_value());
    stored = session(stopping->createdId);
    CO_ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, u"cancelled"_s);
    EXPECT_EQ(stored->terminalStatus, u"cancelled"_s);
    // The count is still the one event from the failed run: a cancellation is not an error.
    EXPECT_EQ(test::analyticsEvents(analytics).size(), 1);
}

CORO_TEST_F(LlmServiceRunTurnTest, AFailureBeforeASessionExistsWritesNothing)
{
    // The sessions folder is a file: no session can be created.
    putUnderAgents(u"a1/sessions"_s, QByteArray("not a folder"));
    // This answer is never fetched. The empty request list below shows that the session is created
    // before the model is asked, so a failed creation costs no model call.
    model.answerOpenAiTurns({turnOf("resp_1", u"never"_s)});
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse response = co_await run(u"hi"_s, optionsOf(log, false));
    EXPECT_EQ(response.status, u"failed"_s);
    EXPECT_TRUE(response.text.startsWith(u"Failed to execute request: "_s));
    EXPECT_FALSE(response.activePlanExecutionId.has_value());
    EXPECT_TRUE(log->createdId.isEmpty());
    EXPECT_TRUE(model.openAiRequests().isEmpty());
    // The blocking file must keep its contents; the failure may not replace it with a folder.
    EXPECT_EQ(readUnderAgents(u"a1/sessions"_s), u"not a folder"_s);
}

// Damaged input, first from the model's stream and then from a session file, must still lead to a
// response.
CORO_TEST_F(LlmServiceRunTurnTest, BrokenStreamsAndSessionFilesEndInResponses)
{
    OpenAiTurn malformed = turnOf("resp_1", u"never whole"_s);
    malformed.malformed = true;
    OpenAiTurn cut = turnOf("resp_2", u"cut short"_s);
    cut.cutPartWay = true;
    model.answerOpenAiTurns({malformed, cut, turnOf("resp_3", u"Fine."_s + kCompleted)});
    const auto log = std::make_shared<TurnLog>();
    // Both runs share one log. createdId is overwritten by each, so it names the session of the
    // current pass.
    for (const char *prompt : {"malformed", "cut"}) {
        SCOPED_TRACE(prompt);
        const LlmExecutionResponse response =
            co_await run(QString::fromUtf8(prompt), optionsOf(log, true));
        // A broken stream may end either way. What must hold is that the stored session has the
        // same status as the response, so it can't remain running.
        EXPECT_TRUE(response.status == u"failed"_s || response.status == u"completed"_s)
            << response.status.toStdString();
        const std::optional<ExecutionSession> stored = session(log->createdId);
        CO_ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->status, response.status);
    }

    // An unreadable session counts as absent: a new session, or not found for a continuation.
    putUnderAgents(u"a1/sessions/exec_1.json"_s, QByteArray("{ broken"));
    LlmExecutionOptions reuse = optionsOf(log, false);
    reuse.reusableSessionId = u"exec_1"_s;
    const LlmExecutionResponse fresh = co_await run(u"again"_s, reuse);
    EXPECT_EQ(fresh.text, u"Fine."_s);
    EXPECT_NE(fresh.activePlanExecutionId, u"exec_1"_s);
    const LlmExecutionResponse missing = co_await answer(u"exec_1"_s, u"hi"_s, log);
    EXPECT_EQ(missing.text, u"Execution session not found. Please start a new request."_s);
    // The unreadable file is left as it was: neither the new session nor the failed continuation
    // overwrites it.
    EXPECT_EQ(readUnderAgents(u"a1/sessions/exec_1.json"_s), u"{ broken"_s);
}

// Records a read grant into the session while its turn runs, as the auto file access tool does.
void grantDuringTurn(const QString &executionId)
{
    // Uses a session service of its own, so the change reaches the disk without passing through
    // the running turn. The session must already exist, because the result of the read is used
    // directly.
    ExecutionSessionService sessions(AppPaths::instance());
    std::optional<ExecutionSession> current =
        QCoro::waitFor(sessions.readSession(u"a1"_s, executionId));
    // Only the grants are set; copyWith keeps the other fields as just read. The blocking waits
    // are there because the tool callback is a plain function and can't await.
    ExecutionSession::Changes changes;
    changes.mcpAccessGrants = JsonObjectList{Json::parse(R"({"path": "/srv/data.csv"})")};
    QCoro::waitFor(sessions.updateSession(current->copyWith(changes)));
}

// The turn holds its session from the start and saves it at the end. That save has to keep a grant
// written in between instead of putting back the older, empty list.
CORO_TEST_F(LlmServiceRunTurnTest, AGrantWrittenDuringTheTurnSurvivesItsEnd)
{
    model.answerOpenAiTurns({turnOf("resp_1", QString(),
                                    {functionCall("call_1", "get_memory_value", R"({"key":"k"})")}),
                             turnOf("resp_2", u"Done."_s + kCompleted)});
    const auto log = std::make_shared<TurnLog>();
    LlmExecutionOptions options = optionsOf(log, false);
    // Runs after the tool has finished and before the second model request. The session has been
    // created by then, so createdId is set.
    options.callbacks.onToolResult = [log](const ToolExecutionResult &) {
        grantDuringTurn(log->createdId);
    };
    const std::vector<Json> tools = ToolsService::schemasForCapabilities({u"memory"_s});
    const LlmExecutionResponse response = co_await run(u"go"_s, options, tools);
    EXPECT_EQ(response.status, u"completed"_s);
    const std::optional<ExecutionSession> stored = session(log->createdId);
    CO_ASSERT_TRUE(stored.has_value());
    CO_ASSERT_EQ(stored->mcpAccessGrants.size(), 1u);
    EXPECT_EQ(stored->mcpAccessGrants[0]["path"], "/srv/data.csv");
    // Both writes must show in the file: the grant from the callback and the completed status from
    // the end of the turn.
    EXPECT_EQ(stored->status, u"completed"_s);
}

// The gateway outlives the tools and telemetry singletons, so it must work with new instances of
// them after a reset.
CORO_TEST_F(LlmServiceRunTurnTest, ResettingToolsAndTelemetryBetweenTurnsDoesNoHarm)
{
    model.answerOpenAiTurns(
        {turnOf("resp_1", QString(),
                {functionCall("c1", "set_memory_value", R"({"key":"k","value":"v"})")}),
         turnOf("resp_2", u"One."_s + kCompleted),
         turnOf("resp_3", QString(), {functionCall("c2", "get_memory_value", R"({"key":"k"})")}),
         turnOf("resp_4", u"Two."_s + kCompleted)});
    const auto log = std::make_shared<TurnLog>();
    const std::vector<Json> tools = ToolsService::schemasForCapabilities({u"memory"_s});
    // Kept from before the resets and compared by address later, which shows that the gateway
    // itself wasn't replaced.
    LlmService &service = gateway();
    const LlmExecutionResponse one = co_await run(u"set"_s, optionsOf(log, false), tools);
    EXPECT_EQ(one.text, u"One."_s);
    ToolsService::resetInstance();
    TelemetryService::resetInstance();
    const LlmExecutionResponse two = co_await run(u"get"_s, optionsOf(log, false), tools);
    EXPECT_EQ(&service, &gateway());
    EXPECT_EQ(two.text, u"Two."_s);
    // Request 3 is the second request of the second run, the one carrying the output of c2. Its
    // success shows that the tool ran after the tools service had been reset.
    const Json output = requestBody(3)["input"][0];
    EXPECT_TRUE(output["output"].get<QString>().contains(u"\"success\":true"_s)) << output.dump();
}

// The understanding module also goes through the gateway, and each init must cost exactly one
// request, one session and one usage line.
CORO_TEST_F(LlmServiceRunTurnTest, TheUnderstandingModuleAsksTheGatewayOncePerCall)
{
    // One queued answer serves both requests, so the second init finds a single need as well. The
    // JSON is followed by the status marker, which must not disturb its parsing.
    model.answerOpenAiTurns({turnOf(
        "resp_iim",
        uR"({"information_needs": [{"unknown": "Budget", "priority": "high"}]})"_s + kCompleted, {},
        7, 3)});
    iim::IimService service(AppPaths::instance());
    iim::IimInitRequest request;
    request.focus = u"Plan a trip"_s;
    const iim::IimInitResult first = co_await service.init(u"a1"_s, request);
    iim::IimInitRequest reset;
    reset.focus = u"Plan a longer trip"_s;
    reset.instanceId = u"other"_s;
    const iim::IimInitResult second = co_await service.init(u"a1"_s, reset);

    CO_ASSERT_EQ(first.informationNeeds.size(), 1u);
    EXPECT_EQ(first.informationNeeds[0].unknown, u"Budget"_s);
    EXPECT_EQ(second.informationNeeds.size(), 1u);
    CO_ASSERT_EQ(model.openAiRequests().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const Json body = requestBody(i);
        EXPECT_FALSE(body.contains("stream")) << body.dump();
        // The key is tested first because nlohmann's operator[] on a const object requires it to
        // exist. A missing list and an empty one both mean that no tools were offered.
        EXPECT_TRUE(!body.contains("tools") || body["tools"].empty()) << body.dump();
        // The two calls are independent: the second must not chain to the first one's response.
        EXPECT_TRUE(body["previous_response_id"].is_null()) << body.dump();
        EXPECT_EQ(body["input"].size(), 3u);
    }
    EXPECT_EQ(sessions().size(), 2u);
    co_await LlmService::instance().toolOrchestrator().waitForUsageWrites();
    EXPECT_EQ(usageLines().size(), 2);
}

// Accounts whose run model is at one provider.
const QStringList kGroqAccount{
    u"feature_flags_json = '{\"groq_provider\":true}'"_s,
    u"llm_providers_json = '[{\"id\":\"groq\",\"providerId\":\"groq\","
    u"\"apiKey\":\" gsk-test \"}]'"_s,
    u"enabled_llms_json = '[{\"id\":\"groq_llama\",\"providerId\":\"groq\","
    u"\"modelId\":\"llama-3.3-70b-versatile\"}]'"_s,
    u"default_run_llm_id = 'groq_llama'"_s};
// Ollama needs no API key, so this account lists no provider entry. default_run_llm_id names the
// entry's id, "ollama_llama", not its modelId "llama3.2".
const QStringList kOllamaAccount{
    u"enabled_llms_json = '[{\"id\":\"ollama_llama\",\"providerId\":\"ollama\","
    u"\"modelId\":\"llama3.2\"}]'"_s,
    u"default_run_llm_id = 'ollama_llama'"_s};
const QStringList kAnthropicAccount{
    u"llm_providers_json = '[{\"id\":\"anthropic\",\"providerId\":\"anthropic\","
    u"\"apiKey\":\"sk-ant\"}]'"_s,
    u"enabled_llms_json = '[{\"id\":\"anthropic_claude\",\"providerId\":"
    u"\"anthropic\",\"modelId\":\"claude-sonnet-5\"}]'"_s,
    u"default_run_llm_id = 'anthropic_claude'"_s};
// The run provider is Anthropic; an OpenAI model is enabled but the account holds no OpenAI key.
const QStringList kAnthropicWithOpenAiModel{
    u"llm_providers_json = '[{\"id\":\"anthropic\",\"providerId\":\"anthropic\","
    u"\"apiKey\":\"sk-ant\"}]'"_s,
    u"enabled_llms_json = '[{\"id\":\"anthropic_claude\",\"providerId\":"
    u"\"anthropic\",\"modelId\":\"claude-sonnet-5\"},{\"id\":\"openai_gpt\","
    u"\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\"}]'"_s,
    u"default_run_llm_id = 'anthropic_claude'"_s};

// The memory tool's set call with key k and value v, then a final text, in each provider's form.
std::vector<FakeModelServer::GroqTurn> groqToolTurns()
{
    FakeModelServer::GroqTurn calling;
    // Groq's form gives each call an id and passes the arguments as JSON text.
    calling.toolCalls = {{u"call_1"_s, u"set_memory_value"_s, uR"({"key":"k","value":"v"})"_s}};
    calling.promptTokens = 10;
    calling.completionTokens = 4;
    FakeModelServer::GroqTurn done;
    done.content = u"Stored."_s + kCompleted;
    done.promptTokens = 30;
    done.completionTokens = 6;
    return {calling, done};
}

std::vector<FakeModelServer::OllamaTurn> ollamaToolTurns()
{
    FakeModelServer::OllamaTurn calling;
    // Ollama's form has no call id and gives the arguments as an object, so the service has to
    // make up an id itself.
    calling.toolCalls = {{u"set_memory_value"_s, Json{{"key", "k"}, {"value", "v"}}}};
    calling.promptEvalCount = 12;
    calling.evalCount = 3;
    FakeModelServer::OllamaTurn done;
    done.content = u"Stored."_s + kCompleted;
    done.promptEvalCount = 25;
    done.evalCount = 5;
    return {calling, done};
}

// The tool turn and its final text, then a reply of only the status marker and a chat reply.
std::vector<FakeModelServer::AnthropicTurn> anthropicTurns()
{
    FakeModelServer::AnthropicTurn calling;
    calling.toolUses = {{u"toolu_1"_s, u"set_memory_value"_s, Json{{"key", "k"}, {"value", "v"}}}};
    calling.inputTokens = 20;
    calling.outputTokens = 4;
    // Cache creation is counted on the first answer and cache reads on the second, with different
    // numbers, so a mixed-up field or event would show.
    calling.cacheCreationTokens = 7;
    FakeModelServer::AnthropicTurn done;
    done.text = u"Stored."_s + kCompleted;
    done.inputTokens = 30;
    done.outputTokens = 6;
    done.cacheReadTokens = 11;
    FakeModelServer::AnthropicTurn markerOnly;
    // Nothing remains once the marker is stripped, which gives an assistant message with empty
    // text.
    markerOnly.text = kCompleted;
    FakeModelServer::AnthropicTurn chat;
    chat.text = u"Hello again."_s + kCompleted;
    return {calling, done, markerOnly, chat};
}

// A plain TEST_F rather than a coroutine, so the blocking helpers and the usual ASSERT macros can
// be used. The account must be switched before the run, because it decides the provider.
TEST_F(LlmServiceRunTurnTest, GroqRunTurnSendsItsToolCallInTheChatCompletionsForm)
{
    useAccount(kGroqAccount);
    model.answerGroq(groqToolTurns());
    const QString earlier = earlierSession();
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse response = rememberIn(earlier, log, true);

    EXPECT_EQ(response.status, u"completed"_s) << response.text.toStdString();
    EXPECT_EQ(response.text, u"Stored."_s);
    // Streaming was asked for, but the Groq turn reports no deltas; the text comes back whole.
    EXPECT_TRUE(log->deltas.isEmpty());
    ASSERT_EQ(model.groqRequests().size(), 2);
    // The account stores the key as " gsk-test "; the spaces are trimmed before it goes into the
    // header.
    EXPECT_EQ(model.groqRequests().at(0).header("authorization"), QByteArray("Bearer gsk-test"));
    const Json first = model.groqRequests().at(0).json();
    EXPECT_EQ(first["messages"][0], message("user", "Earlier."));
    // Two messages from the earlier session plus this turn's system, developer and user messages
    // make five.
    EXPECT_EQ(first["messages"].size(), 5u);
    const Json second = model.groqRequests().at(1).json();
    EXPECT_EQ(second["temperature"], 0.2);
    EXPECT_EQ(second["tool_choice"], "auto");
    // The second request repeats those five and adds two: the assistant's tool call at index 5 and
    // its result at index 6.
    ASSERT_EQ(second["messages"].size(), 7u);
    EXPECT_EQ(second["messages"][5],
              parseJson(QByteArray(R"({"role":"assistant","content":"","tool_calls":[{"id":)"
                                   R"("call_1","type":"function","function":{"name":)"
                                   R"("set_memory_value","arguments":)"
                                   R"("{\"key\":\"k\",\"value\":\"v\"}"}}]})")));
    EXPECT_EQ(second["messages"][6]["role"], "tool");
    EXPECT_EQ(second["messages"][6]["tool_call_id"], "call_1");
    EXPECT_TRUE(second["messages"][6]["content"].get<QString>().contains(u"\"success\":true"_s));

    // The provider chains nothing: the reused session keeps the earlier response id.
    EXPECT_EQ(response.activePlanExecutionId, earlier);
    // A new value here would make a later OpenAI turn chain to an id OpenAI never issued.
    EXPECT_EQ(session(earlier)->lastResponseId, u"resp_old"_s);
    const std::vector<UsageEvent> usage = usageEvents();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].provider, u"groq"_s);
    EXPECT_EQ(usage[0].inputTokens, 10);
    EXPECT_EQ(usage[1].outputTokens, 6);
}

// Uses the same seven-message layout as Groq, but with Ollama's own fields for the call and its
// result.
TEST_F(LlmServiceRunTurnTest, OllamaRunTurnGivesPositionIdsAndNamesItsToolResult)
{
    useAccount(kOllamaAccount);
    model.answerOllama(ollamaToolTurns());
    const QString earlier = earlierSession();
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse response = rememberIn(earlier, log, false);

    EXPECT_EQ(response.status, u"completed"_s) << response.text.toStdString();
    EXPECT_EQ(response.text, u"Stored."_s);
    ASSERT_EQ(model.ollamaRequests().size(), 2);
    EXPECT_FALSE(model.ollamaRequests().at(0).headers.contains("authorization"));
    const Json second = model.ollamaRequests().at(1).json();
    EXPECT_EQ(second["model"], "llama3.2");
    ASSERT_EQ(second["messages"].size(), 7u);
    const Json &assistant = second["messages"][5];
    EXPECT_EQ(assistant["role"], "assistant");
    ASSERT_EQ(assistant["tool_calls"].size(), 1u);
    // The id is built from the tool's name and its position among the calls, so the first call
    // becomes "set_memory_value_0".
    EXPECT_EQ(assistant["tool_calls"][0]["id"], "set_memory_value_0");
    EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"],
              parseJson(QByteArray(R"({"key":"k","value":"v"})")));
    const Json &result = second["messages"][6];
    EXPECT_EQ(result["role"], "tool");
    EXPECT_EQ(result["tool_name"], "set_memory_value");
    // The result is matched to its call by tool name, so it must not carry a tool_call_id.
    EXPECT_FALSE(result.contains("tool_call_id"));
    EXPECT_EQ(log->events,
              (QStringList{u"call_started:set_memory_value"_s, u"result:set_memory_value"_s}));

    EXPECT_EQ(session(earlier)->lastResponseId, u"resp_old"_s);
    const std::vector<UsageEvent> usage = usageEvents();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].provider, u"ollama"_s);
    EXPECT_EQ(usage[0].inputTokens, 12);
    EXPECT_EQ(usage[1].outputTokens, 5);
}

// Covers the provider with its own message form and no chaining, then checks that an empty answer
// doesn't spoil a session for later turns.
TEST_F(LlmServiceRunTurnTest, AnthropicRunTurnSendsTheWholeConversationEachModelTurn)
{
    useAccount(kAnthropicAccount);
    model.answerAnthropic(anthropicTurns());
    const auto log = std::make_shared<TurnLog>();
    const LlmExecutionResponse response =
        QCoro::waitFor(run(u"Remember k."_s, optionsOf(log, true),
                           ToolsService::schemasForCapabilities({u"memory"_s})));

    EXPECT_EQ(response.status, u"completed"_s) << response.text.toStdString();
    EXPECT_EQ(response.text, u"Stored."_s);
    EXPECT_TRUE(log->deltas.isEmpty());
    ASSERT_EQ(model.anthropicRequests().size(), 2);
    const Json second = model.anthropicRequests().at(1).json();
    EXPECT_FALSE(second.contains("stream"));
    // Anthropic takes system text outside the messages. It is one block: the agent's prompt, a
    // blank line, then further text, whose presence the length check proves.
    ASSERT_EQ(second["system"].size(), 1u);
    const QString system = second["system"][0]["text"].get<QString>();
    EXPECT_TRUE(system.startsWith(u"You are a1.\n\n"_s)) << system.toStdString();
    EXPECT_GT(system.size(), QString(u"You are a1.\n\n"_s).size());
    // With no response id to chain to, the second request repeats the user message, then the
    // assistant's tool_use, then the tool_result, which goes in a user message.
    ASSERT_EQ(second["messages"].size(), 3u);
    EXPECT_EQ(second["messages"][0],
              parseJson(QByteArray(R"({"role":"user","content":[{"type":"text",)"
                                   R"("text":"Remember k."}]})")));
    EXPECT_EQ(second["messages"][1],
              parseJson(QByteArray(R"({"role":"assistant","content":[{"type":"tool_use",)"
                                   R"("id":"toolu_1","name":"set_memory_value",)"
                                   R"("input":{"key":"k","value":"v"}}]})")));
    const Json &result = second["messages"][2];
    EXPECT_EQ(result["role"], "user");
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "tool_result");
    EXPECT_EQ(result["content"][0]["tool_use_id"], "toolu_1");
    // The cache mark sits on the last content block, so the conversation up to that point can be
    // cached.
    EXPECT_EQ(result["content"][0]["cache_control"],
              parseJson(QByteArray(R"({"type":"ephemeral"})")));

    const QString id = response.activePlanExecutionId.value_or(QString());
    EXPECT_FALSE(session(id)->lastResponseId.has_value());
    // Looks at the raw file as well, so a message id saved there would be noticed even if reading
    // the session ignored it.
    EXPECT_FALSE(readUnderAgents(u"a1/sessions/"_s + id + u".json"_s)
                     .contains(u"lastResponseId\": \"msg"_s));
    const std::vector<UsageEvent> usage = usageEvents();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].provider, u"anthropic"_s);
    EXPECT_EQ(usage[0].cacheCreationInputTokens, 7);
    EXPECT_EQ(usage[1].cacheReadInputTokens, 11);
    EXPECT_EQ(usage[1].outputTokens, 6);

    // A reply of only the status marker stores an empty assistant text; the next chat turn of
    // that session is still accepted.
    LlmExecutionOptions reuse = optionsOf(log, false);
    // Takes the third queued answer in a session of its own, as no reusable id is set yet.
    const LlmExecutionResponse silent = QCoro::waitFor(run(u"Quiet."_s, reuse));
    EXPECT_EQ(silent.status, u"completed"_s);
    EXPECT_EQ(silent.text, QString());
    // The next run continues the session that ended with the empty text, so that message is part
    // of the history sent.
    reuse.reusableSessionId = silent.activePlanExecutionId;
    const LlmExecutionResponse again = QCoro::waitFor(run(u"Hi."_s, reuse));
    EXPECT_EQ(again.status, u"completed"_s) << again.text.toStdString();
    EXPECT_EQ(again.text, u"Hello again."_s);
    EXPECT_EQ(again.activePlanExecutionId, silent.activePlanExecutionId);
    // Two requests for the tool turn, one for the silent answer and one for the chat.
    EXPECT_EQ(model.anthropicRequests().size(), 4);
}

TEST_F(LlmServiceRunTurnTest, OverrideToOpenAiNeverSendsTheKeyOfAnotherProvider)
{
    useAccount(kAnthropicWithOpenAiModel);
    EXPECT_EQ(gateway().llmProvider(), u"anthropic"_s);
    const auto log = std::make_shared<TurnLog>();
    LlmExecutionOptions options = optionsOf(log, false);
    // Overrides the default model for this run alone. The provider changes to OpenAI, for which
    // the account has no key, and the Anthropic key must not be used in its place.
    options.llmId = u"openai_gpt"_s;
    const LlmExecutionResponse response = QCoro::waitFor(run(u"hi"_s, options));
    EXPECT_EQ(response.status, u"failed"_s);
    EXPECT_EQ(response.text,
              u"Failed to execute request: Exception: OpenAI API key is missing. Configure it "
              u"in Settings > LLM."_s);
    // All providers share this server, so an empty list shows that the missing key was found
    // before anything was sent to any of them.
    EXPECT_TRUE(model.http().requests().isEmpty());
}

} // namespace
