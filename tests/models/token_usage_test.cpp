/*
 * Checks the token counters as they are written to JSON, read back and added up. Reading never
 * refuses a count: numbers are truncated, whole-number text is parsed, and what cannot be used
 * becomes 0, so one bad field does not spoil a record. Addition sums the counts and carries the
 * provider and model along, which lets a running total start from an empty TokenUsage.
 */
#include "models/token_usage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Every field has a different value, so a swapped pair of keys would show both in the text and in
// the comparison after reading.
TEST(TokenUsageTest, WritesKeysInOrder)
{
    TokenUsage usage;
    usage.inputTokens = 1;
    usage.outputTokens = 2;
    usage.cacheCreationInputTokens = 3;
    usage.cacheReadInputTokens = 4;
    usage.provider = u"anthropic"_s;
    usage.model = u"m"_s;
    usage.estimatedInstructionsTokens = 5;
    usage.estimatedToolsTokens = 6;
    usage.estimatedConversationTokens = 7;
    EXPECT_EQ(
        dumpCompact(usage.toJson()),
        uR"({"inputTokens":1,"outputTokens":2,"cacheCreationInputTokens":3,"cacheReadInputTokens":4,"provider":"anthropic","model":"m","estimatedInstructionsTokens":5,"estimatedToolsTokens":6,"estimatedConversationTokens":7})"_s);
    EXPECT_EQ(TokenUsage::fromJson(usage.toJson()), usage);
}

TEST(TokenUsageTest, ReadsCountsForgivingly)
{
    // Fractions lose their decimals toward zero, so -2.9 gives -2. Numbers beyond the 64-bit range
    // give 0. Text is trimmed first but must be a whole number: " 42 " is read, while "4.2" gives
    // 0 although the number 4.2 would be truncated.
    const std::pair<Json, qint64> cases[] = {
        {12, 12},     {-3, -3},   {2.9, 2},    {-2.9, -2}, {1e300, 0},   {"42", 42},
        {" 42 ", 42}, {"4.2", 0}, {"many", 0}, {true, 0},  {nullptr, 0}, {Json::array({1}), 0},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(TokenUsage::fromJson(Json{{"inputTokens", value}}).inputTokens, expected);
    }

    const TokenUsage empty = TokenUsage::fromJson(Json::object());
    EXPECT_EQ(empty, TokenUsage{});
    // Names follow a different rule from counts: a number is turned into text.
    EXPECT_EQ(TokenUsage::fromJson(Json{{"provider", 5}, {"model", nullptr}}).provider, u"5"_s);
    // A value that is not an object reads like an empty one, with every field at its default.
    EXPECT_EQ(TokenUsage::fromJson(Json("not an object")), TokenUsage{});
}

TEST(TokenUsageTest, CountsReadFromTextFractionsAndJunk)
{
    const TokenUsage usage = TokenUsage::fromJson(
        Json{{"inputTokens", "1200"}, {"outputTokens", 7.9}, {"cacheReadInputTokens", "abc"}});
    EXPECT_EQ(usage.inputTokens, 1200);
    EXPECT_EQ(usage.outputTokens, 7);
    EXPECT_EQ(usage.cacheReadInputTokens, 0);
    EXPECT_EQ(usage.cacheCreationInputTokens, 0);
    EXPECT_EQ(usage.provider, u""_s);
    EXPECT_EQ(usage.model, u""_s);
    // The largest unsigned 64-bit value does not fit a signed count; it must give 0 and not wrap
    // round to -1.
    EXPECT_EQ(TokenUsage::countOf(Json(18446744073709551615ull)), 0);
    EXPECT_EQ(TokenUsage::countOf(Json(-7.9)), -7);
}

TEST(TokenUsageTest, AdditionSumsCountsAndKeepsTheLastNamedModel)
{
    TokenUsage haiku;
    haiku.inputTokens = 10;
    haiku.outputTokens = 1;
    haiku.cacheCreationInputTokens = 2;
    haiku.cacheReadInputTokens = 3;
    haiku.provider = u"anthropic"_s;
    haiku.model = u"claude-haiku-4-5"_s;
    haiku.estimatedInstructionsTokens = 4;
    haiku.estimatedToolsTokens = 5;
    haiku.estimatedConversationTokens = 6;

    // The empty value is neutral: adding to it returns the other side unchanged, names included.
    const TokenUsage first = TokenUsage{} + haiku;
    EXPECT_EQ(first, haiku);

    TokenUsage unnamed;
    unnamed.inputTokens = 100;
    unnamed.estimatedToolsTokens = 50;
    // The right side has no names, so those of the left side stay while the counts still add up:
    // 10 + 100 and 5 + 50.
    const TokenUsage second = first + unnamed;
    EXPECT_EQ(second.provider, u"anthropic"_s);
    EXPECT_EQ(second.model, u"claude-haiku-4-5"_s);
    EXPECT_EQ(second.inputTokens, 110);
    EXPECT_EQ(second.estimatedToolsTokens, 55);

    TokenUsage other;
    other.provider = u"openai"_s;
    other.model = u"gpt-5.5"_s;
    // Now the right side has names and they replace the earlier ones, although it brings no
    // tokens. The total thus shows the last named model, even for counts gathered under another
    // one.
    const TokenUsage third = second + other;
    EXPECT_EQ(third.provider, u"openai"_s);
    EXPECT_EQ(third.model, u"gpt-5.5"_s);
    EXPECT_EQ(third.outputTokens, 1);
    EXPECT_EQ(third.cacheCreationInputTokens, 2);
    EXPECT_EQ(third.cacheReadInputTokens, 3);
    EXPECT_EQ(third.estimatedInstructionsTokens, 4);
    EXPECT_EQ(third.estimatedConversationTokens, 6);
}

} // namespace
