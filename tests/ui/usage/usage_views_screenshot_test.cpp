/*
 * Writes usage logs, lets the usage panel of one agent and the page for all agents load them
 * through a real usage service, and checks pictures of both. Each test runs once per case of theme
 * and window size. The order matters: logs are written before a view gets its inputs, and the
 * picture is taken only after a widget shows that loading has finished. Texts are compared with
 * totals that follow from the logged calls, and bars by counting pixels near the primary colour.
 */
#include "controllers/app_themes.h"
#include "controllers/usage/fleet_usage_controller.h"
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
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/theme_roles.h"
#include "usage_logs.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QChartView>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::hoursAgo;
using test::waitUntil;

// One combination of theme and window size. The name also becomes part of the test's name and of
// the saved picture's name.
struct ShotCase
{
    const char *name;
    bool light;
    QSize size;
};

class UsageViewsScreenshotTest : public test::PaneTest,
                                 public ::testing::WithParamInterface<ShotCase>
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // Applied over what the base set up. The dark cases change nothing and rely on the theme
        // in force after the base's SetUp().
        if (GetParam().light) {
            applyTheme(AppThemes::lightTheme());
        }
        m_service = std::make_unique<LlmUsageService>(AppPaths::instance());
    }

    void TearDown() override
    {
        // The service is released after the base's teardown, because the views were handed a raw
        // pointer to it.
        PaneTest::TearDown();
        m_service.reset();
    }

    // Every label under root reading one of texts in full is in the picture, uncut.
    static void expectShown(const test::WidgetScreenshot &shot, QWidget *root,
                            const QStringList &texts)
    {
        const QList<UsageLabel *> labels = root->findChildren<UsageLabel *>();
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString());
            // Matching on the full text finds a label even if its drawn text was shortened; the
            // comparison with text() below then reports the cut. Hidden labels with the same text
            // are passed over.
            const auto found = std::find_if(labels.begin(), labels.end(), [&](UsageLabel *label) {
                return label->fullText() == text && label->isVisibleTo(root);
            });
            // Leaves only this helper, not the calling test: the remaining texts are skipped and
            // the caller goes on.
            ASSERT_NE(found, labels.end());
            EXPECT_TRUE(shot.shows(*found));
            EXPECT_EQ((*found)->text(), text);
        }
    }

    static auto near(const QColor &tone, int tolerance)
    {
        // Captures by value, since the predicate is used after the arguments of near() are gone.
        return [tone, tolerance](QColor c) { return test::colorDistance(c, tone) <= tolerance; };
    }

    QString shotName(const char *view) const
    {
        // For example, "usage_panel" in the first case gives "usage_panel_dark_1400x900", so the
        // cases do not overwrite each other's pictures.
        return QString::fromLatin1(view) + u'_' + QString::fromLatin1(GetParam().name);
    }

    std::unique_ptr<LlmUsageService> m_service;
};

