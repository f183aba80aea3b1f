/*
 * Builds the headers of one MCP POST by passing every value through set, so the order of the calls
 * in build decides which value wins when two share a name.
 */
#include "services/mcp/mcp_http_headers.h"

using namespace Qt::StringLiterals;

namespace tovrin {

void McpHttpHeaders::set(Headers &headers, const QString &name, const QString &value)
{
    for (std::pair<QString, QString> &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The name is replaced along with the value: the newer spelling goes out, at the older
            // header's position.
            header = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

McpHttpHeaders::Headers McpHttpHeaders::build(const QMap<QString, QString> &profileHeaders,
                                              const QString &bearerToken,
                                              const std::optional<QString> &sessionId,
                                              const std::optional<QString> &protocolVersion,
                                              bool initialize)
{
    Headers headers;
    set(headers, u"Content-Type"_s, u"application/json"_s);
    set(headers, u"Accept"_s, u"application/json, text/event-stream"_s);
    // Runs after the two fixed headers, so a profile can replace "Content-Type" or "Accept".
    for (auto it = profileHeaders.cbegin(); it != profileHeaders.cend(); ++it) {
        set(headers, it.key(), it.value());
    }
    // Trimming only tests for a blank token; the token itself is sent as given.
    if (!bearerToken.trimmed().isEmpty()) {
        set(headers, u"Authorization"_s, u"Bearer "_s + bearerToken);
    }
    if (sessionId && !sessionId->isEmpty()) {
        set(headers, u"Mcp-Session-Id"_s, *sessionId);
    }
    if (protocolVersion && !initialize) {
        set(headers, u"MCP-Protocol-Version"_s, *protocolVersion);
    }
    return headers;
}

} // namespace tovrin
