#pragma once

#include <QString>

#include <optional>

namespace tovrin {

struct TokenUsage;

// The input tokens of a call that were not served from the provider's cache: Anthropic counts
// cache reads apart from the input, every other provider (also "") includes them. Not clamped:
// more cache reads than input give a negative count.
qint64 freshInputTokensFor(qint64 cacheReadInputTokens, qint64 inputTokens,
                           const QString &provider);

// The estimated cost of a call in US dollars from the price list: the Anthropic rates for
// provider "anthropic", the OpenAI rates for every other provider, looked up by the exact,
// case-sensitive model id. None when the model has no rate. Not rounded.
std::optional<double> estimatedCostUsd(const TokenUsage &usage);

} // namespace tovrin