TEST_P(UsageViewsScreenshotTest, PanelWithTwoDaysOneOpen)
{
    // The day totals below follow from these calls. March 5 has 333 + 666 = 999 in and 400 + 600 =
    // 1000 out, shown as 1.0K, with no cost because neither call has one. March 6 has 12000 + 2300
    // = 14.3K in, 4100 + 700 = 4.8K out, and 0.05 + 0.0042 = 0.0542, shown as ~$0.05.
    test::writeUsageLog(
        agentsRoot(), u"a1"_s,
        {
            {Timestamp::fromLocal(2026, 3, 5, 9), u"gpt-5.4-mini"_s, u"openai"_s, 333, 400,
             std::nullopt, 0, 0, 1800, 4200, 6100},
            {Timestamp::fromLocal(2026, 3, 5, 10), u"gpt-5.4-mini"_s, u"openai"_s, 666, 600},
            {Timestamp::fromLocal(2026, 3, 6, 9), u"claude-sonnet-4-6"_s, u"anthropic"_s, 12000,
             4100, 0.05, 8000, 2000, 2100, 4200, 9800},
            {Timestamp::fromLocal(2026, 3, 6, 11), u"gpt-5.5"_s, u"openai"_s, 2300, 700, 0.0042, 0,
             0, 1800, 4200, 7000},
        });
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Inbox Researcher"_s, Timestamp::now());
    agent->alias = u"@inbox"_s;
    auto *panel = new UsagePanel;
    panel->setInputs(agent, m_service.get());
    // About the size of the editor pane in a window of the case's size.
    const QSize size = GetParam().size;
    // A 1400 by 900 case gives a panel of 700 by 820, a 1024 by 700 case one of 512 by 620.
    test::WidgetScreenshot shot(panel, QSize(size.width() / 2, size.height() - 80));
    // The cards appear only after the log has been read, so two cards mean that both days are
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return panel->dayCards().size() == 2; }));
    // Newest day first: this opens March 6, whose model names and call details are expected below.
    // The other card stays closed.
    panel->dayCards().first()->setExpanded(true);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(shotName("usage_panel")).toStdString());

    expectShown(shot, panel,
                {u"Usage"_s, u"Inbox Researcher  @inbox"_s, u"2026-03-06"_s,
                 u"14.3K in / 4.8K out   ~$0.05"_s, u"2026-03-05"_s, u"999 in / 1.0K out"_s,
                 u"claude-sonnet-4-6"_s, u"1 call(s) · anthropic"_s,
                 u"instr ~2.1K · tools ~4.2K · conv ~9.8K"_s, u"12.0K in / 4.1K out"_s,
                 u"~$0.0042"_s, u"gpt-5.5"_s});
    // The cache line is there, and the whole note wraps inside the pane.
    const QList<UsageLabel *> labels = panel->findChildren<UsageLabel *>();
    // Checked apart from expectShown(), which would also require the drawn text to equal the full
    // text.
    const bool cacheShown = std::any_of(labels.begin(), labels.end(), [&](UsageLabel *label) {
        return label->fullText() == u"cache: 8.0K read · 2.0K write (real, provider-reported)"_s
               && shot.shows(label);
    });
    EXPECT_TRUE(cacheShown);
    EXPECT_TRUE(shot.shows(panel->note()));
    EXPECT_TRUE(panel->note()->text().startsWith(u"Input/output totals are the real"_s));
    EXPECT_TRUE(shot.shows(panel->refreshButton()));
}

