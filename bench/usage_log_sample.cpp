/*
 * Builds a made-up usage log in memory, one compact JSON object per line. Models, token counts and
 * costs depend only on the line's index, so repeated runs get the same load at shifted times.
 */
#include "usage_log_sample.h"

#include "models/json_support.h"
#include "models/timestamp.h"
#include "models/usage_event.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::bench {

QByteArray typicalUsageLog(const QString &agentId, int lines, qint64 spanMicros)
{
    static const QString models[] = {u"gpt-5.5"_s, u"gpt-5.4-mini"_s, u"claude-sonnet-4-6"_s,
                                     u"claude-haiku-4-5"_s};
    const qint64 now = Timestamp::now().microsSinceEpoch();
    QByteArray log;
    for (int i = 0; i < lines; ++i) {
        UsageEvent event;
        // The division comes first, in whole microseconds: 1,000 lines over 40 days are
        // 3,456,000,000 µs (57.6 minutes) apart, plus up to 999 µs. With zero lines the loop body
        // never runs, so nothing is divided by zero.
        const qint64 micros = now - spanMicros + spanMicros / lines * i + i % 1000;
        event.id = u"usage_"_s + QString::number(micros);
        event.agentId = agentId;
        event.executionId = u"exec_"_s + QString::number(micros - 7000000 - i % 13);
        event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
        event.model = models[i % 4];
        // Must agree with the order of the models above: remainders 0 and 1 are OpenAI's.
        event.provider = i % 4 < 2 ? u"openai"_s : u"anthropic"_s;
        event.inputTokens = 12000 + i % 5000;
        event.outputTokens = 700 + i % 900;
        event.cacheCreationInputTokens = i % 4 < 2 ? 0 : 2000;
        event.cacheReadInputTokens = 8000 + i % 3000;
        event.estimatedCostUsd = 0.045 + (i % 100) * 0.000123;
        event.estimatedInstructionsTokens = 1800 + i % 50;
        event.estimatedToolsTokens = 4200;
        event.estimatedConversationTokens = 6000 + i % 7000;
        log += dumpCompactUtf8(event.toJson()) + '\n';
    }
    return log;
}

} // namespace tovrin::bench
