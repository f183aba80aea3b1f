#pragma once

#include "models/a2a/delegation_wait.h"
#include "models/a2a/work_failure.h"
#include "models/agent_display_snapshot.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Keeps the waits of supervisor runs for delegated and chat items, one pretty-printed file per
// wait under "<supervisor>/tovrinai/delegation-waits/<run id>/<wait id>.json". Holds no state
// besides the paths, so any number of instances work over the same files; interleaved moves of
// one wait keep the last write. Every read and rewrite of one file runs without a suspension in
// between.
class DelegationWaitService final
{
public:
    explicit DelegationWaitService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(DelegationWaitService)

    // A new "waiting" wait, written: its id is the item id, or "delegation_<micros>" without item.
    // A run or wait id that is no plain file name throws ArgumentError; a failed write throws.
    QCoro::Task<DelegationWait> createWait(std::optional<QString> itemId, QString supervisorAgentId,
                                           QString supervisorRunId,
                                           std::optional<QString> workerAgentId,
                                           std::optional<AgentDisplaySnapshot> workerSnapshot);
    // None when the file is missing or does not hold a JSON object; malformed JSON or an object
    // that is no wait throws FormatException.
    QCoro::Task<std::optional<DelegationWait>> getWait(QString waitId, QString supervisorAgentId,
                                                       QString runId);
    // The agent's "waiting" and "resume_ready" waits of every run, oldest first (equal times by
    // wait id). Files that cannot be read as a wait are skipped.
    QCoro::Task<std::vector<DelegationWait>> listUnresolvedWaits(QString supervisorAgentId);
    // Whether the run has an unresolved wait other than the one of the excluded item (trimmed;
    // a blank one excludes nothing).
    QCoro::Task<bool> hasActiveWait(std::optional<QString> excludedItemId,
                                    QString supervisorAgentId, QString runId);

    // The moves: each reads the wait, does nothing when it is missing or its status skips the
    // move, and otherwise rewrites it with the new status and "updatedAt" = now.
    // Skipped for a "resumed" wait; sets the result reference.
    QCoro::Task<> markResumeReady(QString resultRef, QString waitId, QString supervisorAgentId,
                                  QString runId);
    // Skipped for a "resumed" wait; sets "resumedAt".
    QCoro::Task<> markResumed(QString waitId, QString supervisorAgentId, QString runId);
    // Never skipped; sets the failure.
    QCoro::Task<> failWait(WorkFailure failure, QString waitId, QString supervisorAgentId,
                           QString runId);
    // Skipped for a "cancelled" wait; sets "cancelledAt" and the failure.
    QCoro::Task<> cancelWait(WorkFailure failure, QString waitId, QString supervisorAgentId,
                             QString runId);
    // Cancels every unresolved wait of the agent whose "supervisorRunId" is the run id.
    QCoro::Task<> cancelUnresolvedForRun(WorkFailure failure, QString supervisorAgentId,
                                         QString runId);

private:
    struct StoredWait
    {
        DelegationWait wait;
        QString path;
    };
    using Move = std::function<DelegationWait(const DelegationWait &, const Timestamp &now)>;

    void writeWait(const DelegationWait &wait, const QString &path) const;
    static std::optional<DelegationWait> readWaitAt(const QString &path);
    std::vector<StoredWait> unresolvedWaits(const QString &supervisorAgentId) const;
    // Reads the wait at path and rewrites it unless it is missing or holds skippedStatus.
    void moveAt(const QString &path, const std::optional<QString> &skippedStatus,
                const Move &move) const;
    static DelegationWait cancelled(const DelegationWait &wait, const Timestamp &now,
                                    const WorkFailure &failure);

    AppPaths &m_paths;
};

} // namespace tovrin
