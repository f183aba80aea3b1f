/*
 * Drives the console panel by clicks, key presses and changed inputs, and checks its card, status
 * text, action buttons, chat rows and review controls. openPanel() returns a shown panel once chat
 * and status are read, so tests can assert on its first state directly. Actions run as tasks on
 * the panel's controller, so tests wait for a result, such as a dialog, a status message or the
 * end of the busy state, before they go on. Stored chat and canned model replies are set up before
 * the step that reads them.
 */
#include "ui/codegen/codegen_console_panel.h"

#include "codegen_console_fixture.h"
#include "pane_test.h"
#include "ui/codegen/codegen_chat_view.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Adds the steps these tests share; agent, other, server and statuses come from the fixture it
// derives from.
class CodegenConsolePanelTest : public test::CodegenConsoleFixtureOn<test::PaneTest>
{
protected:
    // A shown panel whose chat and status have been read for the agent.
    CodegenConsolePanel *openPanel(std::shared_ptr<Agent> shown)
    {
        auto *panel = new CodegenConsolePanel;
        panel->resize(760, 900);
        panel->show();
        panel->setInputs(inputsFor(shown));
        // Without an agent the panel shows only its placeholder, so there is no chat or status to
        // wait for.
        if (shown) {
            // EXPECT is used because gtest's ASSERT macros return without a value, which a
            // function returning a pointer can't do.
            EXPECT_TRUE(waitUntil([&] {
                return panel->controller().activity().loaded
                       && panel->controller().status().has_value();
            }));
        }
        return panel;
    }

