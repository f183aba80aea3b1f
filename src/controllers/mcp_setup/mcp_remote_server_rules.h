#pragma once

#include "models/mcp_server_config.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace tovrin {

// What the "Add from MCP URL" dialog hands back: the server id, display name and address, each
// trimmed.
struct RemoteMcpServerDraft
{
    QString serverId;
    QString displayName;
    QString url;

    bool operator==(const RemoteMcpServerDraft &) const = default;
};

// The dialog's answer to a submit: the draft, or the first check that failed.
struct RemoteMcpServerDraftCheck
{
    std::optional<RemoteMcpServerDraft> draft;
    QString error;
};

// The trimmed text as an address: strictly valid, with a scheme and a host that is not blank
// (an IPv6 host comes without its brackets). None otherwise.
std::optional<QUrl> parseMcpUrl(const QString &text);

// A name for the server at url: the host's next-to-last label (the only one when there is one,
// "remote" without any), then the last path segment other than "mcp" and "sse", each split into
// capitalised words at "-", "_" and white space.
QString deriveNameFromUrl(const QUrl &url);

// The name lower-cased with every run of characters outside a-z, 0-9, "_" and "-" as one "-",
// without "-" at either end; "remote-mcp-server" when nothing is left.
QString slugifyServerId(const QString &name);

// The id itself when it is free, else the first free of "<id>-2", "<id>-3", ….
QString dedupeServerId(const QString &serverId, const QSet<QString> &takenIds);

// "localhost", "127.0.0.1" or "::1", in any letter case.
bool isLocalhost(const QString &host);

// Letters, digits, "_" and "-" only, at least one.
bool isValidServerId(const QString &serverId);

// The submit checks of the dialog in order: the address present, valid, http(s), plain http
// only to this machine, a display name, an id, a well-formed id and one no server has.
RemoteMcpServerDraftCheck validateRemoteServerDraft(const QString &url, const QString &displayName,
                                                    const QString &serverId,
                                                    const QSet<QString> &existingIds);

// The enabled streamable-HTTP entry of a draft: no command, 20 seconds, source "remoteUrl".
McpServerConfig remoteServerConfig(const RemoteMcpServerDraft &draft);

} // namespace tovrin
