#pragma once

#include "models/execution_session.h"

#include <QAbstractListModel>

#include <vector>

namespace tovrin {

// The entries of the execution history list, one per session in the order read: the updated
// time, the status label and tone and the preview, worked out once per read.
class ExecutionSessionListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        idRole = Qt::UserRole + 1,
        timeRole,
        statusLabelRole,
        statusToneRole, // an ExecutionHistoryController::Tone as int
        previewRole,
    };

    // One entry as the list shows it.
    struct Row
    {
        QString id;
        QString time;
        QString statusLabel;
        int statusTone = 0;
        QString preview;
    };

    explicit ExecutionSessionListModel(QObject *parent = nullptr);

    // The entries of sessions; pure, so a worker may build them.
    static std::vector<Row> rowsFor(const std::vector<ExecutionSession> &sessions);
    void setRows(std::vector<Row> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<Row> m_rows;
};

} // namespace tovrin
