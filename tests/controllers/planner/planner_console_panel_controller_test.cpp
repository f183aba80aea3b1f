/*
 * Drives the planner console controller without widgets, against a server that plays scripted
 * model replies. Tests open a console through the fixture class, act on it, then compare its state
 * with the requests the server recorded. Inputs are a snapshot: after changing the agent, the
 * settings or the controllers, a test calls setInputs again so that the console takes up the
 * change. Conversation state lives in the turn controller and not in the console, which is why the
 * later tests can switch agents, close the console and reopen it in the middle of a turn.
 */
#include "controllers/planner/planner_console_panel_controller.h"

#include "coro_test.h"
#include "planner_console_fixture.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Action = PlannerConsoleAction;
using Mode = PlannerConsoleMode;
using Kind = PlannerSuggestionKind;
using Severity = PlannerSuggestionSeverity;
using Status = PlannerSuggestionStatus;

// Sets nothing but the text and the user flag, so the run markers used further down are plain
// messages that can be told apart only by their text.
Message runMessage(const QString &text, bool isUser = false)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    return message;
}

// Each result has the id s1 and no target or replacement text. A test that puts several
// suggestions in one reply has to give them ids of their own.
PlannerSuggestion suggestion(Kind kind, Severity severity = Severity::suggestion,
                             Status status = Status::pending)
{
    PlannerSuggestion s;
    s.id = u"s1"_s;
    s.title = u"Tighten the steps"_s;
    s.kind = kind;
    s.severity = severity;
    s.status = status;
    return s;
}

// Keeps the console's order and ignores the enabled flag, so comparing the result with a list
// checks which buttons exist and how they are ordered.
QList<Action> actionIds(const PlannerConsolePanelController &console)
{
    QList<Action> ids;
    for (const PlannerConsoleActionButton &button : console.actions()) {
        ids.append(button.action);
    }
    return ids;
}

// The pointer refers into the list passed in, so with a temporary list it is good only until the
// end of that statement. It is null when the action is absent, so dereference it directly only for
// actions that the current inputs put on the console.
const PlannerConsoleActionButton *find(const QList<PlannerConsoleActionButton> &buttons,
                                       Action action)
{
    for (const PlannerConsoleActionButton &button : buttons) {
        if (button.action == action) {
            return &button;
        }
    }
    return nullptr;
}

// Roles are dropped: a user message and a planner message with the same text look alike here, and
// the order of the list has to tell them apart.
QStringList contents(const QList<PlannerConsoleMessage> &messages)
{
    QStringList texts;
    for (const PlannerConsoleMessage &message : messages) {
        texts.append(message.content);
    }
    return texts;
}

class PlannerConsolePanelControllerTest : public test::PlannerConsoleFixture
{
protected:
    // A console showing the agent, its history loaded.
    std::unique_ptr<PlannerConsolePanelController> open(PlannerConsoleInputs inputs)
    {
        // Loading goes on after setInputs returns, so the helper blocks until isLoaded. A test
        // that checked the empty state or the messages earlier could see a console still waiting
        // for its history.
        auto console = std::make_unique<PlannerConsolePanelController>();
        console->setInputs(std::move(inputs));
        PlannerConsolePanelController *shown = console.get();
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void.
        // After a timeout the failure is recorded and the test still gets its console.
        EXPECT_TRUE(test::waitUntil([shown] { return shown->isLoaded(); }));
        return console;
    }

    // A review reply carrying these suggestions.
    static Json reviewWith(const QList<PlannerSuggestion> &suggestions)
    {
        Json object = replyObject("review", u"Here is what I found."_s);
        // Set before the loop so that an empty list still gives an array and not a missing key.
        object["suggestions"] = Json::array();
        for (const PlannerSuggestion &s : suggestions) {
            object["suggestions"].push_back(s.toJson());
        }
        return object;
    }
};

// ---- What the console shows ------------------------------------------------------------------

