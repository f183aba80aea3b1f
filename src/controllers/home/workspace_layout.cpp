/*
 * Computes pane widths as pure functions of row width and stored preference. Each starts from
 * available(), which takes off the divider; the split functions turn a preference into two widths,
 * and the dragged functions return the preference to store next.
 */
#include "controllers/home/workspace_layout.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// value bounded to [low, high]; high wins should the bounds ever cross, so a result never
// leaves a row.
double bounded(double value, double low, double high)
{
    return std::min(std::max(value, low), high);
}

// bounded() would let a NaN through, since comparisons with it are false, so inputs pass here
// first. An infinite value also becomes the fallback.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

double WorkspaceLayout::available(double width)
{
    const double row = std::max(0.0, finiteOr(width, 0));
    return bounded(row - kDividerWidth, 0, row);
}

PaneSplit WorkspaceLayout::navigationSplit(double width, double navigationPaneWidth)
{
    const double a = available(width);
    double navigation = 0;
    if (a >= kNavigationMaximum) {
        navigation = bounded(finiteOr(navigationPaneWidth, kDefaultNavigationPaneWidth),
                             kNavigationMinimum, kNavigationMaximum);
    } else if (a > 0) {
        // With 400 left, 36 % is 144, raised to 220, which leaves 180; with 144 left the pane
        // takes all of it.
        navigation = std::min(std::max(a * kNarrowNavigationShare, kNarrowNavigationMinimum), a);
    }
    return PaneSplit{navigation, bounded(a - navigation, 0, a)};
}

double WorkspaceLayout::draggedNavigationPaneWidth(double width, double navigationPaneWidth,
                                                   double delta)
{
    const double a = available(width);
    if (a <= 0 || !std::isfinite(delta)) {
        return navigationPaneWidth;
    }
    // With 400 left the ceiling is 400; with 100 left it is 260, so both bounds meet there.
    const double ceiling = bounded(a, kNavigationMinimum, kNavigationMaximum);
    return bounded(finiteOr(navigationPaneWidth, kDefaultNavigationPaneWidth) + delta,
                   kNavigationMinimum, ceiling);
}

PaneSplit WorkspaceLayout::workPaneSplit(double width, double workPaneRatio)
{
    const double a2 = available(width);
    double left = a2 / 2;
    if (a2 >= kWorkPaneSplitWidth) {
        // With 800 left, a ratio of 0.2 gives 160, raised to 280, and the right pane gets 520.
        left = bounded(finiteOr(workPaneRatio, kDefaultWorkPaneRatio) * a2, kWorkPaneMinimum,
                       a2 - kWorkPaneMinimum);
    }
    return PaneSplit{left, bounded(a2 - left, 0, a2)};
}

double WorkspaceLayout::draggedWorkPaneRatio(double width, double workPaneRatio, double delta)
{
    const double a2 = available(width);
    if (a2 <= 0 || a2 < kWorkPaneSplitWidth || !std::isfinite(delta)) {
        return workPaneRatio;
    }
    // With 800 left the margin is 0.35, so dragging by 80 moves 0.5 to 0.6; with 2000 left, 0.14
    // is raised to 0.2.
    const double margin = bounded(kWorkPaneMinimum / a2, 0.2, 0.8);
    return bounded(finiteOr(workPaneRatio, kDefaultWorkPaneRatio) + delta / a2, margin, 1 - margin);
}

} // namespace tovrin
