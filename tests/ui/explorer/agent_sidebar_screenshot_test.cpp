/*
 * Draws the sidebar with three agents and checks by pixel colour that folder names, the selection,
 * badges and the open file stand out. The incoming items and the file are put in place before the
 * sidebar is built, while the agents and the selection arrive through setInputs(). The picture is
 * taken only after the sidebar's tasks have finished and the queue badge has its count. Row
 * rectangles are then moved from tree to picture coordinates for the counting.
 */
#include "controllers/app_themes.h"
#include "controllers/explorer/agent_sidebar_state.h"
#include "incoming_items_fixture.h"
#include "models/agent.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/explorer/agent_sidebar.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using State = AgentSidebarState;

class AgentSidebarScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(AgentSidebarScreenshotTest, FoldersSelectedAgentSectionsAndBadges)
{
    test::putIncomingItem({.id = u"a2a_1"_s, .recipient = u"w"_s, .status = u"queued"_s});
    test::putIncomingItem(
        {.id = u"a2a_2"_s, .recipient = u"w"_s, .status = u"failed"_s, .minute = 1});
    putUnderAgents(u"w/files/brief.md"_s, QByteArray("b"));
    auto agent = [](const QString &id, const QString &name, std::optional<QString> folder) {
        auto made = std::make_shared<Agent>(id, name, Timestamp::now());
        made->folder = std::move(folder);
        return made;
    };
    const auto writer = agent(u"w"_s, u"Report Writer"_s, std::nullopt);
    writer->isScheduled = true;
    const auto scout = agent(u"s"_s, u"Market Scout"_s, u"Research"_s);
    scout->unreadCount = 7;
    const auto archivist = agent(u"a"_s, u"Archivist"_s, u"Operations"_s);

    AgentSidebar sidebar(AppPaths::instance());
    AgentSidebarInputs in;
    in.agents = {writer, scout, archivist};
    in.selectedAgentId = u"w"_s;
    in.selectedEditorTabId = u"file:brief.md"_s;
    sidebar.setInputs(in);
    // The toggles come after setInputs(), which brings in the agent they refer to.
    sidebar.state().toggleAgentSection(u"w"_s, State::kFiles);
    sidebar.state().toggleAgentSection(u"w"_s, State::kState);
    test::WidgetScreenshot shot(&sidebar, QSize(300, 760));
    ASSERT_TRUE(test::waitUntil([&] { return sidebar.state().tasks().runningCount() == 0; }));
    // Having no running task does not prove that the badge is filled in, so this waits for the
    // text itself: one queued and one failed item for "w" give "2". The empty check comes first,
    // as queue[0] is out of range without a match.
    ASSERT_TRUE(test::waitUntil([&] {
        const QModelIndexList queue =
            sidebar.state().match(sidebar.state().index(0, 0), Qt::DisplayRole, u"incoming.queue"_s,
                                  1, Qt::MatchExactly | Qt::MatchRecursive);
        return !queue.isEmpty() && queue[0].data(State::badgeRole) == u"2"_s;
    }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_sidebar_dark"_s).toStdString());

    QTreeView *tree = sidebar.tree();
    const QRect viewport = shot.rectOf(tree->viewport());
    // visualRect() is relative to the viewport, so the viewport's place in the picture is added. A
    // row at (0, 40) in a viewport at (0, 56) is counted at (0, 96).
    auto rowRect = [&](const QModelIndex &index) {
        return tree->visualRect(index).translated(viewport.topLeft());
    };
    // Searches from the first top-level row down through the children and stops at one hit.
    // Without a hit value(0) gives an invalid index, whose rectangle is empty, so the viewport
    // checks below fail instead of reading a wrong row.
    auto labelled = [&](const QString &label) {
        return sidebar.state()
            .match(sidebar.state().index(0, 0), Qt::DisplayRole, label, 1,
                   Qt::MatchExactly | Qt::MatchRecursive)
            .value(0);
    };
    const ThemeRoles &roles = ThemeRoles::current();
    const auto near = [](const QColor &target) {
        return [target](QColor c) { return test::colorDistance(c, target) < 40; };
    };
    for (const QString &folder : {u"Agents"_s, u"Research"_s, u"Operations"_s}) {
        const QRect row = rowRect(sidebar.state().folderIndex(folder));
        EXPECT_TRUE(viewport.contains(row)) << folder.toStdString();
        EXPECT_GT(shot.countPixels(row, near(roles.primary)), 10) << folder.toStdString();
    }
    // The selected agent's name and scheduled icon in the primary colour.
    const QRect selected = rowRect(sidebar.state().agentIndex(u"w"_s));
    // Only the left edge moves, which keeps the last 40 pixels: a row 280 wide is counted from x =
    // 240.
    EXPECT_GT(
        shot.countPixels(selected.adjusted(selected.width() - 40, 0, 0, 0), near(roles.primary)),
        10);
    // The unread pill at the right end of the scout's row.
    const QRect scout_row = rowRect(sidebar.state().agentIndex(u"s"_s));
    EXPECT_GT(
        shot.countPixels(scout_row.adjusted(scout_row.width() - 50, 0, 0, 0), near(roles.primary)),
        10);
    // The queue badge in the error colour; the open file row highlighted.
    const QRect queue = rowRect(labelled(u"incoming.queue"_s));
    EXPECT_TRUE(viewport.contains(queue));
    EXPECT_GT(shot.countPixels(queue.adjusted(queue.width() - 50, 0, 0, 0), near(roles.error)), 10);
    const QRect file = rowRect(labelled(u"brief.md"_s));
    EXPECT_TRUE(viewport.contains(file));
    EXPECT_GT(shot.countPixels(file, near(roles.primary)), 10);
}

} // namespace
} // namespace tovrin::ui
