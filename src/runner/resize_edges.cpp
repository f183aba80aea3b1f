/*
 * Turns a pointer position into window edges and those edges into a pointer shape, from its
 * parameters alone.
 */
#include "runner/resize_edges.h"

namespace tovrin {

Qt::Edges ResizeEdges::at(QPoint point, QSize size, int border)
{
    // Width and height are exclusive: in a window 100 wide, the last column is 99.
    if (point.x() < 0 || point.y() < 0 || point.x() >= size.width() || point.y() >= size.height()) {
        return {};
    }
    Qt::Edges edges;
    // With width 100 and border 6, columns 0 to 5 are left and 94 to 99 right. Left wins where a
    // narrow window makes them overlap.
    if (point.x() < border) {
        edges |= Qt::LeftEdge;
    } else if (point.x() >= size.width() - border) {
        edges |= Qt::RightEdge;
    }
    if (point.y() < border) {
        edges |= Qt::TopEdge;
    } else if (point.y() >= size.height() - border) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

Qt::CursorShape ResizeEdges::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) {
        return Qt::SizeHorCursor;
    }
    if (vertical) {
        return Qt::SizeVerCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace tovrin
