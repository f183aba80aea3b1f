/*
 * Drives the codegen console controller against a fake model server and files on disk. A typical
 * test queues the model's replies, awaits a controller action and then compares the published
 * activity state with the chat and the script on disk. The fixture records the states published
 * for agent a1, so tests can also check what was shown while an action was running. Replies have
 * to be queued before the action starts, and a hook that runs on each published state lets a test
 * step in halfway through an action.
 */
#include "controllers/codegen/codegen_console_controller.h"

#include "../../services/codegen/codegen_service_test_support.h"
#include "coro_test.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/tool_stream_event.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using Server = test::FakeModelServer;
using test::FakeResponse;
using test::RecordedRequest;

// Saved in SetUp, so each test on the fixture starts with an agent that has workflow steps.
const QString kWorkflow = u"# Ledger\n\n## Steps\n1. Sum the ledger.\n"_s;

// A finished run as it stands in an agent's messages, with the same JSON as text and as payload. A
// review needs one of these in agent->messages; without it the review is refused.
Message compiledRun()
{
    const Json payload =
        Json::parse(R"({"type":"compiled_run","ok":true,"progressText":"Total: 0",)"
                    R"("toolCalls":[]})");
    Message message;
    message.text = dumpCompact(payload);
    message.kind = u"compiled_run"_s;
    message.payload = payload;
    message.timestamp = Timestamp::now();
    return message;
}

// A streamed reply: the reasoning piece, then the text in the given pieces.
FakeResponse streamedReply(const QString &thinking, const QStringList &pieces,
                           const QString &id = u"resp_2"_s)
{
    // The created event opens the stream and the completed event closes it, both with the same id.
    // Empty reasoning adds no event at all.
    std::vector<Json> events = {Server::openAiCreated(id)};
    if (!thinking.isEmpty()) {
        events.push_back(Server::openAiReasoningDelta(thinking));
    }
    for (const QString &piece : pieces) {
        events.push_back(Server::openAiTextDelta(piece));
    }
    // The closing event repeats the whole text: the pieces "The script " and "works." end as the
    // one message "The script works.".
    events.push_back(Server::openAiCompleted(
        id, Json::array({Server::openAiMessage({pieces.join(QString())})})));
    return Server::openAiStream(events);
}

FakeResponse streamedText(const QString &text)
{
    return Server::openAiTurnResponse(test::textTurn(text), true);
}

// The server answers with status 500 and an error body, so the action gets no reply text.
FakeResponse failedTurn()
{
    Server::OpenAiTurn turn;
    turn.status = 500;
    turn.errorBody = R"({"error":{"message":"overloaded"}})";
    return Server::openAiTurnResponse(turn, true);
}

QStringList textsOf(const QList<Message> &messages)
{
    QStringList texts;
    for (const Message &message : messages) {
        texts.append(message.text);
    }
    return texts;
}

// The text of every message of a model request, in order.
QStringList sentTexts(const RecordedRequest &request, const char *list)
{
    QStringList texts;
    const Json body = request.json();
    for (const Json &message : body[list]) {
        // A message without content becomes a null value, which is neither string nor array and
        // adds nothing. The conditional yields a temporary here, which the reference keeps alive
        // for the rest of the loop body.
        const Json &content = message.contains("content") ? message["content"] : Json();
        if (content.is_string()) {
            texts.append(textFormOf(message, "content"));
        } else if (content.is_array()) {
            // One message can give several entries, one for each block with a text. Blocks without
            // a text are passed over.
            for (const Json &block : content) {
                if (block.contains("text")) {
                    texts.append(textFormOf(block, "text"));
                }
            }
        }
    }
    return texts;
}

