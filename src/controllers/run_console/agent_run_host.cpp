/*
 * Applies what runs report to the loaded agents and writes each agent out without overlapping
 * writes. Runs and the scheduler call in through records of callbacks that hold a QPointer to the
 * host, so a record still answers once the host is gone. Reply text passes through setReplyKind
 * before it reaches the message, and saving is a separate call. A save goes through persistAgent
 * to runSaveLoop, where m_savesInFlight marks a running loop and m_savesRequested asks it for
 * another turn. The check against m_agentsById is repeated along that way, because an agent can be
 * removed while a timer or a write is pending. Nothing here locks, so calls belong on the host's
 * thread.
 */
#include "controllers/run_console/agent_run_host.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/html_report_message.h"
#include "models/json_support.h"
#include "models/markdown_report_message.h"
#include "models/message.h"
#include "models/svg_report_message.h"
#include "models/timestamp.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/agents/agent_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_run_outcome.h"
#include "services/signal_wait.h"

#include <QPointer>
#include <QStringView>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A message kind and payload decided for a reply.
struct ReplyKind
{
    QString kind;
    // Set for the kinds drawn from a payload; empty for plain text.
    std::optional<Json> payload;
};

// The whole text as JSON; only when that fails, the span from the first "{" to the last "}".
// A text that decodes whole to something other than an object is not searched for braces.
std::optional<Json> tryParseJsonLoose(const QString &text)
{
    if (std::optional<Json> whole = tryParseJson(text.toUtf8())) {
        return whole;
    }
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    // Also covers a text without braces and one whose last "}" stands before its first "{". For
    // the text Result: {"a":1} done, first is 8 and last is 14, so the 7 characters of the object
    // are parsed. Two objects with words between them give a span that does not parse, and so no
    // result.
    if (first < 0 || last <= first) {
        return std::nullopt;
    }
    return tryParseJson(QStringView(text).sliced(first, last - first + 1).toUtf8());
}

// The kind of a reply when structured replies are looked for: the first recogniser in the order
// HTML report, compiled run, Markdown report, SVG report that accepts the object whose "type"
// names it. A report its record refuses matches no later recogniser and stays text.
ReplyKind recognizeReply(const QString &text)
{
    ReplyKind plain{MessageKind::text.toString(), std::nullopt};
    const std::optional<Json> decoded = tryParseJsonLoose(EcmaText::trimmed(text));
    if (!decoded || !decoded->is_object()) {
        return plain;
    }
    // Here decoded is an object, so find is valid; a missing "type" or one that is not a string
    // means ordinary text, which also keeps the get below from throwing.
    const auto type = decoded->find("type");
    if (type == decoded->end() || !type->is_string()) {
        return plain;
    }
    const QString typeText = type->get<QString>();
    try {
        if (typeText == HtmlReportMessage::kType) {
            return {typeText, HtmlReportMessage::normalize(*decoded).toJson()};
        }
        if (typeText == MessageKind::compiledRun) {
            // A compiled run is taken as decoded, with no normalize step that could refuse it.
            return {typeText, *decoded};
        }
        if (typeText == MarkdownReportMessage::kType) {
            return {typeText, MarkdownReportMessage::normalize(*decoded).toJson()};
        }
        if (typeText == SvgReportMessage::kType) {
            return {typeText, SvgReportMessage::normalize(*decoded).toJson()};
        }
    } catch (const std::exception &) {
        // A refused report is an ordinary reply; recognition never fails.
    }
    return plain;
}

// The kinds drawn from their payload, which a text update without recognition keeps.
bool keepsKindWithoutDetection(const QString &kind)
{
    // A kind missing from this list turns back into text, and loses its payload, at the next
    // update without recognition.
    return kind == MessageKind::stockChart || kind == MessageKind::html
           || kind == MessageKind::markdown || kind == MessageKind::svg
           || kind == MessageKind::compiledRun;
}

