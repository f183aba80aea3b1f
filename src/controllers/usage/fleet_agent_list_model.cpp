/*
 * Serves the fleet's agent summaries as list rows, formatting each text when a view asks for it.
 * setAgents() replaces the rows, the name look-up and the largest total together, and data()
 * combines the three. Names are not cached, so refreshNames() only has to make the views ask
 * again.
 */
#include "controllers/usage/fleet_agent_list_model.h"

#include "controllers/usage/usage_formats.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

FleetAgentListModel::FleetAgentListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void FleetAgentListModel::setAgents(QList<FleetAgentUsageSummary> agents, NameOf nameOf)
{
    beginResetModel();
    m_agents = std::move(agents);
    m_nameOf = std::move(nameOf);
    // Restarted from 0 so that a larger total from the previous list cannot shrink the new bars.
    // With totals of 300 and 100, the bars are scaled against 300.
    m_largestTotal = 0;
    for (const FleetAgentUsageSummary &agent : std::as_const(m_agents)) {
        m_largestTotal = std::max(m_largestTotal, agent.inputTokens + agent.outputTokens);
    }
    endResetModel();
}

void FleetAgentListModel::refreshNames()
{
    // An empty list has no first or last row to name in the signal. Only the two name roles are
    // announced, since the other values do not depend on the look-up.
    if (!m_agents.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_agents.size()) - 1),
                           {Qt::DisplayRole, Qt::AccessibleTextRole});
    }
}

int FleetAgentListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_agents.size());
}

QVariant FleetAgentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_agents.size()) {
        return {};
    }
    const FleetAgentUsageSummary &agent = m_agents.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Without a look-up the id itself serves as the name.
        return m_nameOf ? m_nameOf(agent.agentId) : agent.agentId;
    case agentIdRole:
        return agent.agentId;
    case barFractionRole:
        // Every agent's bar is the shortest when no agent has input or output tokens.
        return usageBarFraction(agent.inputTokens + agent.outputTokens, m_largestTotal);
    case topModelRole:
        return agent.topModel;
    case callsRole:
        return QString::number(agent.callCount);
    case freshRole:
        return formatFleetTokenCount(agent.freshInputTokens) + u" fresh"_s;
    case cachedRole:
        return formatFleetTokenCount(agent.cacheReadInputTokens) + u" cached"_s;
    case outputRole:
        return formatFleetTokenCount(agent.outputTokens) + u" out"_s;
    case costRole:
        return formatUsageCost(agent.estimatedCostUsd);
    default:
        return {};
    }
}

// Replaces the default names of the base class, so QML delegates can reach just the roles named
// here; the accessible text is answered by data() but has no name of its own.
QHash<int, QByteArray> FleetAgentListModel::roleNames() const
{
    return {
        {Qt::DisplayRole, "name"},  {agentIdRole, "agentId"}, {barFractionRole, "barFraction"},
        {topModelRole, "topModel"}, {callsRole, "calls"},     {freshRole, "fresh"},
        {cachedRole, "cached"},     {outputRole, "output"},   {costRole, "cost"},
    };
}

} // namespace tovrin