    // Finds a child at any depth by type and object name, hidden ones included, so callers can
    // check that something is not visible. The failure message carries the name, since a null
    // pointer doesn't tell which child was missing.
    template <typename T> static T *child(QWidget *panel, const QString &name)
    {
        T *found = panel->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static QString statusText(QWidget *panel)
    {
        return child<QLabel>(panel, u"codegen.status.text"_s)->text();
    }
};

// Takes the panel from no agent to an agent without a script, then to one with a script, and last
// to an empty model list.
TEST_F(CodegenConsolePanelTest, CardFollowsTheStatusAndHidesDisablingWithoutAScript)
{
    CodegenConsolePanel *empty = openPanel(nullptr);
    EXPECT_TRUE(child<QLabel>(empty, u"codegen.placeholder"_s)->isVisible());
    EXPECT_EQ(child<QLabel>(empty, u"codegen.placeholder"_s)->text(),
              u"Select an agent to use codegen."_s);

    CodegenConsolePanel *panel = openPanel(agent);
    EXPECT_EQ(panel->card()->outline(), ThemeRole::outline);
    EXPECT_EQ(statusText(panel), u"No compiled script yet -- this workflow runs via the LLM."_s);
    // The button is absent here, not merely disabled, unlike the review button below, which stays
    // and explains itself in its tooltip.
    EXPECT_EQ(panel->actionButton(CodegenConsoleAction::disable), nullptr);
    ProgressButton *review = panel->actionButton(CodegenConsoleAction::review);
    ASSERT_NE(review, nullptr);
    EXPECT_FALSE(review->isEnabled());
    EXPECT_EQ(review->toolTip(), u"Run the compiled script at least once to enable review."_s);
    EXPECT_TRUE(child<QWidget>(panel, u"codegen.chat.hint"_s)->isVisible());
    EXPECT_EQ(child<QComboBox>(panel, u"codegen.llm"_s)->currentData().toString(), u"openai_gpt"_s);

    writeCompiled(agent->id);
    // Leaving the agent and coming back gives the panel a reason to read the status again after
    // the script was written. The read ends later, hence the wait for the outline.
    panel->setInputs(inputsFor(other));
    panel->setInputs(inputsFor(agent));
    ASSERT_TRUE(waitUntil([&] { return panel->card()->outline() == ThemeRole::green; }));
    EXPECT_EQ(statusText(panel),
              u"Compiled script is active -- runs will use it instead of the LLM."_s);
    ASSERT_NE(panel->actionButton(CodegenConsoleAction::disable), nullptr);
    EXPECT_TRUE(
        waitUntil([&] { return panel->actionButton(CodegenConsoleAction::disable)->isVisible(); }));

    // No planner model: no picker.
    writeModels(0);
    // The picker is hidden, not removed: child() has to find it still.
    panel->setInputs(inputsFor(agent));
    EXPECT_FALSE(child<QComboBox>(panel, u"codegen.llm"_s)->isVisible());
}

// Goes through the dialog twice on one panel: cancelling must change nothing, and confirming must
// then still work.
TEST_F(CodegenConsolePanelTest, CancellingTheDisableDialogKeepsTheScript)
{
    writeCompiled(agent->id);
    CodegenConsolePanel *panel = openPanel(agent);
    ASSERT_NE(panel->actionButton(CodegenConsoleAction::disable), nullptr);
    panel->actionButton(CodegenConsoleAction::disable)->click();
    // The dialog opens from a task, so openIn() may give null for a few event rounds after the
    // click.
    ASSERT_TRUE(waitUntil([&] { return ModalDialog::openIn(panel) != nullptr; }));
    ModalDialog *dialog = ModalDialog::openIn(panel);
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
        return label->text() == u"Disable compiled script?"_s;
    }));
    dialog->findChild<QPushButton *>(u"confirm.cancel"_s)->click();
    // Waiting for the task to end gives the checks below their meaning: before that, the script
    // would be there simply because nothing had happened yet.
    ASSERT_TRUE(waitUntil([&] { return panel->controller().tasks().runningCount() == 0; }));
    EXPECT_TRUE(hasCodegenFolder(agent->id));
    EXPECT_EQ(panel->card()->outline(), ThemeRole::green);
    EXPECT_TRUE(statuses.isEmpty());

    // Confirmed: the script goes and the status bar hears of it.
    panel->actionButton(CodegenConsoleAction::disable)->click();
    ASSERT_TRUE(waitUntil([&] { return ModalDialog::openIn(panel) != nullptr; }));
    ModalDialog::openIn(panel)->findChild<QPushButton *>(u"confirm.ok"_s)->click();
    // The message is the signal waited for, so the script folder and the button must be gone by
    // the time it appears.
    ASSERT_TRUE(waitUntil([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses, QStringList{u"Compiled script disabled."_s});
    EXPECT_FALSE(hasCodegenFolder(agent->id));
    EXPECT_EQ(panel->actionButton(CodegenConsoleAction::disable), nullptr);
}

TEST_F(CodegenConsolePanelTest, HeldGenerateShowsItsRunningLabelAndLocksTheActions)
{
    // Holding the reply back for 400 ms keeps the panel busy long enough to look at it.
    server.answerOpenAiTurns({heldTurn(u"print('x')"_s, 400ms)});
    CodegenConsolePanel *panel = openPanel(agent);
    panel->actionButton(CodegenConsoleAction::generate)->click();
    ASSERT_TRUE(waitUntil([&] { return panel->controller().isBusy(); }));
    ProgressButton *generate = panel->actionButton(CodegenConsoleAction::generate);
    EXPECT_EQ(generate->text(), u"Generating…"_s);
    EXPECT_TRUE(generate->isBusy());
    // The ring may become visible some event rounds after the button reports busy, so it is
    // awaited.
    EXPECT_TRUE(waitUntil([&] { return generate->ring()->isVisible(); }));
    // The other actions are locked but show no progress of their own. Review is disabled in any
    // case while no compiled script has run, so the agentic session is the one that proves the
    // lock.
    for (CodegenConsoleAction action :
         {CodegenConsoleAction::review, CodegenConsoleAction::agenticSession}) {
        EXPECT_FALSE(panel->actionButton(action)->isEnabled());
        EXPECT_FALSE(panel->actionButton(action)->isBusy());
    }
    EXPECT_FALSE(panel->composer()->isEnabled());
    // While a task runs, the ring takes the place of the send button.
    EXPECT_TRUE(child<BusyRing>(panel, u"codegen.send.busy"_s)->isVisible());
    EXPECT_FALSE(child<QToolButton>(panel, u"codegen.send"_s)->isVisible());
    // Still usable while busy.
    EXPECT_TRUE(child<QComboBox>(panel, u"codegen.llm"_s)->isEnabled());
    EXPECT_TRUE(child<SegmentedChoice>(panel, u"codegen.verbosity"_s)->isEnabled());
    // No reply text has arrived yet, so the thinking row stands in for it.
    EXPECT_TRUE(panel->chatList()->thinkingRow()->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !panel->controller().isBusy(); }, 10s));
    EXPECT_EQ(panel->actionButton(CodegenConsoleAction::generate)->text(), u"Generate Code"_s);
    EXPECT_TRUE(panel->composer()->isEnabled());
    EXPECT_FALSE(panel->chatList()->liveRow()->isVisible());
}