// Adds a controller on top of the base class's service, and a log of what it publishes for agent
// a1. The controller sits in an optional so that it can be built after the base class's setup and
// destroyed before its teardown.
class CodegenConsoleControllerTest : public test::CodegenTestBase
{
protected:
    void SetUp() override
    {
        CodegenTestBase::SetUp();
        saveWorkflow(kWorkflow);
        m_controller.emplace(service());
        // Connected before the test body runs, so states.first() is the first state the test's
        // first action publishes.
        CodegenActivityNotifier &activity = m_controller->activityFor(u"a1"_s);
        QObject::connect(&activity, &CodegenActivityNotifier::changed, [this, &activity] {
            // The state is recorded before the hook runs, so a hook finds the current state last
            // in the list. An empty std::function throws when called, hence the check.
            states.append(activity.value());
            if (onChange) {
                onChange(activity.value());
            }
        });
    }
    void TearDown() override
    {
        m_controller.reset();
        CodegenTestBase::TearDown();
    }

    CodegenConsoleController &controller() { return *m_controller; }
    const CodegenActivityState &state() { return m_controller->activityFor(u"a1"_s).value(); }
    // Reads the chat through the service and not from the controller's state, so comparing the two
    // shows whether screen and disk agree. waitFor runs an event loop until the task is done.
    QList<Message> stored() { return QCoro::waitFor(service().loadChatHistory(u"a1"_s)); }

    static void writeScript(const QString &source)
    {
        FileIo::writeTextAtomic(file(u"workflow.py"_s), source);
    }
    // Puts a folder where "chat.json" belongs, so the next write of the chat fails.
    static void blockChatFile()
    {
        // Removing works on a plain file only. When the folder is already there, the removal
        // fails, mkpath finds its work done, and a repeated call changes nothing.
        QFile::remove(file(u"chat.json"_s));
        QDir().mkpath(file(u"chat.json"_s));
    }
    // Leaves a pending review proposing the given script.
    QCoro::Task<> pendingReview(QString patched)
    {
        // Script, compiled run and verdict belong together: the script prints a total of 0, the
        // run reports "Total: 0", and the verdict calls that total wrong. An earlier fix in the
        // script file is overwritten here.
        writeScript(u"print('Total:', 0)\n"_s);
        agent->messages = {compiledRun()};
        const Json verdict{{"consistent", false},
                           {"diagnosis", "The total ignores the rows."},
                           {"patched_script", patched}};
        server.answerOpenAi({streamedText(dumpCompact(verdict))});
        co_await controller().startReview(agent, std::nullopt);
        // Turned on so that tests can see the flag fall back together with the review result.
        controller().setProposedScriptVisible(u"a1"_s, true);
    }

    // Every state the agent's notifier published, and a hook run after each.
    QList<CodegenActivityState> states;
    std::function<void(const CodegenActivityState &)> onChange;

private:
    std::optional<CodegenConsoleController> m_controller;
};

TEST(CodegenActivityStateTest, CopyKeepsWhatIsNotGivenAndClearingWins)
{
    CodegenActivityState base;
    base.loaded = true;
    base.history = {compiledRun()};
    base.reviewResult = CodegenReviewResult{true, u"Review complete."_s, true, {}, {}};
    base.showProposedScript = true;
    base.liveText = u"abc"_s;

    // With no field given, each of the base's values carries over.
    const CodegenActivityState kept = base.copyWith({});
    EXPECT_TRUE(kept.loaded);
    EXPECT_EQ(kept.history.size(), 1);
    EXPECT_TRUE(kept.reviewResult.has_value());
    EXPECT_TRUE(kept.showProposedScript);
    EXPECT_EQ(kept.liveText, u"abc"_s);

    const CodegenReviewResult other{false, u"Review failed: x"_s, false, {}, {}};
    // An empty list counts as given, unlike a missing one: the history goes from one message to
    // none.
    const CodegenActivityState changed =
        base.copyWith({.busy = true, .history = QList<Message>(), .liveThinking = u"t"_s});
    EXPECT_TRUE(changed.busy);
    EXPECT_TRUE(changed.history.isEmpty());
    EXPECT_EQ(changed.liveThinking, u"t"_s);
    EXPECT_EQ(base.copyWith({.reviewResult = other}).reviewResult->message, other.message);
    // A missing result already means "keep", so clearing needs a flag of its own, and the flag
    // beats a result given with it.
    EXPECT_FALSE(base.copyWith({.reviewResult = other, .clearReviewResult = true}).reviewResult);
}

