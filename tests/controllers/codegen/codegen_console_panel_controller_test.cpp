/*
 * Drives a CodegenConsolePanelController through its public calls and checks what a console panel
 * would display: status line, border tone, action buttons, review result, model and verbosity
 * choices, chat body and live row. A test hands over its inputs with setInputs, then triggers an
 * action or writes straight into the activity notifier of agent a1, and reads the getters again.
 * The notifier is shared state that outlives a single controller, while the script status is read
 * asynchronously and has to be waited for. Canned server turns stand in for the LLM, and a
 * scripted prompt answers the confirmation dialog.
 */
#include "controllers/codegen/codegen_console_panel_controller.h"

#include "codegen_console_fixture.h"
#include "coro_test.h"
#include "wait.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The expected wording is spelled out here instead of being taken from the controller, so a
// changed text makes the tests fail.
const QString kNoScriptLine = u"No compiled script yet -- this workflow runs via the LLM."_s;
const QString kActiveLine = u"Compiled script is active -- runs will use it instead of the LLM."_s;
const QString kChangedLine =
    u"Workflow changed since this was generated -- regenerate to compile again."_s;
const QString kReviewDisabledTip = u"Run the compiled script at least once to enable review."_s;

// Goes through the service's own chatLine, so the messages have the form that the service gives to
// chat lines.
Message line(const QString &text, bool isUser)
{
    return CodegenService::chatLine(text, isUser ? CodegenService::ChatLineFrom::person
                                                 : CodegenService::ChatLineFrom::assistant);
}

// Keeps one controller per test on top of the console fixture, with helpers that show an agent,
// find a button and fake a busy period.
class CodegenConsolePanelControllerTest
    : public test::CodegenConsoleFixtureOn<test::TestEnvironment>
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the panel must not exist before the environment it
        // works in.
        CodegenConsoleFixtureOn::SetUp();
        m_panel.emplace(prompt);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the panel has to be gone before the base fixture takes its
        // environment down.
        m_panel.reset();
        CodegenConsoleFixtureOn::TearDown();
    }

    // Valid only between SetUp and TearDown, since the optional is empty outside that span.
    CodegenConsolePanelController &panel() { return *m_panel; }
    // Shows the agent and waits until its chat and status have been read.
    void show(std::shared_ptr<Agent> shown)
    {
        // The wait needs a status, so inputs without a code generator would time out here. A
        // failed ASSERT_TRUE leaves just this helper, and the calling test carries on.
        panel().setInputs(inputsFor(std::move(shown)));
        ASSERT_TRUE(test::waitUntil(
            [&] { return panel().activity().loaded && panel().status().has_value(); }));
    }
    // Tied to the id a1, the agent that the tests show as agent. Changes made here do not reach a
    // panel that shows other.
    CodegenActivityNotifier &activity() { return console->activityFor(u"a1"_s); }
    // Asks the panel for its actions on every call and returns a copy, so a button obtained
    // earlier does not follow later changes. An empty result means that the action is not offered
    // at all, which differs from offered but disabled.
    std::optional<CodegenConsoleActionButton> button(CodegenConsoleAction action)
    {
        for (const CodegenConsoleActionButton &shown : panel().actions()) {
            if (shown.action == action) {
                return shown;
            }
        }
        return std::nullopt;
    }
    // Fakes a busy period without any request, so nothing ends it until a test sets busy to false
    // or replaces the state. copyWith leaves the fields not named here as they were.
    void setBusyWith(const QList<Message> &history)
    {
        activity().setValue(activity().value().copyWith({.busy = true, .history = history}));
    }

    // Tests set the answer before an action and read the recorded requests after it. It is
    // declared before m_panel, so it also outlives the panel.
    test::AnsweringPrompt prompt;

private:
    std::optional<CodegenConsolePanelController> m_panel;
};

