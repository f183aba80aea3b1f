/*
 * Renders the incoming work panel with a failed, a delegated and a peer item and checks the
 * picture for visible parts and for the error colour. The items are stored first, then the panel
 * is built on the services and builds its cards; the second card is opened and its result read
 * before the shot. Card indexes 0, 1 and 2 follow the order in which the items are put.
 */
#include "controllers/app_themes.h"
#include "incoming_items_fixture.h"
#include "models/agent.h"
#include "pane_test.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/incoming_work_card.h"
#include "ui/panes/incoming_work_panel.h"
#include "ui/panes/work_detail_panel.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class IncomingWorkPanelScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(IncomingWorkPanelScreenshotTest, FailedDelegatedAndPeerCardsOneExpanded)
{
    test::putIncomingItem(
        {.id = u"a2a_failed_delivery"_s,
         .delivery = u"delivery_failed"_s,
         .message = u"Summarise the support tickets of last week."_s,
         .failure = WorkFailure{.code = u"delivery_failed"_s,
                                .message = u"The recipient does not accept incoming work."_s},
         .minute = 1});
    test::putIncomingItem({.id = u"a2a_delegated_report"_s,
                           .mode = u"delegated"_s,
                           .status = u"queued"_s,
                           .message = u"Write the weekly pricing report."_s,
                           .runId = u"run_w_2"_s,
                           .expectedOutputs = {u"report"_s},
                           .minute = 2});
    test::putIncomingItem({.id = u"a2a_peer_note"_s,
                           .senderName = u"Planner"_s,
                           .senderAlias = std::nullopt,
                           .message = u"FYI: the pricing sheet moved to files/pricing.csv."_s,
                           .minute = 3});
    Agent2AgentService items;
    WorkService work(AppPaths::instance());
    auto agent = std::make_shared<Agent>(u"a2"_s, u"Report Writer"_s, Timestamp::now());
    agent->alias = u"@writer"_s;
    agent->acceptsIncomingWork = true;

    // Declared after the services, so the panel is destroyed before them. The callbacks stay
    // empty, as the test does no more than open one card.
    auto panel =
        std::make_unique<IncomingWorkPanel>(items, work, agent, IncomingWorkPanel::Callbacks{});
    test::WidgetScreenshot shot(panel.get(), QSize(620, 980));
    // The list of cards is complete only after this wait, so cards() is called below it.
    ASSERT_TRUE(test::waitUntil([&] { return panel->allCardsBuilt(); }));
    const QList<IncomingWorkCard *> cards = panel->cards();
    ASSERT_EQ(cards.size(), 3);
    cards[1]->toggleButton()->click();
    // A shot taken while the result is still being read could show the opened card without it.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->controller().isReadingResult(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"incoming_work_panel_dark"_s).toStdString());

    for (IncomingWorkCard *card : cards) {
        EXPECT_TRUE(shot.shows(card->statusPill())) << card->texts().itemId.toStdString();
        EXPECT_TRUE(shot.shows(card->messageText())) << card->texts().itemId.toStdString();
    }
    ASSERT_NE(cards[1]->detailPanel(), nullptr);
    EXPECT_TRUE(shot.shows(cards[1]->detailPanel()));
    EXPECT_TRUE(shot.shows(cards[1]->chips()[1]));
    // The failed card's border and failure text are drawn in the error colour.
    const QColor error = ThemeRoles::current().error;
    // The tolerance of 40 also takes in pixels where smoothing blends the error colour slightly
    // with the background.
    const auto isError = [&](QColor c) { return test::colorDistance(c, error) < 40; };
    EXPECT_GT(shot.countPixels(shot.rectOf(cards[0]->failureText()), isError), 20);
    const QRect failedCard = shot.rectOf(cards[0]);
    // The strip is 2 pixels wide and 20 high, at the left edge around the card's middle and away
    // from the corners. More than 5 of its 40 pixels must have the error colour.
    EXPECT_GT(
        shot.countPixels(QRect(failedCard.left(), failedCard.center().y() - 10, 2, 20), isError),
        5);
    const QRect peerCard = shot.rectOf(cards[2]);
    // The same strip on a card without a failure must have none, so the colour marks the failed
    // card and is not a border common to all.
    EXPECT_EQ(shot.countPixels(QRect(peerCard.left(), peerCard.center().y() - 10, 2, 20), isError),
              0);
}

} // namespace
} // namespace tovrin::ui
