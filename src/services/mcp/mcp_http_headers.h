#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace tovrin {

// The request headers of one POST to an MCP server over HTTP, in the order they are set:
// "Content-Type", "Accept", the authentication profile's headers, the bearer token, the session
// id and the protocol version (never for "initialize"). A header set later replaces one set
// earlier under the same name, compared without regard to letter case as HTTP does, so a
// profile's "authorization" and the bearer's "Authorization" never both go out.
class McpHttpHeaders final
{
public:
    using Headers = QList<std::pair<QString, QString>>;

    McpHttpHeaders() = delete;

    static Headers build(const QMap<QString, QString> &profileHeaders, const QString &bearerToken,
                         const std::optional<QString> &sessionId,
                         const std::optional<QString> &protocolVersion, bool initialize);
    // Sets the header in place of one of the same name (ignoring case), else at the end.
    static void set(Headers &headers, const QString &name, const QString &value);
};

} // namespace tovrin
