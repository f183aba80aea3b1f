#pragma once

#include "services/agents/agent_files_service.h"

#include <QAbstractListModel>
#include <QList>

namespace tovrin {

// Rows of workspace entries for the artifacts pane: the display role is the workspace path, the
// tooltip role the same path whole, plus the meta line and the icon ligature.
class ArtifactListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        metaRole = Qt::UserRole + 1,
        iconRole,
        pathRole,
    };

    explicit ArtifactListModel(QObject *parent = nullptr);

    void setEntries(QList<AgentWorkspaceEntry> entries);
    const QList<AgentWorkspaceEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<AgentWorkspaceEntry> m_entries;
};

} // namespace tovrin