TEST_F(PlannerConsolePanelControllerTest, TheTargetDecidesModeActionsChipsAndPlaceholder)
{
    // At most one of page, scalar and table is set per row; the row with none of them is the
    // workflow console.
    struct Case
    {
        const char *name;
        std::optional<QString> page;
        std::optional<QString> scalar;
        std::optional<QString> table;
        Mode mode;
        QList<Action> actions;
        QString title;
        QString firstChip;
        qsizetype chipCount;
        QString placeholder;
    };
    // The order counts, since QList equality compares position by position.
    const QList<Action> all = {Action::revert, Action::reviewLastRun,
                               Action::improveGoalAndAcceptanceCriteria, Action::improveSteps,
                               Action::improveAgent};
    const QString workflowTitle = u"What should this workflow do?"_s;
    const QString workflowHint = u"Ask Planner to revise the workflow"_s;
    // The names contain spaces and quotes, yet none of the expected texts repeats them: the
    // wording follows from the kind of target. Scalar and table rows differ from the workflow row
    // only in mode and in keeping Revert as their single action.
    const Case cases[] = {
        {"workflow",
         {},
         {},
         {},
         Mode::workflow,
         all,
         workflowTitle,
         u"Review files"_s,
         5,
         workflowHint},
        {"page",
         u"My \"home\" page"_s,
         {},
         {},
         Mode::page,
         {},
         u"Design this page template"_s,
         u"Create page template"_s,
         4,
         u"Ask Planner to update the page template"_s},
        {"scalar",
         {},
         u"total due"_s,
         {},
         Mode::scalar,
         {Action::revert},
         workflowTitle,
         u"Review files"_s,
         5,
         workflowHint},
        {"table",
         {},
         {},
         u"line 'items'"_s,
         Mode::table,
         {Action::revert},
         workflowTitle,
         u"Review files"_s,
         5,
         workflowHint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlannerConsoleInputs inputs = inputsFor(agent);
        inputs.pageName = c.page;
        inputs.scalarName = c.scalar;
        inputs.tableName = c.table;
        auto console = open(inputs);
        EXPECT_EQ(console->mode(), c.mode);
        EXPECT_EQ(actionIds(*console), c.actions);
        EXPECT_EQ(console->emptyStateTitle(), c.title);
        // A fatal check, because first() on an empty list is not allowed in the line that follows.
        ASSERT_EQ(console->chips().size(), c.chipCount);
        EXPECT_EQ(console->chips().first().label, c.firstChip);
        EXPECT_EQ(console->placeholder(), c.placeholder);
        EXPECT_TRUE(console->showsEmptyState());
    }

    // Flags off: only Revert stays in workflow mode.
    PlannerConsoleInputs plain = inputsFor(agent);
    plain.showReviewLastRun = plain.showSectionActions = plain.showImproveAgent = false;
    // The temporary console lives until the end of the statement, and actionIds copies the ids out
    // of it before then.
    EXPECT_EQ(actionIds(*open(plain)), QList<Action>{Action::revert});
}

TEST_F(PlannerConsolePanelControllerTest, SuggestionPillsAndControls)
{
    struct Case
    {
        Kind kind;
        Severity severity;
        QString label;
    };
    // Severity changes the label for patches and text edits, but a capability reads Advisory
    // either way.
    const Case cases[] = {
        {Kind::capability, Severity::warning, u"Advisory"_s},
        {Kind::capability, Severity::suggestion, u"Advisory"_s},
        {Kind::workflowPatch, Severity::warning, u"Fix"_s},
        {Kind::workflowPatch, Severity::suggestion, u"Improvement"_s},
        {Kind::textEdit, Severity::warning, u"Warning"_s},
        {Kind::textEdit, Severity::suggestion, u"Suggestion"_s},
    };
    using Rules = PlannerConsolePanelController;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const PlannerSuggestion s = suggestion(c.kind, c.severity);
        EXPECT_EQ(Rules::pillLabel(s), c.label);
        // Follows severity alone, whatever the label says: a capability with Severity::warning is
        // labelled Advisory and still counts as a warning pill.
        EXPECT_EQ(Rules::isWarningPill(s), c.severity == Severity::warning);
        const PlannerSuggestionControls controls = Rules::controlsFor(s);
        EXPECT_EQ(controls.showsApply, c.kind != Kind::capability);
        EXPECT_TRUE(controls.showsDismiss);
        // The status word is empty while a suggestion is pending, which is the default status that
        // suggestion() gives.
        EXPECT_TRUE(controls.statusWord.isEmpty());
    }
    // Once a suggestion is decided, the word takes the place of both controls, so it can't be
    // applied or dismissed a second time from the console.
    for (const Status status : {Status::applied, Status::dismissed}) {
        const PlannerSuggestionControls controls =
            Rules::controlsFor(suggestion(Kind::textEdit, Severity::suggestion, status));
        EXPECT_FALSE(controls.showsApply);
        EXPECT_FALSE(controls.showsDismiss);
        EXPECT_EQ(controls.statusWord, status == Status::applied ? u"applied"_s : u"dismissed"_s);
    }

    // The preview needs a workflow patch with both texts; a capability with texts has none.
    PlannerSuggestion patch = suggestion(Kind::workflowPatch);
    // Only the target is set at this point, and one text alone is not enough for a preview.
    patch.targetText = u"a"_s;
    EXPECT_FALSE(Rules::showsPreview(patch));
    patch.replacementText = u"b"_s;
    EXPECT_TRUE(Rules::showsPreview(patch));
    // Copied from the patch that has just passed, so the kind is the only difference that can turn
    // the preview off.
    PlannerSuggestion capability = patch;
    capability.kind = Kind::capability;
    EXPECT_FALSE(Rules::showsPreview(capability));
}