CORO_TEST_F(CodegenConsoleControllerTest, LoadingReadsTheChatOnceAndMissingChatIsEmpty)
{
    co_await controller().ensureActivityLoaded(u"a1"_s);
    EXPECT_TRUE(state().loaded);
    EXPECT_TRUE(state().history.isEmpty());
    EXPECT_FALSE(state().busy);

    // Another agent's saved chat is read; a loaded state is not read again.
    const QList<Message> saved{compiledRun()};
    co_await service().appendChatTurns(u"b2"_s, saved);
    co_await controller().ensureActivityLoaded(u"b2"_s);
    EXPECT_EQ(controller().activityFor(u"b2"_s).value().history.size(), 1);
    // Written past the controller: the file now holds two messages while the loaded state still
    // has one. A second read would show up as a size of 2 below.
    co_await service().appendChatTurns(u"b2"_s, saved);
    co_await controller().ensureActivityLoaded(u"b2"_s);
    EXPECT_EQ(controller().activityFor(u"b2"_s).value().history.size(), 1);
    // The same notifier comes back for the same agent, so a listener connected earlier keeps
    // hearing of changes.
    EXPECT_EQ(&controller().activityFor(u"b2"_s), &controller().activityFor(u"b2"_s));
}

CORO_TEST_F(CodegenConsoleControllerTest, ChatTurnStreamsShowsToolEventsAndStoresTheReply)
{
    writeScript(u"print('step one')\n"_s);
    Server::OpenAiTurn runScript;
    runScript.functionCalls = {Server::openAiFunctionCall(u"c1"_s, u"run_workflow_script"_s, {})};
    // One chat message takes two model turns: the first asks for the script to be run, the second
    // answers in text once the tool's result is in.
    server.answerOpenAi({Server::openAiTurnResponse(runScript, true),
                         streamedReply(u"Checking."_s, {u"The script "_s, u"works."_s})});

    co_await controller().startChatTurn(agent, u"Does it run?"_s, std::nullopt);

    // Guards the call of first() below, which needs a non-empty list. The plain gtest ASSERT
    // macros leave with a return statement, which a coroutine does not allow, hence the CO_ form.
    CO_ASSERT_TRUE(states.size() >= 5);
    // The first state published is already loaded, busy and holding the user's line, so a listener
    // sees no half-started turn.
    const CodegenActivityState &begun = states.first();
    EXPECT_TRUE(begun.loaded);
    EXPECT_TRUE(begun.busy);
    EXPECT_EQ(textsOf(begun.history), QStringList{u"Does it run?"_s});
    EXPECT_TRUE(begun.history.first().isUser);

    // The script's tool event is shown while the turn still runs, then the live texts grow.
    QStringList liveTexts;
    QStringList liveThinking;
    bool toolEventShownWhileBusy = false;
    for (const CodegenActivityState &each : states) {
        // Two messages with a tool event last means the user's line and the script's run are there
        // but the reply is not yet.
        if (each.busy && each.history.size() == 2 && each.history.last().isToolEvent) {
            toolEventShownWhileBusy = each.history.last().text.contains(u"run_workflow_script"_s);
        }
        // The same live text may stand in more than one state. Dropping repeats leaves just its
        // growth, which the check below compares piece by piece.
        if (each.busy && !each.liveText.isEmpty() && !liveTexts.contains(each.liveText)) {
            liveTexts.append(each.liveText);
        }
        if (each.busy && !each.liveThinking.isEmpty()
            && !liveThinking.contains(each.liveThinking)) {
            liveThinking.append(each.liveThinking);
        }
    }
    EXPECT_TRUE(toolEventShownWhileBusy);
    EXPECT_EQ(liveTexts, (QStringList{u"The script "_s, u"The script works."_s}));
    EXPECT_EQ(liveThinking, QStringList{u"Checking."_s});

    const CodegenActivityState &end = state();
    EXPECT_FALSE(end.busy);
    EXPECT_TRUE(end.liveText.isEmpty());
    EXPECT_TRUE(end.liveThinking.isEmpty());
    CO_ASSERT_EQ(end.history.size(), 3);
    EXPECT_TRUE(end.history[1].isToolEvent);
    // "step one" is printed by the script on disk, so finding it here shows that the script really
    // ran.
    EXPECT_TRUE(end.history[1].text.contains(u"step one"_s));
    EXPECT_EQ(end.history[2].text, u"The script works."_s);
    // After a turn that succeeds the tool event is stored as well, in contrast to a failed turn,
    // which stores the user's line alone.
    EXPECT_EQ(end.history, stored());
}

