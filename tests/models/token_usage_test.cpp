#include "models/token_usage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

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
    EXPECT_EQ(TokenUsage::fromJson(Json{{"provider", 5}, {"model", nullptr}}).provider, u"5"_s);
    EXPECT_EQ(TokenUsage::fromJson(Json("not an object")), TokenUsage{});
}

} // namespace
