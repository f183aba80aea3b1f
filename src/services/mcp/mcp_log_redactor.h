#pragma once

#include "models/json_support.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

namespace tovrin {

// The one place where secrets leave the MCP client's log lines: every line that carries a
// message, tool arguments, a result, headers or a command line is built from what these give.
// A name is sensitive when it contains, ignoring case, "token", "secret", "password", "api_key",
// "apikey" or "api-key".
class McpLogRedactor final
{
public:
    McpLogRedactor() = delete;

    // A copy in which the string value of every member with a sensitive name reads
    // "[redacted]", and every other string is redacted as by redactBody.
    static Json redactJson(const Json &value);
    // Text that may hold JSON or a header: a member with a sensitive name and a non-empty string
    // value becomes "<name>":"[redacted]", and "Bearer <token>" becomes "Bearer [redacted]".
    static QString redactBody(const QString &text);
    // Header values of "Authorization", "Cookie" and of names containing "api-key" or "token"
    // (ignoring case) read "[redacted]".
    static QMap<QString, QString> redactHeaders(const QMap<QString, QString> &headers);
    // The same for headers in their sending order.
    static QList<std::pair<QString, QString>>
    redactHeaders(QList<std::pair<QString, QString>> headers);
    // Program arguments: the one after a flag with a sensitive name and the value of such a
    // "--flag=value" read "[redacted]"; bearer tokens as in redactBody.
    static QStringList redactArguments(const QStringList &arguments);

    static bool isSensitiveName(QStringView name);

private:
    static bool isSecretHeader(const QString &name);
};

} // namespace tovrin
