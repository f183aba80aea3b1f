/*
 * Drives the planner console panel through real clicks, keys and pastes against a scripted model
 * server, and checks both the widgets and the stored messages. Tests that need an agent prepare
 * the history, models or server replies first and then open the panel, which waits for the history
 * to load. Sending, stopping and clearing finish asynchronously, so the tests wait on the
 * controller or on the message list before they compare anything. Widgets are mostly looked up by
 * object name, which makes those names part of what is tested.
 */
#include "ui/planner/planner_console_panel.h"

#include "pane_test.h"
#include "planner_console_fixture.h"
#include "ui/planner/planner_console_view.h"
#include "ui/planner/planner_thinking_indicator.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/pill.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class PlannerConsolePanelTest : public test::PlannerConsoleFixtureOn<test::PaneTest>
{
protected:
    // A shown panel for the agent, its history loaded.
    PlannerConsolePanel *open(PlannerConsoleInputs inputs)
    {
        auto *panel = new PlannerConsolePanel;
        panel->resize(760, 640);
        panel->setInputs(std::move(inputs));
        panel->show();
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns a pointer. A load that times out is recorded and the panel is
        // still handed back.
        EXPECT_TRUE(test::waitUntil([panel] { return panel->controller().isLoaded(); }));
        return panel;
    }

    template <typename T> static T *find(QWidget *panel, const QString &name)
    {
        // Looks through all descendants, not just direct children. The name is added to the
        // failure text because the reported line is the one in this helper, whichever caller
        // asked.
        T *child = panel->findChild<T *>(name);
        EXPECT_NE(child, nullptr) << name.toStdString();
        return child;
    }

    // The messages of the first agent's turns so far.
    QStringList shownContents()
    {
        // Reads the turn messages, not the bubbles, so a test can tell what was sent or stored
        // apart from what the list has drawn.
        QStringList texts;
        for (const PlannerConsoleMessage &message : turns().messagesFor(kAgentId)) {
            texts.append(message.content);
        }
        return texts;
    }

    // A saved history of count exchanges, each reply with a pending text-edit suggestion.
    void saveLongHistory(int count)
    {
        // Questions land on even positions and answers on odd ones: messages[1] is "Answer 0" with
        // suggestion s0, and messages[3] is "Answer 1" with s1. The ids carry the index so that
        // each is unique.
        QList<PlannerConsoleMessage> history;
        for (int i = 0; i < count; ++i) {
            PlannerConsoleMessage question;
            question.id = u"u"_s + QString::number(i);
            question.role = PlannerConsoleRole::user;
            question.content = u"Question "_s + QString::number(i);
            PlannerConsoleMessage answer;
            answer.id = u"a"_s + QString::number(i);
            answer.content = u"Answer "_s + QString::number(i);
            PlannerSuggestion suggestion;
            suggestion.id = u"s"_s + QString::number(i);
            suggestion.title = u"Idea "_s + QString::number(i);
            answer.suggestions = {suggestion};
            history << question << answer;
        }
        // Has to run before the panel is opened, since the panel shows what it loads at that
        // point.
        QCoro::waitFor(consoleService().saveHistory(kAgentId, history));
    }
};

TEST_F(PlannerConsolePanelTest, ThinkingDotsBlinkInTurn)
{
    struct Case
    {
        // Position within one blink cycle, from 0 to 1. Each dot is either fully opaque or at
        // 0.32, with nothing in between.
        double t;
        double opacities[3];
    };
    // The pair 0.49 and 0.5 pins the moment the first dot goes dim, and the row for 1.0 equals the
    // one for 0.0, so the cycle closes without a jump.
    const Case cases[] = {
        {0.0, {1.0, 1.0, 0.32}},  {0.2, {1.0, 0.32, 0.32}}, {0.5, {0.32, 0.32, 1.0}},
        {0.7, {0.32, 1.0, 1.0}},  {0.9, {0.32, 1.0, 0.32}}, {1.0, {1.0, 1.0, 0.32}},
        {0.49, {1.0, 0.32, 1.0}},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "t " << c.t << " dot " << i);
            EXPECT_DOUBLE_EQ(PlannerThinkingIndicator::dotOpacity(c.t, i), c.opacities[i]);
        }
    }
}

TEST_F(PlannerConsolePanelTest, WithoutAnAgentOnlyThePlaceholderShows)
{
    PlannerConsolePanel panel;
    // A null agent is a valid input: the panel then shows its placeholder and hides the composer.
    PlannerConsoleInputs inputs = inputsFor(nullptr);
    panel.setInputs(inputs);
    panel.show();
    auto *placeholder = find<QLabel>(&panel, u"planner.placeholder"_s);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), u"Select an agent to use Planner"_s);
    EXPECT_FALSE(find<ComposerField>(&panel, u"planner.input"_s)->isVisible());
}