// The status is read again when the shown agent changes or a busy period ends, but not when
// setInputs repeats the same agent. The steps below take both routes.
TEST_F(CodegenConsolePanelControllerTest, StatusLineAndBorderFollowTheScriptAtRefreshesOnly)
{
    // Until the status is read for the shown agent (here: no code generator to ask).
    CodegenConsoleInputs unread = inputsFor(agent);
    // With no service there is nothing to read the status from, so the checking state stays put
    // and can be asserted without racing a read.
    unread.codegenService = nullptr;
    panel().setInputs(std::move(unread));
    EXPECT_TRUE(panel().statusLine().checking);
    EXPECT_EQ(panel().statusLine().text, u"Checking status…"_s);
    EXPECT_EQ(panel().borderTone(), CodegenBorderTone::neutral);
    // Passing through the other agent makes the following show(agent) an agent change, which is
    // what starts a status read.
    show(other);
    show(agent);

    // No codegen folder: neutral, the LLM line, no disabling.
    EXPECT_EQ(panel().borderTone(), CodegenBorderTone::neutral);
    EXPECT_EQ(panel().statusLine().text, kNoScriptLine);
    EXPECT_FALSE(button(CodegenConsoleAction::disable));

    // A script made meanwhile shows at the next agent change.
    writeCompiled(agent->id);
    // Same agent again: the status stays none although the script is already on disk.
    panel().setInputs(inputsFor(agent));
    EXPECT_EQ(panel().status(), CodegenStatus::none);
    show(other);
    show(agent);
    EXPECT_EQ(panel().borderTone(), CodegenBorderTone::compiled);
    EXPECT_EQ(panel().statusLine().text, kActiveLine);
    EXPECT_EQ(panel().statusLine().icon, u"check_circle"_s);
    ASSERT_TRUE(button(CodegenConsoleAction::disable));
    EXPECT_EQ(button(CodegenConsoleAction::disable)->toolTip,
              u"Delete the compiled script so runs use the LLM instead."_s);

    // A changed workflow shows once a busy period ends.
    saveWorkflow(agent->id, kWorkflow + u"2. Report it.\n"_s);
    panel().setInputs(inputsFor(agent));
    EXPECT_EQ(panel().status(), CodegenStatus::compiled);
    // The start of a busy period reads nothing; the change from busy to idle does. That read is
    // asynchronous, hence the wait below.
    setBusyWith({line(u"Why?"_s, true)});
    EXPECT_EQ(panel().status(), CodegenStatus::compiled);
    activity().setValue(activity().value().copyWith({.busy = false}));
    ASSERT_TRUE(test::waitUntil([&] { return panel().status() == CodegenStatus::invalidated; }));
    EXPECT_EQ(panel().borderTone(), CodegenBorderTone::invalidated);
    EXPECT_EQ(panel().statusLine().text, kChangedLine);
    // An invalidated script still exists, so it can still be disabled.
    EXPECT_TRUE(button(CodegenConsoleAction::disable));

    // A status read for an agent no longer shown is dropped.
    panel().setInputs(inputsFor(other));
    // Replaces the agent while the status read for other may still be running. Waiting for the
    // task count to reach 0 gives a late result its chance to arrive before the status is checked
    // to be empty.
    panel().setInputs(inputsFor(nullptr));
    ASSERT_TRUE(test::waitUntil([&] { return panel().tasks().runningCount() == 0; }));
    EXPECT_FALSE(panel().status());
    EXPECT_TRUE(panel().actions().isEmpty());
}

// Review needs both a compiled run among the agent's messages and the payload of that run. The
// button is offered in each case; only its enabled flag and tooltip differ.
TEST_F(CodegenConsolePanelControllerTest, ReviewNeedsACompiledRunWithItsRecord)
{
    Message withoutPayload = compiledRunMessage();
    withoutPayload.payload.reset();
    struct Case
    {
        const char *name;
        QList<Message> messages;
        bool enabled;
    };
    const QList<Case> cases = {
        {"no messages", {}, false},
        {"a compiled run without its record", {withoutPayload}, false},
        {"a plain reply", {line(u"Done."_s, false)}, false},
        {"a compiled run", {line(u"Go"_s, true), compiledRunMessage()}, true},
    };
    show(agent);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written to the shared agent without a new setInputs, so the button has to be worked out
        // from the current messages on each call.
        agent->messages = c.messages;
        const std::optional<CodegenConsoleActionButton> review =
            button(CodegenConsoleAction::review);
        ASSERT_TRUE(review);
        EXPECT_EQ(review->enabled, c.enabled);
        EXPECT_EQ(review->toolTip,
                  c.enabled
                      ? u"Compare the last compiled run against the script that produced it."_s
                      : kReviewDisabledTip);
    }
}

