#pragma once

#include "models/json_support.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace tovrin {

// The rows of one data table for a grid view: one column per table column, each cell the text
// form of its value; the sort column's header carries an arrow after its name.
class TableRowsModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void setTable(QStringList columns, std::vector<Json> rows);
    // Reorders the rows in place (no copy of them), as one reset of the model.
    void reorderRows(const std::function<void(std::vector<Json> &rows)> &reorder);
    void setSortIndicator(const QString &column, bool ascending);

    const QStringList &columns() const { return m_columns; }
    const std::vector<Json> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A cell value as the grid and the cell dialog show it: a whole number in its usual form, a
    // real number in its text form, true or false, a list or map as compact JSON, missing empty.
    static QString cellText(const Json &row, const QString &column);
    static QString valueText(const Json &value);

private:
    QStringList m_columns;
    std::vector<Json> m_rows;
    QString m_sortColumn;
    bool m_ascending = true;
};

} // namespace tovrin
