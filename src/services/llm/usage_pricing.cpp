/*
 * Prices one call by choosing a rate table from the provider, finding the model in it, and summing
 * four token counts at their own rates. The provider text steers both the table and the way fresh
 * input is counted, so both choices test the same constant.
 */
#include "services/llm/usage_pricing.h"

#include "models/token_usage.h"

#include <QStringView>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// US dollars per million tokens.
struct Rate
{
    double input;
    double cacheRead;
    double output;
    double cacheWrite;
};

struct PricedModel
{
    QStringView model;
    Rate rate;
};

constexpr PricedModel kAnthropicRates[] = {
    {u"claude-fable-5", {10.0, 1.0, 50.0, 12.5}},   {u"claude-opus-5", {5.0, 0.5, 25.0, 6.25}},
    {u"claude-opus-4-8", {5.0, 0.5, 25.0, 6.25}},   {u"claude-opus-4-7", {5.0, 0.5, 25.0, 6.25}},
    {u"claude-opus-4-6", {5.0, 0.5, 25.0, 6.25}},   {u"claude-sonnet-5", {2.0, 0.2, 10.0, 2.5}},
    {u"claude-sonnet-4-6", {3.0, 0.3, 15.0, 3.75}}, {u"claude-haiku-4-5", {1.0, 0.1, 5.0, 1.25}},
};

// In each row here a cache write costs the same as fresh input, while each Anthropic row charges
// 1.25 times its input rate.
constexpr PricedModel kOpenAiRates[] = {
    {u"gpt-5.5", {5.0, 0.5, 30.0, 5.0}},         {u"gpt-5.4", {2.5, 0.25, 15.0, 2.5}},
    {u"gpt-5.4-mini", {0.75, 0.075, 4.5, 0.75}}, {u"gpt-5.4-nano", {0.2, 0.02, 1.25, 0.2}},
    {u"gpt-5-nano", {0.05, 0.005, 0.4, 0.05}},
};

constexpr QStringView kAnthropic = u"anthropic";

template <std::size_t N> const Rate *rateOf(const PricedModel (&table)[N], const QString &model)
{
    for (const PricedModel &entry : table) {
        if (entry.model == model) {
            // The pointer stays valid after the return because the tables have static storage.
            return &entry.rate;
        }
    }
    return nullptr;
}

} // namespace

qint64 freshInputTokensFor(qint64 cacheReadInputTokens, qint64 inputTokens, const QString &provider)
{
    return provider == kAnthropic ? inputTokens : inputTokens - cacheReadInputTokens;
}

std::optional<double> estimatedCostUsd(const TokenUsage &usage)
{
    const Rate *rate = usage.provider == kAnthropic ? rateOf(kAnthropicRates, usage.model)
                                                    : rateOf(kOpenAiRates, usage.model);
    if (!rate) {
        return std::nullopt;
    }
    constexpr double kMillion = 1000000.0;
    const qint64 freshInput =
        freshInputTokensFor(usage.cacheReadInputTokens, usage.inputTokens, usage.provider);
    // For "gpt-5.4" with 1,000,000 input tokens, 200,000 of them cache reads, and 100,000 output
    // tokens, 800,000 are fresh: 2.00 + 0.05 + 1.50 = 3.55 dollars.
    return double(freshInput) / kMillion * rate->input
           + double(usage.cacheReadInputTokens) / kMillion * rate->cacheRead
           + double(usage.cacheCreationInputTokens) / kMillion * rate->cacheWrite
           + double(usage.outputTokens) / kMillion * rate->output;
}

} // namespace tovrin
