/*
 * Drives a live RunConsoleView through changes of its agent and checks which items, bubbles,
 * scroll positions and selections result. The view and the test share one Agent: a test edits its
 * messages, directly or through the host, and the view follows once refresh() or setInputs() is
 * called. Several tests read the view's bind and measure counters to prove that a change costs
 * work only for the items it touches. bubbleAt() gives null for an item out of view, which the
 * tests both rely on and check.
 */
#include "ui/run_console/run_console_view.h"

#include "controllers/run_console/agent_run_host.h"
#include "pane_test.h"
#include "ui/run_console/waiting_ellipsis.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Stands in for the host's save step and finishes at once, so no test touches storage. The
// co_return is what makes the function a coroutine.
QCoro::Task<> saveNothing(std::shared_ptr<Agent>)
{
    co_return;
}

Message agentMessage(const QString &text)
{
    Message message;
    message.text = text;
    // The caption test expects exactly this time as text, so changing it here breaks that test.
    message.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return message;
}

Message userMessage(const QString &text)
{
    Message message = agentMessage(text);
    message.isUser = true;
    return message;
}

Message toolEvent(const QString &text)
{
    Message message = agentMessage(text);
    message.isToolEvent = true;
    return message;
}

class RunConsoleViewTest : public test::PaneTest
{
protected:
    // Even indexes are questions of the user, odd ones two-line replies. With an even count the
    // last message is a reply. With a count of 1 the list holds one question, so whatever a test
    // appends starts at index 1.
    std::shared_ptr<Agent> makeAgent(const QString &id, int messages)
    {
        auto agent = std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::now());
        for (int i = 0; i < messages; ++i) {
            agent->messages.append(i % 2 == 0
                                       ? userMessage(u"Question %1"_s.arg(i))
                                       : agentMessage(u"Answer %1\nwith a second line"_s.arg(i)));
        }
        return agent;
    }

    // A shown console of 600 by 400 over agent.
    RunConsoleView *show(std::shared_ptr<Agent> agent, bool autoExpand = false)
    {
        auto *view = new RunConsoleView;
        view->resize(600, 400);
        // The inputs go in before the window is shown, so the first layout already has the
        // messages.
        view->setInputs({.agent = std::move(agent), .autoExpandToolEvents = autoExpand});
        view->show();
        // The wait ensures that the view has its real size before a test reads geometry. It is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return view;
    }

    // Every event goes to the block where the press happened, even when the pointer is over
    // another one, as Qt delivers them while a button is held. Positions over the target are
    // therefore mapped through global coordinates into from, and may lie outside it.
    static void drag(TextBlock *from, QPoint start, TextBlock *to, QPoint end)
    {
        QTest::mousePress(from, Qt::LeftButton, {}, start);
        const QPoint global = to->mapToGlobal(end);
        // Built by hand so that the move states a held left button. A move has no button of its
        // own, hence NoButton first and LeftButton as the held state.
        QMouseEvent move(QEvent::MouseMove, from->mapFromGlobal(QPointF(global)), QPointF(global),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(from, &move);
        QTest::mouseRelease(from, Qt::LeftButton, {}, from->mapFromGlobal(global));
    }

    // Replaces the text of a reply for the tests that stream one.
    AgentRunHost m_host{saveNothing};
};

TEST_F(RunConsoleViewTest, PlaceholdersWithoutAgentOrMessages)
{
    auto *view = new RunConsoleView;
    view->setInputs({});
    EXPECT_EQ(view->placeholderText(), u"Create a new agent to get started"_s);
    auto agent = makeAgent(u"a"_s, 0);
    view->setInputs({.agent = agent});
    EXPECT_EQ(view->placeholderText(),
              u"No messages yet. Start a run or ask the agent to work in this workspace."_s);
    // The view holds the same agent, so the append needs no new setInputs(), only a refresh().
    agent->messages.append(userMessage(u"hi"_s));
    view->refresh();
    EXPECT_TRUE(view->placeholderText().isEmpty());
    EXPECT_EQ(view->objectName(), u"run.console"_s);
}