// Makes current equal to text. A streamed reply hands over its whole text on every delta; when
// that text extends the current one only the new tail is appended, so the message keeps a buffer
// of its own with room to grow; the one comparison of the text already held is all that grows
// with the reply. Otherwise the text is copied rather than shared: a message sharing the
// caller's buffer would make the caller's next append copy the whole buffer.
void replaceText(QString &current, QStringView text)
{
    // With "Hel" held and "Hello" handed over, kept is 3, the first 6 bytes match and only "lo" is
    // appended. An empty current, a shorter text or a differing start takes the copy below.
    const qsizetype kept = current.size();
    if (kept > 0 && kept <= text.size()
        && std::memcmp(text.data(), current.constData(), kept * sizeof(QChar)) == 0) {
        current.append(text.sliced(kept));
        return;
    }
    current = text.toString();
}

// A task that has already ended, for callbacks that must return one although the host is gone;
// awaiting it goes straight on.
QCoro::Task<> completed()
{
    co_return;
}

} // namespace

AgentRunHost::AgentRunHost(SaveAgentFunction saveAgent, QObject *parent)
    : QObject(parent)
    , m_saveAgent(std::move(saveAgent))
{
}

AgentRunHost::~AgentRunHost() = default;

AgentRunHost::SaveAgentFunction AgentRunHost::savingThrough(AgentService &agentService)
{
    // Only a reference to the service is captured, and it is used at each write rather than here.
    return [&agentService](std::shared_ptr<Agent> agent) {
        return agentService.saveAgent(std::move(agent));
    };
}

AgentRunHost::SaveAgentFunction AgentRunHost::savingOrThrowingThrough(AgentService &agentService)
{
    return [&agentService](std::shared_ptr<Agent> agent) {
        return agentService.saveAgentOrThrow(std::move(agent));
    };
}

void AgentRunHost::setAgents(QList<std::shared_ptr<Agent>> agents)
{
    m_agents = std::move(agents);
    // The index must follow every change of m_agents, since trackedAgentById and all the save
    // checks read the index and not the list.
    rebuildAgentIndex();
}

void AgentRunHost::appendAgent(std::shared_ptr<Agent> agent)
{
    // An id that is already indexed keeps its earlier agent, the same rule rebuildAgentIndex
    // follows. The index is filled before the move below empties the pointer.
    if (!m_agentsById.contains(agent->id)) {
        m_agentsById.insert(agent->id, agent);
    }
    m_agents.append(std::move(agent));
}

void AgentRunHost::removeAgents(const QSet<QString> &agentIds)
{
    m_agents.removeIf(
        [&agentIds](const std::shared_ptr<Agent> &agent) { return agentIds.contains(agent->id); });
    // Removing an agent may promote nothing but must drop its id here. Its delayed save needs no
    // cancelling for correctness: when the timer fires, flushAgentSave finds the id no longer
    // loaded and writes nothing.
    rebuildAgentIndex();
}

void AgentRunHost::rebuildAgentIndex()
{
    m_agentsById.clear();
    // Backwards, so that the first agent of an id is the one kept.
    for (auto agent = m_agents.crbegin(); agent != m_agents.crend(); ++agent) {
        m_agentsById.insert((*agent)->id, *agent);
    }
}

