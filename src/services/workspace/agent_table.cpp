/*
 * Keeps one table's cells as text and turns them into typed JSON only when a caller reads them.
 * Two number readers, integer first and floating-point second, decide what typed cells and
 * aggregates see, while key matching uses the floating-point one alone. An upsert finds its row
 * through an index built on first use; a read by key scans the rows instead. Rows may be shorter
 * than the header, so a cell is read by position through cellAt, and a row is widened only when a
 * cell beyond its end is set.
 */
#include "services/workspace/agent_table.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Accepts ASCII digits alone, because callers subtract u'0' and narrow the character to char;
// other Unicode digits would break both.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(QChar c)
{
    if (isDigit(c)) {
        return c.unicode() - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c.unicode() - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c.unicode() - u'A' + 10;
    }
    return -1;
}

// An optional sign and decimal digits, or hexadecimal digits after "0x"; the value must fit in
// a signed 64-bit integer. The text is already trimmed.
std::optional<qint64> readInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    // A bare "0" fails the length test and stays decimal, while "0x" alone uses up the text and is
    // refused below. "-0x10" gives -16.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    // The magnitude may reach 2^63 for a negative value.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            base == 16 ? hexValue(text[i]) : (isDigit(text[i]) ? text[i].unicode() - u'0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        // Tests before multiplying so that magnitude cannot overflow. For 9223372036854775808
        // without a sign, the last digit 8 leaves (limit - 8) / 10 = 922337203685477579, which is
        // less than the 922337203685477580 read so far, so the text is refused.
        if (magnitude > (limit - quint64(digit)) / quint64(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    // 2^63 has no positive qint64 form, so that one magnitude returns the minimum directly instead
    // of being negated.
    if (negative) {
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(magnitude);
    }
    return qint64(magnitude);
}

// Decimal digits with an optional point, fraction and exponent, or "NaN" or "Infinity", each
// with an optional sign. The text is already trimmed.
std::optional<double> readDouble(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    // The sign is kept apart and applied to the result, since std::from_chars does not accept a
    // leading plus.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const QStringView rest = text.mid(i);
    if (rest == u"NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (rest == u"Infinity") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }

    // The form is checked here character by character while it is copied as ASCII, so
    // std::from_chars never sees the other spellings it would take, such as "inf".
    std::string ascii;
    ascii.reserve(rest.size() + 1);
    qsizetype j = 0;
    qsizetype integerDigits = 0;
    qsizetype fractionDigits = 0;
    // Where the first significant digit lies relative to the point, for out-of-range values.
    qsizetype leadingZeros = 0;
    bool seenSignificant = false;
    while (j < rest.size() && isDigit(rest[j])) {
        // Zeros are counted only until the first nonzero digit: "0.05" gives one leading zero and
        // one fraction zero.
        if (rest[j] != u'0') {
            seenSignificant = true;
        } else if (!seenSignificant) {
            ++leadingZeros;
        }
        ascii.push_back(char(rest[j].unicode()));
        ++integerDigits;
        ++j;
    }
    qsizetype fractionZeros = 0;
    if (j < rest.size() && rest[j] == u'.') {
        ascii.push_back('.');
        ++j;
        while (j < rest.size() && isDigit(rest[j])) {
            if (rest[j] != u'0') {
                seenSignificant = true;
            } else if (!seenSignificant) {
                ++fractionZeros;
            }
            ascii.push_back(char(rest[j].unicode()));
            ++fractionDigits;
            ++j;
        }
    }
    if (integerDigits + fractionDigits == 0) {
        return std::nullopt;
    }
    qint64 exponent = 0;
    if (j < rest.size() && (rest[j] == u'e' || rest[j] == u'E')) {
        ascii.push_back('e');
        ++j;
        bool negativeExponent = false;
        if (j < rest.size() && (rest[j] == u'+' || rest[j] == u'-')) {
            negativeExponent = rest[j] == u'-';
            ascii.push_back(char(rest[j].unicode()));
            ++j;
        }
        const qsizetype start = j;
        while (j < rest.size() && isDigit(rest[j])) {
            // Stops growing at ten digits at most, so a very long exponent cannot overflow; its
            // digits still go into the copy that std::from_chars judges.
            if (exponent < 1000000000) {
                exponent = exponent * 10 + (rest[j].unicode() - u'0');
            }
            ascii.push_back(char(rest[j].unicode()));
            ++j;
        }
        if (j == start) {
            return std::nullopt;
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    if (j != rest.size()) {
        return std::nullopt;
    }

    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as reading a number by hand would.
        const qsizetype significantIntegerDigits = integerDigits - leadingZeros;
        // The sign of this estimate tells the two cases apart: "1e400" gives 400 + 1 = 401 and so
        // infinity, "0.001e-400" gives -400 - 2 = -402 and so zero.
        const qint64 magnitude = significantIntegerDigits > 0 ? exponent + significantIntegerDigits
                                                              : exponent - fractionZeros;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The cell at a header position; empty past the end of a short row or for no position (-1).
const QString &cellAt(const QStringList &row, qsizetype position)
{
    static const QString empty;
    return position >= 0 && position < row.size() ? row[position] : empty;
}

using Number = std::variant<qint64, double>;

double toDouble(const Number &number)
{
    return std::holds_alternative<qint64>(number) ? double(std::get<qint64>(number))
                                                  : std::get<double>(number);
}

// Integers compared with floating-point numbers without losing the low digits of either.
long double exact(const Number &number)
{
    return std::holds_alternative<qint64>(number) ? (long double)(std::get<qint64>(number))
                                                  : (long double)(std::get<double>(number));
}

Json toJson(const Number &number)
{
    return std::holds_alternative<qint64>(number) ? Json(std::get<qint64>(number))
                                                  : Json(std::get<double>(number));
}

Number sumOf(const std::vector<Number> &numbers)
{
    // Starts as an integer, turns into a double at the first floating-point operand or overflow,
    // and then stays one: 1, 2 and 0.5 give 3, then 3.5.
    Number sum = qint64(0);
    for (const Number &number : numbers) {
        if (std::holds_alternative<qint64>(sum) && std::holds_alternative<qint64>(number)) {
            qint64 result = 0;
            if (!__builtin_add_overflow(std::get<qint64>(sum), std::get<qint64>(number), &result)) {
                sum = result;
                continue;
            }
        }
        sum = toDouble(sum) + toDouble(number);
    }
    return sum;
}

} // namespace

AgentTable::AgentTable(QStringList columns, QString keyField, QList<QStringList> rows)
    : m_columns(std::move(columns))
    , m_keyField(std::move(keyField))
    , m_rows(std::move(rows))
{
    // Guarantees that looking up the key field finds a position. The rows are not widened, so an
    // added key column reads as empty in them.
    if (!m_columns.contains(m_keyField)) {
        m_columns.append(m_keyField);
    }
}

std::vector<Json> AgentTable::listRows(std::optional<qsizetype> limit) const
{
    const qsizetype end = limit ? std::clamp<qsizetype>(*limit, 0, m_rows.size()) : m_rows.size();
    std::vector<Json> typed;
    typed.reserve(end);
    for (qsizetype i = 0; i < end; ++i) {
        typed.push_back(typedRow(m_rows[i]));
    }
    return typed;
}

std::optional<Json> AgentTable::getByKey(const QString &key) const
{
    // Scans from the top instead of using the index, since building that would change the object
    // and this method is const.
    const QString wanted = canonicalKey(key);
    const qsizetype position = m_columns.indexOf(m_keyField);
    for (const QStringList &row : m_rows) {
        if (canonicalKey(cellAt(row, position)) == wanted) {
            return typedRow(row);
        }
    }
    return std::nullopt;
}

qsizetype AgentTable::count(const std::optional<QString> &column) const
{
    if (!column || column->isEmpty()) {
        return m_rows.size();
    }
    // An unknown column gives -1, so every cell reads as empty and the count is 0. A cell of
    // spaces counts as filled.
    const qsizetype position = m_columns.indexOf(*column);
    qsizetype filled = 0;
    for (const QStringList &row : m_rows) {
        if (!cellAt(row, position).isEmpty()) {
            ++filled;
        }
    }
    return filled;
}

std::optional<Json> AgentTable::aggregate(const QString &op, const QString &column) const
{
    std::vector<Number> numbers;
    const qsizetype position = m_columns.indexOf(column);
    for (const QStringList &row : m_rows) {
        const QString &text = cellAt(row, position);
        if (text.isEmpty()) {
            continue;
        }
        const QString trimmed = text.trimmed();
        // The integer reader goes first so that whole numbers keep all 64 bits; a cell that
        // neither reader takes is left out.
        if (const auto integer = readInteger(trimmed)) {
            numbers.emplace_back(*integer);
        } else if (const auto real = readDouble(trimmed)) {
            numbers.emplace_back(*real);
        }
    }
    if (numbers.empty()) {
        return std::nullopt;
    }
    if (op == u"sum") {
        return toJson(sumOf(numbers));
    }
    if (op == u"avg") {
        // Divides by the cells that read as numbers, not by the rows: "2", "x", "" and "4" give 6
        // / 2 = 3.0.
        return Json(toDouble(sumOf(numbers)) / double(numbers.size()));
    }
    if (op == u"min" || op == u"max") {
        const bool wantMin = op == u"min";
        Number best = numbers.front();
        for (const Number &number : numbers) {
            // The later of equal values is kept.
            if (wantMin ? exact(number) <= exact(best) : exact(number) >= exact(best)) {
                // With 1 stored before 1.0, the answer is therefore the floating-point 1.0.
                best = number;
            }
        }
        return toJson(best);
    }
    throw ArgumentError(u"Unsupported aggregate op \""_s + op + u"\"."_s);
}

void AgentTable::upsert(const Json &row)
{
    const auto key = row.is_object() ? row.find(m_keyField.toStdString()) : row.end();
    // The key is checked before anything changes, so a refused row leaves the table as it was.
    if (!row.is_object() || key == row.end() || key->is_null()) {
        throw Exception(u"Row is missing key field \""_s + m_keyField + u"\"."_s);
    }
    // Going through the cell text lets the JSON number 7 meet a stored "07": both become "7.0".
    const QString canonical = canonicalKey(cellText(*key));
    qsizetype found = indexOfKey(canonical);
    if (found < 0) {
        m_rows.append(QStringList(m_columns.size()));
        found = m_rows.size() - 1;
        m_index.insert(canonical, found);
    }
    // Taken after the append, which may move the rows in memory.
    QStringList &stored = m_rows[found];
    // The key cell is rewritten too, so "07" can replace "7"; the canonical key is the same and
    // the index stays right.
    for (auto it = row.begin(); it != row.end(); ++it) {
        setCell(stored, QString::fromStdString(it.key()), cellText(it.value()));
    }
}

QList<TableRow> AgentTable::toRawRows() const
{
    QList<TableRow> rows;
    rows.reserve(m_rows.size());
    for (const QStringList &row : m_rows) {
        TableRow map;
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            // A repeated column name keeps its last cell.
            map.insert(m_columns[i], cellAt(row, i));
        }
        rows.append(std::move(map));
    }
    return rows;
}

qsizetype AgentTable::indexOfKey(const QString &canonical)
{
    if (!m_indexed) {
        m_index.reserve(m_rows.size());
        const qsizetype keyPosition = m_columns.indexOf(m_keyField);
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const QString key = canonicalKey(cellAt(m_rows[i], keyPosition));
            // Only the first row of a key is ever matched.
            if (!m_index.contains(key)) {
                m_index.insert(key, i);
            }
        }
        m_indexed = true;
    }
    // Positions stay valid because rows are only appended and an upsert keeps a row's canonical
    // key.
    return m_index.value(canonical, -1);
}

Json AgentTable::typedRow(const QStringList &row) const
{
    Json typed = Json::object();
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        typed[m_columns[i].toStdString()] = typedCell(cellAt(row, i));
    }
    return typed;
}

void AgentTable::setCell(QStringList &row, const QString &column, const QString &text) const
{
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i] == column) {
            // A row can be short as stored, or because the constructor added the key column.
            if (row.size() <= i) {
                row.resize(m_columns.size());
            }
            row[i] = text;
        }
    }
}