TEST_F(RunConsoleViewTest, GroupsAStatusAndAResultIntoOneItemAndANoteSplitsThem)
{
    const QString call = u"Tool call: read_file({\"path\":\"a.txt\"})"_s;
    auto agent = makeAgent(u"a"_s, 1);
    agent->messages.append(toolEvent(call + u"\nTool status: running"_s));
    agent->messages.append(toolEvent(call + u"\nTool result: read_file -> hello"_s));
    RunConsoleView *view = show(agent);
    // Three messages give two items: the question, and the status and result of the same call
    // joined. The joined item shows the call once with the later state, so the status line is
    // gone.
    ASSERT_EQ(view->model().size(), 2);
    ConsoleBubble *event = view->bubbleAt(1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->bodyKind(), ConsoleBodyKind::toolEvent);
    EXPECT_EQ(event->textBlock()->text(), call + u"\nTool result: read_file -> hello"_s);

    // Index 2 lies between the status and the result. Only neighbouring events of a call are
    // joined, so the four messages now give four items and the status becomes visible again.
    agent->messages.insert(2, agentMessage(u"Reading it now"_s));
    view->refresh();
    ASSERT_EQ(view->model().size(), 4);
    EXPECT_EQ(view->bubbleAt(1)->textBlock()->text(), call + u"\nTool status: running"_s);
    EXPECT_EQ(view->bubbleAt(2)->textBlock()->text(), u"Reading it now"_s);
    EXPECT_EQ(view->bubbleAt(3)->bodyKind(), ConsoleBodyKind::toolEvent);
}

TEST_F(RunConsoleViewTest, ScrollsToTheEndAsTheRuleSays)
{
    auto agent = makeAgent(u"a"_s, 60);
    RunConsoleView *view = show(agent);
    QScrollBar *bar = view->verticalScrollBar();
    // Guards the test: if 60 messages fitted into the window, every position would count as the
    // end.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(view->isAtEnd());
    // The first display jumps to the end without an animation.
    EXPECT_FALSE(view->isScrollAnimating());

    // A new message animates to the end over 300 ms with an ease-out curve.
    bar->setValue(0);
    agent->messages.append(agentMessage(u"New"_s));
    view->refresh();
    // The view owns its animation as a child object, so it can be found by type without an
    // accessor.
    auto *animation = view->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(view->isScrollAnimating());
    EXPECT_EQ(animation->duration(), 300);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_TRUE(test::waitUntil([&] { return !view->isScrollAnimating(); }));
    EXPECT_TRUE(view->isAtEnd());

    // A shorter history, or a rebuild without news, stays where it is.
    bar->setValue(0);
    // Takes back the appended message, leaving 60. The setInputs() below passes the same agent
    // again, which must not count as a switch.
    agent->messages.removeLast();
    view->refresh();
    view->setInputs({.agent = agent});
    EXPECT_FALSE(view->isScrollAnimating());
    EXPECT_EQ(bar->value(), 0);
    agent->messages.clear();
    view->refresh();
    EXPECT_FALSE(view->isScrollAnimating());

    // Another agent animates to its end.
    view->setInputs({.agent = makeAgent(u"b"_s, 40)});
    // Back to the top, so that the switch to the next agent has a distance to scroll.
    bar->setValue(0);
    view->setInputs({.agent = makeAgent(u"c"_s, 40)});
    EXPECT_TRUE(view->isScrollAnimating());
    EXPECT_TRUE(test::waitUntil([&] { return view->isAtEnd(); }));
}

