/*
 * Keeps an agent's messages as sources between calls and rebuilds console items only where
 * something changed. update lines the new messages up with the kept sources from both ends,
 * refresh brings each matched source up to date and notes how it changed, and regroup then turns
 * the sources into items, merging tool events of one call. A raised version carries a change from
 * refresh to regroup, where it breaks the item's signature. regroup also reads the notes of the
 * last refresh, so it has to run after all sources are settled.
 */
#include "controllers/run_console/run_console_model.h"

#include "controllers/run_console/tool_event_grouping.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

namespace tovrin {

namespace {

// Characters compared at each end of a text whose buffer the model does not hold, so that a
// buffer freed and reused for another text is not taken for the one seen before.
constexpr qsizetype kFingerprint = 16;

// Checks no bounds: the caller makes sure that both texts hold at least from + length characters.
bool sameRange(const QString &known, const QString &text, qsizetype from, qsizetype length)
{
    return std::memcmp(known.constData() + from, text.constData() + from,
                       size_t(length) * sizeof(QChar))
           == 0;
}

// Needs a text at least as long as known. With 40 known characters it compares 0 to 15 and 24 to
// 39; up to 16, both comparisons cover the whole known text.
bool fingerprintMatches(const QString &known, const QString &text)
{
    const qsizetype n = known.size();
    const qsizetype edge = std::min(n, kFingerprint);
    return sameRange(known, text, 0, edge) && sameRange(known, text, n - edge, edge);
}

// Leaves the text to relate, which tells growth from other changes. A field compared here must
// also be copied in refresh, or the message would count as changed on every update.
bool sameFields(const Message &a, const Message &b)
{
    return a.isUser == b.isUser && a.isToolEvent == b.isToolEvent && a.kind == b.kind
           && a.timestamp == b.timestamp && a.payload == b.payload && a.usage == b.usage;
}

} // namespace

// What the model knows of one agent message.
struct RunConsoleModel::Source
{
    // Given once by makeSource and never reused. An item takes the id of its first message.
    quint64 id = 0;
    // Goes up with each refresh that finds a change, so an equal id and version mean equal
    // content.
    quint64 version = 0;
    // The message as last seen. Its text shares the agent's buffer (which keeps that buffer
    // alive, so its address identifies it), except for a text that grew: that one is the
    // model's own copy, extended by the new tails.
    Message message;
    bool ownsText = false;
    // The agent message's text data at the last update.
    const QChar *seenData = nullptr;
    // Empty for a message that is no tool event and for a tool event whose text does not parse;
    // either gets an item of its own.
    std::optional<ParsedToolEvent> parsed;
    // Set by the last update.
    TextRelation lastRelation = TextRelation::same;
    bool fieldsChanged = false;
    // Text length before the last refresh; it becomes grownFrom of a grown item.
    qsizetype sizeBefore = 0;
};

struct RunConsoleModel::Entry
{
    Item view;
    // The id and version of each message of the item.
    std::vector<std::pair<quint64, quint64>> signature;
    // The merged message of a tool-event group.
    std::optional<Message> merged;
};

RunConsoleModel::RunConsoleModel() = default;
RunConsoleModel::~RunConsoleModel() = default;

qsizetype RunConsoleModel::size() const
{
    return qsizetype(m_items.size());
}

const RunConsoleModel::Item &RunConsoleModel::item(qsizetype index) const
{
    return m_items[size_t(index)].view;
}

// The reference points into the model's storage, so it must not be kept across update or clear.
const Message &RunConsoleModel::message(qsizetype index) const
{
    const Entry &entry = m_items[index];
    return entry.merged ? *entry.merged : m_sources[entry.view.firstMessage].message;
}

qsizetype RunConsoleModel::indexOfId(quint64 id) const
{
    return m_indexById.value(id, -1);
}

// m_nextId goes on counting, so messages read after this get new ids and their items are reported
// as added.
void RunConsoleModel::clear()
{
    m_sources.clear();
    m_items.clear();
    m_indexById.clear();
}

RunConsoleModel::TextRelation RunConsoleModel::relate(const Source &source,
                                                      const QString &text) const
{
    const QString &known = source.message.text;
    const qsizetype n = known.size();
    if (text.constData() == source.seenData && text.size() >= n) {
        // Address and size are enough here: the source shares this buffer, and Qt detaches a
        // shared string before writing to it.
        if (!source.ownsText && text.size() == n) {
            return TextRelation::same;
        }
        // For a text of its own the model does not hold the agent's buffer, so the address needs
        // the fingerprint as support. The cost stays the same however long the streamed reply
        // gets.
        if (source.ownsText && fingerprintMatches(known, text)) {
            return text.size() == n ? TextRelation::same : TextRelation::grown;
        }
    }
    // The full comparison, with the size tested first to keep it in bounds. Known "Hel" against
    // "Hello" is grown; known "Hello" against "Help" is different.
    if (text.size() < n || !sameRange(known, text, 0, n)) {
        return TextRelation::different;
    }
    return text.size() == n ? TextRelation::same : TextRelation::grown;
}

bool RunConsoleModel::isSame(const Source &source, const Message &message) const
{
    return relate(source, message.text) == TextRelation::same
           && sameFields(source.message, message);
}

RunConsoleModel::TextRelation RunConsoleModel::refresh(Source &source, const Message &message)
{
    const TextRelation relation = relate(source, message.text);
    source.lastRelation = relation;
    // Has to be read before the switch changes the text: the append below starts at this position.
    source.sizeBefore = source.message.text.size();
    switch (relation) {
    case TextRelation::same:
        // Equal text in another buffer: sharing the new one lets the next update take the quick
        // path by address.
        if (!source.ownsText && source.seenData != message.text.constData()) {
            source.message.text = message.text;
        }
        break;
    case TextRelation::grown:
        if (source.ownsText) {
            source.message.text.append(QStringView(message.text).sliced(source.sizeBefore));
        } else {
            // This constructor copies the characters. A plain assignment would share the agent's
            // buffer and force a full copy at its next append.
            source.message.text = QString(message.text.constData(), message.text.size());
            source.ownsText = true;
        }
        break;
    case TextRelation::different:
        source.message.text = message.text;
        source.ownsText = false;
        break;
    }
    source.seenData = message.text.constData();
    source.fieldsChanged = !sameFields(source.message, message);
    // Read before the fields are copied, else a message turning into a tool event would not be
    // parsed.
    const bool wasToolEvent = source.message.isToolEvent;
    if (source.fieldsChanged) {
        source.message.isUser = message.isUser;
        source.message.isToolEvent = message.isToolEvent;
        source.message.kind = message.kind;
        source.message.payload = message.payload;
        source.message.timestamp = message.timestamp;
        source.message.usage = message.usage;
    }
    if (relation != TextRelation::same || source.fieldsChanged) {
        ++source.version;
    }
    // The parse depends on the text and the tool-event flag alone, so a new payload or timestamp
    // keeps the old one.
    if (relation != TextRelation::same || wasToolEvent != source.message.isToolEvent) {
        parse(source);
    }
    return relation;
}

RunConsoleModel::Source RunConsoleModel::makeSource(const Message &message)
{
    Source source;
    source.id = m_nextId++;
    source.message = message;
    source.seenData = message.text.constData();
    // Marked as changed so that update does not take a list with a new message for an unchanged
    // one.
    source.lastRelation = TextRelation::different;
    source.fieldsChanged = true;
    parse(source);
    return source;
}

void RunConsoleModel::parse(Source &source)
{
    source.parsed.reset();
    if (source.message.isToolEvent) {
        // Counts attempts, including those that yield no parsed event.
        ++m_parseCount;
        source.parsed = ParsedToolEvent::tryParse(source.message.text);
    }
}

bool RunConsoleModel::update(const QList<Message> &messages)
{
    const qsizetype oldCount = qsizetype(m_sources.size());
    const qsizetype newCount = messages.size();
    for (Source &source : m_sources) {
        source.lastRelation = TextRelation::same;
        source.fieldsChanged = false;
    }

    // The unchanged runs at both ends, then the changed middle.
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && isSame(m_sources[prefix], messages[prefix])) {
        // Even an unchanged message is refreshed, because its text may have moved to another
        // buffer.
        refresh(m_sources[prefix], messages[prefix]);
        ++prefix;
    }
    qsizetype suffix = 0;
    // The limits keep a message from being matched from both ends. Old A against new A, A gives
    // prefix 1 and suffix 0, and the second A becomes a new source.
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && isSame(m_sources[oldCount - 1 - suffix], messages[newCount - 1 - suffix])) {
        refresh(m_sources[oldCount - 1 - suffix], messages[newCount - 1 - suffix]);
        ++suffix;
    }
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;
    bool structureChanged = oldMiddle != newMiddle;

    std::vector<Source> next;
    next.reserve(size_t(newCount));
    for (qsizetype i = 0; i < prefix; ++i) {
        next.push_back(std::move(m_sources[i]));
    }
    // Equal counts pair messages by position, so an item keeps its id even when its text was
    // replaced.
    if (oldMiddle == newMiddle) {
        // Changed in place: the streamed reply, a tool event that got its result.
        for (qsizetype i = prefix; i < prefix + newMiddle; ++i) {
            refresh(m_sources[i], messages[i]);
            next.push_back(std::move(m_sources[i]));
        }
    } else {
        // Inserted, removed or replaced messages: the old ones found by their text's buffer.
        QHash<const QChar *, qsizetype> byData;
        byData.reserve(oldMiddle);
        for (qsizetype i = prefix; i < prefix + oldMiddle; ++i) {
            // Empty strings can share one data address, which would match unrelated messages.
            if (!m_sources[i].message.text.isEmpty()) {
                byData.insert(m_sources[i].seenData, i);
            }
        }
        for (qsizetype i = prefix; i < prefix + newMiddle; ++i) {
            const Message &message = messages[i];
            const auto found =
                message.text.isEmpty() ? byData.end() : byData.find(message.text.constData());
            if (found != byData.end()) {
                Source &source = m_sources[*found];
                // Each source is moved out at most once; a second message with the same buffer
                // gets a new source.
                byData.erase(found);
                refresh(source, message);
                next.push_back(std::move(source));
            } else {
                next.push_back(makeSource(message));
            }
        }
    }
    for (qsizetype i = oldCount - suffix; i < oldCount; ++i) {
        next.push_back(std::move(m_sources[i]));
    }
    m_sources = std::move(next);

    bool changed = structureChanged;
    for (const Source &source : m_sources) {
        if (source.lastRelation != TextRelation::same || source.fieldsChanged) {
            changed = true;
            break;
        }
    }
    if (!changed && oldCount == newCount) {
        // The items still fit the sources, but their marks from the previous update must not be
        // reported twice.
        for (Entry &entry : m_items) {
            entry.view.change = Change::unchanged;
        }
        return false;
    }
    regroup();
    return true;
}