TEST_F(PlannerConsolePanelControllerTest, ComposerRules)
{
    using Rules = PlannerConsolePanelController;
    // Blanks and breaks are cut at both ends while the space inside stays. Input with nothing left
    // gives no value at all, not an empty string.
    EXPECT_EQ(Rules::submittedText(u"  fix it \n"_s), std::optional<QString>(u"fix it"_s));
    for (const QString &blank : {QString(), u"   "_s, u"\n\n\n"_s}) {
        EXPECT_FALSE(Rules::submittedText(blank).has_value());
    }

    // text and caret describe the field after the change; from and added say where the change
    // began and how many characters came in.
    struct Case
    {
        const char *name;
        QString text;
        int caret;
        int from;
        int added;
        std::optional<QString> sent;
    };
    // A row submits when the character just before the caret is a line break that the change
    // itself put in. In "ab\ncd" with caret 3, the change covers index 2, which is the break, so
    // it is taken out and "abcd" is sent. For the wide paste 0 + 8 runs past the 7 characters, and
    // it must still submit. The backspace row adds 0 characters, so its old break doesn't count,
    // and caret 5 in a text of 2 must be rejected without reading outside it.
    const Case cases[] = {
        {"paste ending in a break", u"fix it\n"_s, 7, 0, 7, u"fix it"_s},
        {"typed break in the middle", u"ab\ncd"_s, 3, 2, 1, u"abcd"_s},
        {"change reported wider than the paste", u"fix it\n"_s, 7, 0, 8, u"fix it"_s},
        {"backspace leaving the caret after a break", u"a\n"_s, 2, 2, 0, std::nullopt},
        {"typed letter after a break", u"a\nb"_s, 3, 2, 1, std::nullopt},
        {"insertion ending before an old break", u"xa\n"_s, 1, 0, 1, std::nullopt},
        {"caret outside the text", u"a\n"_s, 5, 0, 2, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rules::lineBreakSubmission(c.text, c.caret, c.from, c.added), c.sent);
    }
}

