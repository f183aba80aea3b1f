#pragma once

#include "models/fleet_usage_summary.h"
#include "models/timestamp.h"
#include "models/usage_day_summary.h"
#include "models/usage_event.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

class AppPaths;

// Writes and reads the agents' usage logs ("usage/usage.jsonl" in each agent folder, one event
// per line) and condenses them for the usage views. Keeps no state: any number of instances may
// work on the same files. Reading and summarising run on a worker thread.
class LlmUsageService final
{
public:
    // The newest events a listing returns at most.
    static constexpr qsizetype kMaxListedEvents = 100000;
    // The days of a per-agent summary at most.
    static constexpr qsizetype kMaxSummaryDays = 30;
    // The fleet summary's window: exactly 30 × 24 hours before the call.
    static constexpr qint64 kFleetWindowMicros = 2592000000000;

    explicit LlmUsageService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(LlmUsageService)

    // Appends the event as one line of its agent's log, creating the usage folder. Appends are
    // not serialised: each is one whole line in one append-mode write. A failure raises
    // (FileSystemException); callers that do not wait run it through a TaskScope.
    QCoro::Task<> append(UsageEvent event);

    // The agent's events, newest first (of equal times the later line first), at most
    // kMaxListedEvents, only those created at or after since (compared as instants). A missing
    // log gives none; lines that do not make an event are skipped; a log that cannot be read,
    // or whose bytes are not UTF-8, raises.
    QCoro::Task<QList<UsageEvent>> listUsage(QString agentId,
                                             std::optional<Timestamp> since = std::nullopt);

    // The agent's usage per local day, newest day first, the kMaxSummaryDays most recent days
    // with calls however old; raises as listUsage does.
    QCoro::Task<QList<UsageDaySummary>> summarize(QString agentId);

    // The usage of the listed agents over the window before the call; agents without events in
    // it are left out, and an empty list gives the empty summary. The logs are read one after
    // the other; any log that cannot be read fails the whole summary.
    QCoro::Task<FleetUsageSummary> summarizeFleet(QStringList agentIds);

    // The per-day summary of one agent's events listed newest first, as summarize makes it.
    // Pure: it touches nothing but its argument, so it runs on any thread.
    static QList<UsageDaySummary> summarizeEvents(const QList<UsageEvent> &events);

private:
    AppPaths &m_paths;
};

} // namespace tovrin