void RunConsoleModel::regroup()
{
    std::vector<Entry> items;
    items.reserve(m_sources.size());
    QHash<quint64, qsizetype> indexById;
    indexById.reserve(qsizetype(m_sources.size()));

    // Closes one item over count messages from first. m_items and m_indexById still describe the
    // previous update here, which is how the old item is found.
    const auto finish = [&](qsizetype first, qsizetype count, bool group) {
        Entry entry;
        entry.view.firstMessage = first;
        entry.view.messageCount = count;
        entry.view.id = m_sources[first].id;
        entry.signature.reserve(size_t(count));
        for (qsizetype i = first; i < first + count; ++i) {
            entry.signature.emplace_back(m_sources[i].id, m_sources[i].version);
        }
        const qsizetype oldIndex = m_indexById.value(entry.view.id, -1);
        Entry *old = oldIndex >= 0 ? &m_items[oldIndex] : nullptr;
        // A third event joining a group of two lengthens the signature from two pairs to three, so
        // the group is merged again.
        if (old && old->signature == entry.signature && old->merged.has_value() == group) {
            entry.view.change = Change::unchanged;
            entry.view.body = old->view.body;
            entry.merged = std::move(old->merged);
        } else {
            if (group) {
                const Message &firstMessage = m_sources[first].message;
                detail::ToolEventGroup events(*m_sources[first].parsed);
                for (qsizetype i = first + 1; i < first + count; ++i) {
                    events.add(*m_sources[i].parsed);
                }
                entry.merged =
                    RunConsoleRules::mergedToolEventMessage(firstMessage, events.mergedText());
            }
            const Message &shown = entry.merged ? *entry.merged : m_sources[first].message;
            entry.view.body = RunConsoleRules::bodyKindOf(shown);
            const Source &source = m_sources[first];
            if (!old) {
                entry.view.change = Change::added;
            } else if (!group && !old->merged && count == 1
                       && source.lastRelation == TextRelation::grown && !source.fieldsChanged
                       && entry.view.body == old->view.body) {
                // Only a single message outside a group, with the same fields and body kind,
                // counts as grown. A reply going from "..." to "...so" changes from waiting dots
                // to plain text and is replaced.
                entry.view.change = Change::grown;
                entry.view.grownFrom = source.sizeBefore;
            } else {
                entry.view.change = Change::replaced;
            }
        }
        indexById.insert(entry.view.id, qsizetype(items.size()));
        items.push_back(std::move(entry));
    };

    // Start of the open group, -1 for none. A lone parsed event also forms a group and gets a
    // merged message.
    qsizetype groupStart = -1;
    for (qsizetype i = 0; i < qsizetype(m_sources.size()); ++i) {
        const Source &source = m_sources[i];
        const bool event = source.message.isToolEvent && source.parsed.has_value();
        // Closing the group before handling this message keeps items in message order. Keys A, A,
        // B give a group of two, then B opens the next.
        if (groupStart >= 0
            && (!event || source.parsed->groupKey != m_sources[groupStart].parsed->groupKey)) {
            finish(groupStart, i - groupStart, true);
            groupStart = -1;
        }
        if (event) {
            if (groupStart < 0) {
                groupStart = i;
            }
        } else {
            finish(i, 1, false);
        }
    }
    // A group that reaches the end of the list has no following message to close it.
    if (groupStart >= 0) {
        finish(groupStart, qsizetype(m_sources.size()) - groupStart, true);
    }
    // Replaced only now, since finish looks up the previous items until the last group is closed.
    m_items = std::move(items);
    m_indexById = std::move(indexById);
}

} // namespace tovrin