AgentExecutionUiBindings AgentRunHost::executionUiBindings()
{
    // Each callback copies this QPointer, which becomes null when the host is destroyed, and tests
    // it at every call. Capturing this instead would leave a run that outlasts the screen with a
    // dangling pointer.
    const QPointer<AgentRunHost> host(this);
    AgentExecutionUiBindings bindings;
    bindings.isMounted = [host] { return host && host->isMounted(); };
    bindings.updateUi = [host](const AgentExecutionUiBindings::Change &change) {
        if (host) {
            host->updateUi(change);
        } else {
            // The change still has to run without a host, because it alters the run's own state or
            // the shared agent; only the repaint is dropped.
            change();
        }
    };
    bindings.trackedAgentById = [host](const QString &agentId) {
        return host ? host->trackedAgentById(agentId) : nullptr;
    };
    // Without the host no token is current, so such a run reads as cancelled.
    bindings.markExecutionStarted = [host](const QString &agentId) {
        return host ? host->markExecutionStarted(agentId) : 0;
    };
    bindings.markExecutionFinished = [host](const QString &agentId, int token) {
        if (host) {
            host->markExecutionFinished(agentId, token);
        }
    };
    bindings.isCurrentExecution = [host](const QString &agentId, int token) {
        return host && host->isCurrentExecution(agentId, token);
    };
    bindings.isExecutionCancelled = [host](const QString &agentId, int token) {
        return !host || host->isExecutionCancelled(agentId, token);
    };
    bindings.incrementUnreadForAgentOutput = [host](const std::shared_ptr<Agent> &agent) {
        if (host) {
            host->incrementUnreadForAgentOutput(agent);
        }
    };
    bindings.setAssistantMessageAt = [host](const std::shared_ptr<Agent> &agent, qsizetype index,
                                            QStringView text, bool detectStructured,
                                            const std::optional<Json> &usage) {
        if (host) {
            host->setAssistantMessageAt(agent, index, text, detectStructured, usage);
        }
    };
    bindings.setStreamedAssistantTextAt = [host](const std::shared_ptr<Agent> &agent,
                                                 qsizetype index, QStringView text,
                                                 qsizetype heldLength) {
        if (host) {
            host->setStreamedAssistantTextAt(agent, index, text, heldLength);
        }
    };
    bindings.insertToolEventBeforeMessage = [host](const std::shared_ptr<Agent> &agent,
                                                   qsizetype index, const QString &text) {
        // The same result the host gives, so the run's message index moves on alike although
        // nothing was inserted.
        return host ? host->insertToolEventBeforeMessage(agent, index, text) : index + 1;
    };
    bindings.scheduleAgentSave = [host](const std::shared_ptr<Agent> &agent, bool immediate) {
        if (host) {
            host->scheduleAgentSave(agent, immediate);
        }
    };
    bindings.flushAgentSave = [host](std::shared_ptr<Agent> agent) {
        return host ? host->flushAgentSave(std::move(agent)) : completed();
    };
    bindings.persistTrackedAgent = [host](std::shared_ptr<Agent> agent) {
        return host ? host->persistTrackedAgent(std::move(agent)) : completed();
    };
    bindings.onWorkflowUpdated = [host](const std::shared_ptr<Agent> &agent) {
        if (host) {
            Q_EMIT host->workflowUpdated(agent->id);
        }
    };
    bindings.notifyIncomingWorkAvailable = [host](const QString &agentId) {
        if (host) {
            host->notifyIncomingWorkAvailable(agentId);
        }
    };
    return bindings;
}

AgentSchedulerUiBindings AgentRunHost::schedulerUiBindings(SaveFailures failures)
{
    const QPointer<AgentRunHost> host(this);
    AgentSchedulerUiBindings bindings;
    bindings.updateUi = [host](const AgentSchedulerUiBindings::Change &change) {
        if (host) {
            host->updateUi(change);
        } else {
            change();
        }
    };
    // The chosen failure form is fixed when the record is built. The one-argument save may merge
    // into a running write loop, while the raising one waits for that loop and then does a write
    // of its own.
    bindings.persistTrackedAgent = [host, failures](std::shared_ptr<Agent> agent) {
        if (!host) {
            return completed();
        }
        return failures == SaveFailures::raised
                   ? host->persistTrackedAgent(std::move(agent), SaveFailures::raised)
                   : host->persistTrackedAgent(std::move(agent));
    };
    bindings.isAgentExecuting = [host](const QString &agentId) {
        return host && host->isAgentExecuting(agentId);
    };
    return bindings;
}

void AgentRunHost::updateUi(const std::function<void()> &change)
{
    // The change comes first, so slots connected to changed() already see the new state. If it
    // throws, no signal is sent.
    change();
    repaint();
}

void AgentRunHost::repaint()
{
    // Changes made while the screen is not mounted are not signalled later; setMounted itself
    // emits nothing.
    if (m_mounted) {
        Q_EMIT changed();
    }
}

std::shared_ptr<Agent> AgentRunHost::trackedAgentById(const QString &agentId) const
{
    return m_agentsById.value(agentId);
}

