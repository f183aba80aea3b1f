#pragma once

#include "models/a2a/send_message_execution_context.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

class AppPaths;

namespace platform {
class LocalPathRules;
}

// Whether a path was named in the incoming Work a run serves. An agent may grant itself read
// access only to such a path, so text arriving from another agent cannot open every file the
// user can read to the recipient. Keeps no state besides its collaborators.
class IncomingWorkPathCheck final
{
public:
    explicit IncomingWorkPathCheck(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(IncomingWorkPathCheck)

    // The task text of the incoming Work the run serves, as the run was given it: the item that
    // the agent's send-message context names (when that context is not another run's), else the
    // item whose payload holds the execution id as its triggered run id. None when the run
    // serves no incoming Work or the item has no payload. Unreadable item files throw.
    QCoro::Task<std::optional<QString>>
    incomingTaskText(QString agentId, QString executionId,
                     std::optional<SendMessageExecutionContext> context);

    // Whether the path stands in the text as a whole path: preceded by the start of the text,
    // white space, a quote, a backtick or a bracket, and followed by the end of the text, white
    // space, a quote, a backtick, a closing bracket, or one of ".,;:!?" that ends the text or
    // precedes white space. Characters compare by the rules (Windows: any letter case, "/" as
    // "\"). A blank path is never named.
    static bool namesPath(const QString &text, const QString &path,
                          const platform::LocalPathRules &rules);
    // As namesPath with the native rules.
    static bool namesPath(const QString &text, const QString &path);

private:
    Agent2AgentService m_agent2Agent;
    WorkService m_work;
};

} // namespace tovrin