CORO_TEST_F(CodegenConsoleControllerTest, AgentSessionShowsItsLineAndSendsTheFixedInstruction)
{
    server.answerOpenAi({streamedText(u"Nothing needs to change."_s)});
    co_await controller().startAgenticSession(agent, std::nullopt);

    EXPECT_EQ(textsOf(state().history),
              (QStringList{u"Run Codegen Agent"_s, u"Nothing needs to change."_s}));
    const QList<RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 1);
    const Json input = requests.first().json()["input"];
    // The second entry carries the long instruction for the model, while the chat shows the short
    // line "Run Codegen Agent" in its place.
    CO_ASSERT_EQ(input.size(), 2);
    EXPECT_EQ(textFormOf(input[1], "content"),
              u"Check whether this agent's compiled code (codegen/workflow.py) is missing or out "
              u"of date relative to the current workflow steps and recent run history. Ground your "
              u"decision in what actually happened (read output.jsonl / recent runs), not just the "
              u"workflow prose. If nothing needs to change, say so and stop. Otherwise, generate "
              u"or revise the script yourself (use generate_code for a full first compile, or "
              u"read_file/write_file for a targeted revision to existing code), then verify your "
              u"change by actually running it with run_workflow_script and comparing its real "
              u"output against what you expect -- never conclude a change is correct just because "
              u"it looks right. Write your final result directly; you do not need to ask for "
              u"approval before saving."_s);
}

CORO_TEST_F(CodegenConsoleControllerTest, FailedChatKeepsTheUserLineForTheNextMessage)
{
    writeScript(u"print('step one')\n"_s);
    Server::OpenAiTurn runScript;
    runScript.functionCalls = {Server::openAiFunctionCall(u"c1"_s, u"run_workflow_script"_s, {})};
    // The tool call succeeds and the turn after it fails, so the failure comes when there is
    // already a tool event on screen.
    server.answerOpenAi({Server::openAiTurnResponse(runScript, true), failedTurn()});
    co_await controller().startChatTurn(agent, u"First question"_s, std::nullopt);

    // No reply: the user line and the tool event shown so far stay; only the line is saved.
    EXPECT_FALSE(state().busy);
    CO_ASSERT_EQ(state().history.size(), 2);
    EXPECT_EQ(state().history[0].text, u"First question"_s);
    EXPECT_TRUE(state().history[1].isToolEvent);
    EXPECT_EQ(textsOf(stored()), QStringList{u"First question"_s});

    // An Anthropic planner model is sent the chat so far as prior messages.
    Server::AnthropicTurn answer;
    answer.text = u"Here is the answer."_s;
    server.answerAnthropic({answer});
    // Naming this model sends the turn to the fake server's Anthropic side, so its request list
    // holds this message's request and nothing from the failed turn.
    co_await controller().startChatTurn(agent, u"Second question"_s, u"anthropic_claude"_s);

    const QList<RecordedRequest> requests = server.anthropicRequests();
    CO_ASSERT_EQ(requests.size(), 1);
    // The failed message's user line before the new text; tool events are never sent.
    EXPECT_EQ(sentTexts(requests.first(), "messages"),
              (QStringList{u"First question"_s, u"Second question"_s}));
    // The tool event that was still shown after the failure is gone now, as it was not part of the
    // stored chat.
    EXPECT_EQ(textsOf(state().history),
              (QStringList{u"First question"_s, u"Second question"_s, u"Here is the answer."_s}));
}

