/*
 * Checks the arithmetic behind the stock chart: thinning a long series, the summary line, and the
 * placing of candles on a canvas. Points are built by hand or read through StockChartSeries, then
 * passed to StockChartRules, which maps values and indexes to pixels. The expected numbers follow
 * from the margins and limits noted beside them, so changing one of those shifts several checks.
 */
#include "controllers/run_console/stock_chart_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Rules = StockChartRules;

// Point i opens at i, reaches i + 0.5 and i - 0.5, and closes at i + 0.25. Its label is its index,
// so a label shows which source point was kept.
QList<StockChartPoint> rising(int count)
{
    QList<StockChartPoint> points;
    for (int i = 0; i < count; ++i) {
        points.append({QString::number(i), double(i), i + 0.5, i - 0.5, i + 0.25});
    }
    return points;
}

TEST(StockChartRulesTest, CompressesLongSeriesToSeventyCandles)
{
    // Exactly 70 points is still within the limit and comes back unchanged.
    EXPECT_EQ(Rules::compressCandles(rising(70)), rising(70));
    EXPECT_TRUE(Rules::compressCandles({}).isEmpty());

    // Candle k comes from point floor(k * 200 / 70): candle 1 from 2.86 is point 2, and candle 69
    // from 197.14 is point 197.
    const QList<StockChartPoint> points = rising(200);
    const QList<StockChartPoint> candles = Rules::compressCandles(points);
    ASSERT_EQ(candles.size(), 70);
    EXPECT_EQ(candles[0].t, u"0"_s);
    EXPECT_EQ(candles[1].t, u"2"_s);
    EXPECT_EQ(candles[69].t, u"197"_s);
    // The latest close is the last point's, though that point is not drawn.
    EXPECT_EQ(Rules::summaryLine(points), u"Latest: 199.25  Min: -0.50  Max: 199.50"_s);

    // One point too many: 69 * 71 / 70 is 69.98, so the last candle is point 69 and point 70 is
    // left out.
    const QList<StockChartPoint> many = Rules::compressCandles(rising(71));
    EXPECT_EQ(many[69].t, u"69"_s);
    EXPECT_EQ(Rules::compressCandles(rising(10000)).size(), 70);
}

TEST(StockChartRulesTest, ReadsPayloadPointsIntoCandles)
{
    const Json payload = Json::parse(R"({"points": [
        {"t": "a", "price": 10},
        {"t": "b", "v": "12.5", "o": "n/a", "h": 14}
    ]})");
    const QList<StockChartPoint> points = StockChartSeries::fromPayload(payload).points;
    ASSERT_EQ(points.size(), 2);
    // A price-only point is a flat candle.
    EXPECT_EQ(points[0].open, 10);
    EXPECT_EQ(points[0].high, 10);
    EXPECT_EQ(points[0].low, 10);
    EXPECT_EQ(points[0].close, 10);
    EXPECT_EQ(points[1].open, 12.5);
    EXPECT_EQ(points[1].close, 12.5);
    // The extremes come from lows and highs, not closes: 14.00 is the high of "b", which closes at
    // 12.50.
    EXPECT_EQ(Rules::summaryLine(points), u"Latest: 12.50  Min: 10.00  Max: 14.00"_s);
    EXPECT_TRUE(Rules::summaryLine({}).isEmpty());
}

TEST(StockChartRulesTest, RangesAndPositions)
{
    const QSizeF canvas(320, 170);
    // The margins are 6 on the left, top and right and 14 at the bottom, so the height is 170 - 6
    // - 14 = 150 and the baseline lies at 6 + 150 = 156.
    EXPECT_EQ(Rules::plotArea(canvas), QRectF(6, 6, 308, 150));
    EXPECT_EQ(Rules::baselineY(canvas), 156);

    // All values equal: the range is 1 and every candle lies on the plot's bottom.
    const QList<StockChartPoint> flat{{u"a"_s, 5, 5, 5, 5}, {u"b"_s, 5, 5, 5, 5}};
    const Rules::ValueRange flatRange = Rules::valueRange(flat);
    EXPECT_EQ(flatRange.min, 5);
    EXPECT_EQ(flatRange.range, 1);
    EXPECT_EQ(Rules::yOf(5, flatRange, canvas), 170 - 14);
    // A spread this close to zero counts as none, which keeps the division by the range from
    // blowing up tiny differences.
    EXPECT_EQ(Rules::valueRange({{u"a"_s, 1, 1.0000005, 1, 1}}).range, 1);

    const QList<StockChartPoint> spread{{u"a"_s, 10, 20, 0, 15}, {u"b"_s, 12, 18, 4, 5}};
    const Rules::ValueRange range = Rules::valueRange(spread);
    EXPECT_EQ(range.min, 0);
    EXPECT_EQ(range.range, 20);
    // Pixels grow downwards: the maximum lies on the top margin, and the middle value 10 at 156 -
    // 10 / 20 * 150 = 81.
    EXPECT_EQ(Rules::yOf(20, range, canvas), 6);
    EXPECT_EQ(Rules::yOf(10, range, canvas), 81);
    EXPECT_TRUE(Rules::isUp(spread[0]));
    EXPECT_FALSE(Rules::isUp(spread[1]));
    // A close equal to the open counts as up.
    EXPECT_TRUE(Rules::isUp(flat[0]));

    // Each candle gets a slot of 308 / count and fills 68% of it, held between 4 and 16. Two
    // candles would be 104.7 wide and are cut to 16; seventy would be 2.99 and are raised to 4.
    // The first centre is half a slot in: 6 + 77 = 83.
    const struct
    {
        double width;
        qsizetype count;
        double candleWidth;
        double firstCenter;
    } widths[] = {
        {320, 2, 16, 83},
        {320, 70, 4, 6 + 308.0 / 140},
        {320, 30, 308.0 / 30 * 0.68, 6 + 308.0 / 60},
    };
    for (const auto &w : widths) {
        SCOPED_TRACE(w.count);
        const QSizeF size(w.width, 170);
        EXPECT_DOUBLE_EQ(Rules::candleWidth(size, w.count), w.candleWidth);
        EXPECT_DOUBLE_EQ(Rules::candleCenterX(size, w.count, 0), w.firstCenter);
    }
    EXPECT_EQ(Rules::candleCenterX(canvas, 2, 1), 237);

    // Drawing needs two points and a plot with some area. A width of 12 or a height of 20 is used
    // up by the margins.
    EXPECT_TRUE(Rules::isDrawable(canvas, 2));
    EXPECT_FALSE(Rules::isDrawable(canvas, 1));
    EXPECT_FALSE(Rules::isDrawable(QSizeF(12, 170), 5));
    EXPECT_FALSE(Rules::isDrawable(QSizeF(0, 170), 5));
    EXPECT_FALSE(Rules::isDrawable(QSizeF(320, 20), 5));
}

} // namespace
} // namespace tovrin
