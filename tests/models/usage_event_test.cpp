/*
 * Pins how a UsageEvent is built from token usage, written as JSON and read back. One test freezes
 * the static Clock, builds two events and checks that id and creation time agree; another fixes
 * the exact JSON text and the round trip; the last reads a minimal object and then variants of it
 * with one key replaced. The clock is shared by the whole test program, so the test that freezes
 * it also releases it.
 */
#include "models/usage_event.h"

#include "models/clock.h"
#include "models/exceptions.h"
#include "models/token_usage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(UsageEventTest, FromUsageTakesIdAndTimeFromOneClockReading)
{
    // The value is in microseconds since the epoch. The reset below comes before the first
    // assertion, because a failing ASSERT returns from the test and would leave the clock frozen
    // for later ones.
    Clock::setFixedForTesting(1772716029123456);
    TokenUsage usage;
    // The seven counts are 1 to 7 and add up to 28, so a count that fromUsage left at zero would
    // lower the sum checked below.
    usage.inputTokens = 1;
    usage.outputTokens = 2;
    usage.cacheCreationInputTokens = 3;
    usage.cacheReadInputTokens = 4;
    usage.provider = u"openai"_s;
    usage.model = u"gpt-5.5"_s;
    usage.estimatedInstructionsTokens = 5;
    usage.estimatedToolsTokens = 6;
    usage.estimatedConversationTokens = 7;
    const UsageEvent first = UsageEvent::fromUsage(u"a1"_s, u"exec_1"_s, usage, 0.25);
    const UsageEvent second = UsageEvent::fromUsage(u"a1"_s, std::nullopt, usage, std::nullopt);
    Clock::resetForTesting();

    for (const UsageEvent &event : {first, second}) {
        ASSERT_TRUE(event.id.startsWith(u"usage_"_s));
        // "usage_" is six characters long, so the rest is the clock reading in digits. The ids
        // must differ while the clock stands still and each createdAt must match its own id, so
        // the two creation times differ as well.
        const qint64 micros = event.id.mid(6).toLongLong();
        EXPECT_EQ(event.createdAt, Timestamp::fromMicrosSinceEpoch(micros, false));
        EXPECT_EQ(event.provider, u"openai"_s);
        EXPECT_EQ(event.model, u"gpt-5.5"_s);
        EXPECT_EQ(event.inputTokens + event.outputTokens + event.cacheCreationInputTokens
                      + event.cacheReadInputTokens + event.estimatedInstructionsTokens
                      + event.estimatedToolsTokens + event.estimatedConversationTokens,
                  28);
    }
    // The id clock never repeats, even when the clock stands still.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.executionId, u"exec_1"_s);
    // An empty optional never equals a plain value, so this checks both that the cost is set and
    // how large it is.
    EXPECT_EQ(first.estimatedCostUsd, 0.25);
    EXPECT_FALSE(second.executionId.has_value());
}

TEST(UsageEventTest, WritesFourteenKeysInOrderWithNulls)
{
    UsageEvent event;
    event.id = u"usage_1"_s;
    event.agentId = u"a1"_s;
    event.createdAt = Timestamp::fromLocal(2026, 3, 5, 14, 7, 9, 123, 456);
    event.provider = u"groq"_s;
    event.model = u"llama"_s;
    event.inputTokens = 1;
    event.outputTokens = 2;
    event.cacheCreationInputTokens = 3;
    event.cacheReadInputTokens = 4;
    event.estimatedInstructionsTokens = 5;
    event.estimatedToolsTokens = 6;
    event.estimatedConversationTokens = 7;
    // The whole text is compared, so the order of the keys counts, and an unset optional must
    // appear as null instead of being left out.
    EXPECT_EQ(
        dumpCompact(event.toJson()),
        uR"({"id":"usage_1","agentId":"a1","executionId":null,"createdAt":"2026-03-05T14:07:09.123456","provider":"groq","model":"llama","inputTokens":1,"outputTokens":2,"cacheCreationInputTokens":3,"cacheReadInputTokens":4,"estimatedCostUsd":null,"estimatedInstructionsTokens":5,"estimatedToolsTokens":6,"estimatedConversationTokens":7})"_s);
    EXPECT_EQ(UsageEvent::fromJson(event.toJson()), event);

    event.executionId = u"exec_9"_s;
    event.estimatedCostUsd = 0.021;
    // Without a microsecond part the time is written with three digits: 120 ms gives ".120",
    // neither ".12" nor ".120000".
    event.createdAt = Timestamp::fromLocal(2026, 3, 5, 14, 7, 9, 120);
    const Json json = event.toJson();
    EXPECT_EQ(json["executionId"], "exec_9");
    EXPECT_EQ(json["createdAt"], "2026-03-05T14:07:09.120");
    // The number is compared as text, which would show stray digits from the binary form of 0.021.
    EXPECT_EQ(dumpCompact(json["estimatedCostUsd"]), u"0.021"_s);
    EXPECT_EQ(UsageEvent::fromJson(json), event);
}

