/*
 * Replaces secrets by a fixed mark in copies of JSON, text, headers and program arguments, leaving
 * the input as it is. JSON is walked as a tree and its strings go through the text patterns,
 * because a string can hold JSON or a header itself. The text patterns look for bearer tokens and
 * for quoted members with a sensitive name.
 */
#include "services/mcp/mcp_log_redactor.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kRedacted = u"[redacted]"_s;

const QRegularExpression &bearerPattern()
{
    // The match stops at the first character that a token cannot hold, such as a quote or a comma,
    // so the text around it is kept.
    static const QRegularExpression pattern(uR"(\bBearer\s+[A-Za-z0-9._~+/=-]+)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A JSON member (its name possibly escaped) with a non-empty string value.
const QRegularExpression &memberPattern()
{
    // The first group catches the whole name for the replacement: "access_token" : "abc" becomes
    // "access_token":"[redacted]". Escaped characters are taken in pairs, so an escaped quote does
    // not end the value early.
    static const QRegularExpression pattern(
        uR"re("((?:[^"\\]|\\.)*(?:token|secret|password|api_key|apikey|api-key)(?:[^"\\]|\\.)*)"\s*:\s*"(?:[^"\\]|\\.)+")re"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString redactBearer(const QString &text)
{
    if (!text.contains(u"bearer"_s, Qt::CaseInsensitive)) {
        return text;
    }
    QString redacted = text;
    redacted.replace(bearerPattern(), u"Bearer "_s + kRedacted);
    return redacted;
}

} // namespace

bool McpLogRedactor::isSensitiveName(QStringView name)
{
    // The same words stand in memberPattern; a word added here has to be added there too, or JSON
    // trees and plain text are redacted differently.
    static const QStringList kWords{u"token"_s,   u"secret"_s, u"password"_s,
                                    u"api_key"_s, u"apikey"_s, u"api-key"_s};
    for (const QString &word : kWords) {
        if (name.contains(word, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

Json McpLogRedactor::redactJson(const Json &value)
{
    if (value.is_string()) {
        // A text may carry JSON or a header of its own (a tool's output, an error message).
        const QString text = value.get<QString>();
        const QString redacted = redactBody(text);
        return redacted == text ? value : Json(redacted);
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const Json &element : value) {
            copy.push_back(redactJson(element));
        }
        return copy;
    }
    if (!value.is_object()) {
        return value;
    }
    Json copy = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Only strings are replaced by name. In {"max_tokens": 4096} the name matches but the
        // number stays, and an object or array under such a name is walked like any other.
        const bool hidden =
            it.value().is_string() && isSensitiveName(QString::fromStdString(it.key()));
        copy[it.key()] = hidden ? Json(kRedacted) : redactJson(it.value());
    }
    return copy;
}

QString McpLogRedactor::redactBody(const QString &text)
{
    QString redacted = redactBearer(text);
    // Without a double quote there can be no JSON member, so the costlier pattern is skipped.
    if (redacted.contains(u'"')) {
        redacted.replace(memberPattern(), uR"("\1":"[redacted]")"_s);
    }
    return redacted;
}

QMap<QString, QString> McpLogRedactor::redactHeaders(const QMap<QString, QString> &headers)
{
    QMap<QString, QString> copy = headers;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (isSecretHeader(it.key())) {
            it.value() = kRedacted;
        }
    }
    return copy;
}

QList<std::pair<QString, QString>>
McpLogRedactor::redactHeaders(QList<std::pair<QString, QString>> headers)
{
    for (std::pair<QString, QString> &header : headers) {
        if (isSecretHeader(header.first)) {
            header.second = kRedacted;
        }
    }
    return headers;
}

bool McpLogRedactor::isSecretHeader(const QString &header)
{
    const QString name = header.toLower();
    return name == u"authorization"_s || name == u"cookie"_s || name.contains(u"api-key"_s)
           || name.contains(u"token"_s);
}

QStringList McpLogRedactor::redactArguments(const QStringList &arguments)
{
    QStringList copy;
    copy.reserve(arguments.size());
    bool hideNext = false;
    for (const QString &argument : arguments) {
        // Tested before anything else, so a value that follows a sensitive flag is hidden even
        // when it begins with "-" itself.
        if (hideNext) {
            copy.append(kRedacted);
            hideNext = false;
            continue;
        }
        if (argument.startsWith(u'-')) {
            const qsizetype equals = argument.indexOf(u'=');
            // Only the part before "=" is tested: "--token=x" becomes "--token=[redacted]", while
            // "--url=token" stays.
            const QStringView flag =
                QStringView(argument).left(equals < 0 ? argument.size() : equals);
            if (isSensitiveName(flag)) {
                if (equals < 0) {
                    // The flag itself is shown and the mark goes to the next argument. A flag at
                    // the end of the list has nothing to hide.
                    copy.append(argument);
                    hideNext = true;
                } else {
                    copy.append(flag.toString() + u'=' + kRedacted);
                }
                continue;
            }
        }
        copy.append(redactBearer(argument));
    }
    return copy;
}

} // namespace tovrin