bool AgentRunHost::isTrackedAgentId(const QString &agentId) const
{
    return m_agentsById.contains(agentId);
}

int AgentRunHost::markExecutionStarted(const QString &agentId)
{
    const int token = m_executionController.markExecutionStarted(agentId);
    repaint();
    return token;
}

void AgentRunHost::markExecutionFinished(const QString &agentId, int token)
{
    // A run that ends after its token stopped being the current one must not end or announce the
    // execution that followed it.
    if (!m_executionController.isCurrentExecution(agentId, token)) {
        return;
    }
    // The controller is updated before anything is announced, so whoever reacts to the
    // announcement or the signals finds this execution already finished.
    m_executionController.markExecutionFinished(agentId, token);
    notifyIncomingWorkAvailable(agentId);
    repaint();
    Q_EMIT executionFinished(agentId);
}

bool AgentRunHost::isCurrentExecution(const QString &agentId, int token) const
{
    return m_executionController.isCurrentExecution(agentId, token);
}

bool AgentRunHost::isExecutionCancelled(const QString &agentId, int token) const
{
    return m_executionController.isExecutionCancelled(agentId, token);
}

bool AgentRunHost::isAgentExecuting(const QString &agentId) const
{
    return m_executionController.isAgentExecuting(agentId);
}

void AgentRunHost::incrementUnreadForAgentOutput(const std::shared_ptr<Agent> &agent)
{
    if (agent->id != m_selectedAgentId) {
        ++agent->unreadCount;
    }
}

void AgentRunHost::setAssistantMessageAt(const std::shared_ptr<Agent> &agent, qsizetype index,
                                         QStringView text, bool detectStructured,
                                         const std::optional<Json> &usage)
{
    if (index < 0 || index >= agent->messages.size()) {
        return;
    }
    Message &message = agent->messages[index];
    setReplyKind(message, text, detectStructured);
    replaceText(message.text, text);
    // Missing usage, or usage that is not a JSON object, leaves the earlier numbers in place.
    if (usage && usage->is_object()) {
        message.usage = usage;
    }
}

void AgentRunHost::setStreamedAssistantTextAt(const std::shared_ptr<Agent> &agent, qsizetype index,
                                              QStringView text, qsizetype heldLength)
{
    if (index < 0 || index >= agent->messages.size()) {
        return;
    }
    Message &message = agent->messages[index];
    // Only the length is compared, not the characters, which spares reading the held text on each
    // delta. The caller must therefore pass the length of text it really handed over before; any
    // other length takes the full path, which compares the contents.
    if (heldLength <= 0 || message.text.size() != heldLength) {
        setAssistantMessageAt(agent, index, text);
        return;
    }
    setReplyKind(message, text, false);
    // With 9 characters held and 11 given, kept is 9 and the last 2 are appended. When the text
    // has shrunk to 5, kept is 5, the message is cut to 5 and nothing is appended. The minimum
    // also keeps sliced within the text.
    const qsizetype kept = std::min(heldLength, text.size());
    message.text.truncate(kept);
    message.text.append(text.sliced(kept));
}

void AgentRunHost::setReplyKind(Message &message, QStringView text, bool detectStructured)
{
    // User messages and tool events keep their kind and payload; their text is still replaced by
    // the caller.
    if (message.isUser || message.isToolEvent) {
        return;
    }
    // Recognition reads the text argument, because message.text still holds the old text at this
    // point.
    if (detectStructured) {
        ReplyKind reply = recognizeReply(text.toString());
        message.kind = std::move(reply.kind);
        message.payload = std::move(reply.payload);
    } else if (!keepsKindWithoutDetection(message.kind)) {
        // A streamed reply comes through here on every delta, so the kind string is built only
        // when it has to change.
        if (message.kind != MessageKind::text) {
            message.kind = MessageKind::text.toString();
        }
        message.payload.reset();
    }
}