Json AgentTable::typedCell(const QString &text)
{
    if (text.isEmpty()) {
        return nullptr;
    }
    const QString trimmed = text.trimmed();
    if (const auto integer = readInteger(trimmed)) {
        return *integer;
    }
    if (const auto real = readDouble(trimmed)) {
        // JSON has no form for NaN or the infinities: such a cell stays its text.
        if (std::isfinite(*real)) {
            return *real;
        }
        return text;
    }
    // Compares the untrimmed text, so " true " stays a string, unlike a padded number.
    if (text == u"true") {
        return true;
    }
    if (text == u"false") {
        return false;
    }
    return text;
}

// The type is not stored: the string "7" is kept as 7, and typedCell later reads it as an integer.
// Null becomes an empty cell, which reads back as null.
QString AgentTable::cellText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QString();
    case Json::value_t::string:
        return value.get<QString>();
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return textForm(value);
    default:
        return dumpCompact(value);
    }
}

QString AgentTable::canonicalKey(const QString &key)
{
    // Only decimal forms are folded: "0x10" keeps its text and does not match 16. A key that is no
    // number is returned untrimmed, so "a" and " a" differ.
    if (const auto number = readDouble(key.trimmed())) {
        return textForm(*number);
    }
    return key;
}

} // namespace tovrin