// The running action is derived from the chat history: the newest user message must equal an
// action's text exactly. "Generate code, please" matches none, so the panel is busy with no
// running action.
TEST_F(CodegenConsolePanelControllerTest, RunningActionIsNamedByTheNewestUserMessage)
{
    struct Case
    {
        QString userText;
        std::optional<CodegenConsoleAction> running;
        QString label;
    };
    const QList<Case> cases = {
        {u"Generate Code"_s, CodegenConsoleAction::generate, u"Generating…"_s},
        {u"Review Last Run"_s, CodegenConsoleAction::review, u"Reviewing…"_s},
        {u"Run Codegen Agent"_s, CodegenConsoleAction::agenticSession, u"Checking…"_s},
        {u"Generate code, please"_s, std::nullopt, QString()},
    };
    show(agent);
    // A complete compiled run would enable review, so its button being disabled below comes from
    // the busy state.
    agent->messages = {compiledRunMessage()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userText.toStdString());
        // The older "Generate Code" line is a decoy. In the second case the newest user text is
        // "Review Last Run", so review must be reported and not generate.
        setBusyWith(
            {line(u"Generate Code"_s, true), line(u"Done."_s, false), line(c.userText, true)});
        EXPECT_EQ(panel().runningAction(), c.running);
        for (const CodegenConsoleActionButton &shown : panel().actions()) {
            EXPECT_FALSE(shown.enabled);
            // An empty c.running equals no action, so for the last case every button must report
            // that it is not running.
            EXPECT_EQ(shown.running, shown.action == c.running);
            if (shown.running) {
                EXPECT_EQ(shown.label, c.label);
            }
        }
        EXPECT_FALSE(panel().canCompose());
        // A refused message returns false at once, and the busy state set by hand stays as it is
        // for the next case.
        EXPECT_FALSE(panel().sendChatMessage(u"More"_s));
    }
    activity().setValue(activity().value().copyWith({.busy = false}));
    EXPECT_FALSE(panel().runningAction());
    EXPECT_EQ(button(CodegenConsoleAction::generate)->label, u"Generate Code"_s);
}

TEST_F(CodegenConsolePanelControllerTest, HeldGenerateRunsOnceAndSurvivesTheConsole)
{
    // The reply is held for 400 ms to keep generation busy while the checks below look at the
    // panel.
    server.answerOpenAiTurns({heldTurn(u"print('x')"_s, 400ms)});
    show(agent);
    panel().trigger(CodegenConsoleAction::generate);
    // trigger gives nothing to await, so the test polls until the request has made the panel busy.
    ASSERT_TRUE(test::waitUntil([&] { return panel().isBusy(); }));
    EXPECT_EQ(button(CodegenConsoleAction::generate)->label, u"Generating…"_s);
    EXPECT_FALSE(button(CodegenConsoleAction::agenticSession)->enabled);
    // A second press while busy starts nothing.
    QCoro::waitFor(panel().generate());

    // A console made again for the agent shows the running action.
    test::AnsweringPrompt otherPrompt;
    CodegenConsolePanelController reopened(otherPrompt);
    // The second controller learns of the running action from the agent's shared activity, as it
    // started nothing itself.
    reopened.setInputs(inputsFor(agent));
    EXPECT_TRUE(reopened.isBusy());
    EXPECT_EQ(reopened.runningAction(), CodegenConsoleAction::generate);

    ASSERT_TRUE(test::waitUntil([&] { return !panel().isBusy(); }, 10s));
    // Counted after the panel is idle, so a request from the second press would have been
    // included.
    EXPECT_EQ(server.openAiRequests().size(), 1);
    EXPECT_EQ(server.openAiRequests().first().json()["model"], "gpt-5.5");
}