qsizetype AgentRunHost::insertToolEventBeforeMessage(const std::shared_ptr<Agent> &agent,
                                                     qsizetype index, const QString &text)
{
    Message event;
    event.text = text;
    event.isToolEvent = true;
    event.timestamp = Timestamp::now();
    // For index 2 the event takes place 2 and the message that stood there moves to 3, which is
    // the value returned. The clamp keeps an index outside the list from being an invalid insert
    // position.
    agent->messages.insert(std::clamp<qsizetype>(index, 0, agent->messages.size()),
                           std::move(event));
    return index + 1;
}

void AgentRunHost::scheduleAgentSave(const std::shared_ptr<Agent> &agent, bool immediate)
{
    // An agent removed meanwhile may still have a timer from an earlier request, so that one is
    // dropped as well.
    if (!isTrackedAgentId(agent->id)) {
        cancelSaveTimer(agent->id);
        return;
    }
    if (immediate) {
        // The caller cannot wait for this write; one that must wait uses flushAgentSave.
        cancelSaveTimer(agent->id);
        startFlush(agent);
        return;
    }
    // A streamed reply restarts the wait on every delta, so the one timer of the agent is
    // restarted rather than replaced.
    PendingSave &pending = m_saveTimers[agent->id];
    if (!pending.timer) {
        // The host is the timer's parent, so a timer still waiting is destroyed with it. The
        // timer's slot captures only the id; the agent itself is held by the map entry.
        pending.timer = new QTimer(this);
        pending.timer->setSingleShot(true);
        connect(pending.timer, &QTimer::timeout, this,
                [this, agentId = agent->id] { onSaveTimerFired(agentId); });
    }
    // Another object with the same id replaces the one waiting, so the object of the latest
    // request is handed to the write.
    if (pending.agent != agent) {
        pending.agent = agent;
    }
    // Starting a running timer begins its wait again. With a delay of 350 ms, requests at 0, 100
    // and 200 ms lead to one write, begun at about 550 ms.
    pending.timer->start(m_saveDelay);
}

void AgentRunHost::onSaveTimerFired(const QString &agentId)
{
    // The entry leaves the map before the write starts, so a request made from now on gets a fresh
    // timer and the cancel in flushAgentSave finds nothing.
    PendingSave pending = m_saveTimers.take(agentId);
    if (!pending.timer) {
        return;
    }
    // This runs inside the timer's own timeout signal, so the timer may only be deleted after
    // control is back in the event loop.
    pending.timer->deleteLater();
    startFlush(std::move(pending.agent));
}

void AgentRunHost::cancelSaveTimer(const QString &agentId)
{
    // For an unknown id take returns an empty entry with a null timer, so cancelling twice does no
    // harm.
    const PendingSave pending = m_saveTimers.take(agentId);
    if (pending.timer) {
        pending.timer->stop();
        pending.timer->deleteLater();
    }
}

void AgentRunHost::startFlush(std::shared_ptr<Agent> agent)
{
    // The description is built first, since the next line moves the agent pointer away.
    const QString what = u"Saving agent "_s + agent->id;
    m_tasks.start(what, flushAgentSave(std::move(agent)));
}

QCoro::Task<> AgentRunHost::flushAgentSave(std::shared_ptr<Agent> agent)
{
    // The write below covers what the delayed save would have written, so leaving the timer would
    // only repeat it.
    cancelSaveTimer(agent->id);
    if (isTrackedAgentId(agent->id)) {
        co_await persistAgent(std::move(agent));
    }
}

QCoro::Task<> AgentRunHost::persistTrackedAgent(std::shared_ptr<Agent> agent)
{
    if (isTrackedAgentId(agent->id)) {
        co_await persistAgent(std::move(agent));
    }
}

