/*
 * Turns what a user types for a remote MCP server into a checked draft and then into a server
 * configuration. validateRemoteServerDraft runs the checks, using parseMcpUrl, isLocalhost and
 * isValidServerId, and remoteServerConfig builds the entry from the draft it returns. The naming
 * helpers can supply suggestions: deriveNameFromUrl makes a display name from the address,
 * slugifyServerId an id from a name, and dedupeServerId a free id from a taken one. Nothing here
 * keeps state between calls.
 */
#include "controllers/mcp_setup/mcp_remote_server_rules.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// "tools_and-more stuff" -> "Tools And More Stuff".
QString capitalisedWords(const QString &part)
{
    static const QRegularExpression separators(u"[-_\\s]+"_s);
    QStringList words;
    for (const QString &word : part.split(separators, Qt::SkipEmptyParts)) {
        // The rest of the word is lower-cased too, so "myAPI" becomes "Myapi".
        words.append(word.left(1).toUpper() + word.mid(1).toLower());
    }
    return words.join(u' ');
}

} // namespace

std::optional<QUrl> parseMcpUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The scheme and the host are checked separately because a URL can be valid without them:
    // "example.com/mcp" has no scheme, and "localhost:8080" parses with "localhost" as the scheme
    // and no host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().trimmed().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString deriveNameFromUrl(const QUrl &url)
{
    QStringList labels;
    for (const QString &label : url.host().split(u'.')) {
        if (!label.trimmed().isEmpty()) {
            labels.append(label);
        }
    }
    // For "mcp.example.com" the labels are mcp, example and com, and index 3 - 2 = 1 picks
    // "example".
    const QString hostPart = labels.size() >= 2   ? labels.at(labels.size() - 2)
                             : labels.size() == 1 ? labels.front()
                                                  : u"remote"_s;
    QString pathPart;
    for (const QString &segment : url.path().split(u'/')) {
        const QString plain = segment.trimmed().toLower();
        if (!plain.isEmpty() && plain != u"mcp"_s && plain != u"sse"_s) {
            // Each match overwrites the one before, so the last segment that qualifies wins:
            // "/v1/tools/mcp" gives "tools".
            pathPart = segment;
        }
    }
    QStringList parts{capitalisedWords(hostPart)};
    if (!pathPart.isEmpty()) {
        parts.append(capitalisedWords(pathPart));
    }
    // A part made up of separators alone, such as "--", comes back empty from capitalisedWords;
    // removing it avoids a stray space in the name.
    parts.removeAll(QString());
    return parts.join(u' ');
}

QString slugifyServerId(const QString &name)
{
    static const QRegularExpression outside(u"[^a-z0-9_-]+"_s);
    static const QRegularExpression dashes(u"-{2,}"_s);
    QString slug = name.trimmed().toLower();
    // "My Server (v2)" is "my server (v2)" by now; this step makes it "my-server-v2-" and the
    // trimming below "my-server-v2".
    slug.replace(outside, u"-"_s);
    // Dashes that were already in the name can end up next to new ones: "a - b" is "a---b" after
    // the first replacement and "a-b" after this one.
    slug.replace(dashes, u"-"_s);
    while (slug.startsWith(u'-')) {
        slug.remove(0, 1);
    }
    while (slug.endsWith(u'-')) {
        slug.chop(1);
    }
    return slug.isEmpty() ? u"remote-mcp-server"_s : slug;
}

QString dedupeServerId(const QString &serverId, const QSet<QString> &takenIds)
{
    if (!takenIds.contains(serverId)) {
        return serverId;
    }
    int suffix = 2;
    // The set is finite, so a free number is found. With "x", "x-2" and "x-3" taken, the loop
    // stops at 4 and the result is "x-4".
    while (takenIds.contains(serverId + u'-' + QString::number(suffix))) {
        ++suffix;
    }
    return serverId + u'-' + QString::number(suffix);
}

bool isLocalhost(const QString &host)
{
    const QString plain = host.toLower();
    return plain == u"localhost"_s || plain == u"127.0.0.1"_s || plain == u"::1"_s;
}

bool isValidServerId(const QString &serverId)
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]+$"_s);
    return pattern.match(serverId).hasMatch();
}

RemoteMcpServerDraftCheck validateRemoteServerDraft(const QString &url, const QString &displayName,
                                                    const QString &serverId,
                                                    const QSet<QString> &existingIds)
{
    const QString address = url.trimmed();
    const QString name = displayName.trimmed();
    const QString id = serverId.trimmed();
    const auto failed = [](const QString &message) {
        return RemoteMcpServerDraftCheck{std::nullopt, message};
    };
    if (address.isEmpty()) {
        return failed(u"MCP URL is required."_s);
    }
    const std::optional<QUrl> parsed = parseMcpUrl(address);
    if (!parsed) {
        return failed(u"Enter a valid MCP URL."_s);
    }
    const QString scheme = parsed->scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s) {
        return failed(u"MCP URL must use HTTP or HTTPS."_s);
    }
    if (scheme == u"http"_s && !isLocalhost(parsed->host())) {
        return failed(u"HTTP is only allowed for localhost development endpoints."_s);
    }
    if (name.isEmpty()) {
        return failed(u"Display name is required."_s);
    }
    if (id.isEmpty()) {
        return failed(u"Server ID is required."_s);
    }
    if (!isValidServerId(id)) {
        return failed(u"Server ID can use letters, numbers, underscores, and hyphens."_s);
    }
    if (existingIds.contains(id)) {
        return failed(u"A server with this ID already exists."_s);
    }
    // The draft keeps the address as typed, apart from the trimming, rather than a form rebuilt
    // from the parsed QUrl.
    return {RemoteMcpServerDraft{id, name, address}, QString()};
}

McpServerConfig remoteServerConfig(const RemoteMcpServerDraft &draft)
{
    McpServerConfig config;
    config.serverId = draft.serverId;
    config.name = draft.displayName;
    config.displayName = draft.displayName;
    config.transport = u"streamable-http"_s;
    config.url = draft.url;
    config.alwaysLaunchCommand = false;
    config.enabled = true;
    config.timeoutSeconds = 20;
    config.source = u"remoteUrl"_s;
    return config;
}

} // namespace tovrin
