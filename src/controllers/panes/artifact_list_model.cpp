/*
 * Serves a list of workspace entries to Qt views. The rows are swapped whole inside a model reset,
 * and the meta line and icon name are worked out from the entry on each request, so the model has
 * no derived text to keep in step.
 */
#include "controllers/panes/artifact_list_model.h"

#include "controllers/panes/artifacts_panel_rules.h"

namespace tovrin {

ArtifactListModel::ArtifactListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ArtifactListModel::setEntries(QList<AgentWorkspaceEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int ArtifactListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ArtifactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size()) {
        return {};
    }
    const AgentWorkspaceEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case pathRole:
        return entry.workspacePath;
    case metaRole:
        return artifactMetaLine(entry);
    case iconRole:
        return artifactIconName(entry.category);
    default:
        return {};
    }
}

} // namespace tovrin
