#pragma once

#include "controllers/run_console/parsed_tool_event.h"

#include <QList>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovrin {

namespace detail {

// The events of one call gathered from neighbouring items: the latest event of each detail kind.
class ToolEventGroup final
{
public:
    explicit ToolEventGroup(const ParsedToolEvent &first);

    const QString &key() const { return m_key; }
    // Keeps the event in the slot of its detail kind, replacing an earlier one; kind none is
    // not kept.
    void add(const ParsedToolEvent &event);
    // The laid-out call line, then the detail of the latest error, else result, else status.
    QString mergedText() const;

private:
    QString m_key;
    QString m_callLine;
    std::optional<ParsedToolEvent> m_status;
    std::optional<ParsedToolEvent> m_result;
    std::optional<ParsedToolEvent> m_error;
};

} // namespace detail

// Merges neighbouring tool events of one call into one item: each group of events becomes the
// copy of its first item with the merged text; items that are not tool events (or whose text
// does not parse) pass through unchanged and end the group. The input is left as it is.
template <typename T>
QList<T>
groupToolEventTexts(const QList<T> &items,
                    std::type_identity_t<std::function<bool(const T &)>> isToolEvent,
                    std::type_identity_t<std::function<QString(const T &)>> textOf,
                    std::type_identity_t<std::function<T(const T &, const QString &)>> withText)
{
    QList<T> output;
    output.reserve(items.size());
    // Each group with the output position its first item holds.
    std::vector<std::pair<qsizetype, detail::ToolEventGroup>> groups;
    bool inGroup = false;
    for (const T &item : items) {
        std::optional<ParsedToolEvent> event;
        if (isToolEvent(item)) {
            event = ParsedToolEvent::tryParse(textOf(item));
        }
        if (!event) {
            output.append(item);
            inGroup = false;
            continue;
        }
        if (inGroup && groups.back().second.key() == event->groupKey) {
            groups.back().second.add(*event);
            continue;
        }
        groups.emplace_back(output.size(), detail::ToolEventGroup(*event));
        output.append(item);
        inGroup = true;
    }
    for (const auto &[position, group] : groups) {
        output[position] = withText(output.at(position), group.mergedText());
    }
    return output;
}

} // namespace tovrin
