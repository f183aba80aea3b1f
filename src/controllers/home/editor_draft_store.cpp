/*
 * Looks up, counts and drops kept edits in the map of agent ids and tab ids; entries are added by
 * the header's templates.
 */
#include "controllers/home/editor_draft_store.h"

#include "models/agent.h"

namespace tovrin {

bool EditorDraftStore::contains(const QString &agentId, const QString &tabId) const
{
    const auto agent = m_entries.constFind(agentId);
    return agent != m_entries.constEnd() && agent->contains(tabId);
}

void EditorDraftStore::dropAgent(const QString &agentId)
{
    m_entries.remove(agentId);
}

void EditorDraftStore::clear()
{
    m_entries.clear();
}

qsizetype EditorDraftStore::size() const
{
    qsizetype count = 0;
    for (const QHash<QString, Slot> &tabs : m_entries) {
        count += tabs.size();
    }
    return count;
}

// Defined here because the header only forward-declares Agent and cannot read its id.
QString EditorDraftStore::agentIdOf(const Agent &agent)
{
    return agent.id;
}

} // namespace tovrin
