/*
 * Runs the incoming work pane against real services over items written to disk, and checks its
 * labels, its cards and what its buttons report. A test first puts its items, then calls open,
 * which returns once the cards are built, and only then reads or clicks cards. The four callbacks
 * append to one list of strings, calls, so a test can compare what was asked for and in which
 * order. The services live in the fixture and outlast the panel built on them.
 */
#include "ui/panes/incoming_work_panel.h"

#include "incoming_items_fixture.h"
#include "models/agent.h"
#include "pane_test.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/incoming_work_card.h"
#include "ui/panes/work_detail_panel.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::putIncomingItem;
using test::waitUntil;

class IncomingWorkPanelTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the services are built from AppPaths::instance(), and
        // TearDown undoes the steps in reverse.
        PaneTest::SetUp();
        m_items.emplace();
        m_work.emplace(AppPaths::instance());
    }

    void TearDown() override
    {
        // The panel was built on both services, so it has to go before them.
        panel.reset();
        m_work.reset();
        m_items.reset();
        PaneTest::TearDown();
    }

    static std::shared_ptr<Agent> agent(bool accepts)
    {
        auto agent = std::make_shared<Agent>(u"a2"_s, u"Writer"_s, Timestamp::now());
        agent->acceptsIncomingWork = accepts;
        return agent;
    }

    // Items must be on disk before this call, as the wait ends once the cards for the first read
    // are built. A timeout is only an EXPECT, so the test goes on and its own checks fail after
    // it.
    IncomingWorkPanel &open(std::shared_ptr<Agent> agent)
    {
        panel = std::make_unique<IncomingWorkPanel>(
            *m_items, *m_work, std::move(agent),
            IncomingWorkPanel::Callbacks{
                .openTab = [this](const QString &tab) { calls << u"tab "_s + tab; },
                .openRun = [this](const QString &run) { calls << u"run "_s + run; },
                .openPath = [this](const QString &path) { calls << u"path "_s + path; },
                .status = [this](const QString &text) { calls << u"status "_s + text; }});
        panel->resize(560, 800);
        panel->show();
        EXPECT_TRUE(waitUntil([this] { return panel->allCardsBuilt(); }));
        return *panel;
    }

    // Asks whether the widget would show if its window did, so the answer depends on the hidden
    // flags inside the pane and not on the state of the window.
    static bool showing(const QWidget *widget) { return widget->isVisibleTo(widget->window()); }

    std::unique_ptr<IncomingWorkPanel> panel;
    // One entry for each callback, a word for its kind and then its argument, such as "run run_9".
    // Tests clear it before a step they want to check alone.
    QStringList calls;

private:
    std::optional<Agent2AgentService> m_items;
    std::optional<WorkService> m_work;
};

TEST_F(IncomingWorkPanelTest, HeaderStatesAndTheEmptyQueue)
{
    open(nullptr);
    EXPECT_TRUE(showing(panel->noAgentLabel()));
    EXPECT_EQ(panel->noAgentLabel()->text(), u"Select an agent to view incoming.queue"_s);

    panel->setAgent(agent(true));
    // The new agent's queue is read after setAgent returns, so the empty text needs a wait. The
    // header and the icon follow the agent itself, which is why the second setAgent below is
    // checked without one.
    ASSERT_TRUE(waitUntil([this] { return showing(panel->emptyLabel()); }));
    EXPECT_EQ(panel->emptyLabel()->text(), u"incoming.queue is empty."_s);
    EXPECT_EQ(panel->headerLine()->text(), u"Writer  "_s);
    EXPECT_EQ(panel->acceptanceIcon()->toolTip(), u"Accepts incoming.queue"_s);
    EXPECT_EQ(panel->refreshButton()->toolTip(), u"Refresh"_s);

    panel->setAgent(agent(false));
    EXPECT_EQ(panel->acceptanceIcon()->toolTip(), u"incoming.queue disabled"_s);
}

