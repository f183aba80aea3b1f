#pragma once

namespace tovrin {

// The widths of a row split by a divider: the first pane, the divider, the second pane.
struct PaneSplit
{
    double first = 0;
    double second = 0;

    bool operator==(const PaneSplit &other) const = default;
};

// The arithmetic of the workspace view: the navigation pane beside the plan-and-chat
// workspace, and inside that the left work pane beside the right chat pane, each row split by a
// 6-wide divider. Widths are logical pixels; every result stays inside the row, also for rows
// narrower than the divider or of width 0.
class WorkspaceLayout final
{
public:
    WorkspaceLayout() = delete;

    static constexpr double kDividerWidth = 6;
    static constexpr double kDefaultNavigationPaneWidth = 320;
    static constexpr double kDefaultWorkPaneRatio = 0.5;
    static constexpr double kNavigationMinimum = 260;
    static constexpr double kNavigationMaximum = 520;
    static constexpr double kNarrowNavigationMinimum = 220;
    static constexpr double kNarrowNavigationShare = 0.36;
    static constexpr double kWorkPaneMinimum = 280;
    static constexpr double kWorkPaneSplitWidth = 2 * kWorkPaneMinimum;

    // The width a row of width W leaves beside its divider: W - 6 bounded to [0, W].
    static double available(double width);

    // The navigation pane and the plan-and-chat workspace in a row of width W: none for the
    // pane when nothing is left; the preferred width bounded to [260, 520] from 520 on; below,
    // 36 % of the width left, at least 220 and at most all of it.
    static PaneSplit navigationSplit(double width, double navigationPaneWidth);
    // The preferred navigation width after a horizontal drag by delta: unchanged when nothing
    // is left beside the divider, else (old + delta) bounded to [260, c] with c the width left
    // bounded to [260, 520].
    static double draggedNavigationPaneWidth(double width, double navigationPaneWidth,
                                             double delta);

    // The left work pane and the right chat pane in a row of width W2: from 560 on the ratio's
    // share bounded to [280, a2 - 280], below that an even split whatever the ratio.
    static PaneSplit workPaneSplit(double width, double workPaneRatio);
    // The ratio after a horizontal drag by delta: ratio + delta / a2 bounded to [m, 1 - m],
    // m = 280 / a2 bounded to [0.2, 0.8]. Unchanged while nothing is left beside the divider,
    // and while the split is fixed at one half (below 560, where those bounds cross).
    static double draggedWorkPaneRatio(double width, double workPaneRatio, double delta);
};

} // namespace tovrin