TEST_F(PlannerConsolePanelControllerTest, ModelPickerChoosesFallsBackAndWarns)
{
    auto console = open(inputsFor(agent));
    ASSERT_EQ(console->offeredLlms().size(), 2);
    EXPECT_EQ(console->chosenLlmId(), u"openai_main"_s);
    EXPECT_EQ(console->llmValue(), std::optional<QString>(u"openai_main"_s));
    EXPECT_FALSE(console->showsNoLlmWarning());

    // Picks the model that is not the default, so that the fallback below is visible as a change.
    console->chooseLlm(u"openai_alt"_s);
    EXPECT_EQ(console->llmValue(), std::optional<QString>(u"openai_alt"_s));

    // The chosen model is removed from the settings: the next update falls back to the default.
    writeModels(1);
    // The console learns of the new settings through this call, though the agent is the same. The
    // choice openai_alt is dropped because it is no longer offered.
    console->setInputs(inputsFor(agent));
    EXPECT_EQ(console->chosenLlmId(), u"openai_main"_s);
    EXPECT_EQ(console->llmValue(), std::optional<QString>(u"openai_main"_s));

    // No planner model at all: the warning stands in for the picker.
    writeModels(0);
    console->setInputs(inputsFor(agent));
    EXPECT_TRUE(console->showsNoLlmWarning());
    // Without a usable model there is no value, rather than the id of a model that is gone.
    EXPECT_FALSE(console->llmValue().has_value());
}

// ---- Turns -----------------------------------------------------------------------------------

CORO_TEST_F(PlannerConsolePanelControllerTest, FirstTurnReplacesTheChipsWithTheConversation)
{
    auto console = open(inputsFor(agent));
    // The CO_ variants are needed in coroutine tests: gtest's own ASSERT macros leave with a plain
    // return, which a coroutine body does not allow.
    CO_ASSERT_TRUE(console->showsEmptyState());
    // The delay of 300 ms holds the turn open while the checks below look at the running state.
    server.answerOpenAiTurns(
        {reply(replyObject("question", u"Which folder?"_s), {}, std::chrono::milliseconds(300))});
    console->chooseLlm(u"openai_alt"_s);
    const QString prompt = console->chips()[2].prompt;
    // A QCoro task starts at the call and runs to its first suspension, so the running state can
    // be checked before anything is awaited. The task is kept and awaited later, so that the test
    // doesn't end with the turn still open.
    QCoro::Task<> turn = console->sendFreeform(prompt);

    EXPECT_TRUE(console->isRunning());
    EXPECT_TRUE(console->showsThinking());
    EXPECT_FALSE(console->showsEmptyState());
    EXPECT_EQ(contents(console->messages()), QStringList{prompt});
    EXPECT_FALSE(console->canCompose());
    EXPECT_FALSE(console->canChooseLlm());
    // Covers Revert and the improve actions too: a running turn disables the whole row, not just
    // the button that could start another turn.
    for (const PlannerConsoleActionButton &button : console->actions()) {
        EXPECT_FALSE(button.enabled);
    }
    // A second turn while one runs is refused.
    co_await console->sendFreeform(u"again"_s);
    co_await std::move(turn);

    EXPECT_FALSE(console->isRunning());
    EXPECT_EQ(contents(console->messages()), (QStringList{prompt, u"Which folder?"_s}));
    const QStringList requests = requestTexts();
    // Two sends but one request: the text "again" reached neither the server nor the message list,
    // and it was not queued for later.
    CO_ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].contains(prompt));
    EXPECT_TRUE(requests[0].contains(u"\"model\":\"gpt-5.4\""_s));
    EXPECT_TRUE(requests[0].contains(u"Receipts"_s));
}

CORO_TEST_F(PlannerConsolePanelControllerTest, EveryChipSendsItsExactPrompt)
{
    // The checks look at the user's message and at the request, so the text of this reply doesn't
    // matter to them.
    server.answerOpenAiTurns({reply(replyObject("question", u"Noted."_s))});
    for (const bool pageMode : {false, true}) {
        PlannerConsoleInputs inputs = inputsFor(agent);
        if (pageMode) {
            inputs.pageName = u"home"_s;
        }
        auto console = open(inputs);
        for (const PlannerConsoleChip &chip : console->chips()) {
            SCOPED_TRACE(chip.label.toStdString());
            // Both rounds use the same agent, whose history outlives a console. Without clearing,
            // first() would return the prompt of an earlier chip.
            co_await console->clearHistory();
            co_await console->sendFreeform(chip.prompt);
            const QList<PlannerConsoleMessage> messages = console->messages();
            CO_ASSERT_FALSE(messages.isEmpty());
            EXPECT_EQ(messages.first().role, PlannerConsoleRole::user);
            EXPECT_EQ(messages.first().content, chip.prompt);
            EXPECT_TRUE(requestTexts().last().contains(chip.prompt));
        }
    }
    // Five workflow chips and four page chips make nine requests, so clearing the history sends
    // nothing to the model.
    EXPECT_EQ(server.openAiRequests().size(), 9);
}

