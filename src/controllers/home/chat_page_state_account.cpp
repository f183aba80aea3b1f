/*
 * Moves the chat workspace from one account to another, either by an explicit sign-out or after
 * the settings have changed the account. Sign-out saves, stops runs and clears schedules while the
 * old account is still current, then signs out, empties the workspace and asks for a new sign-in.
 * After a settings change the account has already switched, so the workspace is emptied first and
 * the runs are stopped from a list taken beforehand. Both paths load the next account's agents
 * through the same reload. The coroutines hold a QPointer to the state, because it may be
 * destroyed while they are suspended.
 */
#include "controllers/controllers_logging.h"
#include "controllers/home/chat_page_state.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_scheduler_service.h"
#include "services/signal_wait.h"
#include "services/workflow/planner_service.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {

namespace {

// While stopped runs wind down, the host is asked this often whether they have.
constexpr std::chrono::milliseconds kRunStopPoll{50};

void traceLogout(const QString &step)
{
    qCInfo(lcControllers).noquote() << u"[tovrinai logout][chat] "_s + step;
}

QString atMs(const QElapsedTimer &stopwatch)
{
    return u" at %1ms"_s.arg(stopwatch.elapsed());
}

// The model settings of the account the paths now name, and the run model chosen from them.
void reloadModelSettings(ChatPageState &state)
{
    state.services().llmService.loadInitialSettings();
    state.syncSelectedRunLlmFromService();
}

} // namespace

QCoro::Task<> ChatPageState::handleAccountLogout()
{
    // The steps stay suspended for as long as the sign-in dialog is open, so a second request can
    // arrive meanwhile. It is dropped, not queued.
    if (m_signingOut) {
        qCInfo(lcControllers) << "A sign-out is already running; this one is ignored.";
        co_return;
    }
    m_signingOut = true;
    const QPointer<ChatPageState> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    traceLogout(u"started"_s);
    try {
        QCoro::Task<> steps = runSignOutSteps(stopwatch);
        co_await std::move(steps);
    } catch (const std::exception &) {
        const QString error = currentErrorText();
        traceLogout(u"failed"_s + atMs(stopwatch) + u": "_s + error);
        // A failure on a hidden or destroyed screen is only logged. The self test must come first,
        // since isShown() is a member call.
        if (self && isShown()) {
            setAppStatusMessage(u"Log out failed: "_s + error, AppStatusTone::error);
        }
    }
    traceLogout(u"finished in %1ms"_s.arg(stopwatch.elapsed()));
    if (self) {
        m_signingOut = false;
    }
}

