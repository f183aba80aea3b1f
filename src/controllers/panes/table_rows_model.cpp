/*
 * Holds a table's column names and JSON rows and serves them to a grid view as text. The rows
 * change only inside a model reset, through setTable or reorderRows, so a view never reads a
 * half-changed table. The sort arrow is separate state: setSortIndicator redraws headers but moves
 * no row, so a caller that sorts has to pair it with reorderRows. A cell's text goes from data
 * through cellText to valueText.
 */
#include "controllers/panes/table_rows_model.h"

using namespace Qt::StringLiterals;

namespace tovrin {

void TableRowsModel::setTable(QStringList columns, std::vector<Json> rows)
{
    beginResetModel();
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    endResetModel();
}

void TableRowsModel::reorderRows(const std::function<void(std::vector<Json> &)> &reorder)
{
    beginResetModel();
    reorder(m_rows);
    endResetModel();
}

void TableRowsModel::setSortIndicator(const QString &column, bool ascending)
{
    if (column == m_sortColumn && ascending == m_ascending) {
        return;
    }
    m_sortColumn = column;
    m_ascending = ascending;
    if (!m_columns.isEmpty()) {
        // One signal covers the whole header, since the arrow can leave one column and appear on
        // another. With no columns the last section would be -1, hence the check above.
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, static_cast<int>(m_columns.size()) - 1);
    }
}

int TableRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TableRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant TableRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return cellText(m_rows[static_cast<size_t>(index.row())], m_columns.at(index.column()));
    }
    return {};
}

QVariant TableRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()
        || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const QString &name = m_columns.at(section);
    if (name != m_sortColumn) {
        return name;
    }
    return name + (m_ascending ? u" \u2191"_s : u" \u2193"_s);
}

QString TableRowsModel::cellText(const Json &row, const QString &column)
{
    if (!row.is_object()) {
        return {};
    }
    const auto found = row.find(column.toStdString());
    // A missing key gives the same empty text as a null value.
    return found == row.end() ? QString() : valueText(*found);
}

QString TableRowsModel::valueText(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number_integer()) {
        // The signedness picks the type read: 18446744073709551615 fits quint64, while qint64
        // would turn it into -1.
        return value.is_number_unsigned() ? QString::number(value.get<quint64>())
                                          : QString::number(value.get<qint64>());
    }
    if (value.is_array() || value.is_object()) {
        return dumpCompact(value);
    }
    return textForm(value);
}

} // namespace tovrin
