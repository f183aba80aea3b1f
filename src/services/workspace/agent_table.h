#pragma once

#include "models/json_support.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin {

// One row of a data table as a map: cell text by column name.
using TableRow = QHash<QString, QString>;

// The rows of one data table in memory: keyed upsert, lookup by key, typed rows for readers and
// the aggregates of table queries. Rows match by canonical key, so "7", "07", "7.0" and " 7 " are
// one key; the first stored row with a matching key wins.
class AgentTable final
{
public:
    // Appends the key field to the columns when the header lacks it. Each row holds its cells in
    // header order; missing cells at the end are empty.
    AgentTable(QStringList columns, QString keyField, QList<QStringList> rows);

    const QStringList &columns() const { return m_columns; }
    const QString &keyField() const { return m_keyField; }
    // Cells in header order, as the rows file writes them.
    const QList<QStringList> &rows() const { return m_rows; }
    qsizetype rowCount() const { return m_rows.size(); }

    // The first rows up to the limit (all when none), typed.
    std::vector<Json> listRows(std::optional<qsizetype> limit = std::nullopt) const;
    // The typed row of the first row whose key matches, or none.
    std::optional<Json> getByKey(const QString &key) const;
    // The number of rows, or with a column the number of rows whose cell there is not empty.
    qsizetype count(const std::optional<QString> &column = std::nullopt) const;
    // "sum", "avg", "min" or "max" over the cells of column that read as numbers; none when no
    // cell does. Sums stay integers while every operand is one and no 64-bit overflow happens.
    // Throws ArgumentError for another op.
    std::optional<Json> aggregate(const QString &op, const QString &column) const;
    // Replaces the fields of the first row with the same key, or appends a new row; fields
    // without a column in the header are not kept. Throws Exception "Row is missing key field
    // "<key field>"." when the key is absent or null.
    void upsert(const Json &row);
    // Copies of the rows as maps.
    QList<TableRow> toRawRows() const;

    // A cell as a reader sees it: null when empty, then an integer, a floating-point number,
    // true or false, else the text itself. "NaN" and "Infinity" stay text.
    static Json typedCell(const QString &text);
    // The cell text a value becomes when a row is upserted.
    static QString cellText(const Json &value);
    // The text rows are matched by: a key that reads as a number becomes its shortest decimal
    // text with a fractional digit ("7.0"); any other key stays as it is.
    static QString canonicalKey(const QString &key);

private:
    qsizetype indexOfKey(const QString &canonical);
    // The row with exactly the table's columns, in header order, each cell typed.
    Json typedRow(const QStringList &row) const;
    // Sets the cell of every position of column (a name may repeat in the header).
    void setCell(QStringList &row, const QString &column, const QString &text) const;

    QStringList m_columns;
    QString m_keyField;
    QList<QStringList> m_rows;
    // First row of each canonical key, built on the first upsert and kept up to date after.
    QHash<QString, qsizetype> m_index;
    bool m_indexed = false;
};

} // namespace tovrin
