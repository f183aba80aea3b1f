#pragma once

#include "controllers/run_console/parsed_tool_event.h"
#include "controllers/run_console/run_console_rules.h"
#include "models/message.h"

#include <QHash>
#include <QList>

#include <optional>
#include <vector>

namespace tovrin {

// The console items of an agent's messages, kept up to date by cheap comparisons: a message
// whose text still shares the data seen last time is unchanged, a text that only grew at its end
// is reported as grown (the reply a run streams), and only items whose messages changed are read
// again (tool-event texts parsed, groups merged, body chosen). The items always equal
// RunConsoleRules::consoleMessages over the messages of the last update.
//
// The model holds its own copy of a growing text, so the run that appends to its message never
// finds the buffer shared and never has to copy it.
class RunConsoleModel final
{
public:
    // How an item relates to the item of the same id before the last update.
    enum class Change {
        added,
        unchanged,
        // Same message, more text at its end: the text up to grownFrom is what it was.
        grown,
        // Anything else changed: text elsewhere than at its end, kind, payload, usage, group.
        replaced,
    };

    struct Item
    {
        // Stays the same while the item's first message stays in the list.
        quint64 id = 0;
        ConsoleBodyKind body = ConsoleBodyKind::plainText;
        Change change = Change::added;
        qsizetype grownFrom = 0;
        qsizetype firstMessage = 0;
        qsizetype messageCount = 1;
    };

    RunConsoleModel();
    ~RunConsoleModel();
    Q_DISABLE_COPY_MOVE(RunConsoleModel)

    // Reads the messages again; true when any item was added, removed or changed.
    bool update(const QList<Message> &messages);
    void clear();

    qsizetype size() const;
    const Item &item(qsizetype index) const;
    // The console message of an item: the message itself, or the merged message of a group.
    const Message &message(qsizetype index) const;
    // The index of the item with that id, -1 when there is none.
    qsizetype indexOfId(quint64 id) const;

    // How many tool-event texts were parsed so far (a test hook for the reuse of parses).
    int parseCount() const { return m_parseCount; }

private:
    struct Source;
    struct Entry;
    enum class TextRelation {
        same,
        grown,
        different,
    };

    TextRelation relate(const Source &source, const QString &text) const;
    bool isSame(const Source &source, const Message &message) const;
    // Brings a source up to message; returns how its text related.
    TextRelation refresh(Source &source, const Message &message);
    Source makeSource(const Message &message);
    void parse(Source &source);
    void regroup();

    std::vector<Source> m_sources;
    std::vector<Entry> m_items;
    QHash<quint64, qsizetype> m_indexById;
    quint64 m_nextId = 1;
    int m_parseCount = 0;
};

} // namespace tovrin
