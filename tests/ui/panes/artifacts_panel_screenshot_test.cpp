/*
 * Renders the artifacts panel in the dark theme at a narrow size and checks pixels and widget
 * positions in the picture. The files are written and the listing has ended before the shot is
 * taken, so the picture shows a filled panel.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/panes/artifacts_panel.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QListView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ArtifactsPanelScreenshot : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // The theme is set before the panel is built, and ThemeRoles::current() then gives the
        // colours that the pixel checks compare with.
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(ArtifactsPanelScreenshot, BothCardsAndWrappedChipsInTheDarkTheme)
{
    putUnderAgents(u"a1/files/reports/quarterly_pricing_summary_for_the_regional_sales_team.md"_s,
                   u"# Q1"_s);
    putUnderAgents(u"a1/files/prices.csv"_s, u"a,b\n"_s);
    putUnderAgents(u"a1/logs/run.log"_s, u"started"_s);
    putUnderAgents(u"a1/logs/monitor_prices.log"_s, u"ok"_s);
    auto panel = std::make_unique<ArtifactsPanel>(AppPaths::instance());
    panel->setInputs(
        std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::fromMillisSinceEpoch(0, true)), {});
    ASSERT_TRUE(test::waitUntil([&] { return !panel->controller().isLoading(); }));
    test::WidgetScreenshot shot(panel.get(), QSize(300, 640));
    ASSERT_TRUE(shot.take());
    // The text returned by save is added to the failure messages of the checks that follow.
    SCOPED_TRACE(shot.save(u"artifacts_panel_dark"_s).toStdString());

    EXPECT_TRUE(shot.shows(panel->latestLogsCard()));
    EXPECT_TRUE(shot.shows(panel->recentChangesView()));
    // In a narrow window the chips wrap onto a second row.
    const QRect first = shot.rectOf(panel->chip(u"all"_s));
    const QRect last = shot.rectOf(panel->chip(u"document"_s));
    EXPECT_GT(last.top(), first.top());
    // The window is dark, and the rows draw their text and badges on it.
    const ThemeRoles &roles = ThemeRoles::current();
    EXPECT_TRUE(roles.dark);
    EXPECT_LT(shot.colorAt(QPoint(2, 2)).lightness(), 80);
    // Counts pixels clearly different from the surface colour. A list that drew nothing but its
    // background would stay near 0, far below 400.
    const int ink = shot.countPixels(shot.rectOf(panel->recentChangesView()), [&](QColor c) {
        return test::colorDistance(c, roles.surface) > 60;
    });
    EXPECT_GT(ink, 400);
}

} // namespace
} // namespace tovrin::ui
