#include "controllers/row_heights.h"

#include "wait.h"

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

// Rows whose measured height is row + width / 10 and whose estimate is always 5; counts the
// measurements per width.
class RowHeightsTest : public ::testing::Test
{
protected:
    static int exact(qsizetype row, int width) { return int(row) + width / 10; }

    RowHeights heights{[this](qsizetype row, int width) {
                           ++measured[width];
                           return exact(row, width);
                       },
                       [](qsizetype, int) { return 5; }};
    std::map<int, int> measured;
};

TEST_F(RowHeightsTest, EstimatesUntilMeasuredThenSlicesMeasureTheRest)
{
    heights.reset(1000);
    EXPECT_EQ(heights.height(3), 0); // no width yet
    EXPECT_TRUE(heights.setWidth(200));
    EXPECT_FALSE(heights.setWidth(200));
    EXPECT_EQ(heights.height(3), 5);
    EXPECT_FALSE(heights.isMeasured(3));

    // The rows in sight first, at once; out-of-range ends are clamped.
    EXPECT_TRUE(heights.measureNow(-4, 2));
    EXPECT_EQ(heights.height(2), exact(2, 200));
    EXPECT_FALSE(heights.measureNow(0, 2)); // already measured: nothing changes
    EXPECT_FALSE(heights.measureNow(2000, 3000));
    EXPECT_EQ(measured[200], 3);

    // The rest on the event loop, each row once, announced.
    int changed = 0;
    QObject::connect(&heights, &RowHeights::heightsChanged, [&changed] { ++changed; });
    ASSERT_TRUE(waitUntil([&] { return heights.isComplete(); }));
    EXPECT_GE(changed, 1);
    EXPECT_EQ(measured[200], 1000);
    EXPECT_EQ(heights.height(999), exact(999, 200));
}

TEST_F(RowHeightsTest, KeepsMeasuredHeightsOfRecentWidthsAndUnchangedRows)
{
    heights.reset(50);
    heights.setWidth(300);
    ASSERT_TRUE(waitUntil([&] { return heights.isComplete(); }));
    heights.setWidth(400);
    EXPECT_EQ(heights.height(10), 5);
    ASSERT_TRUE(waitUntil([&] { return heights.isComplete(); }));

    // Back at a width seen before: nothing is measured again.
    heights.setWidth(300);
    EXPECT_TRUE(heights.isComplete());
    EXPECT_EQ(heights.height(10), exact(10, 300));
    EXPECT_EQ(measured[300], 50);

    // New content: the first 20 rows are unchanged at every width; the others are guessed.
    heights.reset(60, 20);
    EXPECT_EQ(heights.height(19), exact(19, 300));
    EXPECT_FALSE(heights.isMeasured(20));
    EXPECT_EQ(heights.height(55), 5);
    heights.setWidth(400);
    EXPECT_EQ(heights.height(19), exact(19, 400));
    EXPECT_EQ(heights.height(20), 5);
    ASSERT_TRUE(waitUntil([&] { return heights.isComplete(); }));
    EXPECT_EQ(measured[400], 50 + 40);

    // Only the last few widths are kept.
    for (int width = 500; width < 500 + RowHeights::kKeptWidths; ++width) {
        heights.setWidth(width);
    }
    heights.setWidth(300);
    EXPECT_FALSE(heights.isMeasured(0));
}

TEST(RowHeightsLines, EstimatedLines)
{
    const struct
    {
        QString text;
        qsizetype perLine;
        qsizetype lines;
    } cases[] = {
        {u""_s, 10, 1},
        {u"short"_s, 10, 1},
        {u"x"_s.repeated(10), 10, 1},
        {u"x"_s.repeated(11), 10, 2},
        {u"a\n\nb"_s, 10, 3},
        {u"x"_s.repeated(25) + u"\n"_s, 10, 4},
        {u"abc"_s, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(RowHeights::estimatedLines(c.text, c.perLine), c.lines);
    }
}

} // namespace
} // namespace tovrin
