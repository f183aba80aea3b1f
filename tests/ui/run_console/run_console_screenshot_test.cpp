/*
 * Fills a RunConsoleView with fixed messages, renders it to a picture and checks both the geometry
 * of its widgets and the colours of single pixels. Each test gives the agent to the view first,
 * sizes it through WidgetScreenshot, waits until the last bubble exists and only then takes the
 * picture. Every later check relies on that order, because positions and colours must describe the
 * same settled layout. The first test covers plain transcript bubbles, the second the cards built
 * from JSON payloads. The saved picture's name goes into SCOPED_TRACE, so a failure that follows
 * points to it.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/run_console/candlestick_chart_view.h"
#include "ui/run_console/compiled_run_bubble.h"
#include "ui/run_console/compiled_tool_call_line.h"
#include "ui/run_console/mcp_access_request_card.h"
#include "ui/run_console/run_console_view.h"
#include "ui/run_console/runtime_option_button.h"
#include "ui/run_console/runtime_user_input_request_card.h"
#include "ui/run_console/stock_chart_bubble.h"
#include "ui/run_console/waiting_ellipsis.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/text_block.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Builds every message of these tests, the cards included. The fixed timestamp keeps the input
// identical from run to run.
Message consoleMessage(const QString &text, bool isUser = false, bool isToolEvent = false)
{
    Message m;
    m.text = text;
    m.isUser = isUser;
    m.isToolEvent = isToolEvent;
    m.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return m;
}

// A card is an ordinary message whose kind selects the body and whose payload fills it. The text
// is only filler. The kind arrives as a view, so toString() makes the copy that the message owns.
Message card(QStringView kind, const Json &payload)
{
    Message m = consoleMessage(u"card"_s);
    m.kind = kind.toString();
    m.payload = payload;
    return m;
}

class RunConsoleScreenshotTest : public test::PaneTest
{
};

TEST_F(RunConsoleScreenshotTest, ATranscriptOfBubblesNotesToolEventsAndWaitingDots)
{
    // One header row and four data rows follow the arrow, enough lines for a tool event to be
    // folded. Both tool events below share this text, so their heights differ by folding and not
    // by content.
    const QString result = u"Tool result: read_file -> region,total\nnorth,1200\nsouth,900\n"
                           "east,1430\nwest,760"_s;
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    // The list index doubles as the bubble index in all checks below, 0 to 7. This holds because
    // no two messages merge into one item: the two tool calls name different files. Adding or
    // reordering a message means renumbering the checks.
    agent->messages = {
        consoleMessage(u"Can you summarise the weekly sales and flag anything unusual?"_s, true),
        consoleMessage(u"[Execution Started]"_s),
        consoleMessage(u"Tool call: read_file({\"path\":\"sales/week.csv\"})\n"_s + result, false,
                       true),
        consoleMessage(u"Tool call: read_file({\"path\":\"sales/last_week.csv\"})\n"_s + result,
                       false, true),
        consoleMessage(
            u"Sales rose in three of four regions this week. The east region grew by a "
            "fifth, mostly from the new reseller, while the west fell for the second week in "
            "a row and should be looked at before Friday's review."_s),
        consoleMessage(u"[Waiting for delegated Work w-42: collect the regional figures from every "
                       "office and wait until all of them have replied]"_s),
        consoleMessage(u"Thanks, please go on."_s, true),
        consoleMessage(u"..."_s),
    };
    auto *view = new RunConsoleView;
    view->setInputs({.agent = agent});
    // The height has to fit all eight bubbles at once, one of them unfolded. The view creates
    // bubbles only for items in view, and bubbleAt() gives null for the others.
    test::WidgetScreenshot shot(view, QSize(820, 900));
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(7) != nullptr; }));
    // Unfolding must come before take(), so that the picture holds one folded and one unfolded
    // tool event.
    view->bubbleAt(3)->setExpanded(true);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"run_console_dark"_s).toStdString());

    // Bubble widths are shares of the viewport, which can be narrower than the view itself.
    const int width = view->viewport()->width();
    const QRect viewport = shot.rectOf(view->viewport());
    QList<QRect> rects;
    // Null bubbles stop the test here, so the loops below may dereference bubbleAt(i) without
    // asking again.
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
            // QRect::right() is the last column inside the rectangle, on both sides of the
            // comparison, so the difference is exactly the 16 pixel margin. With a viewport from x
            // 0 and 820 wide, right() is 819 and a user's bubble ends at 803.
            EXPECT_EQ(rects[i].right(), viewport.right() - 16);
        } else {
            EXPECT_EQ(rects[i].left(), viewport.left() + 16);
        }
        if (i > 0) {
            // bottom() is the last row inside the upper bubble, so a greater top means that the
            // two share no row.
            EXPECT_GT(rects[i].top(), rects[i - 1].bottom());
        }
    }
    // A long reply takes 70 % of the width, a long lifecycle note 50 %.
    EXPECT_NEAR(rects[4].width(), int(width * 0.7), 1);
    // In a viewport 820 wide the reply measures 574 and the note 410. The tolerance of one pixel
    // absorbs the cut to a whole number.
    EXPECT_NEAR(rects[5].width(), int(width * 0.5), 1);
    for (const QRect &rect : rects) {
        EXPECT_LE(rect.width(), int(width * 0.7) + 1);
    }
    // One tool event folded with "Show more", the other unfolded and taller.
    EXPECT_EQ(view->bubbleAt(2)->collapsible()->textBlock()->linkText(), u"Show more"_s);
    EXPECT_EQ(view->bubbleAt(3)->collapsible()->textBlock()->linkText(), u"Show less"_s);
    // The margin of 40 pixels asks for several more lines of text, so a small difference in
    // padding cannot pass for unfolding.
    EXPECT_GT(rects[3].height(), rects[2].height() + 40);

    // Bubble colours: the user's in the primary container colour, replies raised.
    const ThemeRoles &roles = ThemeRoles::current();
    // A distance below 12 accepts slight rendering differences while still telling the two bubble
    // fills apart.
    const auto near = [&](QPoint at, const QColor &expected) {
        return test::colorDistance(shot.colorAt(at), expected) < 12;
    };
    // The sample lies four pixels inside the left edge at half height, meant to hit the fill
    // beside the text and not a glyph.
    EXPECT_TRUE(near(QPoint(rects[0].left() + 4, rects[0].center().y()), roles.primaryContainer));
    EXPECT_TRUE(
        near(QPoint(rects[4].left() + 4, rects[4].center().y()), roles.surfaceContainerHigh));

    // The waiting dots are drawn in the text colour.
    WaitingEllipsis *dots = view->bubbleAt(7)->waitingDots();
    ASSERT_NE(dots, nullptr);
    EXPECT_TRUE(shot.shows(dots));
    // The dots change their opacity over time, so no exact colour can be expected. Counted instead
    // are the pixels that stand out from the bubble's fill by more than 40, and more than 12 of
    // them prove that something is drawn.
    EXPECT_GT(shot.countPixels(shot.rectOf(dots),
                               [&](QColor c) {
                                   return test::colorDistance(c, roles.surfaceContainerHigh) > 40;
                               }),
              12);
}

TEST_F(RunConsoleScreenshotTest, RequestCardsACompiledRunAndAChart)
{
    const Json access{{"path", "/home/ana/reports/q3-sales.xlsx"},
                      {"access", "read_write"},
                      {"mcpServerId", "excel"},
                      {"relatedToolName", "read_workbook"},
                      {"reason", "Compare this quarter with the last one"}};
    // Json copies by value, so adding the decision here leaves access undecided. The two cards
    // differ in nothing but this key.
    Json decided = access;
    decided["decision"] = Json{{"status", "approved"}, {"persistence", "once"}, {"scope", "file"}};
    // The four options cover one with a description, a plain one, one with an action and a
    // disabled one with its reason. nlohmann turns a braced list into an object only if every
    // element is a pair starting with a string. The elements here are objects, so options becomes
    // an array.
    const Json input{
        {"prompt", "Which region should the summary cover?"},
        {"reason", "The workbook has four regional sheets."},
        {"options",
         {Json{{"id", "north"}, {"label", "North"}, {"description", "Only the north sheet"}},
          Json{{"id", "all"}, {"label", "All regions"}},
          Json{{"id", "allow_folder"},
               {"label", "Open the whole folder"},
               {"action", {{"type", "request_file_access"}}}},
          Json{{"id", "archive"},
               {"label", "Archive"},
               {"disabled", true},
               {"disabledReason", "No archive yet"}}}}};
    // A failed run with one successful and one failed call, so both kinds of line appear. Only the
    // first call has a result, only the second an error.
    const Json compiled{{"ok", false},
                        {"progressText", "Step 2 of 3: totals"},
                        {"error", "sum_column: column \"total\" not found"},
                        {"toolCalls",
                         {Json{{"tool", "read_workbook"},
                               {"server", "excel"},
                               {"ok", true},
                               {"args", {{"path", "q3-sales.xlsx"}}},
                               {"result", {{"rows", 120}}}},
                          Json{{"tool", "sum_column"},
                               {"ok", false},
                               {"error", "column \"total\" not found"},
                               {"args", {{"sheet", "North"}, {"column", "total"}}}}}}};
    Json points = Json::array();
    const double closes[] = {101, 103.5, 102.2, 105, 104.1, 107.3, 106, 108.8, 110.2, 109.1};
    double previous = 100;
    // Each candle opens at the close before it, the first at 100. Its high lies 1.2 above the
    // larger of open and close, its low 1.1 below the smaller. Candle 0 therefore has open 100,
    // high 102.2, low 98.9 and close 101.
    for (int i = 0; i < 10; ++i) {
        points.push_back(Json{{"t", "d" + std::to_string(i)},
                              {"o", previous},
                              {"h", std::max(previous, closes[i]) + 1.2},
                              {"l", std::min(previous, closes[i]) - 1.1},
                              {"c", closes[i]}});
        previous = closes[i];
    }

    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->messages = {
        card(MessageKind::mcpAccessRequest, access),
        card(MessageKind::mcpAccessRequest, decided),
        card(MessageKind::runtimeUserInputRequest, input),
        card(MessageKind::compiledRun, compiled),
        card(MessageKind::stockChart, Json{{"symbol", "ACME"}, {"points", points}}),
    };
    auto *view = new RunConsoleView;
    ConsoleCardContext context;
    context.codegenVerbosity = u"verbose"_s;
    // Set on the card context, not on the view's own inputs. The compiled run's tool call lines
    // are expected to be expanded below because of it.
    context.autoExpandToolEvents = true;
    view->setInputs({.agent = agent, .cardContext = context});
    // Tall enough for all five cards. A card outside the viewport would have no bubble and fail
    // the wait below.
    test::WidgetScreenshot shot(view, QSize(1000, 1500));
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(4) != nullptr; }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"run_console_cards_dark"_s).toStdString());

    // Every card shows whole, one below the other, none wider than 560.
    for (qsizetype i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(view->bubbleAt(i), nullptr);
        // Visibility and width are checked on the card itself, the order on the bubbles around the
        // cards.
        EXPECT_TRUE(shot.shows(view->bubbleAt(i)->body()));
        EXPECT_LE(shot.rectOf(view->bubbleAt(i)->body()).width(), 560);
        if (i > 0) {
            EXPECT_GT(shot.rectOf(view->bubbleAt(i)).top(),
                      shot.rectOf(view->bubbleAt(i - 1)).bottom());
        }
    }
    auto *undecided = qobject_cast<McpAccessRequestCard *>(view->bubbleAt(0)->body());
    ASSERT_NE(undecided, nullptr);
    for (QPushButton *button : undecided->findChildren<QPushButton *>()) {
        EXPECT_TRUE(shot.shows(button)) << button->text().toStdString();
    }
    // The loop above would also pass with no button at all, so the count is checked as well.
    EXPECT_EQ(undecided->findChildren<QPushButton *>().size(), 4);
    // A decided request shows its outcome in a label and offers no buttons, so it cannot be
    // answered again.
    auto *closed = qobject_cast<McpAccessRequestCard *>(view->bubbleAt(1)->body());
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(shot.shows(closed->findChild<QLabel *>(u"decision"_s)));
    EXPECT_TRUE(closed->findChildren<QPushButton *>().isEmpty());

    auto *question = qobject_cast<RuntimeUserInputRequestCard *>(view->bubbleAt(2)->body());
    ASSERT_NE(question, nullptr);
    ASSERT_EQ(question->optionButtons().size(), 4);
    // The disabled option must be visible too, not left out.
    for (RuntimeOptionButton *button : question->optionButtons()) {
        EXPECT_TRUE(shot.shows(button)) << button->text().toStdString();
    }

    auto *run = qobject_cast<CompiledRunBubble *>(view->bubbleAt(3)->body());
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->toolCallLines().size(), 2);
    // Both lines start unfolded, the failed one included.
    for (CompiledToolCallLine *line : run->toolCallLines()) {
        EXPECT_TRUE(shot.shows(line));
        EXPECT_TRUE(line->collapsible()->isExpanded());
    }
    EXPECT_TRUE(shot.shows(run->findChild<QLabel *>(u"error"_s)));

    auto *chart = qobject_cast<StockChartBubble *>(view->bubbleAt(4)->body());
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(shot.shows(chart->chartView()));
    EXPECT_TRUE(chart->chartView()->isDrawn());
    EXPECT_EQ(chart->chartView()->height(), 170);
    // Latest is the last close, 109.1. Min is the low of candle 0, 100 - 1.1 = 98.9. Max is 110.2
    // + 1.2 = 111.4, reached by the last two candles. So the extremes come from lows and highs,
    // not from closes.
    EXPECT_EQ(chart->summary()->text(), u"Latest: 109.10  Min: 98.90  Max: 111.40"_s);
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect plot = shot.rectOf(chart->chartView());
    const auto count = [&](const QColor &color) {
        return shot.countPixels(plot, [&](QColor c) { return test::colorDistance(c, color) < 40; });
    };
    // Six candles rise and four fall, and the rising bodies are longer in total, 13.7 against 4.6.
    // Hence the higher threshold for green.
    EXPECT_GT(count(roles.green), 100);
    EXPECT_GT(count(roles.red), 30);
}

} // namespace
} // namespace tovrin::ui