// The stopwatch is a reference into the frame of handleAccountLogout, which awaits this coroutine
// to its end and so keeps it alive. Exceptions are left to that caller, which turns them into the
// status message.
QCoro::Task<> ChatPageState::runSignOutSteps(const QElapsedTimer &stopwatch)
{
    const QPointer<ChatPageState> self(this);
    // The waits up to the reset test only self, so a screen hidden halfway still completes the
    // sign-out and is emptied. What follows the reset needs the screen, and tests this instead.
    const auto shown = [&self] { return self && self->isShown(); };

    // Everything of the leaving account is written and stopped while the paths still name it:
    // the changes still waiting for their delayed save, the runs and their last writes, and the
    // cron tasks, which would otherwise run the old agents under the next account's folders.
    QCoro::Task<> flushing = flushPendingAgentSaves();
    co_await std::move(flushing);
    if (!self) {
        co_return;
    }
    QCoro::Task<> stopping = stopRunsAndScheduledTasks(executingAgents());
    co_await std::move(stopping);
    if (!self) {
        co_return;
    }

    try {
        co_await m_services.accountAuthService.signOut();
    } catch (const std::exception &) {
        // Still signed in: the workspace stays as it was, its schedules firing again.
        if (self && m_scheduler) {
            // C++ allows no co_await inside a handler, so the restore is started and left to run
            // on its own. The rethrow then carries the error to handleAccountLogout.
            startUnawaited(u"Restoring the schedules"_s,
                           m_scheduler->restoreSchedules(agents(), m_runHost.scheduledRunCallback(),
                                                         m_runHost.schedulerUiBindings()));
        }
        throw;
    }
    traceLogout(u"auth signOut finished"_s + atMs(stopwatch));
    if (!self) {
        co_return;
    }
    reloadModelSettings(*this);
    traceLogout(u"LLM settings reloaded"_s + atMs(stopwatch));
    // Reached only after signOut() has succeeded; a failed sign-out keeps the agents and the open
    // tabs.
    resetWorkspaceForSignedOutAccount();
    traceLogout(u"workspace reset"_s + atMs(stopwatch));
    if (!shown()) {
        co_return;
    }

    QCoro::Task<> summary = loadAccountSummary();
    co_await std::move(summary);
    traceLogout(u"account summary reloaded"_s + atMs(stopwatch));
    if (!shown()) {
        co_return;
    }
    repaint([this] { m_showSignedOutBlank = true; });
    traceLogout(u"signed-out blank scaffold enabled"_s + atMs(stopwatch));
    QCoro::Task<std::optional<AccountSession>> dialog = askForSignIn();
    const std::optional<AccountSession> session = co_await std::move(dialog);
    traceLogout(u"sign-in dialog completed"_s + atMs(stopwatch) + u" withSession="_s
                + (session ? u"true"_s : u"false"_s));
    if (!shown()) {
        co_return;
    }
    // Without a session the application is closed with the blank scaffold still on; it is taken
    // away only for a signed-in account.
    if (!session) {
        QCoro::Task<> closing = closeApplicationAfterCancelledInitialSetup();
        co_await std::move(closing);
        co_return;
    }
    repaint([this] { m_showSignedOutBlank = false; });
    // The earlier reload ran before anyone had signed in again, so the settings are read once more
    // for the account that did.
    reloadModelSettings(*this);
    traceLogout(u"LLM settings reloaded after sign-in"_s + atMs(stopwatch));
    QCoro::Task<> reloading = reloadAgentsForCurrentAccount();
    co_await std::move(reloading);
    traceLogout(u"agents reloaded after sign-in"_s + atMs(stopwatch));
    if (!shown()) {
        co_return;
    }
    QCoro::Task<> summaryAfter = loadAccountSummary();
    co_await std::move(summaryAfter);
    traceLogout(u"account summary reloaded after sign-in"_s + atMs(stopwatch));
}

// The same account only gets its model settings and preferences refreshed; its agents and runs are
// left alone. A different account also gets the workspace emptied, the old runs stopped and its
// own agents loaded. With no session the workspace is emptied and the startup sign-in is asked
// for, if the screen is shown. The uid is taken by value so that it lives in the coroutine frame
// across the waits.
QCoro::Task<> ChatPageState::handleAccountStateAfterSettings(QString previousAccountUid)
{
    const QPointer<ChatPageState> self(this);
    const std::optional<AccountSession> session =
        co_await m_services.accountAuthService.currentSession();
    if (!self) {
        co_return;
    }
    // A missing session counts as a different account. Surrounding blanks do not: a previous "u1 "
    // and a session "u1" are the same account.
    const bool sameAccount =
        session && EcmaText::trimmed(session->uid) == EcmaText::trimmed(previousAccountUid);
    if (!sameAccount) {
        // The paths already name the next account: the old agents leave the workspace first,
        // so that stopping their runs writes nothing of them there.
        const QList<std::shared_ptr<Agent>> running = executingAgents();
        resetWorkspaceForSignedOutAccount();
        QCoro::Task<> stopping = stopRunsAndScheduledTasks(running);
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
    }
    if (!session) {
        if (!isShown()) {
            co_return;
        }
        QCoro::Task<bool> gate = ensureSignedInAtStartup();
        const bool signedIn = co_await std::move(gate);
        if (signedIn && self && isShown()) {
            QCoro::Task<> reloading = reloadAgentsForCurrentAccount();
            co_await std::move(reloading);
        }
        co_return;
    }
    reloadModelSettings(*this);
    QCoro::Task<> preferences = loadUiPreferences();
    co_await std::move(preferences);
    if (sameAccount || !self) {
        co_return;
    }
    QCoro::Task<> reloading = reloadAgentsForCurrentAccount();
    co_await std::move(reloading);
}

