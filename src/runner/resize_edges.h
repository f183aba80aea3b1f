#pragma once

#include <QPoint>
#include <QSize>
#include <Qt>

namespace tovrin {

// The invisible resize borders of a window without a system frame.
class ResizeEdges final
{
public:
    // Width of the borders in logical pixels.
    static constexpr int kBorder = 6;

    // The edges a point in window coordinates lies on: within border pixels of an edge, both
    // edges at a corner; none outside the window or in its inner part.
    static Qt::Edges at(QPoint point, QSize size, int border = kBorder);

    // The pointer shape that shows resizing along those edges; the arrow for none.
    static Qt::CursorShape cursorFor(Qt::Edges edges);
};

} // namespace tovrin