CORO_TEST_F(PlannerConsolePanelControllerTest, BlankSubmissionSendsNothing)
{
    auto console = open(inputsFor(agent));
    // Blank text is dropped before a turn begins, so it leaves no user message behind either.
    co_await console->handleSubmit(u"   "_s);
    co_await console->handleSubmit(u"\n\n"_s);
    EXPECT_TRUE(console->messages().isEmpty());
    EXPECT_TRUE(server.openAiRequests().isEmpty());

    server.answerOpenAiTurns({reply(replyObject("question", u"Sure?"_s))});
    // The trimmed text is what gets stored and shown, by the same rule that submittedText follows.
    co_await console->handleSubmit(u"  add a step \n"_s);
    EXPECT_EQ(contents(console->messages()), (QStringList{u"add a step"_s, u"Sure?"_s}));
}

CORO_TEST_F(PlannerConsolePanelControllerTest, ReviewLastRunNeedsAStartedRunAndSendsItsSummary)
{
    auto console = open(inputsFor(agent));
    // A finish marker without a start marker is not a run, so there is nothing to review yet.
    agent->messages = {runMessage(u"hello"_s, true), runMessage(u"[Execution Finished]"_s)};
    console->setInputs(inputsFor(agent));
    EXPECT_FALSE(find(console->actions(), Action::reviewLastRun)->enabled);
    // Called past the disabled button: the operation checks its own precondition and doesn't rely
    // on the view to block it.
    co_await console->reviewLastRun();
    EXPECT_TRUE(server.openAiRequests().isEmpty());

    // A run still going counts; its summary reaches the newest message.
    agent->messages.append(runMessage(u"[Execution Started]"_s));
    agent->messages.append(runMessage(u"Sort the March receipts"_s, true));
    agent->messages.append(runMessage(u"Filed 12 receipts"_s));
    console->setInputs(inputsFor(agent));
    EXPECT_TRUE(find(console->actions(), Action::reviewLastRun)->enabled);
    server.answerOpenAiTurns({reply(replyObject("review", u"The run went well."_s))});
    co_await console->reviewLastRun();
    const QStringList requests = requestTexts();
    CO_ASSERT_EQ(requests.size(), 1);
    // The summary puts "User: " before what the user wrote, which lets the model tell it from the
    // agent's output.
    EXPECT_TRUE(requests[0].contains(u"User: Sort the March receipts"_s));
    EXPECT_TRUE(requests[0].contains(u"Filed 12 receipts"_s));
    // No user message: the review is the planner's own turn.
    EXPECT_EQ(contents(console->messages()), QStringList{u"The run went well."_s});

    // The flag off refuses the operation itself.
    PlannerConsoleInputs off = inputsFor(agent);
    // The run is still there to review, so the flag alone is what refuses the call, and the
    // request count stays at 1.
    off.showReviewLastRun = false;
    console->setInputs(off);
    co_await console->reviewLastRun();
    EXPECT_EQ(server.openAiRequests().size(), 1);
}