TEST_F(RunConsoleViewTest, AConsoleAtItsEndStaysThereWhenItShrinksOrNarrows)
{
    // As after a start: the window takes its size once the console is already at its end.
    RunConsoleView *view = show(makeAgent(u"a"_s, 60));
    ASSERT_TRUE(view->isAtEnd());
    // The first step changes only the height, the second only the width, the third only the height
    // again. Narrowing wraps the text anew and makes the content taller, so the end itself moves.
    for (const QSize size : {QSize(600, 250), QSize(320, 250), QSize(320, 180)}) {
        // Packs the size into one number for the failure message: 600 by 250 reads 600250.
        SCOPED_TRACE(size.width() * 1000 + size.height());
        view->resize(size);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->isAtEnd());
        EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }

    // Scrolled back, it keeps its place instead.
    view->verticalScrollBar()->setValue(0);
    // Both width and height change here, so the text wraps anew, yet the top position must hold.
    view->resize(600, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

TEST_F(RunConsoleViewTest, WaitingDotsPulseWhileShownAndReadAsWaiting)
{
    // The expected values fit 0.66 + 0.34 * sin(2π(phase + 0.18 * index)). Dot 0 peaks at phase
    // 0.25, dot 1 at 0.25 - 0.18 = 0.07, and dot 2 at 0.25 - 0.36 = -0.11, which is 0.89 one turn
    // later.
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(0, 0), 0.66, 1e-9);
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(0.25, 0), 1.0, 1e-9);
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(0.75, 0), 0.32, 1e-9);
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(0.07, 1), 1.0, 1e-9);
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(0.89, 2), 1.0, 1e-9);
    // The end of a turn equals its start, so the repeating animation does not jump.
    EXPECT_NEAR(WaitingEllipsis::dotOpacity(1.0, 0), WaitingEllipsis::dotOpacity(0, 0), 1e-9);

    auto agent = makeAgent(u"a"_s, 1);
    agent->messages.append(agentMessage(u"..."_s));
    // The same three dots from the user are ordinary text, as the checks on bubble 2 show.
    agent->messages.append(userMessage(u"..."_s));
    RunConsoleView *view = show(agent);
    WaitingEllipsis *dots = view->bubbleAt(1)->waitingDots();
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->objectName(), u"run-console-waiting-indicator"_s);
    EXPECT_EQ(dots->accessibleName(), u"Waiting for response"_s);
    EXPECT_EQ(dots->size(), QSize(26, 20));
    EXPECT_TRUE(dots->isAnimating());
    EXPECT_EQ(view->bubbleAt(2)->waitingDots(), nullptr);
    EXPECT_EQ(view->bubbleAt(2)->textBlock()->text(), u"..."_s);

    // The reply arrives: the dots go away with their animation.
    QPointer<WaitingEllipsis> gone = dots;
    m_host.setAssistantMessageAt(agent, 1, u"Here it is"_s);
    view->refresh();
    EXPECT_EQ(view->bubbleAt(1)->waitingDots(), nullptr);
    // The bubble drops the dots at once but deletes them later. Until then the object still
    // exists, so its animation must already have stopped.
    ASSERT_FALSE(gone.isNull());
    EXPECT_FALSE(gone->isAnimating());
    // Runs the pending deletion now instead of waiting for an event loop to do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(RunConsoleViewTest, ADragAcrossThreeBubblesSelectsAndCopiesTheirTextInOrder)
{
    auto agent = std::make_shared<Agent>(u"a"_s, u"A"_s, Timestamp::now());
    agent->messages = {agentMessage(u"alpha one"_s), userMessage(u"beta two"_s),
                       agentMessage(u"[Execution Finished]"_s), agentMessage(u"gamma three"_s)};
    RunConsoleView *view = show(agent);
    TextBlock *first = view->bubbleAt(0)->textBlock();
    TextBlock *last = view->bubbleAt(3)->textBlock();
    ASSERT_TRUE(first && last);
    const QRect firstLine(0, 0, first->width(), first->height());
    // From just after "alpha " to just after "gamma".
    const auto xAfter = [](TextBlock *block, qsizetype offset) {
        // Finds the x of a text offset without knowing the font: it walks along y = 5, in the
        // first line, until the position under the point reaches the offset. If none does, the
        // block's full width is returned.
        for (int x = 0; x < block->width(); ++x) {
            if (block->positionAt(QPointF(x, 5)) >= offset) {
                return x;
            }
        }
        return block->width();
    };
    // "alpha " has six characters and "gamma" five, so the selection runs from "one" to the end of
    // "gamma".
    drag(first, QPoint(xAfter(first, 6), firstLine.center().y()), last, QPoint(xAfter(last, 5), 5));
    // The pieces are joined by a blank line, in the order of the items. The lifecycle note between
    // the bubbles takes part like any other text.
    EXPECT_EQ(view->selectedText(), u"one\n\nbeta two\n\n[Execution Finished]\n\ngamma"_s);
    EXPECT_EQ(view->bubbleAt(1)->textBlock()->selectedText(), u"beta two"_s);
    EXPECT_EQ(last->selectedText(), u"gamma"_s);

    // Emptied first, so that a text left from before cannot satisfy the check.
    QApplication::clipboard()->clear();
    // The key goes to a single block, yet the whole selection across the bubbles is copied.
    QTest::keyClick(first, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              u"one\n\nbeta two\n\n[Execution Finished]\n\ngamma"_s);

    view->setFocus();
    // With the focus on the view itself, the same shortcut family covers the entire history.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->selectedText(),
              u"alpha one\n\nbeta two\n\n[Execution Finished]\n\ngamma three"_s);

    // A plain click in one bubble starts over.
    QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_TRUE(view->selectedText().isEmpty());
    EXPECT_FALSE(first->hasSelection());
}

