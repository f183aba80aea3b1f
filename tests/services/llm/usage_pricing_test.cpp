/*
 * Checks the price put on a model call from its token counts. The provider selects a price table
 * and decides whether cache reads are already part of the input count; the exact model name then
 * selects the prices, and a model not in the table gives no cost at all.
 */
#include "services/llm/usage_pricing.h"

#include "models/token_usage.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The four counts share one type, so swapping them compiles: the order is input, output, cache
// write, cache read.
TokenUsage usageOf(const QString &provider, const QString &model, qint64 input, qint64 output,
                   qint64 cacheWrite, qint64 cacheRead)
{
    TokenUsage usage;
    usage.provider = provider;
    usage.model = model;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.cacheCreationInputTokens = cacheWrite;
    usage.cacheReadInputTokens = cacheRead;
    return usage;
}

TEST(UsagePricingTest, CostsOfTheWorkedExamples)
{
    const struct
    {
        TokenUsage usage;
        double cost;
    } cases[] = {
        // 0.003 + 0.003 + 0.0075 + 0.0075
        {usageOf(u"anthropic"_s, u"claude-sonnet-4-6"_s, 1000, 500, 2000, 10000), 0.021},
        // (4,000 × 5 + 8,000 × 0.5 + 700 × 30) / 1,000,000
        {usageOf(u"openai"_s, u"gpt-5.5"_s, 12000, 700, 0, 8000), 0.045},
        {usageOf(u"anthropic"_s, u"claude-fable-5"_s, 1000000, 1000000, 1000000, 1000000), 73.5},
        {usageOf(u"openai"_s, u"gpt-5-nano"_s, 1000000, 1000000, 1000000, 0), 0.5},
        // More cache reads than input outside Anthropic: a negative fresh input, not clamped.
        {usageOf(u"openai"_s, u"gpt-5.4"_s, 100, 0, 0, 1000), -0.002},
        // Providers other than Anthropic use the OpenAI table, also an empty one.
        {usageOf(u""_s, u"gpt-5.4-mini"_s, 1000000, 0, 0, 0), 0.75},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.usage.model.toStdString());
        const std::optional<double> cost = estimatedCostUsd(c.usage);
        ASSERT_TRUE(cost.has_value());
        // Sums of decimal prices are not exact in binary, hence the tolerance.
        EXPECT_NEAR(*cost, c.cost, 1e-12);
    }
}

TEST(UsagePricingTest, UnlistedModelsHaveNoCost)
{
    // Names must match exactly: other capitals fail, and "gpt-5" finds nothing although
    // "gpt-5-nano" has a price. An absent value keeps "price unknown" apart from a cost of zero.
    const std::pair<QString, QString> unpriced[] = {
        {u"anthropic"_s, u"Claude-Sonnet-4-6"_s},
        {u"openai"_s, u"gpt-5"_s},
        {u"openai"_s, u"gpt-5.3-codex"_s},
        {u"openai"_s, u""_s},
        {u"groq"_s, u"llama-3.3-70b-versatile"_s},
        {u"ollama"_s, u"llama3.2"_s},
        // Each table only serves its providers.
        {u"openai"_s, u"claude-sonnet-4-6"_s},
        {u"anthropic"_s, u"gpt-5.5"_s},
    };
    for (const auto &[provider, model] : unpriced) {
        SCOPED_TRACE((provider + u' ' + model).toStdString());
        EXPECT_FALSE(estimatedCostUsd(usageOf(provider, model, 1000, 1000, 0, 0)).has_value());
    }
}

TEST(UsagePricingTest, FreshInputCountsCacheReadsApartOnlyForAnthropic)
{
    // Cache reads come first, then input. Anthropic's input count already leaves cache reads out,
    // so 1000 stays 1000; elsewhere 1000 - 300 = 700. The provider's case matters, and 300 - 1000
    // stays negative.
    EXPECT_EQ(freshInputTokensFor(300, 1000, u"anthropic"_s), 1000);
    EXPECT_EQ(freshInputTokensFor(300, 1000, u"openai"_s), 700);
    EXPECT_EQ(freshInputTokensFor(300, 1000, u""_s), 700);
    EXPECT_EQ(freshInputTokensFor(300, 1000, u"Anthropic"_s), 700);
    EXPECT_EQ(freshInputTokensFor(1000, 300, u"groq"_s), -700);
}

} // namespace
