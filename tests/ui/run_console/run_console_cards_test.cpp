/*
 * Tests the cards that the run console shows for special messages: access requests, input
 * requests, compiled runs and stock charts. Some cards are built alone; others go through a real
 * console view, where the message kind decides which card becomes the bubble's body. There,
 * presses travel from the card through the callbacks in the card context into the fixture's lists.
 * The outcome travels back another way: the test writes it into the message payload and refreshes
 * the view. The chart tests read pixels and sizes instead.
 */
#include "ui/run_console/run_console_cards.h"

#include "pane_test.h"
#include "ui/run_console/candlestick_chart_view.h"
#include "ui/run_console/compiled_run_bubble.h"
#include "ui/run_console/compiled_tool_call_line.h"
#include "ui/run_console/mcp_access_request_card.h"
#include "ui/run_console/run_console_view.h"
#include "ui/run_console/runtime_option_button.h"
#include "ui/run_console/runtime_user_input_request_card.h"
#include "ui/run_console/stock_chart_bubble.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The kind selects the card and the payload feeds it. The payload is held as an optional in the
// message, which lets a test add a decision to it later.
Message cardMessage(QStringView kind, const Json &payload)
{
    Message message;
    message.text = u"card"_s;
    message.kind = kind.toString();
    message.payload = payload;
    message.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return message;
}

// Collects the texts of labels at any depth, for checks on wording where the label's object name
// does not matter.
QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>()) {
        texts.append(label->text());
    }
    return texts;
}

// Keeps what the cards report, in order of arrival, so a test can check both the content and that
// nothing was reported twice.
class RunConsoleCardsTest : public test::PaneTest
{
protected:
    struct Decision
    {
        Json payload;
        QString optionId;
    };
    struct Choice
    {
        Json payload;
        Json option;
    };

    // Builds a new view whose callbacks write into the fixture, so the view must not report
    // anything after the fixture is gone. The verbosity reaches the cards through the context, not
    // through the agent.
    RunConsoleView *show(std::shared_ptr<Agent> agent, const QString &verbosity = u"normal"_s)
    {
        auto *view = new RunConsoleView;
        view->resize(900, 700);
        ConsoleCardContext context;
        context.codegenVerbosity = verbosity;
        context.onFileAccessDecision = [this](const Json &payload, const QString &optionId) {
            m_decisions.append({payload, optionId});
        };
        context.onRuntimeInputOptionSelected = [this](const Json &payload, const Json &option) {
            m_choices.append({payload, option});
        };
        view->setInputs({.agent = std::move(agent), .cardContext = context});
        view->show();
        // This has to be an EXPECT: the ASSERT macros return without a value, which a function
        // returning a pointer does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return view;
    }

    QList<Decision> m_decisions;
    QList<Choice> m_choices;
};

TEST_F(RunConsoleCardsTest, EachAccessButtonSendsItsIdOnce)
{
    const Json payload{{"path", "/data/q3.xlsx"}, {"access", "read"}};
    for (const QString &id : {u"allow_once"_s, u"always_file"_s, u"allow_folder"_s, u"deny"_s}) {
        SCOPED_TRACE(id.toStdString());
        QStringList sent;
        // Each id gets a fresh card, because a card that has sent its decision ignores further
        // presses.
        McpAccessRequestCard card(payload,
                                  [&sent](const QString &optionId) { sent.append(optionId); });
        ASSERT_EQ(card.findChildren<QPushButton *>().size(), 4);
        auto *button = card.findChild<QPushButton *>(id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), button->text());
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
        // Return already decides. The click on the same button and the one on "deny" must add
        // nothing, so the list holds one id; for "deny" itself all three presses hit the same
        // button.
        QTest::keyClick(button, Qt::Key_Return);
        QTest::mouseClick(button, Qt::LeftButton);
        card.findChild<QPushButton *>(u"deny"_s)->click();
        EXPECT_EQ(sent, QStringList{id});
    }
}

