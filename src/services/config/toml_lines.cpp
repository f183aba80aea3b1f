/*
 * Converts between text and one-line "key = value" settings. decode() hands each right-hand side
 * to parseValue() and drops lines it cannot read without reporting them. quote() builds the
 * single-quoted form that parseValue() undoes, so a quoted text comes back unchanged.
 */
#include "services/config/toml_lines.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

std::optional<Json> parseValue(const QString &raw, bool keepJsonObjects)
{
    if (raw == u"true"_s) {
        return Json(true);
    }
    if (raw == u"false"_s) {
        return Json(false);
    }
    // The size check keeps a lone quotation mark, which both starts and ends the text, from being
    // read as an empty value.
    if (raw.size() >= 2 && raw.startsWith(u'\'') && raw.endsWith(u'\'')) {
        QString inner = raw.mid(1, raw.size() - 2);
        inner.replace(u"''"_s, u"'"_s);
        return Json(inner);
    }
    if (raw.size() >= 2 && raw.startsWith(u'"') && raw.endsWith(u'"')) {
        QString inner = raw.mid(1, raw.size() - 2);
        inner.replace(u"\\\""_s, u"\""_s);
        inner.replace(u"\\\\"_s, u"\\"_s);
        return Json(inner);
    }
    if (keepJsonObjects) {
        // Only objects pass: a bare number or an array is valid JSON but still leaves the line
        // without a value.
        if (auto value = tryParseJson(raw.toUtf8()); value && value->is_object()) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

TomlLines::Values TomlLines::decode(const QString &text, bool keepJsonObjects)
{
    Values values;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // The first "=" splits the line, so a value may hold more of them: "url = 'a=b'" gives the
        // key "url" and the raw value "'a=b'". A remark after a value stays part of it, so "x =
        // true # note" matches no form and is skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString raw = line.mid(equals + 1).trimmed();
        // An empty text must be written as '' to be kept; nothing after the "=" leaves the key
        // absent.
        if (key.isEmpty() || raw.isEmpty()) {
            continue;
        }
        if (auto value = parseValue(raw, keepJsonObjects)) {
            values.insert(key, *value);
        }
    }
    return values;
}

std::optional<Json> TomlLines::firstPresent(const Values &values, const QStringList &keys)
{
    // The order of keys decides which value wins, not the order of lines in the text.
    for (const QString &key : keys) {
        const auto it = values.constFind(key);
        if (it != values.cend()) {
            return *it;
        }
    }
    return std::nullopt;
}

QString TomlLines::quote(const QString &text)
{
    // Values live on one line each: a line feed would end the value early and let the rest of
    // the text be read as lines of its own.
    if (text.contains(u'\n')) {
        throw ArgumentError(u"A configuration value cannot hold a line break"_s);
    }
    QString escaped = text;
    // "it's" becomes 'it''s'. Without the doubling, a text that already holds two apostrophes in a
    // row would be read back with one.
    escaped.replace(u"'"_s, u"''"_s);
    return u"'"_s + escaped + u"'"_s;
}

} // namespace tovrin