CORO_TEST_F(CodegenConsoleControllerTest, GenerateClearsThePendingReviewBeforeCompiling)
{
    co_await pendingReview(u"print('Total:', 3)"_s);
    CO_ASSERT_TRUE(state().reviewResult.has_value());
    CO_ASSERT_TRUE(state().showProposedScript);
    // The review has already used its request, so the count for the compile starts from here.
    const qsizetype requestsBefore = server.openAiRequests().size();
    std::optional<qsizetype> requestsWhenCleared;
    onChange = [&](const CodegenActivityState &each) {
        // Taken once, at the first state with neither result nor proposal. Had the compile's
        // request gone out before the clearing was published, the count would be one higher than
        // requestsBefore.
        if (!requestsWhenCleared && !each.reviewResult && !each.showProposedScript) {
            requestsWhenCleared = server.openAiRequests().size();
        }
    };
    server.answerOpenAi({streamedText(u"print('compiled')"_s)});
    co_await controller().startGenerate(agent, std::nullopt);

    EXPECT_EQ(requestsWhenCleared, std::optional<qsizetype>(requestsBefore));
    EXPECT_FALSE(state().busy);
    EXPECT_FALSE(state().reviewResult.has_value());
    const QStringList texts = textsOf(state().history);
    CO_ASSERT_EQ(texts.size(), 4);
    // The review left two lines of its own in the chat, so the compile's pair starts at index 2.
    EXPECT_EQ(texts.mid(2),
              (QStringList{u"Generate Code"_s, u"Generated compiled workflow script."_s}));
    EXPECT_FALSE(state().history.last().isUser);
    EXPECT_EQ(read(u"workflow.py"_s), u"print('compiled')"_s);
    EXPECT_EQ(state().history, stored());
}

CORO_TEST_F(CodegenConsoleControllerTest, ReviewOutcomesAsChatLines)
{
    writeScript(u"print(1)\n"_s);
    agent->messages = {compiledRun()};
    // Each row gives the model's reply, the chat line it must lead to and whether a script is left
    // to accept. A diagnosis is shown as it is. Without one the line depends on the rest:
    // consistent, inconsistent with a patch, or inconsistent without. The third row needs the x
    // delimiter because its text contains a closing parenthesis followed by a quote, which would
    // end a plain raw string.
    const struct
    {
        QString reply;
        QString shown;
        bool proposal;
    } cases[] = {
        {uR"({"consistent": true, "diagnosis": "Totals match."})"_s, u"Totals match."_s, false},
        {uR"({"consistent": true})"_s, u"Consistent -- no issues found."_s, false},
        {uR"x({"consistent": false, "patched_script": "print(2)"})x"_s, u"Review complete."_s,
         true},
        {uR"({"consistent": false})"_s,
         u"The model flagged an inconsistency but did not provide a corrected script."_s, false},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.reply.toStdString());
        server.answerOpenAi({streamedText(each.reply)});
        co_await controller().startReview(agent, std::nullopt);
        EXPECT_FALSE(state().busy);
        EXPECT_EQ(state().history.last().text, each.shown);
        EXPECT_FALSE(state().history.last().isUser);
        CO_ASSERT_TRUE(state().reviewResult.has_value());
        EXPECT_EQ(state().reviewResult->patchedScript.has_value(), each.proposal);
        // With nothing to accept, the call is refused and the review result stays on show, unlike
        // an accept that had a proposal, which ends the review.
        if (!each.proposal) {
            const CodegenResult accepted = co_await controller().acceptReview(agent);
            EXPECT_FALSE(accepted.ok);
            EXPECT_EQ(accepted.message, u"No proposed fix to accept."_s);
            EXPECT_TRUE(state().reviewResult.has_value());
        }
    }
    // The one row with a patch is not accepted in this test, so the script must still be the one
    // written at the start: a review by itself changes no code.
    EXPECT_EQ(read(u"workflow.py"_s), u"print(1)\n"_s);

    // A review that cannot run is stored as the failed result with its message.
    agent->messages.clear();
    // No reply is queued for this call, because without a compiled run the outcome does not come
    // from the model.
    co_await controller().startReview(agent, std::nullopt);
    EXPECT_EQ(state().history.last().text, u"This agent has no compiled run to review yet."_s);
    CO_ASSERT_TRUE(state().reviewResult.has_value());
    EXPECT_FALSE(state().reviewResult->ok);
    EXPECT_FALSE(state().reviewResult->patchedScript.has_value());
    EXPECT_EQ(state().history, stored());
}

