/*
 * Keeps the dialog's fields in step with the address and checks them on submit. The last filled
 * name and id are remembered, so a field still equal to its filled value follows the next address.
 */
#include "controllers/mcp_setup/add_remote_mcp_server_dialog_state.h"

namespace tovrin {

AddRemoteMcpServerDialogState::AddRemoteMcpServerDialogState(QSet<QString> existingIds)
    : m_existingIds(std::move(existingIds))
{
}

void AddRemoteMcpServerDialogState::handleUrlChanged(const QString &text)
{
    m_url = text;
    const std::optional<QUrl> url = parseMcpUrl(text);
    if (!url) {
        // While the address cannot be parsed, the name, id and error stay as they were.
        return;
    }
    const QString name = deriveNameFromUrl(*url);
    const QString id = dedupeServerId(slugifyServerId(name), m_existingIds);
    const bool fillName = m_displayName.trimmed().isEmpty() || m_displayName == m_lastFilledName;
    const bool fillId = m_serverId.trimmed().isEmpty() || m_serverId == m_lastFilledId;
    if (!fillName && !fillId) {
        return;
    }
    if (fillName) {
        m_displayName = name;
        m_lastFilledName = name;
    }
    if (fillId) {
        m_serverId = id;
        m_lastFilledId = id;
    }
    m_error.clear();
}

std::optional<RemoteMcpServerDraft> AddRemoteMcpServerDialogState::submit()
{
    RemoteMcpServerDraftCheck check =
        validateRemoteServerDraft(m_url, m_displayName, m_serverId, m_existingIds);
    // Replaces the message of the previous attempt, whether or not this one gives a draft.
    m_error = check.error;
    return std::move(check.draft);
}

} // namespace tovrin
