/*
 * Collects named values from free text in two passes. parse() cleans the expected names, lets
 * parseBlock look for "name: value" lines under the last header, and hands the names still missing
 * to parseJson, which tries brace-delimited pieces of the same text from the end. Both passes
 * return unordered hashes, so parse() puts the result back into the order of the expected names. A
 * name that neither pass finds is left out of the result.
 */
#include "services/a2a/resolved_outputs_parser.h"

#include "models/ecma_text.h"

#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QRegularExpression &headerPattern()
{
    // The header must stand alone on its line: "resolved outputs:" matches in any letter case,
    // "Resolved outputs: total: 5" does not.
    static const QRegularExpression pattern(u"^Resolved outputs:"_s + EcmaText::spaceClass()
                                                + u"*$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The name cannot contain a colon but the value can: "- start: 10:30" gives the name "start" and
// the value "10:30". The value may also be empty.
const QRegularExpression &linePattern()
{
    // An optional bullet, a name up to the first colon, then the value.
    static const QRegularExpression pattern(u"^[-*+]?"_s + EcmaText::spaceClass() + u"*([^:]+):"_s
                                            + EcmaText::spaceClass() + u"*("_s
                                            + EcmaText::anyCharClass() + u"*)$"_s);
    return pattern;
}

// The lines of the text split at "\n", a "\r" before it belonging to the line end.
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// Every shortest stretch from a "{" to the next "}", scanned left to right without overlaps.
std::vector<QString> candidateObjects(const QString &text)
{
    std::vector<QString> candidates;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(u'{', from);
        if (open < 0) {
            break;
        }
        // The piece ends at the first "}", so only flat objects come out whole. From {"a":{"b":1}}
        // it takes {"a":{"b":1}, which does not parse and is passed over later.
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0) {
            break;
        }
        candidates.push_back(text.mid(open, close - open + 1));
        from = close + 1;
    }
    return candidates;
}

// A key that is present counts as found whatever its value; only an absent key gives none.
std::optional<QString> valueOfKey(const Json &object, const QString &key)
{
    const auto found = object.find(key.toStdString());
    if (found == object.end()) {
        return std::nullopt;
    }
    return textForm(*found);
}

} // namespace

TextMap ResolvedOutputsParser::parse(const QString &finalOutput, const QStringList &expectedNames)
{
    QStringList names;
    for (const QString &name : expectedNames) {
        const QString trimmed = EcmaText::trimmed(name);
        if (!names.contains(trimmed)) {
            names.append(trimmed);
        }
    }
    if (names.isEmpty()) {
        return {};
    }
    QHash<QString, QString> found = parseBlock(finalOutput, names);
    QStringList missing;
    for (const QString &name : names) {
        if (!found.contains(name)) {
            missing.append(name);
        }
    }
    if (!missing.isEmpty()) {
        // Only the missing names are passed on, so a value from JSON cannot replace one from the
        // block. A name the block gives with an empty value counts as found and is not looked up
        // here.
        const QHash<QString, QString> fromJson = parseJson(finalOutput, missing);
        for (auto it = fromJson.begin(); it != fromJson.end(); ++it) {
            found.insert(it.key(), it.value());
        }
    }
    TextMap result;
    for (const QString &name : names) {
        const auto it = found.constFind(name);
        if (it != found.constEnd()) {
            result.emplace_back(name, *it);
        }
    }
    return result;
}

QHash<QString, QString> ResolvedOutputsParser::parseBlock(const QString &finalOutput,
                                                          const QStringList &names)
{
    QHash<QString, QString> found;
    const QStringList lines = linesOf(finalOutput);
    qsizetype header = -1;
    // The search runs from the end, so the last header wins even when no usable line follows it;
    // earlier blocks are then not consulted.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (headerPattern().match(EcmaText::trimmed(lines.at(i))).hasMatch()) {
            header = i;
            break;
        }
    }
    if (header < 0) {
        return found;
    }
    // The block has no end mark and runs to the end of the text. Blank lines and lines without a
    // colon are passed over without closing it.
    for (qsizetype i = header + 1; i < lines.size(); ++i) {
        const QString line = EcmaText::trimmed(lines.at(i));
        if (line.isEmpty()) {
            continue;
        }
        const QRegularExpressionMatch match = linePattern().match(line);
        if (!match.hasMatch()) {
            continue;
        }
        const QString name = EcmaText::trimmed(match.captured(1));
        if (names.contains(name)) {
            // insert replaces, so when a name occurs twice in the block its last line counts.
            found.insert(name, EcmaText::trimmed(match.captured(2)));
        }
    }
    return found;
}

QHash<QString, QString> ResolvedOutputsParser::parseJson(const QString &text,
                                                         const QStringList &names)
{
    const std::vector<QString> candidates = candidateObjects(text);
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
        const std::optional<Json> decoded = tryParseJson(candidate->toUtf8());
        if (!decoded || !decoded->is_object()) {
            continue;
        }
        const Json &object = *decoded;
        QString prefix;
        const auto source = object.find("source");
        // An optional "source" key gives a prefix that the expected names may carry while the
        // object's own keys do not.
        if (source != object.end() && !source->is_null()) {
            prefix = EcmaText::trimmed(textForm(*source));
        }
        QHash<QString, QString> found;
        for (const QString &name : names) {
            std::optional<QString> value = valueOfKey(object, name);
            // With source "crm" and the name "crm_total", the exact key is tried first; then
            // mid(4) leaves "total", which is looked up instead.
            if (!value && !prefix.isEmpty() && name.startsWith(prefix + u'_')) {
                value = valueOfKey(object, name.mid(prefix.size() + 1));
            }
            // The last resort needs no source: any key that ends the name after a "_" will do. For
            // "a_b_c" both "c" and "b_c" fit, and the first one met in the object's iteration
            // order is taken.
            if (!value) {
                for (auto it = object.begin(); it != object.end(); ++it) {
                    if (name.endsWith(u'_' + QString::fromStdString(it.key()))) {
                        value = textForm(it.value());
                        break;
                    }
                }
            }
            if (value) {
                found.insert(name, *value);
            }
        }
        // The first object with at least one hit ends the search. Its values are not mixed with
        // those of other objects, so names it lacks stay missing.
        if (!found.isEmpty()) {
            return found;
        }
    }
    return {};
}

} // namespace tovrin
