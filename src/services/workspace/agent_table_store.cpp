/*
 * Converts between the text of a rows file and a header with rows. Decoding has two stages: a
 * scanner splits the text into raw records of uneven width, then the first record becomes the
 * header and the rest are fitted to its width. Encoding follows the header's width too, and quotes
 * by the same character test that stops the scanner, so a comma or line break inside a cell is not
 * read back as a separator.
 */
#include "services/workspace/agent_table_store.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

bool isSpecial(QChar c)
{
    return c == u'"' || c == u',' || c == u'\r' || c == u'\n';
}

// One pass with a single state, inside or outside quotes. For a,"b""c" the comma stores a, the
// quote opens, the doubled quote adds one quote character, the last quote closes, and the flush
// after the loop stores b"c.
QList<QStringList> parseRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false;
    const QChar *units = text.constData();
    const qsizetype length = text.size();

    qsizetype i = 0;
    while (i < length) {
        if (inQuotes) {
            qsizetype end = i;
            while (end < length && units[end] != u'"') {
                ++end;
            }
            field.append(QStringView(units + i, end - i));
            i = end;
            if (i >= length) {
                break; // an unclosed quote takes the rest of the text
            }
            if (i + 1 < length && units[i + 1] == u'"') {
                field.append(u'"');
                i += 2;
            } else {
                inQuotes = false;
                ++i;
            }
            continue;
        }
        qsizetype end = i;
        while (end < length && !isSpecial(units[end])) {
            ++end;
        }
        if (end > i) {
            field.append(QStringView(units + i, end - i));
            i = end;
            continue;
        }
        const QChar c = units[i++];
        if (c == u'"') {
            // Anywhere in a field, not only at its start.
            inQuotes = true;
        } else if (c == u',') {
            record.append(std::exchange(field, QString()));
        } else {
            record.append(std::exchange(field, QString()));
            const qsizetype width = record.size();
            records.append(std::exchange(record, QStringList()));
            // Records usually have as many fields as the header.
            record.reserve(width);
            // CR LF is one line end. Without this step the LF would end a second record holding
            // one empty field.
            if (c == u'\r' && i < length && units[i] == u'\n') {
                ++i;
            }
        }
    }
    // A final line end adds no empty record.
    if (!field.isEmpty() || !record.isEmpty()) {
        // The pending field belongs to the open record even when it is empty: the text "a," gives
        // the two cells "a" and "".
        record.append(std::move(field));
        records.append(std::move(record));
    }
    return records;
}

void appendField(QString &out, const QString &value)
{
    bool needsQuotes = false;
    for (const QChar c : value) {
        if (isSpecial(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        out.append(value);
        return;
    }
    out.append(u'"');
    for (const QChar c : value) {
        if (c == u'"') {
            out.append(u'"');
        }
        out.append(c);
    }
    out.append(u'"');
}

} // namespace

DecodedTable AgentTableStore::decode(const QString &text)
{
    DecodedTable table;
    // Also true for empty text. Text of line ends alone would otherwise decode to a header with
    // one nameless column.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); })) {
        return table;
    }
    QList<QStringList> records = parseRecords(text);
    if (records.isEmpty()) {
        return table;
    }
    table.columns = records.takeFirst();
    const qsizetype width = table.columns.size();

    // Where each column takes its cell from: the last position of its name.
    QList<qsizetype> source(width);
    bool repeated = false;
    for (qsizetype i = 0; i < width; ++i) {
        // A header a,b,a gives the sources 2,1,2.
        source[i] = table.columns.lastIndexOf(table.columns[i]);
        repeated = repeated || source[i] != i;
    }

    table.rows = std::move(records);
    for (QStringList &row : table.rows) {
        if (row.size() != width) {
            row.resize(width);
        }
        if (repeated) {
            // Copying in place works because a source never lies before i and the last position of
            // a name is its own source, so no cell is overwritten before it is read.
            for (qsizetype i = 0; i < width; ++i) {
                row[i] = row[source[i]];
            }
        }
    }
    return table;
}

QString AgentTableStore::encode(const QStringList &columns, const QList<QStringList> &rows)
{
    QString out;
    const auto appendLine = [&](const QStringList &cells) {
        // Bounded by the header, not the row: surplus cells are dropped, and with three columns a
        // lone cell x becomes "x,,".
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                out.append(u',');
            }
            if (i < cells.size()) {
                appendField(out, cells[i]);
            }
        }
    };
    qsizetype estimate = 0;
    for (const QString &column : columns) {
        estimate += column.size() + 1;
    }
    // Only a reservation. Columns id and name give 3 + 5 = 8, so nine rows reserve 8 * 10 * 2 =
    // 160 characters; longer text just grows the string.
    out.reserve(estimate * (rows.size() + 1) * 2);
    appendLine(columns);
    for (const QStringList &row : rows) {
        out.append(u"\r\n"_s);
        appendLine(row);
    }
    return out;
}

} // namespace tovrin
