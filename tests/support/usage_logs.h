#pragma once

#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "models/usage_event.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin::test {

// One usage log line of a model call, at createdAt.
struct UsageCall
{
    Timestamp createdAt;
    QString model;
    QString provider = QStringLiteral("openai");
    qint64 input = 0;
    qint64 output = 0;
    std::optional<double> cost;
    qint64 cacheRead = 0;
    qint64 cacheWrite = 0;
    qint64 instructions = 0;
    qint64 tools = 0;
    qint64 conversation = 0;
};

inline UsageEvent usageEvent(const QString &agentId, const UsageCall &call)
{
    UsageEvent event;
    event.id = QStringLiteral("usage_") + QString::number(call.createdAt.microsSinceEpoch());
    event.agentId = agentId;
    event.createdAt = call.createdAt;
    event.provider = call.provider;
    event.model = call.model;
    event.inputTokens = call.input;
    event.outputTokens = call.output;
    event.cacheReadInputTokens = call.cacheRead;
    event.cacheCreationInputTokens = call.cacheWrite;
    event.estimatedCostUsd = call.cost;
    event.estimatedInstructionsTokens = call.instructions;
    event.estimatedToolsTokens = call.tools;
    event.estimatedConversationTokens = call.conversation;
    return event;
}

// Writes the agent's usage log under agentsRoot: one line per call, in the order given.
inline void writeUsageLog(const QString &agentsRoot, const QString &agentId,
                          const QList<UsageCall> &calls)
{
    QByteArray text;
    for (const UsageCall &call : calls) {
        text += dumpCompactUtf8(usageEvent(agentId, call).toJson()) + '\n';
    }
    FileIo::writeBytesAtomic(agentsRoot + u'/' + agentId + QStringLiteral("/usage/usage.jsonl"),
                             text);
}

// A time the given number of hours before now.
inline Timestamp hoursAgo(double hours)
{
    return Timestamp::now().addMicros(-qint64(hours * 3600.0 * 1e6));
}

} // namespace tovrin::test
