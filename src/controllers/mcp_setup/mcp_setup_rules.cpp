/*
 * Works out what the setup page shows from server entries: which servers match a search, and the
 * texts of their rows. The functions keep no state and depend only on their arguments. A row's
 * text combines the source label with the recorded prerequisite status, which the caller looks up
 * first and passes in.
 */
#include "controllers/mcp_setup/mcp_setup_rules.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

std::vector<McpServerConfig> filteredServers(const std::vector<McpServerConfig> &servers,
                                             const QString &query)
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) {
        return servers;
    }
    std::vector<McpServerConfig> listed;
    for (const McpServerConfig &server : servers) {
        // The line breaks keep a query from matching across fields: id "git" and name "hub" are
        // not found by "github".
        const QString haystack =
            QStringList{server.serverId, server.name, server.transport}.join(u'\n').toLower();
        if (haystack.contains(needle)) {
            listed.push_back(server);
        }
    }
    return listed;
}

QString sourceLabel(const McpServerConfig &config)
{
    // The preset source counts only when source is unset.
    const QString source =
        config.source.value_or(config.presetSource.value_or(QString())).trimmed();
    if (source == u"tovrinaiRegistry"_s) {
        return u"Tovrinai Registry"_s;
    }
    if (source == u"remoteUrl"_s) {
        return u"Remote URL"_s;
    }
    return u"Custom"_s;
}

McpPrerequisiteStatus prerequisiteStatus(const QMap<QString, McpPrerequisiteStatus> &statuses,
                                         const QString &serverId)
{
    return statuses.value(serverId, McpPrerequisiteStatus{});
}

QString serverRowLine(const McpServerConfig &config, const McpPrerequisiteStatus &prerequisites)
{
    QStringList parts{config.serverId, config.transport, sourceLabel(config)};
    if (!prerequisites.ok) {
        parts.append(u"Setup needed"_s);
    }
    if (!config.enabled) {
        parts.append(u"Disabled"_s);
    }
    return parts.join(u" - "_s);
}

bool isRemoteTransport(const QString &transport)
{
    const QString normalized = transport.trimmed().toLower();
    return normalized == u"streamable-http"_s || normalized == u"sse"_s;
}

bool isErrorStatus(const QString &message)
{
    // The comparison is case-sensitive, so "failed" in lower case does not count.
    return message.startsWith(u"Invalid"_s) || message.startsWith(u"Failed"_s);
}

} // namespace tovrin
