/*
 * Serves activity events to a list view as precomputed rows. setEvents replaces everything in one
 * reset and derives a display row from each event; data then only looks values up by role. Events
 * and rows are kept side by side, with the same length and order, because the full summary and the
 * tooltip are read from the event itself.
 */
#include "controllers/panes/activity_list_model.h"

#include "controllers/panes/activity_panel_rules.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ActivityListModel::setEvents(std::vector<ActivityEvent> events)
{
    static const QRegularExpression lineBreaks(u"[\\r\\n\\x{2028}\\x{2029}]+"_s);
    beginResetModel();
    // The loop below has to read m_events, as events is empty or unspecified after the move.
    m_events = std::move(events);
    m_rows.clear();
    m_rows.reserve(m_events.size());
    // Rows are worked out once here, so painting and scrolling only read them.
    for (const ActivityEvent &event : m_events) {
        Row row;
        row.icon = static_cast<int>(activityIconFor(event.type));
        // A whole run of breaks becomes one space: "a\r\n\r\nb" turns into "a b". The copy leaves
        // the event's own summary untouched.
        row.summary = QString(event.summary).replace(lineBreaks, u" "_s);
        row.delegated = isDelegatedActivity(event);
        row.meta = activityMetaLine(event);
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    // One range check covers both vectors, since their indexes match.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case summaryRole:
        return m_rows[row].summary;
    case iconRole:
        return m_rows[row].icon;
    case delegatedRole:
        return m_rows[row].delegated;
    case metaRole:
        return m_rows[row].meta;
    case Qt::ToolTipRole:
        // Tooltips guess rich text; an escaped paragraph shows the summary's own characters.
        return u"<p style='white-space:pre-wrap'>"_s + m_events[row].summary.toHtmlEscaped()
               + u"</p>"_s;
    case fullSummaryRole:
        return m_events[row].summary;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    return {{iconRole, "icon"},
            {summaryRole, "summary"},
            {delegatedRole, "delegated"},
            {metaRole, "meta"},
            {fullSummaryRole, "fullSummary"}};
}

} // namespace tovrin
