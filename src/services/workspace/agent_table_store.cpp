#include "services/workspace/agent_table_store.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Record = QStringList;

QList<Record> parseRecords(const QString &text)
{
    QList<Record> records;
    Record record;
    QString field;
    bool inQuotes = false;
    const qsizetype length = text.size();
    const QChar *units = text.constData();

    const auto endField = [&] {
        record.append(field);
        field.clear();
    };
    const auto endRecord = [&] {
        endField();
        records.append(record);
        record.clear();
    };

    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = units[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < length && units[i + 1] == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        switch (c.unicode()) {
        case u'"':
            inQuotes = true;
            break;
        case u',':
            endField();
            break;
        case u'\r':
            endRecord();
            if (i + 1 < length && units[i + 1] == u'\n') {
                ++i;
            }
            break;
        case u'\n':
            endRecord();
            break;
        default:
            field.append(c);
            break;
        }
    }
    // A final line end adds no empty record.
    if (!field.isEmpty() || !record.isEmpty()) {
        endRecord();
    }
    return records;
}

bool needsQuotes(const QString &value)
{
    for (const QChar c : value) {
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r') {
            return true;
        }
    }
    return false;
}

void appendField(QString &out, const QString &value)
{
    if (!needsQuotes(value)) {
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

void appendLine(QString &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out.append(u',');
        }
        appendField(out, fields[i]);
    }
}

} // namespace

DecodedTable AgentTableStore::decode(const QString &text)
{
    DecodedTable table;
    if (text.trimmed().isEmpty()) {
        return table;
    }
    QList<Record> records = parseRecords(text);
    if (records.isEmpty()) {
        return table;
    }
    table.columns = records.first();
    table.rows.reserve(records.size() - 1);
    const qsizetype width = table.columns.size();
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record &record = records[r];
        TableRow row;
        row.reserve(width);
        // A name given twice in the header takes the later field.
        for (qsizetype i = 0; i < width; ++i) {
            row.insert(table.columns[i], i < record.size() ? record[i] : QString());
        }
        table.rows.append(std::move(row));
    }
    return table;
}

QString AgentTableStore::encode(const QStringList &columns, const QList<TableRow> &rows)
{
    QString out;
    out.reserve((rows.size() + 1) * columns.size() * 8);
    appendLine(out, columns);
    QStringList cells;
    for (const TableRow &row : rows) {
        out.append(u"\r\n"_s);
        cells.clear();
        for (const QString &column : columns) {
            cells.append(row.value(column));
        }
        appendLine(out, cells);
    }
    return out;
}

} // namespace tovrin
