/*
 * Feeds the activity pane: construction, a changed agent id and refresh() each start load() as a
 * task in m_tasks, which asks the service for events and hands them to the row model. changed() is
 * emitted when a read begins and again when its result is in place, so a view can follow
 * m_loading. Reads may overlap, and m_readNumber decides whose result counts.
 */
#include "controllers/panes/activity_panel_controller.h"

#include "controllers/controllers_logging.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "services/a2a/activity_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

ActivityPanelController::ActivityPanelController(ActivityService &service,
                                                 std::shared_ptr<Agent> agent, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_agent(std::move(agent))
{
    refresh();
}

ActivityPanelController::~ActivityPanelController() = default;

void ActivityPanelController::setAgent(std::shared_ptr<Agent> agent)
{
    // Two null agents also count as the same; comparing for null first means m_agent is
    // dereferenced only when it is set.
    const bool sameAgent =
        (agent == nullptr) == (m_agent == nullptr) && (!agent || agent->id == m_agent->id);
    m_agent = std::move(agent);
    if (sameAgent) {
        Q_EMIT changed();
        return;
    }
    refresh();
}

void ActivityPanelController::refresh()
{
    m_tasks.start(u"Reading activity"_s, load());
}

QString ActivityPanelController::headerLine() const
{
    if (!m_agent) {
        return {};
    }
    return m_agent->name + u"  "_s + m_agent->alias.value_or(QString());
}

QCoro::Task<> ActivityPanelController::load()
{
    const QPointer<ActivityPanelController> self(this);
    const int readNumber = ++m_readNumber;
    if (!m_agent) {
        m_loading = false;
        m_rows.setEvents({});
        Q_EMIT changed();
        co_return;
    }
    // Copied before the co_await, since setAgent() may replace m_agent while the read is
    // suspended.
    const QString agentId = m_agent->id;
    m_loading = true;
    Q_EMIT changed();

    std::vector<ActivityEvent> events;
    try {
        std::vector<ActivityEvent> read = co_await m_service.listActivity(agentId);
        events = std::move(read);
    } catch (const std::exception &error) {
        qCWarning(lcControllers).noquote()
            << u"Failed to list activity for agent %1: %2"_s.arg(agentId, errorText(error));
    }
    // Only the newest read, for the agent still shown, fills the rows.
    if (!self || readNumber != m_readNumber || !m_agent || m_agent->id != agentId) {
        // m_loading is left alone here, because a newer load() has already set it for its own run.
        co_return;
    }
    m_rows.setEvents(std::move(events));
    m_loading = false;
    Q_EMIT changed();
}

} // namespace tovrin