TEST_P(UsageViewsScreenshotTest, FleetPageWithTilesBarsProvidersAndAgents)
{
    const QString models[] = {u"gpt-5.5"_s, u"claude-sonnet-4-6"_s, u"gpt-5.4-mini"_s};
    const QString providers[] = {u"openai"_s, u"anthropic"_s, u"openai"_s};
    QList<std::shared_ptr<Agent>> agents;
    for (int a = 0; a < 3; ++a) {
        const QString id = u"agent-%1"_s.arg(a + 1);
        QList<test::UsageCall> calls;
        for (int day = 0; day < 12; ++day) {
            // One to four calls a day, shifted by one day per agent. Twelve days hold three full
            // rounds of 1 + 2 + 3 + 4, so each agent has 30 calls.
            for (int call = 0; call <= (day + a) % 4; ++call) {
                // Varies the input between 20000 and 56000 in steps of 9000, with no randomness.
                // Agent 0, day 1, call 1 gives (7 + 0 + 1) % 5 = 3 and so 47000 in, with 5875 out
                // and a cost of 0.1175.
                const qint64 input = 20000 + 9000 * ((day * 7 + a * 3 + call) % 5);
                // The oldest call is 24 * 11 + 3 + 0.5 = 267.5 hours old, well within the page's
                // 30 days.
                calls.append({hoursAgo(24.0 * day + call + 0.5), models[a], providers[a], input,
                              input / 8, input * 0.0000025 * (a + 1), input / 3});
            }
        }
        test::writeUsageLog(agentsRoot(), id, calls);
        agents.append(std::make_shared<Agent>(
            id, QStringList{u"Inbox Researcher"_s, u"Weekly Report Writer"_s, u"Triage"_s}[a],
            Timestamp::now()));
    }
    FleetUsagePageInputs inputs;
    // The page is given the address of this local list, so the list must stay in place while the
    // page uses it.
    inputs.agents = &agents;
    inputs.usageService = m_service.get();
    auto *page = new FleetUsagePage;
    page->setInputs(inputs);
    test::WidgetScreenshot shot(page, GetParam().size);
    // The agent list becoming visible marks the end of loading; an earlier picture would lack the
    // figures.
    ASSERT_TRUE(waitUntil([&] { return page->agentList()->isVisible(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(shotName("fleet_usage_page")).toStdString());

    EXPECT_TRUE(shot.shows(page->backButton()));
    EXPECT_EQ(page->backButton()->text(), u"Back to Studio"_s);
    expectShown(shot, page,
                {u"Usage"_s, u"Across all agents · last 30 days"_s, u"TOTAL TOKENS"_s,
                 u"ESTIMATED COST"_s, u"ACTIVE AGENTS"_s, u"LLM CALLS"_s, u"3"_s,
                 u"with usage in range"_s, u"Daily token volume"_s, u"By provider"_s, u"openai"_s,
                 u"anthropic"_s, u"Top agents by tokens"_s});
    for (RoundedBox *tile : page->statTiles()) {
        EXPECT_TRUE(shot.shows(tile));
    }
    // Equal tiles.
    EXPECT_EQ(page->statTiles().first()->width(), page->statTiles().last()->width());
    EXPECT_EQ(page->providerCard()->width(), 300);

    // The chart: bars in the primary colour.
    DailyVolumeChart *chart = page->dailyChart();
    ASSERT_TRUE(shot.shows(chart));
    EXPECT_EQ(chart->height(), 120);
    // A lower bound, because the times are relative to now: calls up to 3.5 hours older than a
    // day's first one can fall before midnight and reach a thirteenth date.
    EXPECT_GE(chart->bars().size(), 12);
    const QRect chartRect = shot.rectOf(chart);
    // At least a tenth of the chart must be close to the primary colour. A chart 600 wide and 120
    // high would need more than 7200 such pixels.
    EXPECT_GT(shot.countPixels(chartRect, near(ThemeRoles::current().primary, 40)),
              chartRect.width() * chartRect.height() / 10);

    // Three agent rows, each with its bar in the primary colour.
    FleetAgentList *list = page->agentList();
    ASSERT_EQ(list->model()->rowCount(), 3);
    const QRect listRect = shot.rectOf(list->viewport());
    for (int row = 0; row < 3; ++row) {
        // visualRect() counts from the viewport's corner, so the rectangle is moved by the
        // viewport's place in the picture before any pixels are read.
        const QRect rowRect = list->visualRect(list->model()->index(row, 0));
        // In the lower windows a row can lie outside the visible part of the list, where there is
        // nothing to count.
        if (!listRect.intersects(rowRect.translated(listRect.topLeft()))) {
            continue;
        }
        EXPECT_GT(shot.countPixels(rowRect.translated(listRect.topLeft()),
                                   near(ThemeRoles::current().primary, 40)),
                  8)
            << row;
    }
    EXPECT_TRUE(shot.shows(list));
}

const ShotCase kShotCases[] = {
    {"dark_1400x900", false, QSize(1400, 900)},
    {"light_1400x900", true, QSize(1400, 900)},
    {"dark_1024x700", false, QSize(1024, 700)},
    {"light_1024x700", true, QSize(1024, 700)},
};

// Runs both tests above with all four cases, eight runs in total.
INSTANTIATE_TEST_SUITE_P(Themes, UsageViewsScreenshotTest, ::testing::ValuesIn(kShotCases),
                         [](const ::testing::TestParamInfo<ShotCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs the names to be unique; a new case has to keep to that.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tovrin::ui