// The display is chosen from the result in order: a failed review shows its message and ignores
// diagnosis and script; otherwise the consistency flag decides. A missing diagnosis falls back to
// a fixed sentence for either outcome. Decisions, toggle label and script belong to inconsistent
// results only.
TEST_F(CodegenConsolePanelControllerTest, ReviewDisplayFollowsTheResult)
{
    struct Case
    {
        const char *name;
        CodegenReviewResult result;
        bool showScript;
        CodegenReviewDisplay::Kind kind;
        QString text;
        QString toggle;
        QString script;
    };
    const QString patched = u"print('fixed')\n"_s;
    // By position, a result holds success, message, consistency, diagnosis and proposed script. In
    // the second case true, false and two empty optionals give the kind inconsistent, the fallback
    // text and an empty script.
    const QList<Case> cases = {
        {"inconsistent, hidden",
         {true, u"Review complete."_s, false, u"Rows ignored."_s, patched},
         false,
         CodegenReviewDisplay::Kind::inconsistent,
         u"Rows ignored."_s,
         u"View proposed fix"_s,
         QString()},
        {"inconsistent, shown, no diagnosis, no script",
         {true, u"Review complete."_s, false, std::nullopt, std::nullopt},
         true,
         CodegenReviewDisplay::Kind::inconsistent,
         u"Found an inconsistency."_s,
         u"Hide proposed fix"_s,
         QString()},
        {"consistent without diagnosis",
         {true, u"Review complete."_s, true, std::nullopt, std::nullopt},
         false,
         CodegenReviewDisplay::Kind::consistent,
         u"This run's output looks consistent with what it captured."_s,
         QString(),
         QString()},
        {"failed",
         {false, u"Review failed: overloaded"_s, false, u"ignored"_s, patched},
         true,
         CodegenReviewDisplay::Kind::failed,
         u"Review failed: overloaded"_s,
         QString(),
         QString()},
    };
    show(agent);
    EXPECT_EQ(panel().review().kind, CodegenReviewDisplay::Kind::none);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the result directly into the activity, so no server reply is needed and the display
        // follows at once.
        activity().setValue(activity().value().copyWith(
            {.reviewResult = c.result, .showProposedScript = c.showScript}));
        const CodegenReviewDisplay display = panel().review();
        EXPECT_EQ(display.kind, c.kind);
        EXPECT_EQ(display.text, c.text);
        EXPECT_EQ(display.toggleLabel, c.toggle);
        EXPECT_EQ(display.showsDecisions, c.kind == CodegenReviewDisplay::Kind::inconsistent);
        EXPECT_EQ(display.showsScript,
                  c.kind == CodegenReviewDisplay::Kind::inconsistent && c.showScript);
        // The script text counts only while it is shown, so hidden cases are not compared.
        if (display.showsScript) {
            EXPECT_EQ(display.script, c.script);
        }
    }
    // Visibility is kept in the shared activity, not in the panel. Rejecting clears the result and
    // this flag together, so the next result starts hidden.
    panel().setProposedScriptVisible(true);
    EXPECT_TRUE(activity().value().showProposedScript);
    panel().rejectReview();
    EXPECT_FALSE(activity().value().reviewResult);
    EXPECT_FALSE(activity().value().showProposedScript);
}

// Takes a review from the server's reply to the accepted fix on disk. It is a coroutine test
// because acceptReview has to be awaited.
CORO_TEST_F(CodegenConsolePanelControllerTest, AcceptingAReviewedFixReportsAndRefreshes)
{
    writeCompiled(agent->id);
    agent->messages = {compiledRunMessage()};
    show(agent);
    // Queued before the trigger so that the reply is ready when the request arrives.
    server.answerOpenAi(
        {reviewReply(false, u"The total ignores the rows."_s, u"print('fixed')\n"_s)});
    panel().trigger(CodegenConsoleAction::review);
    // Being idle is not enough, since the panel is also idle before the review starts. The display
    // must have a result as well.
    co_await test::waitUntilAsync([&] {
        return !panel().isBusy() && panel().review().kind != CodegenReviewDisplay::Kind::none;
    });
    EXPECT_EQ(panel().review().kind, CodegenReviewDisplay::Kind::inconsistent);
    EXPECT_EQ(panel().review().text, u"The total ignores the rows."_s);

    // The workflow changed: accepting refreshes the status.
    saveWorkflow(agent->id, kWorkflow + u"2. Report.\n"_s);
    co_await panel().acceptReview();
    EXPECT_EQ(statuses, QStringList{u"Applied the reviewed fix to the compiled script."_s});
    EXPECT_EQ(
        FileIo::readUtf8Strict(AppPaths::instance().agentCodegenScriptPath(agent->id)).trimmed(),
        u"print('fixed')"_s);
    // Checked without a wait: acceptReview finishes only after the status has been read again.
    EXPECT_EQ(panel().status(), CodegenStatus::invalidated);
    EXPECT_EQ(panel().review().kind, CodegenReviewDisplay::Kind::none);

    // Whatever the outcome, its message goes to the status bar.
    co_await panel().acceptReview();
    // The accepted review is gone, so the second call has nothing to apply. value(1) gives an
    // empty string if no second message came, which fails the check without an out-of-range
    // access.
    EXPECT_EQ(statuses.value(1), u"No proposed fix to accept."_s);
}

