/*
 * Decides whether a run message may be mirrored, numbers it, has the payload policy shape it and
 * hands it to the repository. The access switch and the visible-since time are checked before a
 * number is taken, so skipped messages leave no gaps. Access records go straight to the
 * repository.
 */
#include "services/account/remote_run_console_sync_service.h"

#include "models/agent.h"
#include "services/account/firebase_remote_run_console_repository.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Gives a reason only for statuses that call for the user; others, such as "running" or
// "completed", give none.
std::optional<QString> attentionReasonFor(const QString &status)
{
    if (status == u"waiting"_s) {
        return u"needs_input"_s;
    }
    if (status == u"approval_required"_s) {
        return u"needs_approval"_s;
    }
    if (status == u"failed"_s) {
        return u"failed"_s;
    }
    return std::nullopt;
}

} // namespace

RemoteRunConsoleSyncService::RemoteRunConsoleSyncService(
    std::unique_ptr<RemoteRunConsoleRepository> repository)
    : m_repository(repository ? std::move(repository)
                              : std::make_unique<FirebaseRemoteRunConsoleRepository>())
{
}

QCoro::Task<std::optional<RemoteRunConsolePublishRequest>>
RemoteRunConsoleSyncService::publishMessage(std::shared_ptr<Agent> agent, Message message,
                                            QString runId, QString status)
{
    if (!agent->briskoAccessEnabled) {
        co_return std::nullopt;
    }
    // Only strictly older messages are held back: one stamped exactly at the start is mirrored.
    // Without a start time there is no age limit.
    if (agent->briskoVisibleSince && message.timestamp < *agent->briskoVisibleSince) {
        co_return std::nullopt;
    }
    // Numbered before the first suspension, so overlapping calls never share a number.
    qint64 &last = m_sequences[agent->id + u':' + runId];
    // A new key starts at 0, so a run's first message gets 1. The reference must not be used after
    // the co_await below, as another call may insert into the hash and move its entries.
    const qint64 sequence = ++last;

    RemoteRunConsolePublishRequest request{m_policy.buildMessage(*agent, attentionReasonFor(status),
                                                                 message, runId, sequence, status)};
    co_await m_repository->publishRunMessage(request);
    co_return request;
}

QString RemoteRunConsoleSyncService::statusForExecutionStatus(const QString &executionStatus)
{
    if (executionStatus == u"waiting_for_user"_s
        || executionStatus == u"waiting_for_delegated_work"_s) {
        return u"waiting"_s;
    }
    if (executionStatus == u"running"_s) {
        return u"running"_s;
    }
    if (executionStatus == u"failed"_s) {
        return u"failed"_s;
    }
    if (executionStatus == u"cancelled"_s) {
        return u"stopped"_s;
    }
    // Any unlisted value, even an empty one, counts as completed, so a new execution status needs
    // its own case above.
    return u"completed"_s;
}

QCoro::Task<> RemoteRunConsoleSyncService::publishAccessChanged(RemoteRunConsoleAccessRecord record)
{
    co_await m_repository->publishAgentAccess(std::move(record));
}

} // namespace tovrin
