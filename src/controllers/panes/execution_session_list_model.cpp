/*
 * Turns execution sessions into finished display rows and serves them to a view as a flat list.
 * rowsFor takes every text and the tone from ExecutionHistoryController's static rules and touches
 * no model state. setRows then swaps the result in under a model reset, after which data only
 * picks the stored field for a role.
 */
#include "controllers/panes/execution_session_list_model.h"

#include "controllers/panes/execution_history_controller.h"
#include "controllers/panes/pane_time_text.h"

namespace tovrin {

ExecutionSessionListModel::ExecutionSessionListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

std::vector<ExecutionSessionListModel::Row>
ExecutionSessionListModel::rowsFor(const std::vector<ExecutionSession> &sessions)
{
    std::vector<Row> rows;
    rows.reserve(sessions.size());
    for (const ExecutionSession &session : sessions) {
        // The values follow the field order of Row; id, time, label and preview are all strings,
        // so a swapped pair would still compile.
        rows.push_back({session.id, paneTimeText(session.updatedAt),
                        ExecutionHistoryController::statusLabel(session),
                        static_cast<int>(ExecutionHistoryController::statusTone(session.status)),
                        ExecutionHistoryController::sessionPreview(session)});
    }
    return rows;
}

void ExecutionSessionListModel::setRows(std::vector<Row> rows)
{
    // The swap has to sit between begin and end, since a reset invalidates the indexes views hold.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ExecutionSessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ExecutionSessionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const Row &row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case idRole:
        return row.id;
    case timeRole:
        return row.time;
    case statusLabelRole:
        return row.statusLabel;
    case statusToneRole:
        return row.statusTone;
    case Qt::DisplayRole:
    case previewRole:
        return row.preview;
    default:
        return {};
    }
}

} // namespace tovrin