TEST_F(IncomingWorkPanelTest, CardsShowTheirLinesButtonsAndDetail)
{
    // The minutes rise from failed_item to p1 and the cards are expected in that same order,
    // although plain items come newest first. Time alone therefore doesn't decide the place: the
    // failed item leads and the delegated one stands before p1, though both are older.
    putIncomingItem({.id = u"failed_item"_s, .delivery = u"delivery_failed"_s, .minute = 1});
    putIncomingItem(
        {.id = u"d1"_s,
         .mode = u"delegated"_s,
         .status = u"queued"_s,
         .message = u"<b>Write</b> the report."_s,
         .runId = u"run_9"_s,
         .attachments = {WorkAttachment{
             .id = u"att"_s, .originalName = u"a.csv"_s, .copiedRelativePath = u"./x/a.csv"_s}},
         .minute = 2});
    putIncomingItem({.id = u"p1"_s, .minute = 3});
    open(agent(true));
    ASSERT_TRUE(showing(panel->scrollArea()));

    const QList<IncomingWorkCard *> cards = panel->cards();
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->idLabel()->text(), u"failed_item"_s);
    EXPECT_EQ(cards[0]->statusPill()->text(), u"failed"_s);
    EXPECT_TRUE(cards[0]->hasErrorBorder());
    EXPECT_FALSE(cards[1]->hasErrorBorder());

    IncomingWorkCard *delegated = cards[1];
    ASSERT_EQ(delegated->chips().size(), 2);
    EXPECT_EQ(delegated->chips()[1]->text(), u"Supervisor waiting"_s);
    EXPECT_TRUE(showing(delegated->supervisorLine()));
    // Texts from the queue are never read as markup.
    EXPECT_EQ(delegated->messageText()->text(), u"<b>Write</b> the report."_s);
    EXPECT_TRUE(showing(delegated->attachmentsHeading()));
    EXPECT_EQ(delegated->attachmentLines()->text(), u"a.csv  ./x/a.csv"_s);
    EXPECT_TRUE(showing(delegated->openRunButton()));
    EXPECT_FALSE(showing(cards[2]->openRunButton()));
    EXPECT_TRUE(cards[2]->chips().isEmpty());
    EXPECT_FALSE(showing(cards[2]->supervisorLine()));

    // Both callbacks run inside the click, so the list can be compared straight away, in click
    // order.
    delegated->openRunButton()->click();
    delegated->openActivityButton()->click();
    EXPECT_EQ(calls, (QStringList{u"run run_9"_s, u"tab activity"_s}));

    // Expanding shows the detail panel in the card; the attachment opens by its path.
    delegated->toggleButton()->click();
    // The detail panel is looked at only after the controller has finished reading the item's
    // result.
    ASSERT_TRUE(waitUntil([this] { return !panel->controller().isReadingResult(); }));
    ASSERT_NE(delegated->detailPanel(), nullptr);
    EXPECT_EQ(delegated->toggleButton()->text(), u"Hide detail"_s);
    WorkDetailPanel *detail = delegated->detailPanel();
    calls.clear();
    // A row and its button share one index, so the loop finds the attachment by its kind and not
    // by a fixed place among the rows.
    const auto rows = detail->rows();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (rows[i].kind == WorkDetailRow::Kind::attachment) {
            detail->rowButton(i)->click();
        }
    }
    EXPECT_EQ(calls, QStringList{u"path ./x/a.csv"_s});

    // A refresh keeps the cards that stay, with their detail panel; a gone item loses its card.
    QFile::remove(underAgents(u"a2/tovrinai/incoming/items/p1/agent2agent-item.json"_s));
    // Focus and key events need an active window; without one QApplication::focusWidget() at the
    // end would not name the button.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    delegated->toggleButton()->setFocus();
    // F5 on a card's button reads again; the button keeps the focus.
    QTest::keyClick(delegated->toggleButton(), Qt::Key_F5);
    ASSERT_TRUE(waitUntil([this] { return panel->allCardsBuilt(); }));
    ASSERT_EQ(panel->cards().size(), 2);
    // Pointers are compared on purpose: equal texts would also pass if the card had been built
    // anew, which would lose its open detail and its focus.
    EXPECT_EQ(panel->cards()[1], delegated);
    EXPECT_EQ(delegated->detailPanel(), detail);
    EXPECT_EQ(QApplication::focusWidget(), delegated->toggleButton());

    // Another card's detail collapses this one.
    panel->cards()[0]->toggleButton()->click();
    // The collapse happens within the click on the other card, so no wait stands before this
    // check.
    EXPECT_EQ(delegated->detailPanel(), nullptr);
    EXPECT_NE(panel->cards()[0]->detailPanel(), nullptr);
}

TEST_F(IncomingWorkPanelTest, DismissRemovesTheCard)
{
    putIncomingItem({.id = u"p1"_s, .minute = 1});
    putIncomingItem({.id = u"p2"_s, .minute = 2});
    open(agent(true));
    ASSERT_EQ(panel->cards().size(), 2);
    // With p2 the newer item, the second card is p1, the older one.
    IncomingWorkCard *second = panel->cards()[1];
    second->dismissButton()->click();
    // The item leaves the queue some time after the click. Waiting for the built cards as well
    // keeps the next line from reading a list that is still being filled.
    ASSERT_TRUE(waitUntil([this] { return panel->cards().size() == 1 && panel->allCardsBuilt(); }));
    EXPECT_EQ(panel->cards()[0]->idLabel()->text(), u"p2"_s);
    EXPECT_EQ(calls, QStringList{u"status incoming.queue dismissed."_s});
}

// Sixty items are enough to need more than one batch, and the order has to hold across the
// batches, for the cards as well as for the focus chain from the last button of one card to the
// first of the next.
TEST_F(IncomingWorkPanelTest, LongQueuesAreBuiltInBatchesInOrder)
{
    for (int i = 0; i < 60; ++i) {
        // The number is padded to two digits, so 7 gives item_07, and i doubles as the minute,
        // which gives each item its own time within one hour.
        putIncomingItem({.id = u"item_%1"_s.arg(i, 2, 10, QChar(u'0')), .minute = i});
    }
    open(agent(true));
    const QList<IncomingWorkCard *> cards = panel->cards();
    ASSERT_EQ(cards.size(), 60);
    // Newest first.
    EXPECT_EQ(cards.front()->idLabel()->text(), u"item_59"_s);
    EXPECT_EQ(cards.back()->idLabel()->text(), u"item_00"_s);
    // The buttons are in reading order in the focus chain.
    EXPECT_EQ(cards[0]->dismissButton()->nextInFocusChain(), cards[1]->toggleButton());
}

} // namespace
} // namespace tovrin::ui
