/*
 * Renders one run console with a scripted conversation into an image and checks where the bubbles
 * stand, how wide they are, how they fold and in which colours they are painted. The eight
 * messages are held by an agent that is handed to the view, and every later check finds its bubble
 * by the message's index. All state has to be set before the picture is taken, because the pixel
 * checks read that picture.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/run_console_view.h"
#include "ui/waiting_ellipsis.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/text_block.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Gives every message the same fixed time, so its content does not depend on when the test runs.
// With both flags left false the message counts as one from the agent.
Message message(const QString &text, bool isUser = false, bool isToolEvent = false)
{
    Message m;
    m.text = text;
    m.isUser = isUser;
    m.isToolEvent = isToolEvent;
    m.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return m;
}

class RunConsoleScreenshotTest : public test::PaneTest
{
};

TEST_F(RunConsoleScreenshotTest, ATranscriptOfBubblesNotesToolEventsAndWaitingDots)
{
    // Both tool events below carry this same result, so a difference in their heights comes from
    // folding and not from their text.
    const QString result = u"Tool result: read_file -> region,total\nnorth,1200\nsouth,900\n"
                           "east,1430\nwest,760"_s;
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->messages = {
        message(u"Can you summarise the weekly sales and flag anything unusual?"_s, true),
        message(u"[Execution Started]"_s),
        message(u"Tool call: read_file({\"path\":\"sales/week.csv\"})\n"_s + result, false, true),
        message(u"Tool call: read_file({\"path\":\"sales/last_week.csv\"})\n"_s + result, false,
                true),
        message(u"Sales rose in three of four regions this week. The east region grew by a "
                "fifth, mostly from the new reseller, while the west fell for the second week in "
                "a row and should be looked at before Friday's review."_s),
        message(u"[Waiting for delegated Work w-42: collect the regional figures from every "
                "office and wait until all of them have replied]"_s),
        message(u"Thanks, please go on."_s, true),
        message(u"..."_s),
    };
    auto *view = new RunConsoleView;
    view->setInputs({.agent = agent});
    test::WidgetScreenshot shot(view, QSize(820, 900));
    // Index 7 is the last of the eight messages. The lines below dereference bubbles by index
    // without a check, so the test stops here if the view has not built them.
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(7) != nullptr; }));
    // Has to come before the picture is taken, otherwise both tool events would be captured folded
    // and the height check would fail.
    view->bubbleAt(3)->setExpanded(true);
    ASSERT_TRUE(shot.take());
    // What save returns is added to every failure reported from here on.
    SCOPED_TRACE(shot.save(u"run_console_dark"_s).toStdString());

    const int width = view->viewport()->width();
    const QRect viewport = shot.rectOf(view->viewport());
    QList<QRect> rects;
    for (qsizetype i = 0; i < 8; ++i) {
        ConsoleBubble *bubble = view->bubbleAt(i);
        ASSERT_NE(bubble, nullptr) << i;
        EXPECT_TRUE(shot.shows(bubble)) << i;
        rects.append(shot.rectOf(bubble));
    }
    // The user's bubbles stand on the right, every other on the left, in order from the top.
    for (qsizetype i = 0; i < rects.size(); ++i) {
        SCOPED_TRACE(i);
        if (view->bubbleAt(i)->isUser()) {
            EXPECT_EQ(rects[i].right(), viewport.right() - 16);
        } else {
            EXPECT_EQ(rects[i].left(), viewport.left() + 16);
        }
        if (i > 0) {
            // QRect::bottom() is the last row inside the rectangle, so a strictly greater top
            // means that two bubbles do not share a row.
            EXPECT_GT(rects[i].top(), rects[i - 1].bottom());
        }
    }
    // A long reply takes 70 % of the width, a long lifecycle note 50 %.
    EXPECT_NEAR(rects[4].width(), int(width * 0.7), 1);
    // int() cuts the fraction off and the tolerance of one pixel absorbs other rounding. A
    // viewport of 801 gives 560 for the reply and 400 for the note.
    EXPECT_NEAR(rects[5].width(), int(width * 0.5), 1);
    for (const QRect &rect : rects) {
        // The 70 % is also the upper limit for the short bubbles and the tool events.
        EXPECT_LE(rect.width(), int(width * 0.7) + 1);
    }
    // One tool event folded with "Show more", the other unfolded and taller.
    EXPECT_EQ(view->bubbleAt(2)->collapsible()->textBlock()->linkText(), u"Show more"_s);
    EXPECT_EQ(view->bubbleAt(3)->collapsible()->textBlock()->linkText(), u"Show less"_s);
    EXPECT_GT(rects[3].height(), rects[2].height() + 40);

    // Bubble colours: the user's in the primary container colour, replies raised.
    const ThemeRoles &roles = ThemeRoles::current();
    // Compares one pixel with a theme colour and accepts a small distance instead of demanding
    // equality. The points passed in lie 4 pixels inside a bubble's left edge at half its height.
    const auto near = [&](QPoint at, const QColor &expected) {
        return test::colorDistance(shot.colorAt(at), expected) < 12;
    };
    EXPECT_TRUE(near(QPoint(rects[0].left() + 4, rects[0].center().y()), roles.primaryContainer));
    EXPECT_TRUE(
        near(QPoint(rects[4].left() + 4, rects[4].center().y()), roles.surfaceContainerHigh));

    // The waiting dots are drawn in the text colour.
    WaitingEllipsis *dots = view->bubbleAt(7)->waitingDots();
    ASSERT_NE(dots, nullptr);
    EXPECT_TRUE(shot.shows(dots));
    // Counts the pixels that stand out clearly from the bubble's own fill, so an empty area gives
    // zero and fails.
    EXPECT_GT(shot.countPixels(shot.rectOf(dots),
                               [&](QColor c) {
                                   return test::colorDistance(c, roles.surfaceContainerHigh) > 40;
                               }),
              12);
}

} // namespace
} // namespace tovrin::ui