QCoro::Task<> AgentRunHost::recoverInterruptedRuns()
{
    QList<std::shared_ptr<Agent>> interrupted;
    for (const std::shared_ptr<Agent> &agent : m_agents) {
        // A "running" status counts as interrupted only when the controller knows of no execution
        // for the agent, so a run started in this process is left alone.
        if (agent->executionStatus == u"running"_s && !isAgentExecuting(agent->id)) {
            interrupted.append(agent);
        }
    }
    if (interrupted.isEmpty()) {
        co_return;
    }
    // All agents are marked within one change, which gives at most one repaint however many there
    // are. The saves then walk the separate list, because m_agents may change while a write is
    // awaited; an agent removed by then is skipped in persistAgent.
    updateUi([&interrupted] {
        for (const std::shared_ptr<Agent> &agent : interrupted) {
            AgentRunOutcome::markRunStopped(*agent);
        }
    });
    for (const std::shared_ptr<Agent> &agent : interrupted) {
        co_await persistAgent(agent);
    }
}

QCoro::Task<> AgentRunHost::persistAgent(std::shared_ptr<Agent> agent)
{
    const QString agentId = agent->id;
    if (!isTrackedAgentId(agentId)) {
        co_return;
    }
    // The loop already running does the write, so this request completes at once and does not
    // learn how that write ends. A caller that needs the outcome uses the raising form.
    if (m_savesInFlight.contains(agentId)) {
        m_savesRequested.insert(agentId);
        co_return;
    }
    co_await runSaveLoop(std::move(agent), m_saveAgent);
}

QCoro::Task<> AgentRunHost::persistTrackedAgent(std::shared_ptr<Agent> agent, SaveFailures failures)
{
    if (failures == SaveFailures::logged) {
        co_await persistTrackedAgent(std::move(agent));
        co_return;
    }
    const QString agentId = agent->id;
    const QPointer<AgentRunHost> self(this);
    // The signal is sent for any agent, and another loop for this one may have begun before this
    // coroutine resumes, so the condition is tested again after each wait. The QPointer is tested
    // first because the host can go away during the wait.
    while (self && m_savesInFlight.contains(agentId)) {
        auto ended = waitForSignal(this, &AgentRunHost::agentSaveEnded);
        co_await std::move(ended);
    }
    if (!self) {
        throw StateError(u"The agent was not saved: the screen has closed."_s);
    }
    // The other save forms pass over an agent that is not loaded in silence; this caller reports
    // an outcome, so it gets an error instead.
    if (!isTrackedAgentId(agentId)) {
        throw StateError(u"The agent was not saved: it is no longer loaded."_s);
    }
    // Nothing suspends between the last test of m_savesInFlight and its insert in runSaveLoop, as
    // a QCoro task starts running when called. That keeps two loops for one agent from
    // overlapping.
    co_await runSaveLoop(std::move(agent), m_raisingSave ? m_raisingSave : m_saveAgent);
}

QCoro::Task<> AgentRunHost::runSaveLoop(std::shared_ptr<Agent> agent, SaveAgentFunction firstWrite)
{
    const QString agentId = agent->id;
    m_savesInFlight.insert(agentId);
    const QPointer<AgentRunHost> self(this);
    // The function lives in this coroutine rather than in the host, so replacing the raising save
    // or destroying the host during a write does not destroy the function in use.
    SaveAgentFunction write = std::move(firstWrite);
    try {
        do {
            // Cleared before the write, not after it: a request made while the write runs must
            // survive until the loop condition. Three requests during one write leave a single id
            // in the set and so cause one more write.
            m_savesRequested.remove(agentId);
            // Tested on every turn, since the agent may have been removed during the last write.
            // Leaving by break still reaches the clean-up and the signal below.
            if (!isTrackedAgentId(agentId)) {
                break;
            }
            co_await write(agent);
            // The host's members are gone in this case, so the coroutine must end without touching
            // them.
            if (!self) {
                co_return;
            }
            // The first write answers the caller; further turns serve requests that came in
            // meanwhile and use the ordinary save.
            write = m_saveAgent;
        } while (m_savesRequested.contains(agentId));
    } catch (...) {
        if (self) {
            // Without this removal every later persistAgent would take the loop for running and
            // never write. It comes before the signal, so that a waiter woken by it finds the
            // agent free.
            m_savesInFlight.remove(agentId);
            Q_EMIT agentSaveEnded(agentId);
        }
        throw;
    }
    m_savesInFlight.remove(agentId);
    Q_EMIT agentSaveEnded(agentId);
}

