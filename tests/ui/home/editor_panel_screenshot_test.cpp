#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/home/editor_panel.h"
#include "ui/home/editor_tab_bar.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class EditorPanelScreenshotTest : public test::PaneTest
{
protected:
    // Five tabs with "memory" selected, in a window width wide.
    EditorPanel *make()
    {
        auto *panel = new EditorPanel;
        EditorPanelInputs in;
        in.openTabIds = {u"planner"_s, u"instructions"_s, u"memory"_s, u"executions"_s,
                         u"workspace:data/tables/customers_and_their_orders.json"_s};
        in.selectedTabId = u"memory"_s;
        in.labelOf = [](const QString &id) {
            if (id == u"planner"_s) {
                return u"agent_workflow.md"_s;
            }
            if (id == u"instructions"_s) {
                return u"agent_profile.md"_s;
            }
            if (id == u"executions"_s) {
                return u"executions.log"_s;
            }
            return id.startsWith(u"workspace:"_s) ? u"customers_and_their_orders"_s : id;
        };
        in.iconOf = [](const QString &id) {
            if (id == u"planner"_s) {
                return EditorTabIcon::assignment;
            }
            if (id == u"executions"_s) {
                return EditorTabIcon::history;
            }
            return id.startsWith(u"workspace:"_s) ? EditorTabIcon::tableChart
                                                  : EditorTabIcon::document;
        };
        in.contentOf = [](const QString &id, QWidget *current) -> QWidget * {
            if (current) {
                return current;
            }
            auto *editor = new QPlainTextEdit;
            editor->setPlainText(u"# "_s + id + u"\n\n- remember the customer's time zone"_s);
            return editor;
        };
        panel->setInputs(in);
        return panel;
    }
};

TEST_F(EditorPanelScreenshotTest, TheStripShowsTheAccentOnTheSelectedTabAndScrollsWhenNarrow)
{
    applyTheme(AppThemes::darkTheme());
    const ThemeRoles &roles = ThemeRoles::current();
    const auto isPrimary = [&](QColor c) { return test::colorDistance(c, roles.primary) <= 40; };

    EditorPanel *panel = make();
    test::WidgetScreenshot wide(panel, QSize(1000, 320));
    ASSERT_TRUE(wide.take());
    SCOPED_TRACE(wide.save(u"editor_tabs_dark"_s).toStdString());
    EditorTabBar *bar = panel->tabBar();
    ASSERT_EQ(bar->count(), 5);
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(i);
        const QRect tab = bar->tabRect(i).translated(wide.rectOf(bar).topLeft());
        // The accent line along the top edge: on the selected tab only.
        const QRect topLine(tab.left() + 2, tab.top(), tab.width() - 4, 2);
        const int accent = wide.countPixels(topLine, isPrimary);
        if (i == 2) {
            EXPECT_GT(accent, tab.width() / 2);
        } else {
            EXPECT_LT(accent, 4);
        }
        if (QWidget *close = bar->tabButton(i, QTabBar::RightSide)) {
            EXPECT_TRUE(wide.shows(close));
        } else {
            EXPECT_EQ(i, 0);
        }
    }
    EXPECT_TRUE(wide.shows(panel->content()));
    const auto *right = bar->findChild<QToolButton *>(u"ScrollRightButton"_s);
    EXPECT_TRUE(right == nullptr || !right->isVisible());

    panel->resize(420, 320);
    ASSERT_TRUE(wide.take());
    SCOPED_TRACE(wide.save(u"editor_tabs_dark_narrow"_s).toStdString());
    right = bar->findChild<QToolButton *>(u"ScrollRightButton"_s);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(wide.shows(right));
}

} // namespace
} // namespace tovrin::ui
