#pragma once

#include "models/fleet_usage_summary.h"

#include <QAbstractListModel>

#include <functional>

namespace tovrin {

// The rows of the fleet page's top agents card, one per active agent in the summary's order
// (most tokens first). Texts are made when a row is asked for, so only the rows in view cost
// anything.
class FleetAgentListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        agentIdRole = Qt::UserRole + 1,
        // The agent's input plus output tokens over the largest such total, within 0.02 and 1.
        barFractionRole,
        topModelRole,
        callsRole,
        // "<fresh> fresh".
        freshRole,
        // "<cached> cached".
        cachedRole,
        // "<out> out".
        outputRole,
        costRole,
    };

    // The display name of an agent id.
    using NameOf = std::function<QString(const QString &agentId)>;

    explicit FleetAgentListModel(QObject *parent = nullptr);

    void setAgents(QList<FleetAgentUsageSummary> agents, NameOf nameOf);
    // The names may read differently now (the name look-up's list changed).
    void refreshNames();
    const QList<FleetAgentUsageSummary> &agents() const { return m_agents; }

    int rowCount(const QModelIndex &parent = {}) const override;
    // Qt::DisplayRole (and the accessible text) is the display name.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<FleetAgentUsageSummary> m_agents;
    NameOf m_nameOf;
    qint64 m_largestTotal = 0;
};

} // namespace tovrin