TEST_F(RunConsoleCardsTest, TheConsoleHandsDecisionsOnAndShowsTheOutcomeOnceWritten)
{
    const Json access{{"path", "/data/q3.xlsx"},
                      {"access", "read_write"},
                      {"relatedToolName", "read_workbook"},
                      {"reason", "  the totals "}};
    // The options are written as explicit Json objects, so the braces around them form an array of
    // two. The second has no label and is disabled with a reason.
    const Json input{{"prompt", "Which sheet?"},
                     {"options",
                      {Json{{"id", "a"}, {"label", "Sheet A"}},
                       Json{{"id", "b"}, {"disabled", true}, {"disabledReason", "Locked"}}}}};
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->messages = {cardMessage(MessageKind::mcpAccessRequest, access),
                       cardMessage(MessageKind::runtimeUserInputRequest, input)};
    RunConsoleView *view = show(agent);
    ASSERT_NE(view->bubbleAt(1), nullptr);

    auto *accessCard = qobject_cast<McpAccessRequestCard *>(view->bubbleAt(0)->body());
    ASSERT_NE(accessCard, nullptr);
    EXPECT_LE(accessCard->width(), 560);
    EXPECT_TRUE(labelTexts(accessCard).contains(u"MCP server wants read/write access"_s));
    EXPECT_TRUE(labelTexts(accessCard).contains(u"Reason: the totals"_s));
    accessCard->findChild<QPushButton *>(u"always_file"_s)->click();
    // A second, different choice on the same card must be ignored, so the first one stands.
    accessCard->findChild<QPushButton *>(u"allow_once"_s)->click();
    ASSERT_EQ(m_decisions.size(), 1);
    // The payload comes back whole and unchanged, which lets the receiver tell which request was
    // answered.
    EXPECT_EQ(m_decisions[0].payload, access);
    EXPECT_EQ(m_decisions[0].optionId, u"always_file"_s);

    auto *inputCard = qobject_cast<RuntimeUserInputRequestCard *>(view->bubbleAt(1)->body());
    ASSERT_NE(inputCard, nullptr);
    const QList<RuntimeOptionButton *> options = inputCard->optionButtons();
    ASSERT_EQ(options.size(), 2);
    EXPECT_FALSE(options[1]->isEnabled());
    EXPECT_EQ(options[1]->toolTip(), u"Locked"_s);
    // A disabled option must stay silent under the mouse as well as look disabled.
    QTest::mouseClick(options[1], Qt::LeftButton);
    EXPECT_TRUE(m_choices.isEmpty());
    // Space chooses the option, and the click after it must not report it again.
    QTest::keyClick(options[0], Qt::Key_Space);
    options[0]->click();
    ASSERT_EQ(m_choices.size(), 1);
    EXPECT_EQ(m_choices[0].payload, input);
    EXPECT_EQ(m_choices[0].option, input["options"][0]);

    // The main screen writes the decisions; the cards then show them instead of buttons.
    agent->messages[0].payload->operator[]("decision") =
        Json{{"status", "approved"}, {"persistence", "persistent"}, {"scope", "file"}};
    agent->messages[1].payload->operator[]("decision") =
        Json{{"optionId", "a"}, {"label", "Sheet A"}};
    view->refresh();
    // The body is fetched again instead of reusing the earlier pointer, as a refresh may have put
    // a new card in its place.
    auto *decided = qobject_cast<McpAccessRequestCard *>(view->bubbleAt(0)->body());
    ASSERT_NE(decided, nullptr);
    EXPECT_TRUE(decided->findChildren<QPushButton *>().isEmpty());
    // The sentence is put together from the three decision fields: approved, persistent and file.
    EXPECT_EQ(decided->findChild<QLabel *>(u"decision"_s)->text(),
              u"Approved persistent file access."_s);
    auto *chosen = qobject_cast<RuntimeUserInputRequestCard *>(view->bubbleAt(1)->body());
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->optionButtons().isEmpty());
    EXPECT_EQ(chosen->findChild<QLabel *>(u"selected"_s)->text(), u"Selected Sheet A."_s);
    // Showing an outcome must not count as making one, so both lists stay as they were.
    EXPECT_EQ(m_decisions.size(), 1);
    EXPECT_EQ(m_choices.size(), 1);
}

