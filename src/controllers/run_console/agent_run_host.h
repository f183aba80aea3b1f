#pragma once

#include "models/agent.h"
#include "services/runs/agent_execution_controller.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "services/runs/agent_scheduler_service.h"
#include "services/runs/agent_scheduler_ui_bindings.h"
#include "services/task_scope.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tovrin {

class AgentExecutionRuntime;
class AgentService;
class IncomingWorkNotifier;

// The home screen's side of every run: it holds the loaded agents (shared objects, never
// copied), the selected agent, whether the screen is shown and the execution controller, and
// builds the callback records that runs and the scheduler use to change agents, repaint, save
// and ask about their tokens. Saves of one agent are strictly sequential: requests that arrive
// during a write collapse into one more write, and delayed saves wait until a burst of requests
// has paused. Work nobody awaits (delayed and immediate saves, announcements of incoming work)
// runs in the host's task scope, which logs its failures.
class AgentRunHost final : public QObject
{
    Q_OBJECT

public:
    // Writes one agent whole; the production form is AgentService::saveAgent.
    using SaveAgentFunction = std::function<QCoro::Task<>(std::shared_ptr<Agent> agent)>;

    static constexpr std::chrono::milliseconds kSaveDelay{350};

    explicit AgentRunHost(SaveAgentFunction saveAgent, QObject *parent = nullptr);
    ~AgentRunHost() override;
    Q_DISABLE_COPY_MOVE(AgentRunHost)

    // How a write reports its failure: logged only (runs, delayed saves), or raised to the
    // caller that reports the outcome.
    enum class SaveFailures { logged, raised };

    // The save function writing through the agent service, which must outlive the host.
    static SaveAgentFunction savingThrough(AgentService &agentService);
    // The same writes through AgentService::saveAgentOrThrow.
    static SaveAgentFunction savingOrThrowingThrough(AgentService &agentService);
    // The write of the raising form; without it the raising form uses the constructor's function.
    void setRaisingSave(SaveAgentFunction saveAgent) { m_raisingSave = std::move(saveAgent); }

    // The loaded agents in load order. A "loaded" agent is one whose id is the id of an agent of
    // this list.
    const QList<std::shared_ptr<Agent>> &agents() const { return m_agents; }
    void setAgents(QList<std::shared_ptr<Agent>> agents);
    void appendAgent(std::shared_ptr<Agent> agent);
    void removeAgents(const QSet<QString> &agentIds);

    const QString &selectedAgentId() const { return m_selectedAgentId; }
    void setSelectedAgentId(const QString &agentId) { m_selectedAgentId = agentId; }
    // Whether the home screen is shown.
    bool isMounted() const { return m_mounted; }
    void setMounted(bool mounted) { m_mounted = mounted; }

    AgentExecutionController &executionController() { return m_executionController; }
    // Where finished executions announce their agent; none announces nothing. The notifier must
    // outlive the host or be replaced first.
    void setIncomingWorkNotifier(IncomingWorkNotifier *notifier) { m_notifier = notifier; }
    // The run engine and the scheduler of the scheduling entry points below; each must outlive
    // the host or be replaced first.
    void setRuntime(AgentExecutionRuntime *runtime) { m_runtime = runtime; }
    void setScheduler(AgentSchedulerService *scheduler) { m_scheduler = scheduler; }
    // The wait of delayed saves (kSaveDelay unless a test shortens it).
    void setSaveDelay(std::chrono::milliseconds delay) { m_saveDelay = delay; }
    TaskScope &tasks() { return m_tasks; }

    // Fresh callback records bound to this host. A record that outlives the host answers as an
    // unmounted screen that tracks nothing.
    AgentExecutionUiBindings executionUiBindings();
    // With SaveFailures::raised the bindings' save raises a failed write to the scheduler's caller.
    AgentSchedulerUiBindings schedulerUiBindings(SaveFailures failures = SaveFailures::logged);

    // Runs the change, then repaints when the screen is shown.
    void updateUi(const std::function<void()> &change);
    // The first loaded agent with that id, null when none is loaded.
    std::shared_ptr<Agent> trackedAgentById(const QString &agentId) const;
    bool isTrackedAgentId(const QString &agentId) const;

    int markExecutionStarted(const QString &agentId);
    // For a current token only: finishes the execution, announces the agent's incoming work
    // (not awaited) and repaints. A stale token changes nothing.
    void markExecutionFinished(const QString &agentId, int token);
    bool isCurrentExecution(const QString &agentId, int token) const;
    bool isExecutionCancelled(const QString &agentId, int token) const;
    bool isAgentExecuting(const QString &agentId) const;

    // Adds one to the agent's unread count unless it is the selected agent; no repaint, no save.
    void incrementUnreadForAgentOutput(const std::shared_ptr<Agent> &agent);
    // Replaces the text of message index (out of range: nothing). A reply that is neither a user
    // message nor a tool event gets its kind from report recognition with detectStructured, and
    // keeps only the kinds drawn from a payload without it. Usage replaces the old usage when
    // given. No repaint, no save.
    void setAssistantMessageAt(const std::shared_ptr<Agent> &agent, qsizetype index,
                               QStringView text, bool detectStructured = false,
                               const std::optional<Json> &usage = std::nullopt);
    // As above without detection, for a streamed reply: a message whose text is heldLength long
    // holds text's first heldLength characters, or fewer of them once the end was cut, and only
    // the end is changed. Another length replaces the text whole.
    void setStreamedAssistantTextAt(const std::shared_ptr<Agent> &agent, qsizetype index,
                                    QStringView text, qsizetype heldLength);
    // Inserts a tool-event message at index clamped to the list; returns index + 1.
    qsizetype insertToolEventBeforeMessage(const std::shared_ptr<Agent> &agent, qsizetype index,
                                           const QString &text);