TEST_F(PlannerConsolePanelTest, TurnDisablesTheConsoleAndShowsTheThinkingRow)
{
    PlannerConsolePanel *panel = open(inputsFor(agent));
    auto *title = find<QLabel>(panel, u"planner.empty.title"_s);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), u"What should this workflow do?"_s);
    QList<QPushButton *> chips = panel->findChildren<QPushButton *>(u"planner.chip"_s);
    ASSERT_EQ(chips.size(), 5);
    EXPECT_EQ(find<QComboBox>(panel, u"planner.llm"_s)->currentData().toString(), u"openai_main"_s);
    EXPECT_FALSE(find<Pill>(panel, u"planner.llmWarning"_s)->isVisible());
    auto *stop = find<QToolButton>(panel, u"planner.stop"_s);
    EXPECT_FALSE(stop->isVisible());

    // The reply waits 1.5 seconds, which leaves time to check the running state before it could
    // arrive.
    server.answerOpenAiTurns(
        {reply(replyObject("question", u"Which report?"_s), {}, std::chrono::milliseconds(1500))});
    // A chip sends its prompt at once, without going through the composer. The text of this one is
    // checked after the stop.
    QTest::mouseClick(chips[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([panel] { return panel->controller().isRunning(); }));
    PlannerConsoleView *list = panel->messageList();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(title->isVisible());
    EXPECT_TRUE(list->thinkingIndicator()->isVisible());
    EXPECT_TRUE(list->thinkingIndicator()->isAnimating());
    EXPECT_EQ(list->thinkingIndicator()->accessibleName(), u"Planner is thinking"_s);
    // Only the person's message has a bubble at this point; the thinking row is not counted among
    // them.
    EXPECT_EQ(list->bubbles().size(), 1);
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(find<ComposerField>(panel, u"planner.input"_s)->isEnabled());
    EXPECT_FALSE(find<QToolButton>(panel, u"planner.send"_s)->isEnabled());
    EXPECT_FALSE(find<QComboBox>(panel, u"planner.llm"_s)->isEnabled());
    EXPECT_FALSE(find<QToolButton>(panel, u"planner.clear"_s)->isEnabled());
    for (QPushButton *action :
         find<QWidget>(panel, u"planner.actions"_s)->findChildren<QPushButton *>()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }

    // Stopping leaves the question in place and adds a message saying that the turn was stopped,
    // so two texts remain, and the composer is usable again.
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([panel] { return !panel->controller().isRunning(); }));
    EXPECT_FALSE(list->thinkingIndicator()->isVisible());
    EXPECT_EQ(shownContents(), (QStringList{u"Create a workflow that writes a concise report."_s,
                                            u"Planner turn was stopped."_s}));
    EXPECT_TRUE(find<ComposerField>(panel, u"planner.input"_s)->isEnabled());

    // Clear asks nothing and empties the list.
    QTest::mouseClick(find<QToolButton>(panel, u"planner.clear"_s), Qt::LeftButton);
    // Clearing runs asynchronously, so the empty title can only be expected back once the messages
    // are gone.
    ASSERT_TRUE(test::waitUntil([this] { return shownContents().isEmpty(); }));
    EXPECT_TRUE(title->isVisible());
}

