/*
 * Keeps an agent's incoming work queue, the one expanded item and that item's delegated result,
 * and emits changed as they change. Queue reads may overlap and are sorted out by number, while
 * result reads run one at a time and repeat on request. A finished queue read, a toggle or a new
 * record of the same agent asks for the result again. Dismissing an item ends in a fresh queue
 * read if its agent is still shown.
 */
#include "controllers/panes/incoming_work_panel_controller.h"

#include "controllers/controllers_logging.h"
#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "services/a2a/agent2agent_service.h"
#include "services/a2a/work_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

IncomingWorkPanelController::IncomingWorkPanelController(Agent2AgentService &items,
                                                         WorkService &work,
                                                         std::shared_ptr<Agent> agent,
                                                         Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_items(items)
    , m_work(work)
    , m_agent(std::move(agent))
    , m_callbacks(std::move(callbacks))
{
    refresh();
}

IncomingWorkPanelController::~IncomingWorkPanelController() = default;

void IncomingWorkPanelController::setAgent(std::shared_ptr<Agent> agent)
{
    // Same means both null or both set with equal ids. The first test also guards the second: once
    // agent is set and the null states match, m_agent can be dereferenced.
    const bool sameAgent =
        (agent == nullptr) == (m_agent == nullptr) && (!agent || agent->id == m_agent->id);
    m_agent = std::move(agent);
    if (!sameAgent) {
        refresh();
        return;
    }
    // The record may carry a new name, alias or acceptance flag, so the pane is told even though
    // the queue is not read again.
    Q_EMIT changed();
    requestResultRead();
}

void IncomingWorkPanelController::refresh()
{
    m_tasks.start(u"Reading incoming work"_s, readQueue());
}

QString IncomingWorkPanelController::headerLine() const
{
    if (!m_agent) {
        return {};
    }
    return m_agent->name + u"  "_s + m_agent->alias.value_or(QString());
}

bool IncomingWorkPanelController::acceptsIncomingWork() const
{
    return m_agent && m_agent->acceptsIncomingWork;
}

void IncomingWorkPanelController::toggleExpanded(const QString &itemId)
{
    // One id is held, so expanding an item collapses the previous one.
    if (m_expandedId == itemId) {
        m_expandedId.reset();
    } else {
        m_expandedId = itemId;
    }
    Q_EMIT changed();
    requestResultRead();
}

std::optional<DelegatedWorkResult> IncomingWorkPanelController::delegatedResult() const
{
    // While a read is under way the expanded item can already differ from the one m_result belongs
    // to. With A's result held and B just expanded, this gives nothing until B's own read
    // finishes.
    if (!m_expandedId || *m_expandedId != m_resultItemId) {
        return std::nullopt;
    }
    return m_result;
}

void IncomingWorkPanelController::dismiss(const QString &itemId)
{
    // An item stays in m_dismissing until its request ends, so a repeated dismiss starts no second
    // request.
    if (!m_agent || m_dismissing.contains(itemId)) {
        return;
    }
    m_dismissing.insert(itemId);
    Q_EMIT changed();
    m_tasks.start(u"Dismissing incoming work"_s, dismissItem(m_agent->id, itemId));
}

void IncomingWorkPanelController::openActivity()
{
    call(u"open activity"_s, [this] {
        if (m_callbacks.openTab) {
            m_callbacks.openTab(u"activity"_s);
        }
    });
}

void IncomingWorkPanelController::openRun(const QString &runId)
{
    call(u"open run"_s, [this, &runId] {
        if (m_callbacks.openRun) {
            m_callbacks.openRun(runId);
        }
    });
}

void IncomingWorkPanelController::openPath(const QString &path)
{
    call(u"open path"_s, [this, &path] {
        if (m_callbacks.openPath) {
            m_callbacks.openPath(path);
        }
    });
}

QCoro::Task<> IncomingWorkPanelController::waitForIdle()
{
    co_await m_tasks.waitForAll();
}

QCoro::Task<> IncomingWorkPanelController::readQueue()
{
    const QPointer<IncomingWorkPanelController> self(this);
    // Taken before the null check, so clearing the agent also outdates reads still running. If
    // reads 1 and 2 overlap, read 1 finds the number at 2 and is dropped whichever finishes first.
    const int readNumber = ++m_readNumber;
    if (!m_agent) {
        m_loading = false;
        m_summaries.clear();
        Q_EMIT changed();
        co_return;
    }
    // Copied because m_agent can be replaced during the wait; the copy is compared with the
    // current agent afterwards.
    const QString agentId = m_agent->id;
    // The old summaries stay in place while loading, until the new ones replace them.
    m_loading = true;
    Q_EMIT changed();

    std::vector<IncomingWorkSummary> summaries;
    try {
        std::vector<IncomingWorkSummary> read = co_await m_items.getIncomingQueue(agentId);
        summaries = std::move(read);
    } catch (const std::exception &error) {
        // A failed read leaves summaries empty, and that empty list still replaces the old one
        // below, which also ends the loading state.
        qCWarning(lcControllers).noquote()
            << u"Failed to read incoming work for agent %1: %2"_s.arg(agentId, errorText(error));
    }
    // Only the newest read, for the agent still shown, fills the list.
    if (!self || readNumber != m_readNumber || !m_agent || m_agent->id != agentId) {
        co_return;
    }
    m_summaries = std::move(summaries);
    m_loading = false;
    Q_EMIT changed();
    requestResultRead();
}

void IncomingWorkPanelController::requestResultRead()
{
    // One read at a time; a request while one runs is honoured once after it.
    if (m_resultReading) {
        // A flag rather than a count: any number of requests during a read lead to one more pass,
        // which uses the item expanded by then.
        m_resultAgain = true;
        return;
    }
    m_resultReading = true;
    m_tasks.start(u"Reading a delegated result"_s, readResults());
}

QCoro::Task<> IncomingWorkPanelController::readResults()
{
    const QPointer<IncomingWorkPanelController> self(this);
    do {
        // Cleared before the expanded item is looked up, so a request arriving later in this pass
        // is kept for the loop condition.
        m_resultAgain = false;
        const IncomingWorkSummary *summary = summaryOf(m_expandedId);
        // Nothing expanded, an item no longer in the queue and an unsupervised item all end here,
        // with any earlier result dropped.
        if (!summary
            || !Agent2AgentCoordinationMode::isSupervised(summary->item.coordinationMode)) {
            const bool hadResult = m_result.has_value();
            m_result.reset();
            m_resultItemId.clear();
            if (hadResult) {
                Q_EMIT changed();
            }
            // In a do-while loop, continue goes to the condition, so a request made by a changed
            // handler just now still gets its pass.
            continue;
        }
        // Both ids are copied because a queue read finishing during the wait replaces m_summaries
        // and leaves summary dangling.
        const QString itemId = summary->item.id;
        const QString recipientId = summary->item.recipientAgentId;
        // The detail shows without the result while it is read.
        m_result.reset();
        m_resultItemId = itemId;
        Q_EMIT changed();
        std::optional<DelegatedWorkResult> result;
        try {
            std::optional<DelegatedWorkResult> read =
                co_await m_work.getDelegatedResult(itemId, recipientId);
            result = std::move(read);
        } catch (const std::exception &error) {
            qCWarning(lcControllers).noquote()
                << u"Failed to read the delegated result of incoming item %1: %2"_s.arg(
                       itemId, errorText(error));
        }
        if (!self) {
            co_return;
        }
        if (m_resultItemId == itemId) {
            m_result = std::move(result);
        }
        Q_EMIT changed();
    } while (m_resultAgain);
    // Cleared before the signal, so a handler that asks for a result starts a new read instead of
    // setting a flag this finished loop no longer checks.
    m_resultReading = false;
    Q_EMIT changed();
}

// The ids are taken by value so the coroutine owns them across the wait; references could outlive
// the caller's strings.
QCoro::Task<> IncomingWorkPanelController::dismissItem(QString agentId, QString itemId)
{
    const QPointer<IncomingWorkPanelController> self(this);
    bool dismissed = true;
    try {
        co_await m_items.dismissAgent2AgentItem(agentId, itemId);
    } catch (const std::exception &error) {
        dismissed = false;
        qCWarning(lcControllers).noquote()
            << u"Failed to dismiss incoming item %1 for agent %2: %3"_s.arg(itemId, agentId,
                                                                            errorText(error));
    }
    if (!self) {
        co_return;
    }
    // Removed on success and failure alike, so an item whose dismissal failed can be dismissed
    // again.
    m_dismissing.remove(itemId);
    if (!dismissed) {
        Q_EMIT changed();
        co_return;
    }
    call(u"status"_s, [this] {
        if (m_callbacks.status) {
            m_callbacks.status(u"incoming.queue dismissed."_s);
        }
    });
    // If another agent is shown by now, its queue is unaffected and only the change is signalled;
    // refresh signals by itself.
    if (m_agent && m_agent->id == agentId) {
        refresh();
    } else {
        Q_EMIT changed();
    }
}

const IncomingWorkSummary *
IncomingWorkPanelController::summaryOf(const std::optional<QString> &itemId) const
{
    if (!itemId) {
        return nullptr;
    }
    // The returned pointer refers into m_summaries and holds only until the next queue read
    // replaces the list.
    for (const IncomingWorkSummary &summary : m_summaries) {
        if (summary.item.id == *itemId) {
            return &summary;
        }
    }
    return nullptr;
}

void IncomingWorkPanelController::call(const QString &what,
                                       const std::function<void()> &callback) const
{
    // Exceptions derived from std::exception are logged and stop here, so a failing callback does
    // not keep dismissItem from reaching its refresh.
    try {
        callback();
    } catch (const std::exception &error) {
        qCWarning(lcControllers).noquote()
            << u"Incoming work pane: the %1 callback failed: %2"_s.arg(what, errorText(error));
    }
}

} // namespace tovrin