// Covers the three ways through disable: declined, confirmed and refused because the panel is
// busy.
CORO_TEST_F(CodegenConsolePanelControllerTest, DisablingAsksFirstThenDeletesAndReports)
{
    writeCompiled(agent->id);
    show(agent);
    // The CO_ form is needed because a plain ASSERT_ macro uses return, which a coroutine does not
    // allow.
    CO_ASSERT_EQ(panel().status(), CodegenStatus::compiled);

    prompt.answer = false;
    co_await panel().disable();
    CO_ASSERT_EQ(prompt.requests.size(), 1);
    EXPECT_EQ(prompt.requests.first().title, u"Disable compiled script?"_s);
    EXPECT_EQ(prompt.requests.first().text,
              u"This deletes the compiled script and its generation history for this agent. "
              u"Future runs will use the LLM instead. You can generate a new compiled script "
              u"again at any time."_s);
    EXPECT_EQ(prompt.requests.first().cancelLabel, u"Cancel"_s);
    EXPECT_EQ(prompt.requests.first().confirmLabel, u"Disable"_s);
    // Declining must leave folder, status and status bar untouched.
    EXPECT_TRUE(hasCodegenFolder(agent->id));
    EXPECT_EQ(panel().status(), CodegenStatus::compiled);
    EXPECT_TRUE(statuses.isEmpty());

    prompt.answer = true;
    co_await panel().disable();
    EXPECT_FALSE(hasCodegenFolder(agent->id));
    EXPECT_EQ(statuses, QStringList{u"Compiled script disabled."_s});
    // The status is already none when disable finishes, with no agent change or busy period
    // needed.
    EXPECT_EQ(panel().status(), CodegenStatus::none);

    // Busy: the dialog is not even shown.
    setBusyWith({line(u"Hi"_s, true)});
    co_await panel().disable();
    // Two requests are the declined and the confirmed one; the busy call added none.
    EXPECT_EQ(prompt.requests.size(), 2);
}

// Unlike the status, the offered models are taken up again by a setInputs for the same agent.
TEST_F(CodegenConsolePanelControllerTest, ModelChoiceFallsBackToTheFirstOffered)
{
    show(agent);
    ASSERT_EQ(panel().offeredLlms().size(), 2);
    EXPECT_EQ(panel().chosenLlmId(), u"openai_gpt"_s);
    // Choosing a model stays possible while an action runs.
    setBusyWith({line(u"Hi"_s, true)});
    panel().chooseLlm(u"anthropic_claude"_s);
    EXPECT_EQ(panel().chosenLlmId(), u"anthropic_claude"_s);
    panel().chooseLlm(u"openai_gpt"_s);

    // The chosen model is no longer offered: the next rebuild takes the first one.
    writeModels(1);
    panel().setInputs(inputsFor(agent));
    EXPECT_EQ(panel().chosenLlmId(), u"anthropic_claude"_s);

    // No models: none offered, the choice kept for when they come back.
    writeModels(0);
    panel().setInputs(inputsFor(agent));
    EXPECT_TRUE(panel().offeredLlms().isEmpty());
    EXPECT_EQ(panel().chosenLlmId(), u"anthropic_claude"_s);
}

