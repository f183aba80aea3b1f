#include "controllers/home/workspace_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {
namespace {

struct NavigationCase
{
    const char *name;
    double width;
    double preferred;
    PaneSplit expected;
};

TEST(WorkspaceLayoutTest, SplitsTheNavigationPaneFromThePlanAndChatWorkspace)
{
    const NavigationCase cases[] = {
        {"default width", 1400, 320, {320, 1074}},
        {"dragged to the widest", 1024, 520, {520, 498}},
        {"a = 520 with 320", 526, 320, {320, 200}},
        {"preferred below 260", 1400, 100, {260, 1134}},
        {"preferred above 520", 1400, 900, {520, 874}},
        // Below 520, 36 % of a never reaches 220: the pane takes 220 or all of a.
        {"a = 519", 525, 320, {220, 299}},
        {"a = 400", 406, 320, {220, 180}},
        {"a = 120", 126, 320, {120, 0}},
        {"only the divider", 6, 320, {0, 0}},
        {"narrower than the divider", 3, 320, {0, 0}},
        {"width 0", 0, 320, {0, 0}},
        {"negative width", -50, 320, {0, 0}},
    };
    for (const NavigationCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WorkspaceLayout::navigationSplit(c.width, c.preferred), c.expected);
    }
}

TEST(WorkspaceLayoutTest, NavigationDragsStayBetween260AndTheWidthLeftUpTo520)
{
    // a = 1018: the ceiling is 520.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(1024, 320, 50), 370);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(1024, 320, 5000), 520);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(1024, 320, -5000), 260);
    // a = 300: the ceiling is the width left.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(306, 280, 500), 300);
    // a = 100: the ceiling is bounded up to 260, so the width is 260.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(106, 320, 40), 260);
    // Nothing beside the divider: unchanged.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(6, 333, 40), 333);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(0, 333, 40), 333);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedNavigationPaneWidth(1024, 333, nan), 333);
}

TEST(WorkspaceLayoutTest, SplitsTheWorkPaneByTheRatioFrom560AndEvenlyBelow)
{
    // The 1024-wide window with the navigation pane at 520 leaves 498: an even split whatever
    // the ratio.
    const double rest = WorkspaceLayout::navigationSplit(1024, 520).second;
    for (const double ratio : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(ratio);
        EXPECT_EQ(WorkspaceLayout::workPaneSplit(rest, ratio), (PaneSplit{246, 246}));
    }
    // a2 = 1000.
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(1006, 0.5), (PaneSplit{500, 500}));
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(1006, 0.1), (PaneSplit{280, 720}));
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(1006, 0.95), (PaneSplit{720, 280}));
    // Exactly 560 uses the ratio.
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(566, 0.9), (PaneSplit{280, 280}));
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(565, 0.9), (PaneSplit{279.5, 279.5}));
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(0, 0.5), (PaneSplit{0, 0}));
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(4, 0.5), (PaneSplit{0, 0}));
}

TEST(WorkspaceLayoutTest, WorkPaneDragsKeepTheRatioInsideItsMargins)
{
    // a2 = 1000: m = 0.28.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(1006, 0.5, 100), 0.6);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(1006, 0.5, 5000), 0.72);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(1006, 0.5, -5000), 0.28);
    // a2 = 2000: m = 0.14 bounded up to 0.2.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(2006, 0.5, -5000), 0.2);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(2006, 0.5, 5000), 0.8);
    // Below 560 the split is fixed and the stored ratio stays as it was.
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(498, 0.7, 100), 0.7);
    EXPECT_DOUBLE_EQ(WorkspaceLayout::draggedWorkPaneRatio(0, 0.7, 100), 0.7);
    // Wide again, the stored ratio applies.
    EXPECT_EQ(WorkspaceLayout::workPaneSplit(1006, 0.7), (PaneSplit{700, 300}));
}

} // namespace
} // namespace tovrin
