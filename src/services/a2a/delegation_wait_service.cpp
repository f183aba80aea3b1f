/*
 * Stores one JSON file per wait, in a folder per supervisor run, and moves the wait through its
 * states. A wait starts as waiting and normally goes through resume ready to resumed; failing or
 * cancelling it ends that path. Each change of state goes through one helper that reads the file
 * again, applies the change and replaces the file, so nothing is cached between calls. Questions
 * about open waits scan the supervisor's run folders, and callers narrow the result to one run
 * themselves.
 */
#include "services/a2a/delegation_wait_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/json_support.h"
#include "services/config/app_paths.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

DelegationWaitService::DelegationWaitService(AppPaths &paths)
    : m_paths(paths)
{
}

void DelegationWaitService::writeWait(const DelegationWait &wait, const QString &path) const
{
    // The whole file is replaced; the run's folder is created with its parents.
    FileIo::writeTextAtomic(path, dumpPretty(wait.toJson()));
}

// A missing file and JSON that is no object both count as no wait. An object that cannot be
// converted throws FormatException instead, so a caller can tell an absent wait from a damaged
// one.
std::optional<DelegationWait> DelegationWaitService::readWaitAt(const QString &path)
{
    const std::optional<QString> text = FileIo::readUtf8IfExists(path);
    if (!text) {
        return std::nullopt;
    }
    const Json json = parseJson(*text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    return DelegationWait::fromJson(json);
}

QCoro::Task<DelegationWait>
DelegationWaitService::createWait(std::optional<QString> itemId, QString supervisorAgentId,
                                  QString supervisorRunId, std::optional<QString> workerAgentId,
                                  std::optional<AgentDisplaySnapshot> workerSnapshot)
{
    // One clock reading supplies the generated id and both timestamps, so they agree: a reading of
    // 1700000000000000 gives "delegation_1700000000000000", created and updated at that same
    // instant.
    const qint64 micros = Ids::nextMicros();
    const Timestamp now = Timestamp::fromMicrosSinceEpoch(micros, false);
    DelegationWait wait;
    // With an item, the wait takes over the item's id, so whoever knows the item can address the
    // wait directly. Creating a wait again for the same item and run replaces the earlier file.
    // The generated id serves waits that have no item.
    wait.id = itemId ? *itemId : u"delegation_"_s + QString::number(micros);
    wait.supervisorAgentId = supervisorAgentId;
    wait.supervisorRunId = supervisorRunId;
    wait.delegatedAgent2AgentItemId = itemId;
    wait.workerAgentId = workerAgentId;
    wait.workerDisplaySnapshot = workerSnapshot;
    wait.status = DelegationWait::kWaiting;
    wait.createdAt = now;
    wait.updatedAt = now;
    writeWait(wait, m_paths.agentDelegationWaitPath(supervisorAgentId, supervisorRunId, wait.id));
    co_return wait;
}

QCoro::Task<std::optional<DelegationWait>>
DelegationWaitService::getWait(QString waitId, QString supervisorAgentId, QString runId)
{
    co_return readWaitAt(m_paths.agentDelegationWaitPath(supervisorAgentId, runId, waitId));
}

// Collects the open waits of all the supervisor's runs, each with the path it was read from, so a
// caller can write back to that same file.
std::vector<DelegationWaitService::StoredWait>
DelegationWaitService::unresolvedWaits(const QString &supervisorAgentId) const
{
    std::vector<StoredWait> waits;
    const QString root = m_paths.agentDelegationWaitsPath(supervisorAgentId);
    // One folder per run; files beside them and folders inside them are no waits.
    const QStringList runs =
        FileIo::listEntries(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &run : runs) {
        const QString runFolder = AppPaths::join(root, run);
        for (const QString &name : FileIo::listFilesEndingWith(runFolder, u".json"_s)) {
            const QString path = AppPaths::join(runFolder, name);
            const std::optional<Json> json = FileIo::readJsonObject(path);
            if (!json) {
                continue;
            }
            // The try block covers a single file, so the scan goes on with the next one after a
            // bad record.
            try {
                DelegationWait wait = DelegationWait::fromJson(*json);
                if (wait.isUnresolved()) {
                    waits.push_back({std::move(wait), path});
                }
            } catch (const FormatException &) {
                // A file that holds no wait is left out of the listing; getWait reports it.
            }
        }
    }
    // Oldest first; equal creation times fall back to the id, so the order does not depend on how
    // the folders were listed.
    std::sort(waits.begin(), waits.end(), [](const StoredWait &a, const StoredWait &b) {
        if (a.wait.createdAt != b.wait.createdAt) {
            return a.wait.createdAt < b.wait.createdAt;
        }
        return a.wait.id < b.wait.id;
    });
    return waits;
}

QCoro::Task<std::vector<DelegationWait>>
DelegationWaitService::listUnresolvedWaits(QString supervisorAgentId)
{
    std::vector<DelegationWait> waits;
    // The list returned by the scan is a temporary that lives until the loop ends, so its waits
    // can be moved out instead of copied.
    for (StoredWait &stored : unresolvedWaits(supervisorAgentId)) {
        waits.push_back(std::move(stored.wait));
    }
    co_return waits;
}

// Tells whether the run still has an open wait besides the excluded one. A missing or blank
// exclusion leaves nothing out, so the first open wait of the run is enough.
QCoro::Task<bool> DelegationWaitService::hasActiveWait(std::optional<QString> excludedItemId,
                                                       QString supervisorAgentId, QString runId)
{
    const QString excluded = excludedItemId.value_or(QString()).trimmed();
    for (const StoredWait &stored : unresolvedWaits(supervisorAgentId)) {
        const DelegationWait &wait = stored.wait;
        // The run is matched by the id recorded in the wait, not by the name of its folder.
        if (wait.supervisorRunId != runId) {
            continue;
        }
        // A wait is passed over when either its own id or its item id equals the exclusion. With
        // open waits "a2a_7" and "a2a_9", excluding "a2a_7" still gives true because of "a2a_9";
        // with "a2a_7" alone it gives false. A wait without an item is compared by its own id.
        if (excluded.isEmpty()
            || (wait.id != excluded && wait.delegatedAgent2AgentItemId != excluded)) {
            co_return true;
        }
    }
    co_return false;
}

// Shared step behind the state changes. An absent wait, or one already in the skipped status, is
// left as it is with no write and no error, which makes repeated calls harmless. Without a skipped
// status, any wait found is rewritten.
void DelegationWaitService::moveAt(const QString &path, const std::optional<QString> &skippedStatus,
                                   const Move &move) const
{
    const std::optional<DelegationWait> wait = readWaitAt(path);
    if (!wait || (skippedStatus && wait->status == *skippedStatus)) {
        return;
    }
    writeWait(move(*wait, Timestamp::now()), path);
}

// A wait already resumed is skipped, so a late result cannot put it back to resume ready and have
// the run continue twice.
QCoro::Task<> DelegationWaitService::markResumeReady(QString resultRef, QString waitId,
                                                     QString supervisorAgentId, QString runId)
{
    moveAt(m_paths.agentDelegationWaitPath(supervisorAgentId, runId, waitId),
           QString(DelegationWait::kResumed),
           [&](const DelegationWait &wait, const Timestamp &now) {
               return wait.copyWith(DelegationWait::kResumeReady, now,
                                    {.delegatedResultRef = resultRef});
           });
    co_return;
}

// Skipping a resumed wait keeps the time of its first resumption when the call is repeated.
QCoro::Task<> DelegationWaitService::markResumed(QString waitId, QString supervisorAgentId,
                                                 QString runId)
{
    moveAt(m_paths.agentDelegationWaitPath(supervisorAgentId, runId, waitId),
           QString(DelegationWait::kResumed), [](const DelegationWait &wait, const Timestamp &now) {
               return wait.copyWith(DelegationWait::kResumed, now, {.resumedAt = now});
           });
    co_return;
}

QCoro::Task<> DelegationWaitService::failWait(WorkFailure failure, QString waitId,
                                              QString supervisorAgentId, QString runId)
{
    // No status is skipped here: a wait in any state becomes failed, and a second failure replaces
    // the first.
    moveAt(m_paths.agentDelegationWaitPath(supervisorAgentId, runId, waitId), std::nullopt,
           [&](const DelegationWait &wait, const Timestamp &now) {
               return wait.copyWith(DelegationWait::kFailed, now, {.failure = failure});
           });
    co_return;
}

// Shared by the single and the run-wide cancellation, so both record the same time and failure
// fields.
DelegationWait DelegationWaitService::cancelled(const DelegationWait &wait, const Timestamp &now,
                                                const WorkFailure &failure)
{
    return wait.copyWith(DelegationWait::kCancelled, now, {.cancelledAt = now, .failure = failure});
}

QCoro::Task<> DelegationWaitService::cancelWait(WorkFailure failure, QString waitId,
                                                QString supervisorAgentId, QString runId)
{
    moveAt(m_paths.agentDelegationWaitPath(supervisorAgentId, runId, waitId),
           QString(DelegationWait::kCancelled),
           [&](const DelegationWait &wait, const Timestamp &now) {
               return cancelled(wait, now, failure);
           });
    co_return;
}

QCoro::Task<> DelegationWaitService::cancelUnresolvedForRun(WorkFailure failure,
                                                            QString supervisorAgentId,
                                                            QString runId)
{
    // Each wait is rewritten where it was found, so a file whose name differs from its id (an
    // upper-case ".JSON") is cancelled too instead of gaining a second file.
    for (const StoredWait &stored : unresolvedWaits(supervisorAgentId)) {
        if (stored.wait.supervisorRunId != runId) {
            continue;
        }
        // The list is a snapshot, but the file is read again before the change, so the
        // cancellation builds on what is on disk now. A file gone by then is passed over.
        moveAt(stored.path, QString(DelegationWait::kCancelled),
               [&](const DelegationWait &wait, const Timestamp &now) {
                   return cancelled(wait, now, failure);
               });
    }
    co_return;
}

} // namespace tovrin
