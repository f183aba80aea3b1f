/*
 * Renders a filled table pane in the dark theme and checks that its parts are visible, in place
 * and drawn in readable contrast. The definition and the rows are written to disk first, the pane
 * loads them, and the sort is set before the picture is taken. State and header texts are read
 * from the widgets, while layout and colours are measured in the picture.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/panes/table_panel.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class TablePanelScreenshot : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // The colour limits at the end are meant for a dark surface, so the theme is set here and
        // not left to whatever was worn before.
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(TablePanelScreenshot, ACreatedTableSortedByPriceUnderItsDefinition)
{
    // The key field isn't among the columns, yet it comes first in the file and the grid. That
    // makes symbol column 0, name 1 and price 2.
    putUnderAgents(u"a1/data/tables/prices.json"_s,
                   QByteArray(R"({"description": "Watched prices", "key_field": "symbol",)"
                              R"( "columns": ["name", "price", "change", "notes"]})"));
    // Each row below brings its line break in front, so the file ends without one.
    QByteArray csv = "symbol,name,price,change,notes";
    // The rows cover a quoted cell with a comma in it, a text too long for its column and an empty
    // last cell.
    const char *rows[] = {
        "AAPL,Apple,189.5,+1.2%,steady",
        "MSFT,Microsoft,411.2,-0.4%,\"earnings, next week\"",
        "NVDA,Nvidia,122.9,+3.1%,a very long note that the grid cuts with an ellipsis at the end",
        "SAP,SAP SE,181,0.0%,",
        "ASML,ASML Holding,702.35,-1.9%,watch",
    };
    for (const char *row : rows) {
        csv += "\r\n";
        csv += row;
    }
    putUnderAgents(u"a1/data/tables/prices.csv"_s, csv);
    auto panel = std::make_unique<TablePanel>();
    panel->setInputs(
        std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::fromMillisSinceEpoch(0, true)),
        u"prices"_s, 0, {}, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !panel->controller().isLoading(); }));
    // The first call sorts ascending and the second turns it round, so the highest price, 702.35
    // for ASML, comes to the top.
    panel->controller().sortBy(u"price"_s);
    panel->controller().sortBy(u"price"_s);

    test::WidgetScreenshot shot(panel.get(), QSize(900, 640));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"table_panel_dark"_s).toStdString());

    // The casts give the list one element type, as the getters return different widget classes.
    for (const QWidget *part :
         {static_cast<QWidget *>(panel->title()), static_cast<QWidget *>(panel->stateLine()),
          static_cast<QWidget *>(panel->definitionPath()),
          static_cast<QWidget *>(panel->syncButton()), static_cast<QWidget *>(panel->saveButton()),
          static_cast<QWidget *>(panel->editor()), panel->resizeHandle(),
          static_cast<QWidget *>(panel->grid())}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    EXPECT_EQ(panel->stateLine()->text(), u"Created \u2014 5 row(s)"_s);
    EXPECT_EQ(panel->grid()->model()->headerData(2, Qt::Horizontal).toString(), u"price \u2193"_s);
    EXPECT_EQ(panel->grid()->model()->index(0, 0).data().toString(), u"ASML"_s);
    // The rows stand under the definition box, the grid's header at its top.
    EXPECT_GT(shot.rectOf(panel->grid()).top(), shot.rectOf(panel->resizeHandle()).bottom());
    // The editor and the grid draw text on the dark surface.
    const ThemeRoles &roles = ThemeRoles::current();
    // Counts the pixels that clearly differ from the surface, which stands for drawn text and
    // lines. A widget that is visible but painted empty would pass the checks above and fail on
    // this count.
    const auto ink = [&](const QWidget *widget) {
        return shot.countPixels(shot.rectOf(widget), [&](QColor c) {
            return test::colorDistance(c, roles.surface) > 60;
        });
    };
    EXPECT_GT(ink(panel->editor()), 300);
    EXPECT_GT(ink(panel->grid()->viewport()), 600);
    // A point near the corner, away from the text, has to be dark: below 80 on a lightness scale
    // up to 255.
    EXPECT_LT(shot.colorAt(QPoint(4, 4)).lightness(), 80);
}

} // namespace
} // namespace tovrin::ui
