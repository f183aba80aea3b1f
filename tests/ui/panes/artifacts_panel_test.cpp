/*
 * Checks what the artifacts panel shows for no agent, a listing with entries, an empty one and a
 * failed one, and which paths it opens. The fixture's show helper sets the agent, shows the panel
 * and waits for the listing, while opened paths gather in a list. For the empty and the failed
 * state the test swaps in its own lister and refreshes the panel.
 */
#include "ui/panes/artifacts_panel.h"

#include "models/exceptions.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/widgets/busy_ring.h"
#include "wait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// An empty listing that ends when the gate is named (any signal of a plain object would do).
QCoro::Task<QList<AgentWorkspaceEntry>> emptyListingAfter(QObject *gate)
{
    // The signal is sent only on a real change of name, and one sent before this line is reached
    // is lost. The gate must outlive the wait.
    co_await qCoro(gate, &QObject::objectNameChanged);
    co_return QList<AgentWorkspaceEntry>();
}

std::shared_ptr<Agent> makeAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent"_s, Timestamp::fromMillisSinceEpoch(0, true));
}

class ArtifactsPanelTest : public test::PaneTest
{
protected:
    // An empty id stands for no agent. A failed ASSERT in here leaves this helper but not the
    // calling test.
    void show(ArtifactsPanel &panel, const QString &agentId)
    {
        panel.setInputs(agentId.isEmpty() ? nullptr : makeAgent(agentId),
                        [this](const QString &path) { opened.append(path); });
        panel.resize(700, 700);
        panel.show();
        ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isLoading(); }));
    }

    QStringList opened;
};

TEST_F(ArtifactsPanelTest, ShowsPlaceholderEmptyFailedAndListedStates)
{
    ArtifactsPanel panel(AppPaths::instance());
    show(panel, {});
    EXPECT_TRUE(panel.placeholder()->isVisible());
    EXPECT_EQ(panel.placeholder()->text(), u"Select an agent to inspect outputs"_s);

    // Only the memory files a fresh agent gets: a listing that is not empty.
    show(panel, u"a1"_s);
    EXPECT_FALSE(panel.placeholder()->isVisible());
    EXPECT_EQ(panel.refreshButton()->toolTip(), u"Refresh artifacts"_s);
    EXPECT_TRUE(panel.chips()->isVisible());
    EXPECT_FALSE(panel.latestLogsCard()->isVisible());

    QObject gate;
    panel.controller().setListerForTesting(
        [held = &gate](QString) { return emptyListingAfter(held); });
    // The click must come before the gate is named: it starts the listing, which then hangs on the
    // gate so that the busy ring can be seen.
    panel.refreshButton()->click();
    EXPECT_TRUE(panel.busyRing()->isVisible());
    gate.setObjectName(u"open"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isLoading(); }));
    EXPECT_TRUE(panel.message()->isVisible());
    EXPECT_EQ(panel.message()->text(),
              u"No workspace changes yet. Generated reports, logs, and files will appear here."_s);

    // The co_return is never reached but makes the lambda a coroutine, so the exception is kept in
    // the task and surfaces when that is awaited, not when the lister is called.
    panel.controller().setListerForTesting([](QString) -> QCoro::Task<QList<AgentWorkspaceEntry>> {
        throw StateError(u"gone"_s);
        co_return QList<AgentWorkspaceEntry>();
    });
    QTest::keyClick(&panel, Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return panel.controller().hasFailed(); }));
    EXPECT_TRUE(panel.message()->isVisible());
    EXPECT_EQ(panel.message()->text(), u"Artifacts unavailable."_s);
}

TEST_F(ArtifactsPanelTest, ChipsFilterAndRowsOpenByClickAndEnter)
{
    putUnderAgents(u"a1/files/reports/q1_summary.md"_s, u"# Q1"_s);
    putUnderAgents(u"a1/logs/run.log"_s, u"started"_s);
    // Markup characters, a space and a letter beyond ASCII must come through unchanged in the
    // tooltip checked at the end.
    putUnderAgents(u"a1/files/<b>odd & name> ü.txt"_s, u"x"_s);
    ArtifactsPanel panel(AppPaths::instance());
    show(panel, u"a1"_s);
    EXPECT_TRUE(panel.chip(u"all"_s)->isChecked());
    ASSERT_TRUE(panel.latestLogsCard()->isVisible());
    EXPECT_EQ(panel.latestLogsView()->model()->rowCount(), 1);

    QTest::mouseClick(panel.chip(u"report"_s), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isLoading(); }));
    EXPECT_EQ(panel.controller().filter(), u"report"_s);
    // Tapping the selected chip keeps it.
    QTest::mouseClick(panel.chip(u"report"_s), Qt::LeftButton);
    EXPECT_TRUE(panel.chip(u"report"_s)->isChecked());
    EXPECT_EQ(panel.controller().filter(), u"report"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isLoading(); }));

    QListView *recent = panel.recentChangesView();
    ASSERT_EQ(recent->model()->rowCount(), 1);
    // An item view takes mouse events on its viewport, and visualRect gives positions in that
    // viewport.
    QTest::mouseClick(recent->viewport(), Qt::LeftButton, {},
                      recent->visualRect(recent->model()->index(0, 0)).center());
    QListView *logs = panel.latestLogsView();
    logs->setFocus();
    logs->setCurrentIndex(logs->model()->index(0, 0));
    QTest::keyClick(logs, Qt::Key_Return);
    // The report filter narrows the recent changes to one row but leaves run.log in the logs card,
    // so both can be opened, in this order.
    EXPECT_EQ(opened, (QStringList{u"./files/reports/q1_summary.md"_s, u"./logs/run.log"_s}));

    QTest::mouseClick(panel.chip(u"all"_s), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !panel.controller().isLoading(); }));
    QStringList tooltips;
    for (int row = 0; row < recent->model()->rowCount(); ++row) {
        tooltips.append(recent->model()->index(row, 0).data(Qt::ToolTipRole).toString());
    }
    EXPECT_TRUE(tooltips.contains(u"./files/<b>odd & name> ü.txt"_s))
        << tooltips.join(u", "_s).toStdString();
}

} // namespace
} // namespace tovrin::ui
