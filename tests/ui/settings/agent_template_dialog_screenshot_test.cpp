/*
 * Shows the agent template dialog over a window, picks the experimental template and checks the
 * picture for visible parts, the tint of the chosen row, the filled button and the dimmed
 * surroundings. The dialog's task is started before the choice and stays open while the picture is
 * examined. Esc then ends it without a selection.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/settings/agent_template_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The description is the same for every template; the summary, the visibility and the list of uses
// are what the test varies.
AgentTemplateDefinition makeTemplate(const QString &id, const QString &name, const QString &summary,
                                     AgentTemplateVisibility visibility, QStringList bestFor)
{
    AgentTemplateDefinition definition;
    definition.id = id;
    definition.name = name;
    definition.summary = summary;
    definition.description = u"Watches the sources you name, gathers what changed and writes a "
                             u"short, linked report every morning."_s;
    definition.bestFor = std::move(bestFor);
    definition.visibility = visibility;
    return definition;
}

class AgentTemplateDialogScreenshotTest : public test::PaneTest
{
};

TEST_F(AgentTemplateDialogScreenshotTest, TheDialogOverTheWindowWithAnExperimentalTemplateChosen)
{
    // Comes before the widgets are created and the colours are read, so that both belong to the
    // dark theme.
    applyTheme(AppThemes::darkTheme());
    const ThemeRoles &roles = ThemeRoles::current();
    auto *window = new QWidget;
    // Plain content under the scrim. It starts at (20, 20) and so stays clear of the pixel sampled
    // at (5, 5).
    auto *behind = new QLabel(u"Agents"_s, window);
    behind->setGeometry(20, 20, 200, 30);

    // The order matters: index 1, chosen below, is the experimental "digest". The last entry has
    // neither a summary nor uses, which covers a row with a name alone, and "<feeds>" puts markup
    // characters into a label.
    const QList<AgentTemplateDefinition> templates{
        makeTemplate(u"research"_s, u"Research Scout"_s,
                     u"Finds sources and sums them up with links."_s,
                     AgentTemplateVisibility::ready, {u"Market scans"_s, u"Competitor notes"_s}),
        makeTemplate(u"digest"_s, u"Morning Digest"_s,
                     u"A daily brief of what changed in the sources you follow."_s,
                     AgentTemplateVisibility::experimental, {u"News <feeds>"_s}),
        makeTemplate(u"blank"_s, u"Blank Agent"_s, QString(), AgentTemplateVisibility::ready, {}),
    };
    test::WidgetScreenshot shot(window, QSize(1100, 760));
    QCoro::Task<std::optional<AgentTemplateSelection>> result =
        showAgentTemplateDialog(window, templates);
    auto *body = window->findChild<AgentTemplateDialogBody *>();
    ASSERT_NE(body, nullptr);
    // Done before the picture is taken, so that the tint and the experimental note are in it.
    body->selectTemplate(1);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_template_dialog_dark"_s).toStdString());

    auto *dialog = window->findChild<QWidget *>(u"template.dialog"_s);
    EXPECT_TRUE(shot.shows(dialog));
    EXPECT_TRUE(body->sideBySide());
    for (const QString &name :
         {u"template.option.research"_s, u"template.option.digest"_s, u"template.option.blank"_s,
          u"template.create"_s, u"template.cancel"_s, u"template.name"_s,
          u"template.experimental"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(shot.shows(window->findChild<QWidget *>(name)));
    }
    // The chosen row carries the primary tint; the filled button is in the primary colour.
    const QRect chosen = shot.rectOf(window->findChild<QWidget *>(u"template.option.digest"_s));
    const QRect other = shot.rectOf(window->findChild<QWidget *>(u"template.option.blank"_s));
    // Samples both rows 4 pixels in from their bottom right corners, at the same relative place,
    // and asks only that the colours differ.
    EXPECT_NE(shot.colorAt(chosen.bottomRight() - QPoint(4, 4)),
              shot.colorAt(other.bottomRight() - QPoint(4, 4)));
    const QRect create = shot.rectOf(window->findChild<QWidget *>(u"template.create"_s));
    // More than a quarter of the button has to be close to the primary colour, which leaves room
    // for its label and corners. A button of 100 by 40 needs over 1000 such pixels.
    EXPECT_GT(shot.countPixels(
                  create, [&](QColor c) { return test::colorDistance(c, roles.primary) <= 30; }),
              create.width() * create.height() / 4);
    // The scrim dims the window around the dialog.
    EXPECT_LT(shot.colorAt(QPoint(5, 5)).lightness(), roles.surface.lightness() + 10);

    // The task ends only when the dialog is answered, so without this key the wait below would not
    // return.
    QTest::keyClick(window->findChild<QLineEdit *>(u"template.name"_s), Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(std::move(result)));
    delete window;
}

} // namespace
} // namespace tovrin::ui
