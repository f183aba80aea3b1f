/*
 * Holds the text rules of the file editor: which paths are HTML, how JSON is re-indented, how a
 * path is titled and how a large text is cut. Re-indenting takes two passes: a SAX check first
 * compares floating-point literals with what the library would write and looks for repeated keys,
 * and only a text that passes is parsed into a document and printed. The functions work on their
 * arguments alone and share no mutable state.
 */
#include "controllers/panes/agent_file_panel_rules.h"

#include "controllers/panes/artifacts_panel_rules.h"
#include "models/json_support.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A decimal number as sign, significant digits (no leading or trailing zeros) and the power of
// ten of the last digit, so that "1.50", "15e-1" and "1.5" compare equal.
struct DecimalValue
{
    bool negative = false;
    // Empty for zero, with the exponent then 0, so that "0.00" and "0e5" compare equal.
    std::string digits;
    long long exponent = 0;

    friend bool operator==(const DecimalValue &, const DecimalValue &) = default;
};

// For "-12.50e3" the digits are 1250 with two after the point and the written exponent is 3, which
// gives exponent 1. Dropping the trailing zero leaves 125 and raises the exponent to 2: -125 times
// 10^2, or -12500.
DecimalValue decimalValueOf(const std::string &token)
{
    DecimalValue value;
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        value.negative = token[i] == '-';
        ++i;
    }
    long long fractionDigits = 0;
    bool inFraction = false;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        if (token[i] == '.') {
            inFraction = true;
            continue;
        }
        value.digits.push_back(token[i]);
        fractionDigits += inFraction ? 1 : 0;
    }
    long long written = 0;
    if (i < token.size()) {
        try {
            written = std::stoll(token.substr(i + 1));
        } catch (const std::exception &) {
            // An exponent beyond the range of long long: the double is infinite or zero and the
            // parser has refused it or kept the digits apart anyway; make it compare unequal.
            written = token[i + 1] == '-' ? -(1LL << 62) : (1LL << 62);
        }
    }
    value.exponent = written - fractionDigits;
    const std::size_t first = value.digits.find_first_not_of('0');
    if (first == std::string::npos) {
        value.digits.clear();
        value.exponent = 0;
        return value;
    }
    value.digits.erase(0, first);
    // At least one non-zero digit is left here, so the loop stops before the string runs empty.
    while (value.digits.back() == '0') {
        value.digits.pop_back();
        ++value.exponent;
    }
    return value;
}

// Reads JSON and notes whether writing it again would change a value: a number the double does
// not keep digit for digit, an integer too large for 64 bits, or a key an object repeats.
class ValueKeepingCheck final
{
public:
    using Value = nlohmann::ordered_json;

    bool keepsValues() const { return m_keeps; }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Value::number_integer_t) { return true; }
    bool number_unsigned(Value::number_unsigned_t) { return true; }
    bool number_float(Value::number_float_t number, const Value::string_t &token)
    {
        // An integer beyond 64 bits arrives here, and would be written in floating-point form.
        if (token.find_first_of(".eE") == std::string::npos) {
            m_keeps = false;
            // Returning true lets the parser go on; the finding is only recorded in m_keeps, which
            // keepsValues() reports afterwards.
            return true;
        }
        // Compared by value and not by spelling: "2.50" passes although it is written as 2.5,
        // while "0.12345678901234567890" comes back with fewer digits and fails.
        if (!(decimalValueOf(token) == decimalValueOf(Value(number).dump()))) {
            m_keeps = false;
        }
        return true;
    }
    bool string(Value::string_t &) { return true; }
    bool binary(Value::binary_t &) { return true; }
    bool start_object(std::size_t)
    {
        // Each open object has its own key set, so the same key in a nested or neighbouring object
        // is no repeat.
        m_keys.emplace_back();
        return true;
    }
    bool key(Value::string_t &name)
    {
        if (!m_keys.back().insert(name).second) {
            m_keeps = false;
        }
        return true;
    }
    bool end_object()
    {
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        m_parses = false;
        // Returning false stops the parser, and sax_parse() then gives false as well.
        return false;
    }

    bool parses() const { return m_parses; }

private:
    std::vector<std::set<std::string>> m_keys;
    bool m_keeps = true;
    bool m_parses = true;
};

} // namespace