// The choice is stored on the agent itself and selectedVerbosity turns it into an index: 2 for
// verbose, and -1 for a value it does not know, such as loud.
TEST_F(CodegenConsolePanelControllerTest, RunDetailSetsTheAgentFieldAndReportsOnce)
{
    show(agent);
    EXPECT_EQ(panel().selectedVerbosity(), 1);
    setBusyWith({line(u"Hi"_s, true)});
    panel().chooseVerbosity(u"verbose"_s);
    EXPECT_EQ(agent->codegenVerbosity, u"verbose"_s);
    EXPECT_EQ(panel().selectedVerbosity(), 2);
    EXPECT_EQ(verbosityCalls, QStringList{u"verbose"_s});

    agent->codegenVerbosity = u"loud"_s;
    EXPECT_EQ(panel().selectedVerbosity(), -1);
    // The agent already holds this value, so the callback count stays at 1.
    panel().chooseVerbosity(u"loud"_s);
    EXPECT_EQ(verbosityCalls.size(), 1);

    // Without the callback the field is still set.
    CodegenConsoleInputs inputs = inputsFor(agent);
    // A missing callback must not keep the field from being written.
    inputs.onVerbosityChanged = {};
    panel().setInputs(std::move(inputs));
    panel().chooseVerbosity(u"minimal"_s);
    EXPECT_EQ(agent->codegenVerbosity, u"minimal"_s);
}

// The chat body moves from loading to hint, for a loaded but empty chat, and then to list once
// there is history.
TEST_F(CodegenConsolePanelControllerTest, ChatBodyLiveRowAndSending)
{
    // Without the console logic nothing is loaded.
    CodegenConsoleInputs unloaded = inputsFor(agent);
    unloaded.console = nullptr;
    panel().setInputs(std::move(unloaded));
    EXPECT_EQ(panel().chatBody(), CodegenChatBody::loading);
    panel().setInputs(inputsFor(agent));
    ASSERT_TRUE(test::waitUntil([&] { return panel().activity().loaded; }));
    EXPECT_EQ(panel().chatBody(), CodegenChatBody::hint);

    setBusyWith({line(u"Hi"_s, true)});
    EXPECT_EQ(panel().chatBody(), CodegenChatBody::list);
    EXPECT_FALSE(panel().liveRow().hasText);
    // Text made of white space alone does not count as live text.
    activity().setValue(
        activity().value().copyWith({.liveThinking = u"  \n"_s, .liveText = u" "_s}));
    EXPECT_FALSE(panel().liveRow().hasText);
    // liveText is still a single blank from the step before, so thinking alone is enough for
    // hasText. It is shown trimmed.
    activity().setValue(activity().value().copyWith({.liveThinking = u" Weighing it "_s}));
    EXPECT_TRUE(panel().liveRow().hasText);
    EXPECT_EQ(panel().liveRow().thinking, u"Weighing it"_s);

    // Idle again: blank text is refused, the rest is sent trimmed with the chosen model.
    activity().setValue(CodegenActivityState{.loaded = true});
    EXPECT_FALSE(panel().sendChatMessage(u"  \n "_s));
    server.answerOpenAiTurns({heldTurn(u"It sums the ledger."_s, 0ms)});
    panel().chooseLlm(u"anthropic_claude"_s);
    panel().chooseLlm(u"openai_gpt"_s);
    ASSERT_TRUE(panel().sendChatMessage(u"  What does it do?\n"_s));
    // Idle alone could be seen before the exchange is recorded, so the wait also asks for both the
    // question and the answer.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !panel().isBusy() && panel().activity().history.size() >= 2; }, 10s));
    EXPECT_EQ(panel().activity().history.first().text, u"What does it do?"_s);
    EXPECT_EQ(panel().activity().history.last().text, u"It sums the ledger."_s);
    EXPECT_EQ(panel().chatBody(), CodegenChatBody::list);
}

TEST_F(CodegenConsolePanelControllerTest, ChangesOfAnotherAgentAreNotFollowed)
{
    show(agent);
    int changes = 0;
    QObject::connect(&panel(), &CodegenConsolePanelController::changed, [&] { ++changes; });
    show(other);
    // Switching the agent may itself emit changed, so counting starts afresh after it.
    changes = 0;
    setBusyWith({line(u"Generate Code"_s, true)});
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(panel().isBusy());
    EXPECT_TRUE(panel().actions().first().enabled);
}

} // namespace
} // namespace tovrin
