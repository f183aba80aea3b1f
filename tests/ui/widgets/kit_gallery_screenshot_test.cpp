/*
 * Renders a column of the kit's widgets in the dark and the light theme, saves each picture and
 * checks it by colour. check() applies the theme, builds the Gallery, takes the shot and only then
 * reads positions and heights, since these depend on the finished layout. Colours are tested by
 * counting pixels close to a theme role inside one part's rectangle, so the checks need no stored
 * reference image.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/collapsible_tool_event_text.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/section_header.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"
#include "widget_screenshot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Seven lines, so it is long enough to fold. Both tool texts show it, which makes their heights
// comparable.
const QString kToolText =
    u"Tool call: write_file\n  path: notes/plan.md\n  content:\n    # Plan\n    1. Read the "
    "brief\n    2. Draft the outline\nTool result: write_file -> Wrote 42 bytes to notes/plan.md"_s;

// The kit's parts side by side on the surface colour, as a pane would hold them.
struct Gallery
{
    // Plain pointers that the struct never deletes. The parts below are descendants of root
    // through its layouts, so they live only as long as root does.
    QWidget *root = nullptr;
    QWidget *pills = nullptr;
    Pill *running = nullptr;
    CollapsibleToolEventText *collapsed = nullptr;
    CollapsibleToolEventText *expanded = nullptr;
    ComposerField *composer = nullptr;
    BusyRing *ring = nullptr;
    QWidget *controls = nullptr;

    Gallery()
    {
        root = new QWidget;
        root->setObjectName(u"gallery"_s);
        root->setAutoFillBackground(true);
        auto *column = new QVBoxLayout(root);
        // The margin keeps the corner free of parts, so the probe at (4, 4) in check() meets the
        // bare surface.
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);

        column->addWidget(new SectionHeader(u"Pills in a flow row"_s));
        pills = new QWidget;
        pills->setObjectName(u"gallery.pills"_s);
        auto *flow = new FlowLayout(pills);
        // Kept as a member because check() counts green pixels inside this pill.
        running = new Pill(u"Running"_s, ThemeRole::green);
        flow->addWidget(running);
        flow->addWidget(new Pill(u"Failed"_s, ThemeRole::red));
        flow->addWidget(new Pill(u"Waiting"_s, ThemeRole::orange));
        flow->addWidget(new Pill(u"Scheduled"_s, ThemeRole::primary));
        column->addWidget(pills);

        collapsed = new CollapsibleToolEventText;
        collapsed->setObjectName(u"gallery.collapsed"_s);
        // The role matters to check(), which looks for onSurfaceVariant pixels in the folded
        // lines.
        collapsed->setTextStyle(TextStyle{.pixelSize = 13, .role = ThemeRole::onSurfaceVariant});
        collapsed->setText(kToolText);
        column->addWidget(collapsed);

        expanded = new CollapsibleToolEventText;
        expanded->setObjectName(u"gallery.expanded"_s);
        expanded->setTextStyle(TextStyle{.pixelSize = 13, .role = ThemeRole::onSurfaceVariant});
        // The one setting that differs from the text above, so a difference in height can come
        // only from the folding.
        expanded->setInitiallyExpanded(true);
        expanded->setText(kToolText);
        column->addWidget(expanded);

        controls = new QWidget;
        auto *row = new QHBoxLayout(controls);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        ring = new BusyRing(20);
        ring->setObjectName(u"gallery.ring"_s);
        row->addWidget(ring);
        auto *choice = new SegmentedChoice({u"All"_s, u"Runs"_s, u"Errors"_s});
        choice->setSelectedIndex(1);
        row->addWidget(choice);
        auto *toggle = new ToggleSwitch;
        toggle->setChecked(true);
        row->addWidget(toggle);
        auto *icon = new QLabel;
        icon->setPixmap(PaneFonts::icon(u"terminal"_s, ThemeRole::primary).pixmap(24, 24));
        row->addWidget(icon);
        // Takes up the spare width, so the controls keep their own sizes at the left.
        row->addStretch(1);
        column->addWidget(controls);

        composer = new ComposerField;
        composer->setObjectName(u"gallery.composer"_s);
        // The two-line text below lies within this range of 1 to 5, so the field can show it
        // whole.
        composer->setLineRange(1, 5);
        composer->setPlaceholderText(u"Message the agent"_s);
        composer->setText(u"Summarise the plan\nand list the open questions"_s);
        column->addWidget(composer);
        // Takes up the spare height at the bottom. Without it the column could stretch the parts,
        // and comparing the two tool texts would say little.
        column->addStretch(1);
    }
};

class KitGalleryScreenshotTest : public test::PaneTest
{
protected:
    void check(const AppTheme &theme, const QString &name)
    {
        // The theme goes first, so the gallery is built in it and the roles read next are those it
        // is drawn with.
        applyTheme(theme);
        const ThemeRoles &roles = ThemeRoles::current();
        Gallery gallery;
        test::WidgetScreenshot shot(gallery.root, QSize(720, 760));
        // A fatal check, since without a picture the pixel counts below mean nothing.
        ASSERT_TRUE(shot.take());
        // Saved before the checks, so a failing run leaves its picture behind, and the trace adds
        // the path to the failure message.
        const QString saved = shot.save(name);
        SCOPED_TRACE(saved.toStdString());

        // The casts give the list a single element type; from mixed widget pointers the compiler
        // could not deduce one.
        for (const QWidget *part :
             {gallery.pills, static_cast<QWidget *>(gallery.running),
              static_cast<QWidget *>(gallery.collapsed), static_cast<QWidget *>(gallery.expanded),
              static_cast<QWidget *>(gallery.composer), static_cast<QWidget *>(gallery.ring)}) {
            EXPECT_TRUE(shot.shows(part));
        }
        // The surface behind everything.
        EXPECT_LE(test::colorDistance(shot.colorAt(QPoint(4, 4)), roles.surface), 2);

        // Builds a test for pixels within a tolerance of a tone, which allows for the blended
        // edges of text and curves. The inner lambda outlives this call, so it must hold copies of
        // both values.
        const auto near = [](const QColor &tone, int tolerance) {
            return
                [tone, tolerance](QColor c) { return test::colorDistance(c, tone) <= tolerance; };
        };
        // The pill's dot and label in green.
        EXPECT_GT(shot.countPixels(shot.rectOf(gallery.running), near(roles.green, 40)), 20);
        // The collapsed text ends in "Show more" in the primary colour; the expanded one is
        // taller and ends in "Show less".
        const QRect moreLink =
            gallery.collapsed->textBlock()->linkRect().toAlignedRect().translated(
                shot.rectOf(gallery.collapsed->textBlock()).topLeft());
        // linkRect() is in the block's own coordinates, hence the shift by the block's place in
        // the picture. Rounding it outwards keeps the pixels at the link's edges.
        EXPECT_GT(shot.countPixels(moreLink, near(roles.primary, 60)), 15);
        // Folding hides five of the seven lines. At 13-pixel type these come to at least 65
        // pixels, comfortably over the margin of 40.
        EXPECT_GT(gallery.expanded->height(), gallery.collapsed->height() + 40);
        // Text pixels in the collapsed block's two lines.
        const QRect lines = shot.rectOf(gallery.collapsed->textBlock()).adjusted(0, 0, 0, -24);
        // The 24 pixels taken off the bottom leave the link out, so the count rests on the body
        // text.
        EXPECT_GT(shot.countPixels(lines, near(roles.onSurfaceVariant, 60)), 50);
        // The ring turns in the primary colour.
        EXPECT_GT(shot.countPixels(shot.rectOf(gallery.ring), near(roles.primary, 60)), 10);
        // The composer's two lines fit without scrolling.
        EXPECT_EQ(gallery.composer->shownLines(), 2);
    }
};

TEST_F(KitGalleryScreenshotTest, TheGalleryShowsEveryPartInTheDarkTheme)
{
    // The name differs for each theme, so the two pictures do not overwrite each other.
    check(AppThemes::darkTheme(), u"kit_gallery_dark"_s);
}

TEST_F(KitGalleryScreenshotTest, TheGalleryShowsEveryPartInTheLightTheme)
{
    check(AppThemes::lightTheme(), u"kit_gallery_light"_s);
}

} // namespace
} // namespace tovrin::ui
