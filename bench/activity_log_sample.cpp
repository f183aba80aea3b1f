/*
 * Builds a synthetic activity log for one agent and stores it where the application's own paths
 * look for it. Each line is an event object serialised through its own toJson(), so the format
 * follows the model. AppPaths must already point at the benchmark's root, because the log's path
 * comes from it.
 */
#include "activity_log_sample.h"

#include "models/a2a/activity_event.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::bench {

namespace {

// 2025-01-01T00:00:00Z; one event every 30 seconds, about 35 days of work.
constexpr qint64 kFirstMicros = 1735689600000000;

// A "sent_work" or "received_work" line with a message of a few sentences, the bulk of a real log.
QByteArray typicalLine(int index)
{
    // Steps between events are never shorter than 30 s less 999 µs, so the times, and the ids made
    // from them, rise without repeating. Index 1 gives 1735689630000001.
    const qint64 micros = kFirstMicros + qint64(index) * 30000000 + index % 1000;
    ActivityEvent event;
    event.id = u"act_%1"_s.arg(micros);
    event.agentId = kActivityAgentId;
    event.type = index % 3 == 0 ? u"received_work"_s : u"sent_work"_s;
    event.createdAt = Timestamp::fromMicrosSinceEpoch(micros, false);
    event.summary = u"Delegated Work to @research-agent-%1"_s.arg(index % 50);
    event.agent2AgentItemId = u"a2a_%1"_s.arg(micros - 1000);
    event.workId = event.agent2AgentItemId;
    event.chainId = u"chain_a2a_%1"_s.arg(micros - 5000000);
    event.sourceAgentId = kActivityAgentId;
    event.recipientAgentId = u"1718000000000%1"_s.arg(100 + index % 50);
    event.metadata = Json{{"message", u"Please review the findings for item %1 and list "
                                      u"the main risks."_s.arg(index)},
                          {"coordinationMode", "delegated"}};
    return dumpCompactUtf8(event.toJson()) + '\n';
}

} // namespace

QString ensureTypicalActivityLog()
{
    const QString logPath = AppPaths::instance().agentActivityLogPath(kActivityAgentId);
    // Only existence is checked, so a log already there is kept even after typicalLine() or
    // kActivityLogLines changes.
    if (!FileIo::exists(logPath)) {
        QByteArray log;
        for (int i = 0; i < kActivityLogLines; ++i) {
            log += typicalLine(i);
        }
        FileIo::writeBytesAtomic(logPath, log);
    }
    return logPath;
}

} // namespace tovrin::bench