CORO_TEST_F(PlannerConsolePanelControllerTest, SuggestionsAreAppliedAndDismissedThroughTheTurns)
{
    auto console = open(inputsFor(agent));
    // The target has to occur in the plan document for the patch to take hold. The replacement
    // repeats that line and adds a step 3, whose text is then searched for to see whether the
    // patch is in place.
    PlannerSuggestion patch = suggestion(Kind::workflowPatch);
    patch.id = u"p1"_s;
    patch.title = u"Total them"_s;
    patch.targetText = u"2. File them."_s;
    patch.replacementText = u"2. File them.\n3. Total them."_s;
    PlannerSuggestion edit = suggestion(Kind::textEdit);
    edit.id = u"t1"_s;
    edit.title = u"Name the folder"_s;
    PlannerSuggestion advisory = suggestion(Kind::capability);
    advisory.id = u"c1"_s;
    server.answerOpenAiTurns({reply(reviewWith({patch, edit, advisory}), u"Review it"_s),
                              reply(replyObject("question", u"Which folder name?"_s))});
    co_await console->sendFreeform(u"Review it"_s);
    QList<PlannerConsoleMessage> messages = console->messages();
    CO_ASSERT_EQ(messages.size(), 2);
    CO_ASSERT_EQ(messages[1].suggestions.size(), 3);

    // A capability note has no Apply: the operation does nothing.
    co_await console->applySuggestion(messages[1].suggestions[2]);
    // Still the user's prompt and the review: no confirmation was added and no turn was run.
    EXPECT_EQ(console->messages().size(), 2);

    co_await console->applySuggestion(messages[1].suggestions[0]);
    EXPECT_TRUE(document().contains(u"3. Total them."_s));
    EXPECT_TRUE(find(console->actions(), Action::revert)->enabled);
    // Read again because the earlier list is a copy in which the patch is still pending.
    messages = console->messages();
    EXPECT_EQ(messages.last().content, u"Applied: Total them"_s);
    EXPECT_EQ(PlannerConsolePanelController::controlsFor(messages[1].suggestions[0]).statusWord,
              u"applied"_s);

    // A text edit runs a further turn with the suggestion and no user message.
    co_await console->applySuggestion(messages[1].suggestions[1]);
    const QStringList requests = requestTexts();
    // The review and the text edit account for both requests, so applying the patch changed the
    // document without asking the model.
    CO_ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[1].contains(u"Name the folder"_s));
    EXPECT_EQ(console->messages().last().content, u"Which folder name?"_s);
    // Measured against the list taken after the patch: the edit adds the planner's reply and
    // nothing for the user.
    EXPECT_EQ(console->messages().size(), messages.size() + 1);

    co_await console->dismissSuggestion(messages[1].suggestions[2]);
    EXPECT_EQ(PlannerConsolePanelController::controlsFor(console->messages()[1].suggestions[2])
                  .statusWord,
              u"dismissed"_s);

    // Revert goes back to the document before the patch.
    co_await console->revert();
    // A further turn and a dismissal came after the patch, and neither replaced the state that
    // Revert returns to.
    EXPECT_FALSE(document().contains(u"3. Total them."_s));
    EXPECT_EQ(console->messages().last().content, u"Reverted the last Planner change."_s);
}

CORO_TEST_F(PlannerConsolePanelControllerTest, StopAndClear)
{
    auto console = open(inputsFor(agent));
    // The reply is held back for 1500 ms, long enough for the stop to arrive first.
    server.answerOpenAiTurns(
        {reply(replyObject("question", u"Late"_s), {}, std::chrono::milliseconds(1500))});
    QCoro::Task<> turn = console->sendFreeform(u"Slow one"_s);
    const std::function<bool()> sent = [this] { return !server.openAiRequests().isEmpty(); };
    // Waits until the request has reached the server, so that the stop hits a turn in flight and
    // not one that has yet to send.
    const bool reached = co_await test::waitUntilAsync(sent);
    CO_ASSERT_TRUE(reached);
    co_await console->stopPlannerTurn();
    // Checked before the turn's own task is awaited: the console has to be idle as soon as the
    // stop returns. The task still has to finish afterwards.
    EXPECT_FALSE(console->isRunning());
    EXPECT_EQ(console->messages().last().content, u"Planner turn was stopped."_s);
    co_await std::move(turn);

    co_await console->clearHistory();
    EXPECT_TRUE(console->messages().isEmpty());
    EXPECT_TRUE(console->showsEmptyState());
}

// ---- Lifecycle -------------------------------------------------------------------------------