TEST_F(PlannerConsolePanelTest, ComposerSendsOnEnterAndOnAPastedLineBreakOnly)
{
    server.answerOpenAiTurns({reply(replyObject("question", u"Ok."_s))});
    PlannerConsolePanel *panel = open(inputsFor(agent));
    ComposerField *input = panel->composer();
    EXPECT_EQ(input->placeholderText(), u"Ask Planner to revise the workflow"_s);
    input->setFocus();

    // Shift+Enter breaks the line; Backspace or Delete that leave the caret after a break send
    // nothing.
    QTest::keyClicks(input, u"first"_s);
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input, u"x"_s);
    // Removing the "x" puts the caret right behind the line break, the same state a typed Enter
    // would leave. Only the kind of edit tells the two apart.
    QTest::keyClick(input, Qt::Key_Backspace);
    // Lets anything queued by the key press run first; otherwise a wrongly triggered send could
    // still be pending when the text is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(input->text(), u"first\n"_s);
    QTest::keyClicks(input, u"y"_s);
    // Moves before the "y" and deletes it forwards, so the caret ends behind the break again, this
    // time by way of Delete.
    QTest::keyClick(input, Qt::Key_Left);
    QTest::keyClick(input, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(input->text(), u"first\n"_s);
    // "first" has five characters and the break is the sixth, so position 6 is directly after the
    // break.
    EXPECT_EQ(input->textCursor().position(), 6);
    EXPECT_TRUE(server.openAiRequests().isEmpty());
    EXPECT_TRUE(shownContents().isEmpty());

    // Spaces only: Enter sends nothing and keeps the text.
    input->setText(u"   "_s);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->text(), u"   "_s);
    EXPECT_TRUE(shownContents().isEmpty());

    // A paste ending in a line break sends what precedes it.
    input->setText({});
    QGuiApplication::clipboard()->setText(u"fix it\n"_s);
    input->paste();
    // Each completed exchange adds two messages, the question and the reply, so 2 here and 4 below
    // mean that the reply has come in as well.
    ASSERT_TRUE(test::waitUntil([this] { return shownContents().size() == 2; }));
    EXPECT_EQ(shownContents().first(), u"fix it"_s);
    EXPECT_TRUE(input->text().isEmpty());

    QTest::keyClicks(input, u"  and again "_s);
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([this] { return shownContents().size() == 4; }));
    // Surrounding spaces are trimmed from the sent text. Index 2 is the second question, after the
    // first question and its reply.
    EXPECT_EQ(shownContents()[2], u"and again"_s);
    EXPECT_TRUE(input->text().isEmpty());
}

TEST_F(PlannerConsolePanelTest, LongHistoryOpensAtItsEndAndFollowsNotifications)
{
    saveLongHistory(150);
    PlannerConsolePanel *panel = open(inputsFor(agent));
    PlannerConsoleView *list = panel->messageList();
    ASSERT_EQ(list->bubbles().size(), 300);
    ASSERT_TRUE(test::waitUntil([list] { return list->isAtEnd() && !list->isScrollAnimating(); }));
    // Shows that the content is taller than the view; without that, being at the end would prove
    // nothing.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    // Remembered to tell an update in place from a rebuild: the count must be the same after the
    // suggestion is dismissed.
    const int made = list->madeCount();

    // Bubbles stay within 72 % of the list's width.
    for (QWidget *bubble : list->bubbles().mid(0, 4)) {
        EXPECT_LE(bubble->width(), int(list->viewport()->width() * 0.72));
    }

    // Moves away from the end first, so that the wait below can only succeed if the list scrolls
    // back by itself.
    list->verticalScrollBar()->setValue(0);
    // A decision on a suggestion notifies: the list glides back to its end, and the bubble of
    // that message is updated in place (no bubble is made again).
    const QList<PlannerConsoleMessage> messages = turns().messagesFor(kAgentId);
    panel->controller().start(u"dismiss"_s,
                              panel->controller().dismissSuggestion(messages[1].suggestions[0]));
    ASSERT_TRUE(test::waitUntil([list] { return list->isAtEnd() && !list->isScrollAnimating(); }));
    EXPECT_EQ(list->madeCount(), made);
    auto *word = list->bubbles()[1]->findChild<QLabel *>(u"planner.suggestion.status"_s);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->text(), u"dismissed"_s);
    // The next answer still has a pending suggestion and keeps its two buttons, so the decision
    // touched only its own message.
    EXPECT_EQ(list->bubbles()[3]->findChildren<QPushButton *>().size(), 2);
}

TEST_F(PlannerConsolePanelTest, PageModeAndMissingModels)
{
    // Writes a configuration without models before the panel opens, which is what brings up the
    // warning in place of the model choice.
    writeModels(0);
    PlannerConsoleInputs inputs = inputsFor(agent);
    // A page name switches the panel to page mode, with its own texts, four chips where workflow
    // mode has five, and no action buttons.
    inputs.pageName = u"home"_s;
    PlannerConsolePanel *panel = open(inputs);
    EXPECT_EQ(panel->composer()->placeholderText(), u"Ask Planner to update the page template"_s);
    EXPECT_EQ(find<QLabel>(panel, u"planner.empty.title"_s)->text(),
              u"Design this page template"_s);
    EXPECT_EQ(panel->findChildren<QPushButton *>(u"planner.chip"_s).size(), 4);
    EXPECT_TRUE(
        find<QWidget>(panel, u"planner.actions"_s)->findChildren<QPushButton *>().isEmpty());
    auto *warning = find<Pill>(panel, u"planner.llmWarning"_s);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), u"No Planner LLM"_s);
    EXPECT_EQ(warning->toolTip(), u"Configure a remote Planner LLM in Settings > LLM."_s);
    EXPECT_FALSE(find<QComboBox>(panel, u"planner.llm"_s)->isVisible());
}

} // namespace
} // namespace tovrin::ui
