/*
 * Checks how a JSON payload becomes a chart series: each point needs a label and usable numbers,
 * and open, high, low and close fall back to the point's base value. Points that cannot be read
 * are skipped without losing the others, and a payload of the wrong shape gives an empty series.
 */
#include "controllers/run_console/stock_chart_series.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(StockChartSeriesTest, ReadsEachValueFromItsKeysOrTheBaseValue)
{
    // Five of the eleven entries survive. "wed" takes its base 9 from close, so the unreadable
    // open and the missing high become 9. "sat" has no base but gives all four values. A label of
    // 7 becomes text, and a boolean is not a number.
    const Json payload = Json::parse(R"({"symbol": "ACME", "points": [
        {"t": "mon", "price": 10},
        {"t": "tue", "v": "12.5", "h": 13},
        {"t": "wed", "close": 9, "o": "n/a", "l": 8.5},
        {"v": 4},
        {"t": "", "v": 4},
        {"t": "thu"},
        {"t": "fri", "v": "abc"},
        {"t": "sat", "o": 1, "h": 2, "l": 0.5, "c": 1.5},
        {"t": 7, "value": " 3 "},
        "not a point",
        {"t": "sun", "v": true}
    ]})");
    const StockChartSeries series = StockChartSeries::fromPayload(payload);
    EXPECT_EQ(series.symbol, u"ACME"_s);
    const QList<StockChartPoint> expected{
        {u"mon"_s, 10, 10, 10, 10}, {u"tue"_s, 12.5, 13, 12.5, 12.5},
        {u"wed"_s, 9, 9, 8.5, 9},   {u"sat"_s, 1, 2, 0.5, 1.5},
        {u"7"_s, 3, 3, 3, 3},
    };
    EXPECT_EQ(series.points, expected);
}

TEST(StockChartSeriesTest, SymbolDefaultsAndPayloadsThatAreNotObjects)
{
    // A missing or null symbol gives the default, while a number is turned into text.
    EXPECT_EQ(StockChartSeries::fromPayload(Json::object()).symbol, u"STOCK"_s);
    EXPECT_EQ(StockChartSeries::fromPayload(Json{{"symbol", nullptr}}).symbol, u"STOCK"_s);
    EXPECT_EQ(StockChartSeries::fromPayload(Json{{"symbol", 42}}).symbol, u"42"_s);
    EXPECT_TRUE(StockChartSeries::fromPayload(Json::array({1})).points.isEmpty());
    EXPECT_TRUE(StockChartSeries::fromPayload(Json{{"points", "none"}}).points.isEmpty());
}

} // namespace
} // namespace tovrin
