#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// The header and rows of a rows file, each row its cells in header order. Decoding gives every
// row one cell per column; a row shorter than the header counts as having empty cells.
struct DecodedTable
{
    QStringList columns;
    QList<QStringList> rows;
};

// The codec of a data table's rows file: a CSV dialect with CR LF between lines and none after
// the last, fields quoted only when they hold a comma, a double quote or a line break.
class AgentTableStore final
{
public:
    // Never fails: text that is not well-formed CSV still gives records (an unclosed quote takes
    // the rest of the text into its field). Blank text gives no columns and no rows. Records
    // shorter than the header get empty cells, longer ones lose their extra fields, and a name
    // given twice in the header takes the later field in both places.
    static DecodedTable decode(const QString &text);
    // The header line, then one line per row with its cells in header order.
    static QString encode(const QStringList &columns, const QList<QStringList> &rows);
};

} // namespace tovrin