// Returns the workspace to its state before any agents were loaded, with the planner as the only
// open tab. Running it on an already empty workspace is fine, and happens when
// reloadAgentsForCurrentAccount follows an earlier reset.
void ChatPageState::resetWorkspaceForSignedOutAccount()
{
    stopDiskWatches();
    m_plannerEditorDirty = false;
    // The ids are collected first because setAgents({}) below removes the list they come from.
    QStringList agentIds;
    for (const std::shared_ptr<Agent> &agent : agents()) {
        agentIds.append(agent->id);
    }
    m_runHost.cancelPendingWorkForAgentIds(agentIds);
    // A hidden screen must be emptied too, or it would come back with the old account's agents;
    // only the repaint is left out for it.
    const auto reset = [this] {
        m_runHost.setAgents({});
        m_runHost.setSelectedAgentId(QString());
        m_agentsLoaded = false;
        m_openEditorTabs = QStringList{u"planner"_s};
        m_selectedEditorTab = u"planner"_s;
        m_editorDrafts.clear();
    };
    if (isShown()) {
        repaint(reset);
    } else {
        reset();
    }
}

// Replaces whatever the workspace holds with the current account's agents. The order matters: old
// servers and schedules end before the reset, plans are migrated before the agents are loaded, and
// schedules are restored only once the agents are in the run host, from whose list they are taken.
QCoro::Task<> ChatPageState::reloadAgentsForCurrentAccount()
{
    const QPointer<ChatPageState> self(this);
    const auto gone = [&self] { return !self || !self->isShown(); };

    try {
        // A server that fails to stop is logged and does not keep the new account from loading.
        McpService::instance().stopAllServers();
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote()
            << u"Failed to stop the MCP servers of the previous account: "_s + currentErrorText();
    }
    if (m_scheduler) {
        co_await m_scheduler->clearScheduledTasks();
        // Only self is tested here, so that a hidden screen still reaches the reset below.
        if (!self) {
            co_return;
        }
    }
    resetWorkspaceForSignedOutAccount();
    if (gone()) {
        co_return;
    }
    co_await m_plannerService->migrateAllPlans();
    if (gone()) {
        co_return;
    }
    const QList<std::shared_ptr<Agent>> loaded = co_await m_services.agentService.loadAgents();
    if (gone()) {
        co_return;
    }
    const QList<std::shared_ptr<Agent>> visible = showLoadedAgents(loaded);
    // Before the schedules can start a run: runs that an earlier session left "running".
    QCoro::Task<> recovery = m_runHost.recoverInterruptedRuns();
    co_await std::move(recovery);
    if (gone()) {
        co_return;
    }
    watchCurrentAgentWorkflow();
    // A difference in size means that showLoadedAgents left ghost-writer agents out. With 5 loaded
    // and 4 visible, the list of 4 is saved; with equal sizes nothing is written.
    if (visible.size() != loaded.size()) {
        co_await m_services.agentService.saveAgents(visible);
        if (gone()) {
            co_return;
        }
    }
    if (m_scheduler) {
        QCoro::Task<> restoring = m_scheduler->restoreSchedules(
            agents(), m_runHost.scheduledRunCallback(), m_runHost.schedulerUiBindings());
        co_await std::move(restoring);
        if (gone()) {
            co_return;
        }
    }
    QCoro::Task<> watching = watchAgentsRoot();
    co_await std::move(watching);
    if (gone()) {
        co_return;
    }
    // Not awaited: the reload ends without waiting for the servers to come up.
    startUnawaited(u"Starting the MCP servers"_s, initializeMcpServices());
}

