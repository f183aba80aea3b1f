// The home screen's two disk watches: the agents root, which unloads agents whose folders were
// removed outside the program, and the current agent's workflow document, which reloads the plan
// editor after an outside edit.

#include "controllers/controllers_logging.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/workflow_document_watch.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_scheduler_service.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A single-shot timer of the state that calls onTimeout; made once and restarted by each event.
QTimer *debounceTimer(QObject *owner, const std::function<void()> &onTimeout)
{
    // The owner is both parent and connection context, so the timer is deleted with it and
    // onTimeout is not called afterwards.
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, onTimeout);
    return timer;
}

} // namespace

// Can be called again at any time: it does nothing while the same root is watched and otherwise
// replaces the watch. It awaits nothing, so the work is done when the call returns, and failures
// are only logged.
QCoro::Task<> ChatPageState::watchAgentsRoot()
{
    const QString root = EcmaText::trimmed(AppPaths::instance().agentsRoot());
    if (root.isEmpty()) {
        co_return;
    }
    // The pointer is tested as well as the path: after a failed start or a removed root it is
    // null, and the next call tries again.
    if (root == m_watchedAgentsRoot && m_agentsRootWatch) {
        co_return;
    }
    // The member is nulled before the old watch is deleted, so it never points to a deleted
    // object.
    delete std::exchange(m_agentsRootWatch, nullptr);
    m_watchedAgentsRoot = root;
    try {
        // QFileSystemWatcher cannot add a path that does not exist, so the folder is made first.
        FileIo::ensureDirectory(root);
        auto *watch = new QFileSystemWatcher(this);
        if (!watch->addPath(root)) {
            delete watch;
            throw Exception(u"The folder cannot be watched."_s);
        }
        // The reconcile is scheduled even when the root itself is gone, since the agents' folders
        // went with it.
        connect(watch, &QFileSystemWatcher::directoryChanged, this, [this, watch, root] {
            if (!FileIo::isDirectory(root)) {
                // The watch ended with its folder; the next (re)start makes a new one.
                qCWarning(lcControllers).noquote()
                    << u"Agents root watcher failed: the folder %1 was removed."_s.arg(root);
                // The comparison leaves a newer watch alone. deleteLater is needed because this
                // code runs inside a signal of that same object.
                if (m_agentsRootWatch == watch) {
                    m_agentsRootWatch = nullptr;
                    watch->deleteLater();
                }
            }
            scheduleAgentsRootReconcile();
        });
        m_agentsRootWatch = watch;
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote()
            << u"Failed to watch agents root \"%1\": %2"_s.arg(root, currentErrorText());
    }
}

void ChatPageState::scheduleAgentsRootReconcile()
{
    // Starting a running timer begins its wait again, so a burst of folder changes leads to one
    // reconcile after the last of them.
    if (!m_agentsRootReconcileTimer) {
        m_agentsRootReconcileTimer = debounceTimer(this, [this] {
            startUnawaited(u"Reconciling the agents with the agents root"_s,
                           reconcileAgentsWithFilesystem());
        });
    }
    m_agentsRootReconcileTimer->start(m_diskWatchDebounce);
}

QCoro::Task<> ChatPageState::reconcileAgentsWithFilesystem()
{
    if (!isShown()) {
        co_return;
    }
    // The state can be destroyed or hidden while the ids are being listed, so both are tested
    // again after the await, the pointer first.
    const QPointer<ChatPageState> self(this);
    const QSet<QString> persisted = co_await m_services.agentService.listPersistedAgentIds();
    if (!self || !isShown()) {
        co_return;
    }
    QStringList removed;
    for (const std::shared_ptr<Agent> &agent : agents()) {
        // The second test keeps an id from being listed twice, which would make the count in the
        // status message too high.
        if (!persisted.contains(agent->id) && !removed.contains(agent->id)) {
            removed.append(agent->id);
        }
    }
    if (removed.isEmpty()) {
        co_return;
    }
    // Pending work is cancelled while the agents are still loaded; they are removed in the repaint
    // below.
    m_runHost.cancelPendingWorkForAgentIds(removed);
    // Only the removed agents lose their tasks: the others keep their tasks, schedule fields and
    // files, so an unrelated removal neither rewrites nor resets any other agent.
    if (m_scheduler) {
        for (const QString &agentId : removed) {
            m_scheduler->cancelScheduledTask(agentId);
        }
    }
    repaint([&] {
        m_runHost.removeAgents(QSet<QString>(removed.cbegin(), removed.cend()));
        // The selection moves only if the current agent was among those removed.
        if (!getCurrentAgent()) {
            selectFirstRemainingAgent();
        }
    });
    // Kept edits are stored by agent id, so entries left behind could turn up in a later agent
    // with the same id.
    dropEditorDraftsOf(removed);
    // The current agent may have changed above; if it has not, this call usually returns at once.
    watchCurrentAgentWorkflow();
    setAppStatusMessage(
        removed.size() == 1
            ? u"An agent folder was removed outside the app. The agent was unloaded."_s
            : u"%1 agent folders were removed outside the app. Those agents were unloaded."_s.arg(
                removed.size()),
        AppStatusTone::neutral);
}

