#pragma once

#include "controllers/mcp_setup/mcp_remote_server_rules.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tovrin {

// The logic of the "Add from MCP URL" dialog: its three fields, the error text, and the display
// name and id it filled in from the address itself. A field that the user changed to something
// else is left alone; a field cleared by the user is filled from the address again.
class AddRemoteMcpServerDialogState final
{
public:
    explicit AddRemoteMcpServerDialogState(QSet<QString> existingIds);

    const QString &url() const { return m_url; }
    const QString &displayName() const { return m_displayName; }
    const QString &serverId() const { return m_serverId; }
    const QString &error() const { return m_error; }

    // Every change of the address: fills the name and id that may still be filled.
    void handleUrlChanged(const QString &text);
    void setDisplayName(const QString &text) { m_displayName = text; }
    void setServerId(const QString &text) { m_serverId = text; }
    // The checks in order: the draft, or none with the first failing message as the error.
    std::optional<RemoteMcpServerDraft> submit();

private:
    QSet<QString> m_existingIds;
    QString m_url;
    QString m_displayName;
    QString m_serverId;
    QString m_error;
    QString m_lastFilledName;
    QString m_lastFilledId;
};

} // namespace tovrin