// Puts the loaded agents, without the ghost-writer ones, into the run host and selects the first.
// Returns the filtered list so that the caller can tell whether any were left out.
QList<std::shared_ptr<Agent>>
ChatPageState::showLoadedAgents(const QList<std::shared_ptr<Agent>> &loaded)
{
    QList<std::shared_ptr<Agent>> visible;
    for (const std::shared_ptr<Agent> &agent : loaded) {
        if (!isGhostWriterAgent(*agent)) {
            visible.append(agent);
        }
    }
    repaint([this, &visible] {
        m_runHost.setAgents(visible);
        if (visible.isEmpty()) {
            m_runHost.setSelectedAgentId(QString());
        } else {
            // In memory only: the next save of the agent carries it.
            visible.first()->unreadCount = 0;
            m_runHost.setSelectedAgentId(visible.first()->id);
        }
        // Set for an empty list as well, so an account without agents still counts as loaded.
        m_agentsLoaded = true;
    });
    return visible;
}

QCoro::Task<> ChatPageState::flushPendingAgentSaves()
{
    const QPointer<ChatPageState> self(this);
    // The agents are gathered before the first await, since the live list may change while a save
    // is suspended and iterating over it would then break. An agent whose save becomes pending
    // only later is not added.
    QList<std::shared_ptr<Agent>> pending;
    for (const std::shared_ptr<Agent> &agent : agents()) {
        if (m_runHost.hasPendingSave(agent->id)) {
            pending.append(agent);
        }
    }
    for (const std::shared_ptr<Agent> &agent : pending) {
        if (!self) {
            co_return;
        }
        co_await m_runHost.flushAgentSave(agent);
    }
}

// A snapshot: the list does not shrink as runs end, so stopRunsAndScheduledTasks asks the host
// again for each agent in it.
QList<std::shared_ptr<Agent>> ChatPageState::executingAgents() const
{
    QList<std::shared_ptr<Agent>> running;
    for (const std::shared_ptr<Agent> &agent : agents()) {
        if (m_runHost.isAgentExecuting(agent->id)) {
            running.append(agent);
        }
    }
    return running;
}

// Asks each run to stop, waits a limited time for all of them, then clears the schedules, which
// happens even when no run was going. The list is a copy because callers may empty the workspace
// meanwhile.
QCoro::Task<> ChatPageState::stopRunsAndScheduledTasks(QList<std::shared_ptr<Agent>> running)
{
    const QPointer<ChatPageState> self(this);
    if (m_runtime && !running.isEmpty()) {
        const QPointer<AgentRunHost> host(&m_runHost);
        for (const std::shared_ptr<Agent> &agent : running) {
            // The callback holds the host weakly, so a call that comes after the host is gone does
            // nothing.
            AgentExecutionService::StopCallback stop = [host](const QString &agentId) {
                if (host) {
                    host->executionController().requestStop(agentId);
                }
            };
            QCoro::Task<> stopping = m_runtime->requestStopExecution(
                agent, std::move(stop), m_runHost.executionUiBindings());
            co_await std::move(stopping);
            if (!self) {
                co_return;
            }
        }
        // A stopped run gives its token back once its reply in flight has been aborted and its
        // last writes are done.
        const QDeadlineTimer deadline(kRunStopWait);
        const auto stillRunning = [this, &running] {
            return std::any_of(running.begin(), running.end(), [this](const auto &agent) {
                return m_runHost.isAgentExecuting(agent->id);
            });
        };
        // A change signal may concern something else, so each wake-up only leads to a new check.
        // The poll interval covers an end that no signal announces.
        while (stillRunning() && !deadline.hasExpired()) {
            SignalWait finished = waitForSignal(&m_runHost, &AgentRunHost::changed, kRunStopPoll);
            co_await std::move(finished);
            if (!self) {
                co_return;
            }
        }
        // Running out of time is no error: the account change goes on, with a warning in the log.
        if (stillRunning()) {
            qCWarning(lcControllers) << "Stopped runs were still going when the account changed.";
        }
    }
    if (m_scheduler) {
        co_await m_scheduler->clearScheduledTasks();
    }
}

QCoro::Task<> ChatPageState::endWorkOfLeavingAccount()
{
    const QPointer<ChatPageState> self(this);
    QCoro::Task<> stopping = stopRunsAndScheduledTasks(executingAgents());
    co_await std::move(stopping);
    if (!self) {
        co_return;
    }
    // The stopped runs' last changes may wait for a delayed save.
    QCoro::Task<> flushing = flushPendingAgentSaves();
    co_await std::move(flushing);
}

} // namespace tovrin
