/*
 * Photographs the console panel of an agent with a compiled script, a three-turn chat and an
 * opened script proposal, then checks that its controls, bubbles and card border are on screen.
 * The script, the chat turns and the review result are put in place before the panel exists. The
 * panel is then shown, the test waits for its content and only then takes the picture. Geometry
 * checks ask the live widgets, while the border check counts pixels in the picture.
 */
#include "codegen_console_fixture.h"
#include "pane_test.h"
#include "ui/codegen/codegen_chat_view.h"
#include "ui/codegen/codegen_console_panel.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class CodegenConsolePanelScreenshotTest : public test::CodegenConsoleFixtureOn<test::PaneTest>
{
};

TEST_F(CodegenConsolePanelScreenshotTest, CompiledCardWithPendingFixAndShortChat)
{
    writeCompiled(agent->id);
    agent->messages = {compiledRunMessage()};
    // waitFor() runs the event loop until the turns are stored, so the panel can find them when it
    // opens.
    QCoro::waitFor(codegen->appendChatTurns(
        agent->id,
        {CodegenService::chatLine(u"Review Last Run"_s, CodegenService::ChatLineFrom::person),
         CodegenService::chatLine(u"Tool call: read_file({\"path\":\"codegen/workflow.py\"})\n"
                                  u"Tool result: read_file -> print('Total:', 0)"_s,
                                  CodegenService::ChatLineFrom::toolEvent),
         CodegenService::chatLine(u"The total ignores the rows of the ledger."_s,
                                  CodegenService::ChatLineFrom::assistant)}));
    CodegenActivityNotifier &activity = console->activityFor(agent->id);
    // copyWith() starts from the current value, so the activity is loaded before the review fields
    // are laid over it.
    QCoro::waitFor(console->ensureActivityLoaded(agent->id));
    activity.setValue(activity.value().copyWith(
        {.reviewResult = CodegenReviewResult{true, u"Review complete."_s, false,
                                             u"The total ignores the rows of the ledger."_s,
                                             u"rows = load_rows()\nprint('Total:', sum(rows))\n"_s},
         .showProposedScript = true}));

    CodegenConsolePanel panel;
    panel.setInputs(inputsFor(agent));
    test::WidgetScreenshot shot(&panel, QSize(760, 1000));
    // A still picture alone doesn't prove that loading is over, so the content is awaited first:
    // the green outline for the status, three bubbles for the stored turns and the scroll position
    // for the finished layout.
    ASSERT_TRUE(test::waitUntil([&] {
        return panel.card()->outline() == ThemeRole::green && panel.chatList()->isVisible()
               && panel.chatList()->bubbles().size() == 3 && panel.chatList()->isAtEnd();
    }));
    ASSERT_TRUE(shot.take());
    // The trace adds the picture's path to each failure reported after this point.
    SCOPED_TRACE(shot.save(u"codegen_console_dark"_s).toStdString());

    EXPECT_TRUE(shot.shows(panel.card()));
    for (const QString &name :
         {u"codegen.llm"_s, u"codegen.info"_s, u"codegen.status"_s, u"codegen.verbosity"_s,
          u"codegen.actions"_s, u"codegen.review.text"_s, u"codegen.review.toggle"_s,
          u"codegen.review.script"_s, u"codegen.review.accept"_s, u"codegen.review.reject"_s,
          u"codegen.input"_s, u"codegen.send"_s}) {
        EXPECT_TRUE(shot.shows(panel.findChild<QWidget *>(name))) << name.toStdString();
    }
    // Every bubble has to lie wholly inside the window, which needs a chat short enough not to
    // scroll.
    for (QWidget *bubble : panel.chatList()->bubbles()) {
        EXPECT_TRUE(shot.shows(bubble));
    }
    EXPECT_TRUE(shot.shows(panel.actionButton(CodegenConsoleAction::disable)));
    // The card's border is drawn in the compiled green.
    const QRect card = shot.rectOf(panel.card());
    const QColor tone = ThemeRoles::current().green;
    // A strip 3 wide and 40 high at the middle of the left edge, away from the corners. At ratio 1
    // it holds 120 pixels, of which a one-pixel border fills about 40, so asking for more than 10
    // leaves room for blended edges, as does the colour distance of 40.
    const int green = shot.countPixels(QRect(card.left(), card.center().y() - 20, 3, 40),
                                       [&](QColor c) { return test::colorDistance(c, tone) < 40; });
    EXPECT_GT(green, 10);
}

} // namespace
} // namespace tovrin::ui