void AgentRunHost::cancelPendingWorkForAgentIds(const QStringList &agentIds)
{
    for (const QString &agentId : agentIds) {
        // A write in progress is not interrupted; dropping the request only keeps its loop from
        // taking another turn.
        cancelSaveTimer(agentId);
        m_savesRequested.remove(agentId);
    }
}

void AgentRunHost::flushPendingAgentSaves()
{
    // The keys are copied because cancelSaveTimer removes entries from the map during the loop.
    const QStringList agentIds = m_saveTimers.keys();
    for (const QString &agentId : agentIds) {
        cancelSaveTimer(agentId);
        // The loaded agent of that id is written, looked up anew; an id no longer loaded just
        // loses its timer.
        if (std::shared_ptr<Agent> agent = trackedAgentById(agentId)) {
            const QString what = u"Saving agent "_s + agentId;
            m_tasks.start(what, persistAgent(std::move(agent)));
        }
    }
}

void AgentRunHost::notifyIncomingWorkAvailable(const QString &agentId)
{
    if (m_notifier) {
        const QString what = u"Announcing incoming work for "_s + agentId;
        m_tasks.start(what, m_notifier->notifyIncomingWorkAvailable(agentId));
    }
}

QCoro::Task<> AgentRunHost::executeScheduledRun(std::shared_ptr<Agent> agent)
{
    // As this is a coroutine, the error reaches whoever awaits the task.
    if (!m_runtime) {
        throw StateError(u"No run engine is attached to the run host."_s);
    }
    co_await m_runtime->executeScheduledRun(std::move(agent), executionUiBindings());
}

AgentSchedulerService::RunCallback AgentRunHost::scheduledRunCallback()
{
    // The scheduler may keep the callback longer than the host lives, hence the QPointer; bindings
    // are built anew at each run.
    const QPointer<AgentRunHost> host(this);
    return [host](std::shared_ptr<Agent> agent) {
        return host ? host->executeScheduledRun(std::move(agent)) : completed();
    };
}

void AgentRunHost::scheduleAgent(std::shared_ptr<Agent> agent, const QString &cronText)
{
    // This function is no coroutine, so the missing scheduler is thrown straight at the caller,
    // while failures of the scheduling itself end in the task scope.
    if (!m_scheduler) {
        throw StateError(u"No scheduler is attached to the run host."_s);
    }
    const QString what = u"Scheduling agent "_s + agent->id;
    m_tasks.start(what, m_scheduler->scheduleAgent(std::move(agent), cronText,
                                                   scheduledRunCallback(), schedulerUiBindings()));
}

void AgentRunHost::stopScheduling(std::shared_ptr<Agent> agent)
{
    if (!m_scheduler) {
        throw StateError(u"No scheduler is attached to the run host."_s);
    }
    const QString what = u"Stopping the schedule of agent "_s + agent->id;
    m_tasks.start(what, m_scheduler->stopScheduling(std::move(agent), schedulerUiBindings()));
}

// The cron text is taken by value, so the coroutine owns it and does not depend on the caller's
// string while suspended.
QCoro::Task<> AgentRunHost::scheduleAgentAndSave(std::shared_ptr<Agent> agent, QString cronText)
{
    if (!m_scheduler) {
        throw StateError(u"No scheduler is attached to the run host."_s);
    }
    co_await m_scheduler->scheduleAgent(std::move(agent), std::move(cronText),
                                        scheduledRunCallback(),
                                        schedulerUiBindings(SaveFailures::raised));
}

QCoro::Task<> AgentRunHost::stopSchedulingAndSave(std::shared_ptr<Agent> agent)
{
    if (!m_scheduler) {
        throw StateError(u"No scheduler is attached to the run host."_s);
    }
    // The raising bindings make the scheduler's save throw, and awaiting the scheduler here passes
    // that on to the caller instead of the task scope.
    co_await m_scheduler->stopScheduling(std::move(agent),
                                         schedulerUiBindings(SaveFailures::raised));
}

} // namespace tovrin