TEST_F(RunConsoleCardsTest, InputCardWithoutOptionsAsksForAReply)
{
    // The entries "x" and 3 are not objects and give no buttons, so the card falls back to the
    // reply hint. No callback is needed, as there is nothing to press. The prompt is trimmed.
    RuntimeUserInputRequestCard card(Json{{"prompt", "  Name the file "}, {"options", {"x", 3}}},
                                     nullptr);
    EXPECT_TRUE(card.optionButtons().isEmpty());
    EXPECT_EQ(card.findChild<QLabel *>(u"prompt"_s)->text(), u"Name the file"_s);
    EXPECT_EQ(card.findChild<QLabel *>(u"replyHint"_s)->text(),
              u"Reply in the message box to continue."_s);
}

TEST_F(RunConsoleCardsTest, CompiledRunsAtTheAgentsVerbosity)
{
    const Json payload{{"ok", false},
                       {"progressText", "1 of 2 steps"},
                       {"error", "step 2 failed"},
                       {"toolCalls",
                        {Json{{"tool", "x"},
                              {"server", "files"},
                              {"ok", false},
                              {"error", "boom"},
                              {"args", {{"path", "b.csv"}}}}}}};
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->messages = {cardMessage(MessageKind::compiledRun, payload)};
    RunConsoleView *view = show(agent, u"verbose"_s);
    ASSERT_NE(view->bubbleAt(0), nullptr);
    auto *run = qobject_cast<CompiledRunBubble *>(view->bubbleAt(0)->body());
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->toolCallLines().size(), 1);
    CollapsibleToolEventText *block = run->toolCallLines()[0]->collapsible();
    ASSERT_NE(block, nullptr);
    // In the console a verbose block starts folded; the bubbles built by hand below pass true as
    // the last argument to have it open at once.
    EXPECT_FALSE(block->isExpanded());
    EXPECT_EQ(run->findChild<QLabel *>(u"error"_s)->text(), u"step 2 failed"_s);

    // Unfolding the block makes the bubble taller.
    const int folded = view->itemRect(0).height();
    block->setExpanded(true);
    // The view lays its items out again some time after the block unfolds, so the new height is
    // waited for.
    EXPECT_TRUE(test::waitUntil([&] { return view->itemRect(0).height() > folded; }));

    CompiledRunBubble expanded(payload, u"verbose"_s, true);
    EXPECT_TRUE(expanded.toolCallLines()[0]->collapsible()->isExpanded());
    CompiledRunBubble normal(payload, u"normal"_s, true);
    // Normal verbosity keeps the line but without a foldable block: tool "x" with the error "boom"
    // reads "x → error: boom". Minimal, below, drops the lines altogether.
    EXPECT_EQ(normal.toolCallLines()[0]->collapsible(), nullptr);
    EXPECT_TRUE(labelTexts(&normal).contains(u"x → error: boom"_s));
    CompiledRunBubble minimal(payload, u"minimal"_s, true);
    EXPECT_TRUE(minimal.toolCallLines().isEmpty());
}