TEST_F(RunConsoleViewTest, AStreamedReplyUpdatesOnlyItsOwnItem)
{
    auto agent = makeAgent(u"a"_s, 200);
    agent->messages.append(agentMessage(u"..."_s));
    RunConsoleView *view = show(agent);
    // The 200 messages keep their own items, so the waiting reply is item 200.
    const qsizetype last = view->model().size() - 1;
    ASSERT_NE(view->bubbleAt(last), nullptr);

    QString reply = u"Streaming"_s;
    m_host.setAssistantMessageAt(agent, last, reply);
    view->refresh();
    TextBlock *block = view->bubbleAt(last)->textBlock();
    ASSERT_NE(block, nullptr);
    // The counters are read only after the first real text. Turning the waiting dots into a text
    // block is a change of body, which the loop below is not meant to count.
    const int binds = view->bindCount();
    const int measures = view->measureCount();
    for (int i = 0; i < 40; ++i) {
        // Steps 9, 19, 29 and 39 add a line break, the other 36 a word. The bubble so grows in
        // height as well as in width.
        reply += i % 10 == 9 ? u"\n"_s : u" tok%1"_s.arg(i);
        m_host.setAssistantMessageAt(agent, last, reply);
        view->refresh();
    }
    EXPECT_EQ(view->bindCount(), binds);
    // One measurement for each of the 40 updates: the 200 older items are not measured again, and
    // no bubble is bound anew.
    EXPECT_EQ(view->measureCount(), measures + 40);
    EXPECT_EQ(view->bubbleAt(last)->textBlock(), block);
    EXPECT_EQ(block->text(), reply);
    EXPECT_TRUE(view->isAtEnd());
    // bottom() is the last row inside the bubble, so the 1 turns it into the edge below. Adding
    // the bubble's gap and the 16 pixel margin must then reach the end of the viewport exactly.
    const QRect bubble = view->bubbleAt(last)->geometry();
    EXPECT_EQ(bubble.bottom() + 1 + view->bubbleAt(last)->gapBelow() + 16,
              view->viewport()->height());
}

TEST_F(RunConsoleViewTest, BuildsBubblesOnlyForTheItemsInView)
{
    RunConsoleView *view = show(makeAgent(u"a"_s, 2000));
    EXPECT_EQ(view->model().size(), 2000);
    // The bounds are loose on purpose, as font height decides how many bubbles fit. What matters
    // is that they stay far below 2000, for bubbles, bindings and measurements alike.
    EXPECT_LT(view->bubbles().size(), 40);
    EXPECT_LT(view->bindCount(), 80);
    EXPECT_LT(view->measureCount(), 160);
    EXPECT_TRUE(view->isAtEnd());
    EXPECT_NE(view->bubbleAt(1999), nullptr);
    EXPECT_EQ(view->bubbleAt(0), nullptr);

    // Scrolling to the top reuses bubbles and keeps the top item where the user put it.
    const int binds = view->bindCount();
    view->verticalScrollBar()->setValue(0);
    // No event loop runs in between, so moving the scroll bar must create the bubbles directly.
    ASSERT_NE(view->bubbleAt(0), nullptr);
    // Heights that become known during the jump must not push the first item away from its place.
    EXPECT_EQ(view->bubbleAt(0)->geometry().top(), view->itemRect(0).top());
    EXPECT_LT(view->bubbles().size(), 40);
    EXPECT_LT(view->bindCount() - binds, 60);
}

TEST_F(RunConsoleViewTest, ACollapsibleItemKeepsItsChoiceUntilItsTextChanges)
{
    const QString call = u"Tool call: list({})"_s;
    auto agent = makeAgent(u"a"_s, 1);
    agent->messages.append(toolEvent(call + u"\nTool result: list -> a\nb\nc\nd"_s));
    RunConsoleView *view = show(agent);
    CollapsibleToolEventText *text = view->bubbleAt(1)->collapsible();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isExpanded());
    const int collapsed = view->itemRect(1).height();
    text->setExpanded(true);
    // The item's height follows the click at once, without a refresh().
    EXPECT_GT(view->itemRect(1).height(), collapsed);

    // Rebuilt without change: still unfolded. A new text starts folded again.
    view->refresh();
    EXPECT_TRUE(view->bubbleAt(1)->collapsible()->isExpanded());
    // The replacement stands at the same index and belongs to the same call, so only the changed
    // text can reset the choice.
    agent->messages[1] = toolEvent(call + u"\nTool error: list -> x\ny\nz"_s);
    view->refresh();
    EXPECT_FALSE(view->bubbleAt(1)->collapsible()->isExpanded());

    // The setting unfolds new texts.
    view->setInputs({.agent = agent, .autoExpandToolEvents = true});
    // The text is the same as before, only the setting has changed, and the folded item opens.
    EXPECT_TRUE(view->bubbleAt(1)->collapsible()->isExpanded());
}