CORO_TEST_F(CodegenConsoleControllerTest, AcceptingWritesTheFixAndEndsTheReview)
{
    co_await pendingReview(u"print('Total:', 3)"_s);
    const CodegenResult accepted = co_await controller().acceptReview(agent);
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(accepted.message, u"Applied the reviewed fix to the compiled script."_s);
    EXPECT_EQ(read(u"workflow.py"_s), u"print('Total:', 3)"_s);
    EXPECT_FALSE(state().reviewResult.has_value());
    EXPECT_FALSE(state().showProposedScript);
    // The first accept used up the proposal, so the second finds none.
    const CodegenResult again = co_await controller().acceptReview(agent);
    EXPECT_EQ(again.message, u"No proposed fix to accept."_s);

    // A failed write ends the review as well.
    co_await pendingReview(u"print('Total:', 4)"_s);
    // The compiled files vanish between the review and its acceptance, so there is a proposal but
    // no script left to apply it to.
    co_await service().deleteCompiledArtifact(u"a1"_s);
    const CodegenResult gone = co_await controller().acceptReview(agent);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message, u"No compiled script exists for this agent anymore."_s);
    EXPECT_FALSE(state().reviewResult.has_value());
    EXPECT_FALSE(state().showProposedScript);
    // The failed accept must not bring the deleted folder back.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // Rejecting drops the proposal and leaves the script alone.
    co_await pendingReview(u"print('Total:', 5)"_s);
    controller().rejectReview(u"a1"_s);
    EXPECT_FALSE(state().reviewResult.has_value());
    EXPECT_FALSE(state().showProposedScript);
    // The helper wrote its own script with a total of 0 before the review, so that text is
    // expected, and not the rejected one with 5.
    EXPECT_EQ(read(u"workflow.py"_s), u"print('Total:', 0)\n"_s);
}

CORO_TEST_F(CodegenConsoleControllerTest, FailedFinalWriteStillFreesTheConsole)
{
    writeScript(u"print(1)\n"_s);
    agent->messages = {compiledRun()};
    // Both kinds of action are tried, as each ends with a write of its own. The flag picks the
    // action and also tells whether a review result must be left at the end.
    const struct
    {
        bool review;
        QString reply;
        QString shown;
    } cases[] = {
        {false, u"print('compiled')"_s, u"Generated compiled workflow script."_s},
        {true, uR"({"consistent": true, "diagnosis": "Fine."})"_s, u"Fine."_s},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.shown.toStdString());
        // The round before left a folder under this name. The first call clears a plain file and
        // the second a folder, so each round starts without a chat.
        QFile::remove(file(u"chat.json"_s));
        QDir(file(u"chat.json"_s)).removeRecursively();
        states.clear();
        onChange = [](const CodegenActivityState &now) {
            // Live text appears after the action's first write and before its last, so blocking
            // the file at this moment makes only the last one fail. The hook may run for several
            // such states, which blockChatFile allows.
            if (now.busy && !now.liveText.isEmpty()) {
                blockChatFile();
            }
        };
        server.answerOpenAi({streamedText(each.reply)});
        // A QCoro task starts running when it is called, not when it is awaited, so the hook and
        // the reply have to be in place by now.
        QCoro::Task<> action = each.review ? controller().startReview(agent, std::nullopt)
                                           : controller().startGenerate(agent, std::nullopt);
        const QString error = co_await test::errorTextOf(std::move(action));
        onChange = {};
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(state().busy);
        EXPECT_TRUE(state().liveText.isEmpty());
        CO_ASSERT_FALSE(state().history.isEmpty());
        // The closing line is shown although it could not be saved; otherwise the user would lose
        // the outcome together with the write.
        EXPECT_EQ(state().history.last().text, each.shown);
        EXPECT_EQ(state().reviewResult.has_value(), each.review);
        // The folder still stands where the file belongs, which confirms that the last write had
        // no way to succeed.
        EXPECT_TRUE(QFileInfo(file(u"chat.json"_s)).isDir());
    }
}