void ChatPageState::watchCurrentAgentWorkflow()
{
    const std::shared_ptr<Agent> current = getCurrentAgent();
    const QString agentId = current ? current->id : QString();
    // An empty path means there was no agent or its paths could not be worked out, so in that case
    // the same id is tried again.
    if (agentId == m_watchedWorkflowAgentId && !m_watchedWorkflowPath.isEmpty()) {
        return;
    }
    // A pending timeout would otherwise act on the new agent, because the timer's callback reads
    // the watched id when it fires.
    if (m_workflowWatchTimer) {
        m_workflowWatchTimer->stop();
    }
    delete std::exchange(m_workflowWatch, nullptr);
    m_watchedWorkflowAgentId = agentId;
    m_watchedWorkflowPath.clear();
    // The flag belonged to the previous agent's editor; left set, it would block reloads for the
    // new agent.
    m_plannerEditorDirty = false;
    if (EcmaText::trimmed(agentId).isEmpty()) {
        return;
    }
    QString documentPath;
    QString agentFolder;
    try {
        documentPath = AppPaths::instance().agentWorkflowPath(agentId);
        agentFolder = AppPaths::instance().agentRootPath(agentId);
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote()
            << u"Could not watch agent_workflow.md for %1: %2"_s.arg(agentId, currentErrorText());
        return;
    }
    m_watchedWorkflowPath =
        platform::PathStyle::comparisonKey(QDir::toNativeSeparators(documentPath));
    auto *watch = new WorkflowDocumentWatch(agentFolder, documentPath, this);
    // One timer serves all agents in turn, so its callback reads the member instead of capturing
    // the id.
    if (!m_workflowWatchTimer) {
        m_workflowWatchTimer = debounceTimer(
            this, [this] { refreshWorkflowEditorAfterExternalChange(m_watchedWorkflowAgentId); });
    }
    connect(watch, &WorkflowDocumentWatch::documentChanged, this,
            [this] { m_workflowWatchTimer->start(m_diskWatchDebounce); });
    // Captures the id by value, so the log names the agent this watch was made for.
    connect(watch, &WorkflowDocumentWatch::watchFailed, this, [agentId](const QString &error) {
        qCWarning(lcControllers).noquote()
            << u"Workflow watcher failed for %1: %2"_s.arg(agentId, error);
    });
    // A failed start is only logged. The watch is kept and the path stays set, so another call for
    // the same agent returns early.
    if (const std::optional<QString> error = watch->start()) {
        qCWarning(lcControllers).noquote()
            << u"Could not watch agent_workflow.md for %1: %2"_s.arg(agentId, *error);
    }
    m_workflowWatch = watch;
}

// Stops the timers too, so no delayed work follows. Clearing the ids and paths makes the next
// watch calls start afresh instead of returning early.
void ChatPageState::stopDiskWatches()
{
    if (m_agentsRootReconcileTimer) {
        m_agentsRootReconcileTimer->stop();
    }
    if (m_workflowWatchTimer) {
        m_workflowWatchTimer->stop();
    }
    delete std::exchange(m_agentsRootWatch, nullptr);
    delete std::exchange(m_workflowWatch, nullptr);
    m_watchedAgentsRoot.clear();
    m_watchedWorkflowAgentId.clear();
    m_watchedWorkflowPath.clear();
}

void ChatPageState::refreshWorkflowEditorAfterExternalChange(const QString &agentId)
{
    // The change is dropped, not put off, when the screen is hidden, another agent is selected, or
    // the plan has unsaved edits that a reload would replace.
    if (!isShown() || agentId != selectedAgentId() || m_plannerEditorDirty) {
        return;
    }
    repaint([this] { ++m_workflowRefreshToken; });
}

} // namespace tovrin