bool isHtmlPath(const QString &path)
{
    const QString lower = path.trimmed().toLower();
    return lower.endsWith(u".html"_s) || lower.endsWith(u".htm"_s);
}

QString formatEditorContentForPath(const QString &path, const QString &text)
{
    if (!path.trimmed().toLower().endsWith(u".json"_s) || text.trimmed().isEmpty()) {
        return text;
    }
    const std::string utf8 = utf8ForJson(text);
    ValueKeepingCheck check;
    const bool parsed = nlohmann::ordered_json::sax_parse(utf8, &check);
    if (!parsed || !check.parses() || !check.keepsValues()) {
        return text;
    }
    // The ordered type keeps the keys in the order of the text; plain nlohmann::json would sort
    // them.
    return dumpPretty(nlohmann::ordered_json::parse(utf8));
}

QString agentFileTitle(const QString &fileName, const QString &workspacePath)
{
    return workspacePath.trimmed().isEmpty() ? u"./files/"_s + fileName : workspacePath;
}

QString agentFileSubtitle(const QString &workspacePath)
{
    if (workspacePath.trimmed().isEmpty()) {
        return u"Workspace file under ./files"_s;
    }
    if (workspacePath.startsWith(u"./memory/"_s)) {
        return u"Memory file under ./memory"_s;
    }
    if (workspacePath.startsWith(u"./logs/"_s)) {
        return u"Workspace log under ./logs"_s;
    }
    // "./src/ui/a.cpp" becomes the segments src, ui and a.cpp, and dropping the last gives
    // "./src/ui". "notes.md" has one segment and is a root file.
    const QString relative =
        workspacePath.startsWith(u"./"_s) ? workspacePath.mid(2) : workspacePath;
    QStringList segments = relative.split(u'/');
    if (segments.size() < 2) {
        return u"Workspace root file"_s;
    }
    segments.removeLast();
    return u"Workspace file under ./"_s + segments.join(u'/');
}

// Each round measures how far a part may reach and then prefers to end it after a line break. With
// limits of 10 and 4 bytes, "ab\ncdefgh" stops before "g" and falls back to the break, giving
// "ab\n"; the rest is cut into "cdef" and "gh".
QStringList splitIntoParts(const QString &text, qint64 maxPartBytes, qint64 maxLineBytes)
{
    QStringList parts;
    const qsizetype length = text.size();
    const QChar *units = text.constData();
    qsizetype start = 0;
    while (start < length) {
        qint64 bytes = 0;
        qint64 lineBytes = 0;
        qsizetype end = start;
        qsizetype afterBreak = -1;
        while (end < length) {
            const char16_t unit = units[end].unicode();
            // width counts UTF-16 units and size UTF-8 bytes. A surrogate pair is taken as one
            // step of two units and four bytes, so a cut never separates its halves.
            qsizetype width = 1;
            int size = 3;
            if (unit < 0x80) {
                size = 1;
            } else if (unit < 0x800) {
                size = 2;
            } else if (QChar::isHighSurrogate(unit) && end + 1 < length
                       && QChar::isLowSurrogate(units[end + 1].unicode())) {
                size = 4;
                width = 2;
            }
            // A line break is exempt from the line limit, so a line of exactly maxLineBytes keeps
            // its "\n"; the part limit still applies to it.
            if (bytes + size > maxPartBytes || (unit != u'\n' && lineBytes + size > maxLineBytes)) {
                break;
            }
            bytes += size;
            lineBytes = unit == u'\n' ? 0 : lineBytes + size;
            end += width;
            if (unit == u'\n') {
                afterBreak = end;
            }
        }
        // Falling back happens only when text remains; a last part that reaches the end is taken
        // whole.
        if (end < length && afterBreak > start) {
            end = afterBreak;
        }
        // A limit below one character's size still moves on by a whole character.
        if (end == start) {
            end = start
                  + (QChar::isHighSurrogate(units[start].unicode()) && start + 1 < length ? 2 : 1);
        }
        parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

QString largeFileNotice(qint64 sizeBytes, int partIndex, int partCount)
{
    return u"Large file (%1): read-only, part %2 of %3."_s.arg(fileSizeText(sizeBytes))
        .arg(partIndex + 1)
        .arg(partCount);
}

} // namespace tovrin
