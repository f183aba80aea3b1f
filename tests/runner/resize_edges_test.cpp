#include "runner/resize_edges.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ResizeEdgesTest, PointsNearTheEdgesResizeAlongThem)
{
    const QSize size(800, 600);
    struct Case
    {
        QPoint point;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {{400, 300}, {}, Qt::ArrowCursor},
        {{0, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{5, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{6, 300}, {}, Qt::ArrowCursor},
        {{799, 300}, Qt::RightEdge, Qt::SizeHorCursor},
        {{794, 300}, Qt::RightEdge, Qt::SizeHorCursor},
        {{793, 300}, {}, Qt::ArrowCursor},
        {{400, 0}, Qt::TopEdge, Qt::SizeVerCursor},
        {{400, 599}, Qt::BottomEdge, Qt::SizeVerCursor},
        {{400, 593}, {}, Qt::ArrowCursor},
        {{2, 3}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        {{798, 598}, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
        {{797, 1}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
        {{1, 597}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
        // Outside the window nothing is resized.
        {{-1, 300}, {}, Qt::ArrowCursor},
        {{800, 300}, {}, Qt::ArrowCursor},
        {{400, 600}, {}, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        const Qt::Edges edges = ResizeEdges::at(c.point, size);
        EXPECT_EQ(edges, c.edges);
        EXPECT_EQ(ResizeEdges::cursorFor(edges), c.cursor);
    }
}

TEST(ResizeEdgesTest, AWindowNarrowerThanTwoBordersTakesTheLeftAndTopEdges)
{
    EXPECT_EQ(ResizeEdges::at({5, 5}, {8, 8}), Qt::LeftEdge | Qt::TopEdge);
    EXPECT_EQ(ResizeEdges::at({7, 7}, {8, 8}), Qt::RightEdge | Qt::BottomEdge);
}

} // namespace
} // namespace tovrin
