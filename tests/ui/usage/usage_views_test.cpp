/*
 * Drives the usage panel of one agent and the usage page of the whole fleet as live widgets, from
 * log files on disk to what is on screen. Each test that needs usage writes its logs first and
 * then hands the view its inputs, so the first load already finds them. Loading is asynchronous:
 * the tests wait in the event loop until the view swaps its busy ring for a list or an empty
 * message. Clicks and keys then go to the widgets themselves, and what the fleet page reports back
 * is collected in the fixture.
 */
#include "controllers/app_themes.h"
#include "controllers/usage/fleet_agent_list_model.h"
#include "controllers/usage/fleet_usage_controller.h"
#include "controllers/usage/usage_panel_controller.h"
#include "models/agent.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_usage_service.h"
#include "ui/usage/daily_volume_chart.h"
#include "ui/usage/fleet_agent_list.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/usage/usage_day_card.h"
#include "ui/usage/usage_label.h"
#include "ui/usage/usage_panel.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/theme_roles.h"
#include "usage_logs.h"
#include "wait.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::hoursAgo;
using test::UsageCall;
using test::waitUntil;

// Whether the widget is shown inside its window.
bool onScreen(const QWidget *widget)
{
    // isVisibleTo leaves the window's own state out of account, so a widget counts as shown unless
    // it or a parent below the window is hidden. That tells the stacked states of a view apart.
    return widget->isVisibleTo(widget->window());
}

class UsageViewsTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        // The base runs first, so its setup is complete when the service takes the application
        // paths.
        PaneTest::SetUp();
        m_service = std::make_unique<LlmUsageService>(AppPaths::instance());
    }

    void TearDown() override
    {
        // The reverse of SetUp: the service stays alive until the base has finished its own
        // teardown.
        PaneTest::TearDown();
        m_service.reset();
    }

    void writeLog(const QString &agentId, const QList<UsageCall> &calls)
    {
        test::writeUsageLog(agentsRoot(), agentId, calls);
    }

    static std::shared_ptr<Agent> usageAgent(const QString &id, const QString &name)
    {
        return std::make_shared<Agent>(id, name, Timestamp::now());
    }

    // The inputs hold pointers into the fixture and callbacks that capture it, so a page that has
    // them must not outlive the test. Fill m_agents before passing them on.
    FleetUsagePageInputs fleetInputs()
    {
        FleetUsagePageInputs inputs;
        inputs.agents = &m_agents;
        inputs.usageService = m_service.get();
        inputs.onBack = [this] { ++m_backs; };
        inputs.onOpenAgentUsage = [this](const QString &agentId) { m_opened.append(agentId); };
        return inputs;
    }

    std::unique_ptr<LlmUsageService> m_service;
    QList<std::shared_ptr<Agent>> m_agents;
    int m_backs = 0;
    // Agent ids in the order they were opened, with repeats kept, so a row that opens twice is
    // noticed.
    QStringList m_opened;
};