    // Immediate: cancels a pending save and starts writing now. Otherwise (re)starts the delayed
    // save. An agent that is not loaded is not saved, and its pending save is cancelled.
    void scheduleAgentSave(const std::shared_ptr<Agent> &agent, bool immediate = false);
    // Cancels a pending save and, when the agent is loaded, writes it; completes when written.
    QCoro::Task<> flushAgentSave(std::shared_ptr<Agent> agent);
    // Writes the agent when it is loaded.
    QCoro::Task<> persistTrackedAgent(std::shared_ptr<Agent> agent);
    // With SaveFailures::raised: waits for a write of the agent already under way (which may
    // have read the record before the caller's change), then writes through the raising save
    // and completes once that write is done; raises when it fails or the agent is not loaded.
    QCoro::Task<> persistTrackedAgent(std::shared_ptr<Agent> agent, SaveFailures failures);
    // The coalescing save: while a write of the agent runs, a request only asks for one more
    // write of the (shared, latest) agent. A failed write ends the loop and reaches the caller.
    QCoro::Task<> persistAgent(std::shared_ptr<Agent> agent);
    // Cancels the pending saves of the agents and forgets their requests for another write; a
    // running write loop ends once the agent is no longer loaded.
    void cancelPendingWorkForAgentIds(const QStringList &agentIds);
    // Starts, not awaited, the write of every agent with a pending delayed save that is still
    // loaded; for when the screen goes away.
    void flushPendingAgentSaves();
    bool hasPendingSave(const QString &agentId) const { return m_saveTimers.contains(agentId); }

    // Marks the loaded agents that a crash or a closed window left "running" (and that hold no
    // execution token in this process) as stopped, and saves them. Waiting statuses, messages
    // and execution sessions stay. For after loading the agents, before queued work is attached.
    QCoro::Task<> recoverInterruptedRuns();

    // Announces the agent to the incoming-work notifier, not awaited.
    void notifyIncomingWorkAvailable(const QString &agentId);

    // One scheduled run of the agent with fresh execution bindings; completes when it has
    // ended. The run callback of every scheduled task and the plan editor's run-once action.
    // Throws StateError without a runtime.
    QCoro::Task<> executeScheduledRun(std::shared_ptr<Agent> agent);
    // executeScheduledRun of this host, for the scheduler; does nothing once the host is gone.
    AgentSchedulerService::RunCallback scheduledRunCallback();
    // Start the scheduler's call with fresh scheduler bindings and do not wait for it: the
    // host's task scope logs a failure (the schedule pane checks a cron text before it calls).
    void scheduleAgent(std::shared_ptr<Agent> agent, const QString &cronText);
    void stopScheduling(std::shared_ptr<Agent> agent);
    // The same, for a caller that reports the outcome: complete once the agent is saved and
    // throw when the cron text is refused or the save fails.
    QCoro::Task<> scheduleAgentAndSave(std::shared_ptr<Agent> agent, QString cronText);
    QCoro::Task<> stopSchedulingAndSave(std::shared_ptr<Agent> agent);

Q_SIGNALS:
    // The screen's state changed; one signal per repaint.
    void changed();
    // A tool changed the agent's workflow document: the plan editor reloads it when that agent
    // is selected and the editor holds no unsaved edits.
    void workflowUpdated(const QString &agentId);
    // The agent's current execution has ended (its token was finished).
    void executionFinished(const QString &agentId);
    // A write loop of the agent ended, written or failed.
    void agentSaveEnded(const QString &agentId);

private:
    static void setReplyKind(Message &message, QStringView text, bool detectStructured);

    struct PendingSave
    {
        QTimer *timer = nullptr;
        std::shared_ptr<Agent> agent;
    };

    void repaint();
    void rebuildAgentIndex();
    void cancelSaveTimer(const QString &agentId);
    void onSaveTimerFired(const QString &agentId);
    void startFlush(std::shared_ptr<Agent> agent);
    // Writes until no further write of the agent was asked for; the first write through the
    // given function, the rest through the logging one.
    QCoro::Task<> runSaveLoop(std::shared_ptr<Agent> agent, SaveAgentFunction firstWrite);

    SaveAgentFunction m_saveAgent;
    SaveAgentFunction m_raisingSave;
    QList<std::shared_ptr<Agent>> m_agents;
    // The first agent of m_agents for each id.
    QHash<QString, std::shared_ptr<Agent>> m_agentsById;
    QString m_selectedAgentId;
    bool m_mounted = false;
    AgentExecutionController m_executionController;
    IncomingWorkNotifier *m_notifier = nullptr;
    AgentExecutionRuntime *m_runtime = nullptr;
    AgentSchedulerService *m_scheduler = nullptr;
    std::chrono::milliseconds m_saveDelay = kSaveDelay;

    QHash<QString, PendingSave> m_saveTimers;
    QSet<QString> m_savesInFlight;
    QSet<QString> m_savesRequested;
    TaskScope m_tasks;
};

} // namespace tovrin
