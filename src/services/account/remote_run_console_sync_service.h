#pragma once

#include "models/message.h"
#include "models/remote_run_console_access_record.h"
#include "models/remote_run_console_message.h"
#include "services/account/remote_run_console_repository.h"
#include "services/account/run_console_payload_policy.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

struct Agent;

// Mirrors the final Run Console output of each run of an agent whose companion access is on,
// numbering the messages of each run from 1. The numbers live in memory for the process.
class RemoteRunConsoleSyncService final
{
public:
    // Without a repository it posts to the maker's cloud.
    explicit RemoteRunConsoleSyncService(
        std::unique_ptr<RemoteRunConsoleRepository> repository = {});
    Q_DISABLE_COPY_MOVE(RemoteRunConsoleSyncService)

    // Posts the message and gives what was posted; none, without using a number, when the
    // agent's access is off or the message is older than the time access was switched on. The
    // number is taken before the post starts, so back-to-back calls number in call order; a
    // failed post throws and its number stays used.
    QCoro::Task<std::optional<RemoteRunConsolePublishRequest>>
    publishMessage(std::shared_ptr<Agent> agent, Message message, QString runId, QString status);

    // The companion's status for an execution status: "waiting", "running", "failed",
    // "stopped" or "completed".
    static QString statusForExecutionStatus(const QString &executionStatus);

    QCoro::Task<> publishAccessChanged(RemoteRunConsoleAccessRecord record);

private:
    std::unique_ptr<RemoteRunConsoleRepository> m_repository;
    RunConsolePayloadPolicy m_policy;
    // "<agent id>:<run id>" to the last number used.
    QHash<QString, qint64> m_sequences;
};

} // namespace tovrin