TEST_F(UsageViewsTest, PanelShowsItsStatesAndOpensADayOnClick)
{
    // Two calls on consecutive local days give two day cards. The second call has no model name
    // and no cost, which leads to the "(unknown model)" entry further down.
    writeLog(u"a1"_s,
             {{Timestamp::fromLocal(2026, 3, 5, 9), u"gpt-5.5"_s, u"openai"_s, 1200, 300, 0.02},
              {Timestamp::fromLocal(2026, 3, 6, 9), {}, u"openai"_s, 10, 20}});
    UsagePanel panel;
    panel.resize(700, 600);
    panel.show();
    // Without an agent only the hint shows.
    EXPECT_TRUE(onScreen(panel.noAgentLabel()));
    EXPECT_EQ(panel.noAgentLabel()->fullText(), u"Select an agent to view usage"_s);

    auto agent = usageAgent(u"a1"_s, u"Alpha"_s);
    agent->alias = u"@alpha"_s;
    panel.setInputs(agent, m_service.get());
    // Checked before the event loop runs again, while the load cannot yet have delivered its
    // result.
    EXPECT_TRUE(onScreen(panel.busyRing()));
    ASSERT_TRUE(waitUntil([&] { return onScreen(panel.dayList()); }));
    EXPECT_EQ(panel.agentLine()->fullText(), u"Alpha  @alpha"_s);
    EXPECT_EQ(panel.refreshButton()->toolTip(), u"Refresh"_s);
    EXPECT_TRUE(panel.note()->font().italic());
    EXPECT_EQ(panel.note()->fullText(),
              u"Input/output totals are the real, billed numbers from each provider. The "
              u"instructions / tools / conversation split below each model is a rough "
              u"character-count estimate (~4 chars/token) computed locally — providers don't "
              u"report that breakdown, so treat it as directional, not exact."_s);
    ASSERT_EQ(panel.dayCards().size(), 2);
    // The cards run from newest to oldest, so the first is 6 March although its call was logged
    // last.
    UsageDayCard *newest = panel.dayCards().first();
    EXPECT_EQ(newest->texts().title, u"2026-03-06"_s);
    // Collapsed, with no model entry made yet.
    EXPECT_FALSE(newest->isExpanded());
    EXPECT_EQ(newest->body(), nullptr);

    QTest::mouseClick(newest->header(), Qt::LeftButton);
    ASSERT_TRUE(newest->isExpanded());
    ASSERT_NE(newest->body(), nullptr);
    QStringList shown;
    // The body exists only once the card has been opened, so its labels are looked up after the
    // click.
    for (auto *label : newest->body()->findChildren<UsageLabel *>()) {
        shown.append(label->fullText());
    }
    EXPECT_TRUE(shown.contains(u"(unknown model)"_s)) << shown.join(u", "_s).toStdString();
    EXPECT_TRUE(shown.contains(u"10 in / 20 out"_s));
    // The keyboard closes it again.
    newest->header()->setFocus();
    QTest::keyClick(newest->header(), Qt::Key_Return);
    EXPECT_FALSE(newest->isExpanded());

    // A log that vanished shows no usage after Refresh.
    QFile::remove(agentsRoot() + u"/a1/usage/usage.jsonl"_s);
    // Refresh has to read the log again: the cards loaded before would otherwise stay although the
    // file is gone.
    QTest::mouseClick(panel.refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return onScreen(panel.emptyLabel()); }));
    EXPECT_EQ(panel.emptyLabel()->fullText(), u"No LLM usage recorded yet."_s);
}

TEST_F(UsageViewsTest, PanelRestylesWithTheTheme)
{
    UsagePanel panel;
    panel.show();
    const QColor dark = panel.noAgentLabel()->palette().color(QPalette::WindowText);
    applyTheme(AppThemes::lightTheme());
    // Read again after the switch, because the label must take the new colour without being
    // rebuilt. ThemeRoles::current() below then stands for the light theme.
    const QColor light = panel.noAgentLabel()->palette().color(QPalette::WindowText);
    EXPECT_NE(dark, light);
    EXPECT_EQ(light, ThemeRoles::current().onSurfaceVariant);
}

