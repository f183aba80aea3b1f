/*
 * Checks the shape of generated ids and that ids made from the time stay distinct, with the clock
 * fixed during each test and reset at its end for the tests that follow.
 */
#include "models/ids.h"

#include "models/clock.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

TEST(IdsTest, FormsOfIds)
{
    Clock::setFixedForTesting(1718000000123456);
    // The clock counts microseconds; this id uses milliseconds, so the last three digits, 456, are
    // cut off.
    EXPECT_EQ(Ids::intakeEventId(), u"evt_1718000000123"_s);
    EXPECT_EQ(Ids::chainId(u"a2a_5"_s), u"chain_a2a_5"_s);
    EXPECT_TRUE(QRegularExpression(u"^ki_1718000000123_[0-9a-f]+$"_s)
                    .match(Ids::iimId(u"ki"_s))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(Ids::randomHex(16)).hasMatch());
    EXPECT_NE(Ids::randomHex(16), Ids::randomHex(16));
    Clock::resetForTesting();
}

TEST(IdsTest, TimeIdsNeverRepeatWithinAProcess)
{
    Clock::setFixedForTesting(4102444800000000); // far ahead of any id issued so far
    const QString first = Ids::prefixed(u"exec"_s);
    EXPECT_EQ(first, u"exec_4102444800000000"_s);
    QSet<QString> seen{first};
    for (int i = 0; i < 100; ++i) {
        seen.insert(Ids::prefixed(u"exec"_s));
    }
    EXPECT_EQ(seen.size(), 101);
    // With the clock standing still, each further id adds one to the last. The 100 calls in the
    // loop reach ...0100, and the agent id draws on the same sequence, so it gets ...0101.
    EXPECT_EQ(Ids::agentId(), u"4102444800000101"_s);
    Clock::resetForTesting();
}