TEST(UsageEventTest, ReadsForgivingCountsAndRefusesMistypedFields)
{
    const Json base = Json::parse(R"({"createdAt": "2026-03-05T14:07:09.123"})");
    // createdAt is the one key that must be there; absent text reads as empty and absent optionals
    // stay unset.
    const UsageEvent minimal = UsageEvent::fromJson(base);
    EXPECT_EQ(minimal.id, u""_s);
    EXPECT_EQ(minimal.agentId, u""_s);
    EXPECT_FALSE(minimal.executionId.has_value());
    EXPECT_FALSE(minimal.estimatedCostUsd.has_value());
    EXPECT_EQ(minimal.createdAt, Timestamp::fromLocal(2026, 3, 5, 14, 7, 9, 123));

    // Each call changes a fresh copy of base, so the cases don't affect one another, and a
    // "createdAt" value replaces the good one.
    const auto with = [&](const char *key, const Json &value) {
        Json json = base;
        json[key] = value;
        return json;
    };
    // Counts are read leniently: "12" gives 12 and 7.9 is cut to 7, while a boolean or a number
    // far beyond 64 bits, such as 1e30, gives 0.
    EXPECT_EQ(UsageEvent::fromJson(with("inputTokens", "12")).inputTokens, 12);
    EXPECT_EQ(UsageEvent::fromJson(with("outputTokens", 7.9)).outputTokens, 7);
    EXPECT_EQ(UsageEvent::fromJson(with("cacheReadInputTokens", true)).cacheReadInputTokens, 0);
    EXPECT_EQ(UsageEvent::fromJson(with("estimatedToolsTokens", 1e30)).estimatedToolsTokens, 0);
    EXPECT_EQ(UsageEvent::fromJson(with("estimatedCostUsd", 2)).estimatedCostUsd, 2.0);
    EXPECT_EQ(UsageEvent::fromJson(with("model", nullptr)).model, u""_s);
    // The trailing Z makes this a UTC time; the same form without it is read as local time, as in
    // base.
    EXPECT_EQ(UsageEvent::fromJson(with("createdAt", "2026-03-05T13:07:09Z")).createdAt,
              Timestamp::fromUtc(2026, 3, 5, 13, 7, 9));

    // Text, cost and time are strict where counts are not: "0.5" is refused as a cost although
    // "12" passes as a count. Null is refused for createdAt, yet a null model reads as empty.
    const std::pair<const char *, Json> refused[] = {
        {"id", 5},
        {"agentId", true},
        {"executionId", Json::array()},
        {"provider", Json::object()},
        {"model", 1.5},
        {"estimatedCostUsd", "0.5"},
        {"estimatedCostUsd", false},
        {"createdAt", nullptr},
        {"createdAt", 1772716029},
        {"createdAt", "yesterday"},
    };
    for (const auto &[key, value] : refused) {
        // Some keys appear more than once in the table, so the trace names the value too.
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        EXPECT_THROW(UsageEvent::fromJson(with(key, value)), FormatException);
    }
    // The empty object fails because createdAt is missing, the array because it is not an object.
    EXPECT_THROW(UsageEvent::fromJson(Json::object()), FormatException);
    EXPECT_THROW(UsageEvent::fromJson(Json::array()), FormatException);
}

} // namespace