TEST_F(RunConsoleViewTest, CaptionsShowUsageForRepliesAndTimesWhenAsked)
{
    auto agent = makeAgent(u"a"_s, 0);
    Message reply = agentMessage(u"Done"_s);
    reply.usage = Json{{"inputTokens", 1234}, {"outputTokens", 56}};
    Message user = userMessage(u"Go"_s);
    // The user's message has usage too, so its hidden caption proves that the sender decides and
    // not missing data.
    user.usage = Json{{"inputTokens", 1}};
    agent->messages = {user, reply};
    RunConsoleView *view = show(agent);
    // isHidden() asks for the caption's own state, independent of whether its parents are on
    // screen.
    EXPECT_TRUE(view->bubbleAt(0)->usageCaption()->isHidden());
    EXPECT_FALSE(view->bubbleAt(1)->usageCaption()->isHidden());
    // 1234 is shortened to 1.2K, while 56 stays as it is.
    EXPECT_EQ(view->bubbleAt(1)->usageCaption()->text(), u"1.2K in · 56 out"_s);
    EXPECT_TRUE(view->bubbleAt(1)->timeCaption()->isHidden());

    view->setInputs({.agent = agent, .showMessageTimestamps = true});
    EXPECT_EQ(view->bubbleAt(0)->timeCaption()->text(), u"2024-05-01 09:30:00.000"_s);
    EXPECT_FALSE(view->bubbleAt(1)->timeCaption()->isHidden());
}

TEST_F(RunConsoleViewTest, OddMessagesAndListsThatChangeUnderneathShowWithoutStaleItems)
{
    auto agent = makeAgent(u"a"_s, 4);
    // A message with no text, an array as payload and a word where the token count should be a
    // number. Showing it must not fail.
    Message odd = agentMessage(QString());
    odd.payload = Json::array({1});
    odd.usage = Json{{"inputTokens", "many"}};
    agent->messages.append(odd);
    Message chart = agentMessage(u"chart"_s);
    chart.kind = u"stockChart"_s;
    chart.payload = Json{{"points", "none"}};
    agent->messages.append(chart);
    // A single unbroken word of 1 << 20, that is 1048576, characters, with no place to wrap.
    agent->messages.append(agentMessage(QString(1 << 20, u'x')));
    agent->messages.append(agentMessage(u"שלום עולם 👋🏽 مرحبا"_s));
    for (int i = 0; i < 10000; ++i) {
        agent->messages.append(toolEvent(u"Tool call: poll({})\nTool status: running"_s));
    }
    RunConsoleView *view = show(agent);
    // Four plain messages, the odd one, the chart, the long word and the mixed-script line make
    // eight. The 10000 equal tool events join into the ninth.
    ASSERT_EQ(view->model().size(), 9);
    EXPECT_EQ(view->model().message(5).text, u"chart"_s);

    const auto check = [&] {
        // The expected items are worked out anew from the current messages on every call, so the
        // lambda fits each of the states below.
        const QList<Message> expected = RunConsoleRules::consoleMessages(agent->messages);
        ASSERT_EQ(view->model().size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Items out of view have no bubble and cards have no text block, so both are passed
            // over.
            if (ConsoleBubble *bubble = view->bubbleAt(i); bubble && bubble->textBlock()) {
                ASSERT_EQ(bubble->textBlock()->text(), expected[i].text) << i;
            }
        }
    };
    // Removes indexes 2 to 6, which include the odd message, the chart and the long word. Two
    // plain messages, the mixed-script line and the joined polls remain.
    agent->messages.remove(2, 5);
    view->refresh();
    check();
    agent->messages.append(makeAgent(u"b"_s, 30)->messages);
    view->refresh();
    check();
    // The whole list is exchanged while the agent stays the same, so the view has to notice the
    // change by content.
    agent->messages = makeAgent(u"c"_s, 3)->messages;
    view->refresh();
    check();
    // Only the size changes here, with no refresh().
    view->resize(300, 500);
    check();
}

} // namespace
} // namespace tovrin::ui
