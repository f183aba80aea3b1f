#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <typeinfo>
#include <utility>

namespace tovrin {

struct Agent;

// The unsaved edits of the home screen's editors, kept per agent and tab while the editor's pane
// comes and goes, so that switching tabs or agents loses nothing. Each entry is a value its editor
// defines (default-constructed when first asked for); the editor fills, restores and clears it
// through the handle it is given, which stays the same object until the entry is dropped.
class EditorDraftStore final
{
public:
    // The entry of the agent and tab, made on first use. An entry asked for as another type is
    // replaced by a fresh one of that type.
    template <typename Entry>
    std::shared_ptr<Entry> entry(const QString &agentId, const QString &tabId)
    {
        return slot<Entry>(agentId, tabId).template value<Entry>();
    }

    // The entry for an editor that takes copies of the agent record: emptied in place when the
    // record object differs from the one this entry last saw (the agent was reloaded from disk).
    // Null without an agent.
    template <typename Entry>
    std::shared_ptr<Entry> entryForRecord(const std::shared_ptr<Agent> &agent, const QString &tabId)
    {
        if (!agent) {
            return nullptr;
        }
        Slot &found = slot<Entry>(agentIdOf(*agent), tabId);
        const std::shared_ptr<Entry> value = found.template value<Entry>();
        const bool sameRecord = found.hasSeenRecord && !found.seenRecord.owner_before(agent)
                                && !agent.owner_before(found.seenRecord);
        if (found.hasSeenRecord && !sameRecord) {
            *value = Entry{};
        }
        found.seenRecord = agent;
        found.hasSeenRecord = true;
        return value;
    }

    bool contains(const QString &agentId, const QString &tabId) const;
    // Drops every entry of the agent (deleted or no longer loaded).
    void dropAgent(const QString &agentId);
    // Drops every entry (a change of account).
    void clear();
    qsizetype size() const;

private:
    struct Slot
    {
        std::shared_ptr<void> entry;
        const std::type_info *type = nullptr;
        std::weak_ptr<const Agent> seenRecord;
        bool hasSeenRecord = false;

        template <typename Entry> std::shared_ptr<Entry> value() const
        {
            return std::static_pointer_cast<Entry>(entry);
        }
    };

    template <typename Entry> Slot &slot(const QString &agentId, const QString &tabId)
    {
        Slot &found = m_entries[agentId][tabId];
        if (!found.type || *found.type != typeid(Entry)) {
            found = Slot{std::make_shared<Entry>(), &typeid(Entry), {}, false};
        }
        return found;
    }

    static QString agentIdOf(const Agent &agent);

    QHash<QString, QHash<QString, Slot>> m_entries;
};

} // namespace tovrin
