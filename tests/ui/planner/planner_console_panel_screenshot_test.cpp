/*
 * Takes a picture of the planner console while a turn is running and checks what can be seen in
 * it. Three messages are saved before the panel exists, so they arrive through its normal loading
 * path, and a fourth is then sent to start a turn. The scripted reply is held back long enough for
 * the picture to be taken with the thinking row on screen. Visibility, left and right placement
 * and the bubble colour are read from that one picture, and the turn is stopped before the panel
 * goes out of scope.
 */
#include "pane_test.h"
#include "planner_console_fixture.h"
#include "ui/planner/planner_console_panel.h"
#include "ui/planner/planner_console_view.h"
#include "ui/planner/planner_thinking_indicator.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class PlannerConsolePanelScreenshotTest : public test::PlannerConsoleFixtureOn<test::PaneTest>
{
};

PlannerConsoleMessage entry(const QString &id, PlannerConsoleRole role, const QString &content,
                            bool isToolEvent = false)
{
    PlannerConsoleMessage message;
    message.id = id;
    message.role = role;
    message.content = content;
    message.isToolEvent = isToolEvent;
    return message;
}

TEST_F(PlannerConsolePanelScreenshotTest, ConversationWithToolEventCardAndThinkingRow)
{
    // Built apart from the other entries because it carries a suggestion, which the helper does
    // not set.
    PlannerConsoleMessage answer =
        entry(u"m3"_s, PlannerConsoleRole::assistant,
              u"The steps never say where the receipts go. One patch fixes that."_s);
    PlannerSuggestion patch;
    patch.id = u"p1"_s;
    patch.title = u"Name the destination folder"_s;
    patch.description = u"Step 2 should say which folder receives the filed receipts."_s;
    patch.kind = PlannerSuggestionKind::workflowPatch;
    patch.severity = PlannerSuggestionSeverity::warning;
    patch.targetText = u"2. File them."_s;
    patch.replacementText = u"2. File them in receipts/filed."_s;
    answer.suggestions = {patch};
    // Blocks until the history is stored, so the panel created next finds all three messages when
    // it loads.
    QCoro::waitFor(consoleService().saveHistory(
        kAgentId, {entry(u"m1"_s, PlannerConsoleRole::user, u"Where do the receipts end up?"_s),
                   entry(u"m2"_s, PlannerConsoleRole::system,
                         u"Tool call: load_knowledgebase({\"name\":\"files\"})\nTool result: "
                         u"load_knowledgebase -> Use the workspace folders for outputs."_s,
                         true),
                   answer}));

    PlannerConsolePanel panel;
    panel.setInputs(inputsFor(agent));
    test::WidgetScreenshot shot(&panel, QSize(900, 980));
    ASSERT_TRUE(test::waitUntil([&] { return panel.controller().isLoaded(); }));
    // The 8 second delay keeps the turn open while the picture is taken and the disabled buttons
    // are checked.
    server.answerOpenAiTurns(
        {reply(replyObject("question", u"Anything else?"_s), {}, std::chrono::milliseconds(8000))});
    panel.controller().start(u"turn"_s, panel.controller().sendFreeform(u"Apply it please"_s));
    PlannerConsoleView *list = panel.messageList();
    // All three conditions matter: a picture taken during the scroll animation would show bubbles
    // at passing positions, and the checks below rely on the end of the list being in view.
    ASSERT_TRUE(test::waitUntil([&] {
        return list->thinkingIndicator()->isVisible() && list->isAtEnd()
               && !list->isScrollAnimating();
    }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"planner_console_dark"_s).toStdString());

    const QList<QWidget *> bubbles = list->bubbles();
    // Three saved messages plus the one just sent. The thinking row is not a bubble, so index 3 is
    // the new message and index 2 the answer with the suggestion.
    ASSERT_EQ(bubbles.size(), 4);
    for (QWidget *bubble : bubbles) {
        EXPECT_TRUE(shot.shows(bubble));
    }
    EXPECT_TRUE(shot.shows(list->thinkingIndicator()));
    for (const QString &name :
         {u"planner.suggestion"_s, u"planner.suggestion.pill"_s, u"planner.suggestion.preview"_s,
          u"planner.actions"_s, u"planner.llm"_s, u"planner.clear"_s, u"planner.input"_s,
          u"planner.stop"_s, u"planner.send"_s}) {
        EXPECT_TRUE(shot.shows(panel.findChild<QWidget *>(name))) << name.toStdString();
    }
    // The person's bubble is on the right, the others on the left.
    EXPECT_GT(shot.rectOf(bubbles[0]).left(), shot.rectOf(bubbles[1]).left());
    EXPECT_GT(shot.rectOf(bubbles[3]).left(), shot.rectOf(bubbles[2]).left());
    // Apply and Dismiss wait while the turn runs.
    for (QPushButton *button : bubbles[2]->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isEnabled());
    }
    // The person's bubble is drawn in the highlight colour.
    const ThemeRoles &roles = ThemeRoles::current();
    // The sample lies 6 pixels inside the left edge at half height, to hit the bubble's fill and
    // not its text. A distance below 12 leaves room for small rendering differences.
    const QRect user = shot.rectOf(bubbles[3]);
    EXPECT_LT(test::colorDistance(shot.colorAt(QPoint(user.left() + 6, user.center().y())),
                                  roles.primaryContainer),
              12);

    // Ends the turn without sitting out the delayed reply, and waits until it is idle so that no
    // turn is running when the panel is destroyed.
    panel.controller().start(u"stop"_s, panel.controller().stopPlannerTurn());
    ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isRunning(); }));
}

} // namespace
} // namespace tovrin::ui