// The chart of two candles, one up and one down, grabbed at 320 by 170 over a plain backdrop.
TEST_F(RunConsoleCardsTest, TheChartDrawsCandlesAndTheBaselineWhereTheRulesPutThem)
{
    // After the label come open, high, low and close. The first candle rises from 10 to 20 and is
    // green; the second falls from 18 to 8 and is red.
    const QList<StockChartPoint> points{{u"a"_s, 10, 22, 0, 20}, {u"b"_s, 18, 21, 6, 8}};
    QWidget backdrop;
    // The chart paints partly transparent colours, so it needs a known, filled colour behind it
    // for the expected values to be worked out.
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, Qt::black);
    backdrop.setPalette(palette);
    backdrop.resize(320, 170);
    auto *chart = new CandlestickChartView(points, &backdrop);
    chart->setGeometry(0, 0, 320, 170);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    ASSERT_TRUE(chart->isDrawn());
    const QImage image = backdrop.grab().toImage();

    const ThemeRoles &roles = ThemeRoles::current();
    // Over black the backdrop adds nothing, so blending is just a scaling of each channel: 200 at
    // 0.9 gives 180.
    const auto blended = [](const QColor &color, double opacity) {
        return QColor(int(color.red() * opacity), int(color.green() * opacity),
                      int(color.blue() * opacity));
    };
    const StockChartRules::ValueRange range = StockChartRules::valueRange(points);
    const QSizeF canvas(320, 170);
    const struct
    {
        int center;
        QColor color;
        int row;
    } bodies[] = {
        {83, roles.green,
         int((StockChartRules::yOf(10, range, canvas) + StockChartRules::yOf(20, range, canvas))
             / 2)},
        {237, roles.red,
         int((StockChartRules::yOf(18, range, canvas) + StockChartRules::yOf(8, range, canvas))
             / 2)},
    };
    for (const auto &body : bodies) {
        SCOPED_TRACE(body.center);
        // The fill at 90 % over black, at the middle of the body.
        EXPECT_LE(
            test::colorDistance(image.pixelColor(body.center, body.row), blended(body.color, 0.9)),
            6);
        int left = body.center;
        // Walks outwards until the next pixel is nearly black, stopping at the picture's edges, 0
        // and 319, so that it never reads outside.
        while (left > 0
               && test::colorDistance(image.pixelColor(left - 1, body.row), Qt::black) > 40) {
            --left;
        }
        int right = body.center;
        while (right < 319
               && test::colorDistance(image.pixelColor(right + 1, body.row), Qt::black) > 40) {
            ++right;
        }
        // 16 wide, and the outline's antialiased edges.
        EXPECT_GE(right - left + 1, 16);
        EXPECT_LE(right - left + 1, 18);
        // Both ends are included, so 1 is added before halving. With left at 75 and right at 90,
        // the width is 16 and the centre 83.
        EXPECT_NEAR((left + right + 1) / 2.0, body.center, 1);
    }
    // The baseline between the candles, 1.1 wide at y 156.
    const QColor baseline = image.pixelColor(160, 156);
    EXPECT_LE(test::colorDistance(baseline, blended(roles.outline, 0.55)), 24);
    EXPECT_LE(test::colorDistance(image.pixelColor(160, 150), Qt::black), 2);
}

TEST_F(RunConsoleCardsTest, ChartsOfOddSizesAndSeries)
{
    QList<StockChartPoint> many;
    for (int i = 0; i < 5000; ++i) {
        // Open runs from 0 to 6, with the high one above and the low one below, while close stays
        // at 3.
        many.append({QString::number(i), double(i % 7), i % 7 + 1.0, i % 7 - 1.0, 3});
    }
    StockChartBubble bubble(u"ACME"_s, many);
    EXPECT_EQ(bubble.chartView()->candles().size(), 70);
    EXPECT_EQ(bubble.sizeHint().width(), 320);
    // Latest is the last close. Min is the lowest low, 0 - 1, and max the highest high, 6 + 1. The
    // 70 candles kept are ten full cycles of seven, so cutting the series down does not change
    // either.
    EXPECT_EQ(bubble.summary()->text(), u"Latest: 3.00  Min: -1.00  Max: 7.00"_s);
    // Even with no width to lay out in, the bubble must ask for more height than the chart's own
    // 170.
    EXPECT_GT(bubble.heightForWidth(0), 170);

    const QList<StockChartPoint> single{{u"a"_s, 1, 2, 0, 1}};
    CandlestickChartView one(single);
    one.resize(320, 170);
    // A single point is not enough for a chart, even at full size.
    EXPECT_FALSE(one.isDrawn());
    // High and low are equal throughout, so the value range has no extent of its own, yet such a
    // series must still be drawable.
    const QList<StockChartPoint> flat{{u"a"_s, 1, 1, 1, 1}, {u"b"_s, 1, 1, 1, 1}};
    CandlestickChartView low(flat);
    low.resize(320, 20);
    EXPECT_FALSE(low.isDrawn());
    // A chart too low to draw must still paint without trouble, so grabbing it has to give a
    // picture.
    EXPECT_FALSE(low.grab().isNull());
    CandlestickChartView narrow(flat);
    narrow.resize(0, 170);
    EXPECT_FALSE(narrow.isDrawn());
    narrow.resize(200, 170);
    // The same widget draws once it has room, so whether it is drawn follows its present size and
    // not the one it started with.
    EXPECT_TRUE(narrow.isDrawn());
    EXPECT_FALSE(narrow.grab().isNull());
}

} // namespace
} // namespace tovrin::ui