CORO_TEST_F(PlannerConsolePanelControllerTest, ClosingStopsNothingAndAgentsKeepTheirOwnState)
{
    auto console = open(inputsFor(agent));
    // Each reply is scripted with the prompt of the agent it is meant for, because the two turns
    // overlap. The 500 ms keep the first turn open while the second runs to its end and the
    // console is closed and reopened.
    server.answerOpenAiTurns({reply(replyObject("question", u"For a1"_s), u"first-agent"_s,
                                    std::chrono::milliseconds(500)),
                              reply(replyObject("question", u"For a2"_s), u"second-agent"_s)});
    QCoro::Task<> turn = console->sendFreeform(u"first-agent"_s);
    CO_ASSERT_TRUE(console->isRunning());

    // Switching agents shows the other agent's (idle) state; its turn runs beside the first.
    console->setInputs(inputsFor(other));
    // Switching loads the other agent's history, so the idle state is read only after that load.
    const std::function<bool()> loaded = [&console] { return console->isLoaded(); };
    const bool switched = co_await test::waitUntilAsync(loaded);
    CO_ASSERT_TRUE(switched);
    EXPECT_FALSE(console->isRunning());
    EXPECT_TRUE(console->showsEmptyState());
    co_await console->sendFreeform(u"second-agent"_s);
    EXPECT_EQ(contents(console->messages()), (QStringList{u"second-agent"_s, u"For a2"_s}));

    // Closed mid-turn: a console opened later for the first agent shows the turn running.
    console->setInputs(inputsFor(agent));
    console.reset();
    auto reopened = open(inputsFor(agent));
    EXPECT_TRUE(reopened->isRunning());
    // This task was started by the console that is now destroyed, so the rest of sendFreeform must
    // not touch that console when it resumes.
    co_await std::move(turn);
    EXPECT_FALSE(reopened->isRunning());
    EXPECT_EQ(contents(reopened->messages()), (QStringList{u"first-agent"_s, u"For a1"_s}));
    // No console is showing this agent any more; the turn controller still holds its conversation.
    EXPECT_EQ(contents(turns().messagesFor(kOtherId)),
              (QStringList{u"second-agent"_s, u"For a2"_s}));
}

CORO_TEST_F(PlannerConsolePanelControllerTest, ListenersMoveToHandedOverControllers)
{
    auto console = open(inputsFor(agent));
    int changes = 0;
    int scrolls = 0;
    QObject::connect(console.get(), &PlannerConsolePanelController::changed,
                     [&changes] { ++changes; });
    QObject::connect(console.get(), &PlannerConsolePanelController::scrollToBottomRequested,
                     [&scrolls] { ++scrolls; });

    // These locals are declared after the console and would be destroyed before it, so the test
    // closes the console itself while they still exist. They share the fixture's plans and console
    // service, which leaves the listeners as the thing being moved.
    PlannerWorkspaceController replacementWorkspace(plans());
    PlannerTurnController replacementTurns(consoleService(), replacementWorkspace);
    PlannerConsoleInputs moved = inputsFor(agent);
    moved.workspaceController = &replacementWorkspace;
    moved.turnController = &replacementTurns;
    scrolls = 0;
    console->setInputs(moved);
    // The new controller loads the history: its notification and the end of loading scroll.
    const std::function<bool()> loaded = [&scrolls] { return scrolls >= 2; };
    // Counting two scrolls waits for the load to end completely; a late one would otherwise be
    // counted in the checks below.
    const bool reloaded = co_await test::waitUntilAsync(loaded);
    CO_ASSERT_TRUE(reloaded);
    changes = 0;
    scrolls = 0;

    // The old controllers are no longer heard; the new ones are, a turn notification scrolling.
    co_await turns().clearHistory(kAgentId);
    // Raised by hand on the old workspace controller. Together with the cleared history on the old
    // turn controller it must leave the count at 0.
    Q_EMIT workspace().changed();
    EXPECT_EQ(changes, 0);
    co_await replacementTurns.clearHistory(kAgentId);
    // Exactly one: a listener connected twice would give 2 here.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(scrolls, 1);
    Q_EMIT replacementWorkspace.changed();
    EXPECT_EQ(changes, 2);
    // A workspace change refreshes the console but leaves the scroll position alone, so this count
    // stays at 1 while changes goes to 2.
    EXPECT_EQ(scrolls, 1);
    // Disposal removes the listeners.
    console.reset();
    // No expectation follows: a listener left behind would be called here on a destroyed console.
    co_await replacementTurns.clearHistory(kAgentId);
}

} // namespace
} // namespace tovrin
