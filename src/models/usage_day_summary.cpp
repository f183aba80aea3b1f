/*
 * Adds up a day's figures afresh on each call, so the sums follow changes to models.
 */
#include "models/usage_day_summary.h"

namespace tovrin {

qint64 UsageDaySummary::inputTokens() const
{
    qint64 sum = 0;
    for (const UsageModelSummary &model : models) {
        sum += model.inputTokens;
    }
    return sum;
}

qint64 UsageDaySummary::outputTokens() const
{
    qint64 sum = 0;
    for (const UsageModelSummary &model : models) {
        sum += model.outputTokens;
    }
    return sum;
}

std::optional<double> UsageDaySummary::estimatedCostUsd() const
{
    std::optional<double> sum;
    for (const UsageModelSummary &model : models) {
        if (model.estimatedCostUsd) {
            // The first cost found starts the sum at 0.0: none, 0.25 and 0.5 give 0.75, while a
            // lone cost of 0 stays distinct from none.
            sum = sum.value_or(0.0) + *model.estimatedCostUsd;
        }
    }
    return sum;
}

} // namespace tovrin
