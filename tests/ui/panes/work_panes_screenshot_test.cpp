/*
 * Takes dark theme pictures of the profile, memory and skill panes and checks them by position,
 * size and counted pixels, not against a stored image. Each pane gets its agent through
 * setInputs() and is then handed to a WidgetScreenshot, whose take() must succeed before rectOf(),
 * shows() or countPixels() mean anything. The memory and skill panes read files that the test
 * writes beforehand, and the memory pane is also brought into its error state by a refused save.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/panes/instructions_panel.h"
#include "ui/panes/memory_panel.h"
#include "ui/panes/skill_panel.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The co_return makes this a coroutine that ends at once, which is enough for a save callback in a
// test that does not save.
QCoro::Task<> saveNothing(InstructionsSaveValues)
{
    co_return;
}

std::shared_ptr<Agent> makeAgent()
{
    // The fixed time of 0 keeps the agent the same on each run, so a picture cannot differ because
    // of the clock.
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Quarterly Sales Assistant"_s,
                                         Timestamp::fromMillisSinceEpoch(0, true));
    agent->alias = u"sales"_s;
    agent->acceptsIncomingWork = true;
    agent->instructions = u"You prepare the weekly pricing summary.\n\n- Keep it under one page."
                          "\n- Name every source."_s;
    return agent;
}

class WorkPanesScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }

    // Text pixels (far from the surface) inside the widget.
    static int inkIn(const test::WidgetScreenshot &shot, const QWidget *widget)
    {
        // Any pixel more than 60 away from the surface colour counts, whatever drew it. The limits
        // in the tests are therefore low bounds that show something was drawn, not exact amounts
        // of text.
        const QColor surface = ThemeRoles::current().surface;
        return shot.countPixels(shot.rectOf(widget),
                                [&](QColor c) { return test::colorDistance(c, surface) > 60; });
    }
};

TEST_F(WorkPanesScreenshotTest, TheProfileEditorInTheDarkTheme)
{
    auto *panel = new InstructionsPanel(saveNothing, {}, {});
    panel->setInputs(makeAgent(), nullptr);
    test::WidgetScreenshot shot(panel, QSize(900, 560));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"instructions_panel_dark"_s).toStdString());
    // The casts give the list one element type, which a braced list in a range for needs when its
    // items are of different widget classes.
    for (const QWidget *part :
         {static_cast<QWidget *>(panel->title()), static_cast<QWidget *>(panel->saveButton()),
          static_cast<QWidget *>(panel->aliasField()),
          static_cast<QWidget *>(panel->acceptsWorkBox()),
          static_cast<QWidget *>(panel->companionBox()),
          static_cast<QWidget *>(panel->companionNote()),
          static_cast<QWidget *>(panel->profileEditor())}) {
        EXPECT_TRUE(shot.shows(part)) << part->metaObject()->className();
    }
    // With an agent set, the hint for an empty pane must be gone, or it would stand in the picture
    // with the fields.
    EXPECT_FALSE(panel->placeholder()->isVisible());
    // Title, field and profile text are drawn.
    EXPECT_GT(inkIn(shot, panel->title()), 100);
    EXPECT_GT(inkIn(shot, panel->profileEditor()), 300);
    // The rows stand in the stated order.
    EXPECT_LT(shot.rectOf(panel->title()).bottom(), shot.rectOf(panel->aliasField()).top());
    // Compares right with left because the alias field and the check box share a row, while the
    // other order checks compare bottom with top.
    EXPECT_LT(shot.rectOf(panel->aliasField()).right(),
              shot.rectOf(panel->acceptsWorkBox()).left());
    EXPECT_LT(shot.rectOf(panel->companionNote()).bottom(),
              shot.rectOf(panel->profileEditor()).top());
}

TEST_F(WorkPanesScreenshotTest, TheMemoryAndSkillPanesInTheDarkTheme)
{
    // The files have to exist before the panes get their agent, since the editors are filled from
    // them.
    putUnderAgents(u"a1/memory/memory_key_value.json"_s,
                   QByteArray("{\"repo_name\": \"quennel\", \"owner\": {\"team\": \"pricing\"}}"));
    putUnderAgents(u"a1/memory/memory_freeform.md"_s,
                   QByteArray("# Memory Notes\n\n- Pricing workflow updated\n"));
    putUnderAgents(u"a1/skills/weekly_report.md"_s,
                   QByteArray("---\nname: Weekly report\ndescription: Sums up the week\nversion: "
                              "1.0.0\ntools: []\n---\n\n# Instructions\n- Start with numbers.\n"));
    auto agent = makeAgent();

    auto *memory = new MemoryPanel(AppPaths::instance());
    memory->setInputs(agent, nullptr);
    // An array is well-formed JSON, yet the pane refuses it as key-value memory, which brings up
    // the status line that the picture needs.
    memory->keyValueEditor()->setPlainText(u"[1, 2]"_s);
    // Runs the event loop until the save has ended, so the refusal is known before the picture is
    // set up.
    QCoro::waitFor(memory->controller().save());
    test::WidgetScreenshot memoryShot(memory, QSize(1000, 560));
    // isVisible() is true only when the parents are shown too, so this wait comes after the
    // screenshot object has taken over the panel.
    ASSERT_TRUE(test::waitUntil([&] { return memory->statusLine()->isVisible(); }));
    ASSERT_TRUE(memoryShot.take());
    SCOPED_TRACE(memoryShot.save(u"memory_panel_dark"_s).toStdString());
    for (const QWidget *part :
         {static_cast<QWidget *>(memory->title()), static_cast<QWidget *>(memory->refreshButton()),
          static_cast<QWidget *>(memory->clearButton()),
          static_cast<QWidget *>(memory->saveButton()),
          static_cast<QWidget *>(memory->statusLine()),
          static_cast<QWidget *>(memory->keyValueEditor()),
          static_cast<QWidget *>(memory->freeformEditor())}) {
        // Names the part by objectName(), because both editors share a widget class and the class
        // name would not tell them apart.
        EXPECT_TRUE(memoryShot.shows(part)) << part->objectName().toStdString();
    }
    // The cards are side by side and of equal width.
    const QRect left = memoryShot.rectOf(memory->keyValueEditor());
    const QRect right = memoryShot.rectOf(memory->freeformEditor());
    EXPECT_LT(left.right(), right.left());
    // Two pixels of slack allow for rounding: 985 pixels shared by two cards, for example, cannot
    // give equal whole widths.
    EXPECT_LE(std::abs(left.width() - right.width()), 2);
    EXPECT_GT(inkIn(memoryShot, memory->freeformEditor()), 200);
    // The refused save's status line is drawn in the error colour.
    const QColor error = ThemeRoles::current().error;
    // Looks only inside the status line's rectangle, so error coloured pixels elsewhere in the
    // pane cannot satisfy the check.
    EXPECT_GT(memoryShot.countPixels(memoryShot.rectOf(memory->statusLine()),
                                     [&](QColor c) { return test::colorDistance(c, error) < 60; }),
              20);

    auto *skill = new SkillPanel(AppPaths::instance(), {}, {});
    // The same agent is used again, and the file name picks the skill written at the top of the
    // test.
    skill->setInputs(agent, u"weekly_report.md"_s, nullptr);
    test::WidgetScreenshot skillShot(skill, QSize(800, 480));
    ASSERT_TRUE(skillShot.take());
    SCOPED_TRACE(skillShot.save(u"skill_panel_dark"_s).toStdString());
    EXPECT_TRUE(skillShot.shows(skill->title()));
    EXPECT_TRUE(skillShot.shows(skill->saveButton()));
    EXPECT_TRUE(skillShot.shows(skill->editor()));
    EXPECT_GT(inkIn(skillShot, skill->editor()), 300);
}

} // namespace
} // namespace tovrin::ui