TEST_F(CodegenConsolePanelTest, LiveRowStreamsAndTheListEndsAtItsEnd)
{
    // Enough history to scroll.
    QList<Message> earlier;
    for (int i = 0; i < 30; ++i) {
        earlier.append(CodegenService::chatLine(u"Earlier line %1"_s.arg(i),
                                                i % 2 ? CodegenService::ChatLineFrom::assistant
                                                      : CodegenService::ChatLineFrom::person));
    }
    QCoro::waitFor(codegen->appendChatTurns(agent->id, earlier));
    // The reply comes in three pieces, paced by the 250ms, so the test can catch the live row
    // while its text is still growing.
    server.answerOpenAi({streamedReply(
        u"Looking at the steps"_s, {u"It sums "_s, u"the ledger "_s, u"and prints it."_s}, 250ms)});
    CodegenConsolePanel *panel = openPanel(agent);
    CodegenChatView *list = panel->chatList();
    ASSERT_TRUE(waitUntil([&] { return list->bubbles().size() == 30 && list->isAtEnd(); }));

    // The leading spaces are typed on purpose: the stored bubble is later expected without them.
    QTest::keyClicks(panel->composer(), u"  What does it do?"_s);
    QTest::keyClick(panel->composer(), Qt::Key_Return);
    // The field empties at once, without waiting for the reply.
    EXPECT_TRUE(panel->composer()->text().isEmpty());
    // A prefix is compared because more pieces may arrive before the predicate is asked again.
    ASSERT_TRUE(waitUntil([&] { return list->liveText()->text().startsWith(u"It sums"_s); }));
    EXPECT_TRUE(list->liveBubble()->isVisible());
    EXPECT_FALSE(list->thinkingRow()->isVisible());
    EXPECT_EQ(list->liveThinking()->text(), u"Looking at the steps"_s);
    EXPECT_TRUE(list->liveThinking()->font().italic());
    ASSERT_TRUE(waitUntil([&] { return list->liveText()->text().contains(u"ledger"_s); }));
    // Read while the reply still streams, when the question's bubble is already made. The finished
    // reply may then add exactly one, which proves that the 31 bubbles before it are kept and not
    // rebuilt.
    const int madeBefore = list->madeCount();

    ASSERT_TRUE(waitUntil([&] { return !panel->controller().isBusy(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return list->isAtEnd(); }));
    EXPECT_FALSE(list->liveRow()->isVisible());
    const QList<QWidget *> bubbles = list->bubbles();
    ASSERT_EQ(bubbles.size(), 32);
    EXPECT_EQ(list->madeCount(), madeBefore + 1);
    EXPECT_EQ(bubbles.at(30)->findChild<TextBlock *>()->text(), u"What does it do?"_s);
    EXPECT_EQ(bubbles.at(31)->findChild<TextBlock *>()->text(),
              u"It sums the ledger and prints it."_s);
    // Person right, reply left, neither wider than 70 % of the window.
    EXPECT_GT(bubbles.at(30)->x(), bubbles.at(31)->x());
    for (QWidget *bubble : bubbles) {
        // In a window 760 wide the limit is about 532, with one pixel allowed for rounding.
        EXPECT_LE(bubble->width(), int(panel->window()->width() * 0.7) + 1);
    }
}

// Sets review results straight on the agent's activity, so no model call is involved. The labels
// are checked without a wait, so the panel has to follow a change of value at once.
TEST_F(CodegenConsolePanelTest, ReviewResultShowsTheFixAndItsDecisions)
{
    CodegenConsolePanel *panel = openPanel(agent);
    CodegenActivityNotifier &activity = console->activityFor(agent->id);
    QString longScript;
    // Eighty lines, print(0) to print(79), make a long script for the height limit checked below.
    for (int i = 0; i < 80; ++i) {
        longScript += u"print(%1)\n"_s.arg(i);
    }
    activity.setValue(activity.value().copyWith(
        {.reviewResult = CodegenReviewResult{true, u"Review complete."_s, false,
                                             u"The total ignores the rows."_s, longScript}}));
    auto *toggle = child<QPushButton>(panel, u"codegen.review.toggle"_s);
    auto *script = child<QPlainTextEdit>(panel, u"codegen.review.script"_s);
    EXPECT_EQ(child<TextBlock>(panel, u"codegen.review.text"_s)->text(),
              u"The total ignores the rows."_s);
    EXPECT_EQ(toggle->text(), u"View proposed fix"_s);
    // This value doesn't set showProposedScript, so the script starts folded and the toggle has to
    // open it.
    EXPECT_FALSE(script->isVisible());
    EXPECT_TRUE(child<QPushButton>(panel, u"codegen.review.accept"_s)->isVisible());

    toggle->click();
    EXPECT_EQ(toggle->text(), u"Hide proposed fix"_s);
    EXPECT_TRUE(script->isVisible());
    EXPECT_EQ(script->toPlainText(), longScript);
    EXPECT_LE(script->height(), CodegenConsolePanel::kScriptMaxHeight);
    EXPECT_TRUE(script->isReadOnly());

    // A consistent review offers nothing to decide.
    activity.setValue(activity.value().copyWith(
        {.reviewResult = CodegenReviewResult{true, u"Review complete."_s, true, {}, {}}}));
    // The result brings no text of its own, so the panel supplies this sentence.
    EXPECT_EQ(child<TextBlock>(panel, u"codegen.review.text"_s)->text(),
              u"This run's output looks consistent with what it captured."_s);
    EXPECT_FALSE(child<QPushButton>(panel, u"codegen.review.accept"_s)->isVisible());
    EXPECT_FALSE(child<QPushButton>(panel, u"codegen.review.reject"_s)->isVisible());
    // toggle was looked up before the value changed, so the panel must hide the same button and
    // not replace it.
    EXPECT_FALSE(toggle->isVisible());
}

TEST_F(CodegenConsolePanelTest, RunDetailSegmentsFollowTheAgentField)
{
    CodegenConsolePanel *panel = openPanel(agent);
    auto *segments = child<SegmentedChoice>(panel, u"codegen.verbosity"_s);
    // The fixture's agent starts on the middle segment, so the click on segment 2 is a real
    // change.
    EXPECT_EQ(segments->selectedIndex(), 1);
    EXPECT_EQ(segments->segment(2)->toolTip(),
              u"Adds full arguments and results for every tool call."_s);
    segments->segment(2)->click();
    // One click has to reach both the agent's field and the callback, and the callback exactly
    // once.
    EXPECT_EQ(agent->codegenVerbosity, u"verbose"_s);
    EXPECT_EQ(verbosityCalls, QStringList{u"verbose"_s});
    EXPECT_EQ(segments->selectedIndex(), 2);

    // A value that matches no segment leaves none selected, shown by -1, and does not fall back to
    // the default.
    agent->codegenVerbosity = u"chatty"_s;
    panel->setInputs(inputsFor(agent));
    EXPECT_EQ(segments->selectedIndex(), -1);
}

} // namespace
} // namespace tovrin::ui