TEST_F(UsageViewsTest, FleetRowsOpenTheirAgentByClickAndKeyboard)
{
    // Agent a1 used 5,000 + 500 tokens and a2 used 500 + 50, so Big is expected in row 0 and Small
    // in row 1. The row numbers below rely on that order.
    writeLog(u"a1"_s, {{hoursAgo(2), u"gpt-5.5"_s, u"openai"_s, 5000, 500, 0.05}});
    writeLog(u"a2"_s, {{hoursAgo(3), u"gpt-5.5"_s, u"openai"_s, 500, 50, 0.01}});
    m_agents = {usageAgent(u"a1"_s, u"Big"_s), usageAgent(u"a2"_s, u"Small"_s)};
    FleetUsagePage page;
    page.setInputs(fleetInputs());
    page.resize(1100, 800);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return onScreen(page.agentList()); }));
    FleetAgentList *list = page.agentList();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The list stands as tall as its rows: the page scrolls, not the list.
    EXPECT_EQ(list->height(), 2 * FleetAgentRowDelegate::kRowHeight);

    const QRect second = list->visualRect(list->model()->index(1, 0));
    // An item view takes mouse events on its viewport, and visualRect is in viewport coordinates,
    // so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(m_opened, QStringList{u"a2"_s});

    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    // Return opens row 0 (a1), Down only moves to row 1, and Space opens that row (a2). After the
    // earlier click on a2 the record reads a2, a1, a2.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(m_opened, (QStringList{u"a2"_s, u"a1"_s, u"a2"_s}));

    // The chart has one bar per day at the clamped fractions, in the primary colour.
    DailyVolumeChart *chart = page.dailyChart();
    ASSERT_TRUE(onScreen(chart));
    EXPECT_EQ(chart->barSet()->count(), chart->bars().size());
    EXPECT_EQ(chart->barSet()->color(), ThemeRoles::current().primary);
    // Hovering a bar shows its day and total.
    auto *series = static_cast<QBarSeries *>(chart->chartView()->chart()->series().first());
    // The series' own signal is emitted in place of a real mouse move. Index 0 is the first day,
    // so the tooltip must match the first bar.
    Q_EMIT series->hovered(true, 0, chart->barSet());
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), chart->bars().first().tooltip);
    EXPECT_TRUE(QToolTip::text().contains(u'\n')) << QToolTip::text().toStdString();
    Q_EMIT series->hovered(false, 0, chart->barSet());
    // The bar set already exists at this point, so the chart has to recolour it when the theme
    // changes.
    applyTheme(AppThemes::lightTheme());
    EXPECT_EQ(chart->barSet()->color(), ThemeRoles::current().primary);
}

TEST_F(UsageViewsTest, BackWhileLoadingShowsNothingAfterwards)
{
    writeLog(u"a1"_s, {{hoursAgo(2), u"gpt-5.5"_s, u"openai"_s, 5000, 500, 0.05}});
    m_agents = {usageAgent(u"a1"_s, u"Alpha"_s)};
    // The page lives on the heap because it is deleted in mid-test, and the QPointer turns null
    // when that happens.
    QPointer<FleetUsagePage> page = new FleetUsagePage;
    page->setInputs(fleetInputs());
    page->show();
    // No events have been handled since the page got its inputs, so the summary is certain to be
    // still running when Back is pressed.
    ASSERT_TRUE(page->controller().isSummarising());
    EXPECT_TRUE(onScreen(page->busyRing()));
    // The home screen drops the page when Back is pressed.
    QObject::connect(page->backButton(), &QPushButton::clicked, page.data(), &QObject::deleteLater,
                     Qt::QueuedConnection);
    // The callback counts the press at once, while the queued connection puts the deletion off
    // until the click has been fully handled.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(m_backs, 1);
    ASSERT_TRUE(waitUntil([&] { return page.isNull(); }));
    // The summary still finishes on its worker without a page to show it.
    EXPECT_EQ(QCoro::waitFor(m_service->summarizeFleet({u"a1"_s})).totalCalls, 1);
}

TEST_F(UsageViewsTest, AFleetWithoutUsageShowsItsMessage)
{
    FleetUsagePage page;
    // m_agents is still empty here, so the summary has nothing to add up and the page must settle
    // on its message.
    page.setInputs(fleetInputs());
    page.show();
    ASSERT_TRUE(waitUntil([&] { return onScreen(page.emptyLabel()); }));
    EXPECT_EQ(page.emptyLabel()->fullText(), u"No LLM usage recorded yet across your agents."_s);
    EXPECT_EQ(page.backButton()->text(), u"Back to Studio"_s);
}

} // namespace
} // namespace tovrin::ui
