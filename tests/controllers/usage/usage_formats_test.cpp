/*
 * Runs the usage formatting helpers over small tables of inputs and exact expected results: token
 * counts in two styles, costs, bar lengths and day texts. The tests share no state, and a
 * SCOPED_TRACE in each table loop names the failing input.
 */
#include "controllers/usage/usage_formats.h"

#include "models/timestamp.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(UsageFormatsTest, TokenCounts)
{
    // The panel column stops at K, so 1,260,000 reads 1260.0K there, while the fleet column goes
    // over to M from 1,000,000 and gives 1.3M. The unit is chosen before rounding: 999,999 stays
    // 1000.0K in both.
    const struct
    {
        qint64 count;
        const char16_t *panel;
        const char16_t *fleet;
    } cases[] = {
        {0, u"0", u"0"},
        {999, u"999", u"999"},
        {1000, u"1.0K", u"1.0K"},
        {1234, u"1.2K", u"1.2K"},
        {1250, u"1.3K", u"1.3K"},
        {999999, u"1000.0K", u"1000.0K"},
        {1000000, u"1000.0K", u"1.0M"},
        {1260000, u"1260.0K", u"1.3M"},
        {2500000, u"2500.0K", u"2.5M"},
        // Negative fresh input is possible (more cache reads than input): no unit below 1,000.
        {-1500, u"-1500", u"-1500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(formatPanelTokenCount(c.count), QString::fromUtf16(c.panel));
        EXPECT_EQ(formatFleetTokenCount(c.count), QString::fromUtf16(c.fleet));
    }
}

TEST(UsageFormatsTest, Costs)
{
    // From 0.01 up a cost has two decimals, below it four, so a small cost does not shrink to
    // zero: 0.0042 stays ~$0.0042. A missing cost is a dash, unlike a cost of 0.
    const struct
    {
        std::optional<double> cost;
        const char16_t *text;
    } cases[] = {
        {0.021, u"~$0.02"},   {0.0042, u"~$0.0042"}, {0.01, u"~$0.01"},    {0.009, u"~$0.0090"},
        {12.345, u"~$12.35"}, {0.0, u"~$0.0000"},    {-0.5, u"~$-0.5000"}, {std::nullopt, u"—"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cost.value_or(-1));
        EXPECT_EQ(formatUsageCost(c.cost), QString::fromUtf16(c.text));
    }
}

TEST(UsageFormatsTest, BarFractions)
{
    // The fraction is value / largest held between 0.02 and 1: 1 of 1000 would be 0.001 and is
    // raised to 0.02. A largest of 0 gives the minimum too.
    const struct
    {
        qint64 value;
        qint64 largest;
        double fraction;
    } cases[] = {
        {0, 1000, 0.02}, {1, 1000, 0.02}, {500, 1000, 0.5},  {1000, 1000, 1.0},
        {0, 0, 0.02},    {5, 0, 0.02},    {-10, 1000, 0.02}, {2000, 1000, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " of " << c.largest);
        EXPECT_DOUBLE_EQ(usageBarFraction(c.value, c.largest), c.fraction);
    }
}

TEST(UsageFormatsTest, DaysAreLocalDates)
{
    EXPECT_EQ(formatUsageDay(Timestamp::fromLocal(2026, 3, 5, 14, 7)), u"2026-03-05"_s);
    EXPECT_EQ(formatUsageDay(Timestamp::fromLocal(2026, 12, 31, 23, 59)), u"2026-12-31"_s);
    // 23:30 UTC on 4 March is already 5 March in the tests' zone (Europe/Berlin).
    const Timestamp utc = Timestamp::parse(u"2026-03-04T23:30:00Z"_s);
    EXPECT_EQ(formatUsageDay(utc), u"2026-03-05"_s);
}

} // namespace
} // namespace tovrin
