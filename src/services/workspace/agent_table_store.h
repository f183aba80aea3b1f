#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// One row of a data table: cell text by column name.
using TableRow = QHash<QString, QString>;

// The header and rows read from a rows file.
struct DecodedTable
{
    QStringList columns;
    QList<TableRow> rows;
};

// The codec of a data table's rows file: a CSV dialect with CR LF between lines and none after
// the last, fields quoted only when they hold a comma, a double quote or a line break.
class AgentTableStore final
{
public:
    // Never fails: text that is not well-formed CSV still gives records (an unclosed quote takes
    // the rest of the text into its field). Blank text gives no columns and no rows. Each row
    // holds a cell for every header column, empty when its record is shorter.
    static DecodedTable decode(const QString &text);
    // The header line, then one line per row with its cells in header order (a missing cell is
    // empty).
    static QString encode(const QStringList &columns, const QList<TableRow> &rows);
};

} // namespace tovrin
