#pragma once

#include "models/a2a/activity_event.h"

#include <QAbstractListModel>

#include <vector>

namespace tovrin {

// The rows of the activity list, one per event in the order read. The summary role holds the
// summary on one line; the tooltip role holds it whole.
class ActivityListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        iconRole = Qt::UserRole + 1, // an ActivityIconKind as int
        summaryRole,
        delegatedRole,
        metaRole,
        fullSummaryRole,
    };

    explicit ActivityListModel(QObject *parent = nullptr);

    void setEvents(std::vector<ActivityEvent> events);
    const std::vector<ActivityEvent> &events() const { return m_events; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row
    {
        int icon = 0;
        QString summary;
        bool delegated = false;
        QString meta;
    };

    std::vector<ActivityEvent> m_events;
    std::vector<Row> m_rows;
};

} // namespace tovrin
