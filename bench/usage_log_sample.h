#pragma once

#include <QByteArray>
#include <QString>

namespace tovrin::bench {

constexpr qint64 kDayMicros = 86400000000;

// A usage log of typical lines: OpenAI and Anthropic calls with a session, counts, a cost and
// estimates, spread evenly over the spanMicros before now.
QByteArray typicalUsageLog(const QString &agentId, int lines, qint64 spanMicros);

} // namespace tovrin::bench
