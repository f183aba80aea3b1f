#pragma once

#include "models/agent.h"
#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The callbacks through which a run, which holds no screen object, changes the shared agent,
// repaints, saves, asks about its execution token and wakes queued work. The home screen builds
// a fresh record for every run, stop, clear and trigger call; every record of one screen behaves
// alike.
struct AgentExecutionUiBindings
{
    using Change = std::function<void()>;

    // True while the home screen is shown; a run skips its closing update and save otherwise.
    std::function<bool()> isMounted;
    // Runs the change at once, then repaints. Every change a run makes to the shared agent goes
    // through here.
    std::function<void(const Change &change)> updateUi;
    // The screen's in-memory agent with that id, null when it tracks none.
    std::function<std::shared_ptr<Agent>(const QString &agentId)> trackedAgentById;
    // A new execution token for the agent.
    std::function<int(const QString &agentId)> markExecutionStarted;
    // Ends the run of a current token and announces the agent's queued work; a stale token is
    // ignored.
    std::function<void(const QString &agentId, int token)> markExecutionFinished;
    std::function<bool(const QString &agentId, int token)> isCurrentExecution;
    std::function<bool(const QString &agentId, int token)> isExecutionCancelled;
    // Raises the agent's unread count by one unless it is the selected agent.
    std::function<void(const std::shared_ptr<Agent> &agent)> incrementUnreadForAgentOutput;
    // Replaces message index (out of range: nothing). With detectStructured a report reply
    // becomes a report message; usage is a TokenUsage JSON object, none keeps the old usage.
    std::function<void(const std::shared_ptr<Agent> &agent, qsizetype index, QStringView text,
                       bool detectStructured, const std::optional<Json> &usage)>
        setAssistantMessageAt;
    // As setAssistantMessageAt without detection, for a reply streamed into message index that
    // holds what the run set last, heldLength characters that text starts with (the run grows
    // its reply by appending, and only its end can be cut): only what changed at the end is
    // copied, so a delta costs the same however long the reply. A message whose text has
    // another length is replaced whole. Unset: setAssistantMessageAt serves.
    std::function<void(const std::shared_ptr<Agent> &agent, qsizetype index, QStringView text,
                       qsizetype heldLength)>
        setStreamedAssistantTextAt;
    // Inserts a tool-event message at index (clamped to the list) and returns index + 1, the new
    // position of the message that stood there.
    std::function<qsizetype(const std::shared_ptr<Agent> &agent, qsizetype index,
                            const QString &text)>
        insertToolEventBeforeMessage;
    // Immediate: writes the agent now, cancelling a pending save. Otherwise (re)starts the
    // delayed save.
    std::function<void(const std::shared_ptr<Agent> &agent, bool immediate)> scheduleAgentSave;
    // Cancels a pending save and writes the agent; completes when written.
    std::function<QCoro::Task<>(std::shared_ptr<Agent> agent)> flushAgentSave;
    // Writes the agent now when the screen tracks it.
    std::function<QCoro::Task<>(std::shared_ptr<Agent> agent)> persistTrackedAgent;
    // A tool changed the agent's workflow document.
    std::function<void(const std::shared_ptr<Agent> &agent)> onWorkflowUpdated;
    // Starts the agent's next queued incoming work if it is free; not awaited.
    std::function<void(const QString &agentId)> notifyIncomingWorkAvailable;
};

} // namespace tovrin