CORO_TEST_F(CodegenConsoleControllerTest, FailedFirstWriteLeavesTheStateAlone)
{
    blockChatFile();
    const QString chatError =
        co_await test::errorTextOf(controller().startChatTurn(agent, u"Hi"_s, std::nullopt));
    const QString generateError =
        co_await test::errorTextOf(controller().startGenerate(agent, std::nullopt));
    EXPECT_FALSE(chatError.isEmpty());
    EXPECT_FALSE(generateError.isEmpty());
    // Nothing was published, so the first write comes before the busy flag is set, and a failure
    // there leaves no busy state to undo. No model request is spent either.
    EXPECT_TRUE(states.isEmpty());
    EXPECT_FALSE(state().loaded);
    EXPECT_TRUE(server.openAiRequests().isEmpty());
}

CORO_TEST_F(CodegenConsoleControllerTest, TwoActionsAtOnceBothFinish)
{
    // The chat is asked with tools, the compile without.
    Server::OpenAiTurn reply = test::textTurn(u"A reply."_s);
    // Either request may reach the server first, so each reply is matched by the request's body
    // and not by its place in the queue.
    reply.matches = [](const Json &body) { return body["tools"].is_array(); };
    Server::OpenAiTurn script = test::textTurn(u"print('compiled')"_s);
    script.matches = [](const Json &body) { return body["tools"].is_null(); };
    server.answerOpenAiTurns({reply, script, reply});
    // Both tasks run to their first suspension as they are called, so the two actions overlap
    // before either is awaited.
    QCoro::Task<> chat = controller().startChatTurn(agent, u"Hello"_s, std::nullopt);
    QCoro::Task<> generate = controller().startGenerate(agent, std::nullopt);
    EXPECT_TRUE(state().busy);
    // Waiting for the chat first does not put the actions in sequence: the compile goes on in the
    // meantime.
    co_await std::move(chat);
    co_await std::move(generate);

    EXPECT_FALSE(state().busy);
    QStringList texts = textsOf(stored());
    // How the lines of the two actions interleave is not fixed, so the texts are sorted and the
    // test checks only that all four are there.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{u"A reply."_s, u"Generate Code"_s,
                                  u"Generated compiled workflow script."_s, u"Hello"_s}));
    // Whatever the order was, screen and disk must agree on it, so neither action may overwrite
    // the other's lines.
    EXPECT_EQ(state().history, stored());
}

TEST_F(CodegenConsoleControllerTest, OffersRemotePlannerModelsInConfiguredOrder)
{
    // Five models are configured and two pass. "local" drops out for its Ollama provider,
    // "runOnly" because it may not plan, and "off" because it is disabled. That leaves "b" and
    // "a", in the order of the file and not of the alphabet.
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":\"k\"},"
        u"{\"id\":\"ollama\",\"providerId\":\"ollama\"}]'\n"
        u"enabled_llms_json = '["
        u"{\"id\":\"b\",\"providerId\":\"openai\",\"modelId\":\"m1\",\"allowPlanner\":true},"
        u"{\"id\":\"local\",\"providerId\":\"ollama\",\"modelId\":\"m2\",\"allowPlanner\":true},"
        u"{\"id\":\"runOnly\",\"providerId\":\"openai\",\"modelId\":\"m3\",\"allowPlanner\":false},"
        u"{\"id\":\"off\",\"providerId\":\"openai\",\"modelId\":\"m4\",\"allowPlanner\":true,"
        u"\"enabled\":false},"
        u"{\"id\":\"a\",\"providerId\":\"openai\",\"modelId\":\"m5\",\"allowPlanner\":true}]'\n"
        u"default_planner_llm_id = 'a'\n"_s);
    // The service is shared by the whole process, so it has to load the file just written before
    // the controller is asked for models.
    LlmService::instance().loadInitialSettings();
    QStringList ids;
    for (const EnabledLlmConfig &llm : controller().availableLlms()) {
        ids.append(llm.id);
    }
    EXPECT_EQ(ids, (QStringList{u"b"_s, u"a"_s}));
    // "a" is the default although "b" is listed first, so the default follows its own setting and
    // not the list order.
    EXPECT_EQ(controller().defaultLlmId(), std::optional<QString>(u"a"_s));
}

} // namespace
