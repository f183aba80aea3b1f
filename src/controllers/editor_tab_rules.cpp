/*
 * Works out what the editor tab strip shows from the open ids and the selected id, with no state
 * beyond the constant planner id. The items method builds each tab from the two callbacks, passing
 * the label through shortenMiddle and tooltip, while neighbour starts from effectiveSelection, so
 * stepping begins at the tab that is selected in effect.
 */
#include "controllers/editor_tab_rules.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Sixteen units, three dots and fifteen units make the 34 of kMaxLabelLength, so a shortened label
// stays within the limit.
constexpr qsizetype kHeadLength = 16;
constexpr qsizetype kTailLength = 15;

} // namespace

const QString &EditorTabRules::plannerTabId()
{
    static const QString id = u"planner"_s;
    return id;
}

QString EditorTabRules::effectiveSelection(const QStringList &openIds, const QString &selectedId)
{
    return openIds.contains(selectedId) ? selectedId : plannerTabId();
}

QString EditorTabRules::shortenMiddle(const QString &label)
{
    if (label.size() <= kMaxLabelLength) {
        return label;
    }
    qsizetype head = kHeadLength;
    if (label.at(head - 1).isHighSurrogate()) {
        --head;
    }
    qsizetype tail = kTailLength;
    if (label.at(label.size() - tail).isLowSurrogate()) {
        --tail;
    }
    return label.left(head) + u"..."_s + label.right(tail);
}

std::optional<QString> EditorTabRules::tooltip(const std::optional<QString> &callbackText,
                                               const QString &label)
{
    std::optional<QString> text = callbackText;
    if (!text && shortenMiddle(label) != label) {
        text = label;
    }
    if (text && text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

QList<EditorTabItem>
EditorTabRules::items(const QStringList &openIds,
                      const std::function<QString(const QString &)> &labelOf,
                      const std::function<std::optional<QString>(const QString &)> &tooltipOf)
{
    QList<EditorTabItem> items;
    items.reserve(openIds.size());
    for (const QString &id : openIds) {
        const QString label = labelOf ? labelOf(id) : id;
        const std::optional<QString> given = tooltipOf ? tooltipOf(id) : std::nullopt;
        // The tooltip rule gets the full label, since the shortened one would hide that anything
        // was cut.
        items.append({id, shortenMiddle(label), tooltip(given, label), id != plannerTabId()});
    }
    return items;
}

QString EditorTabRules::neighbour(const QStringList &openIds, const QString &selectedId, int step)
{
    if (openIds.isEmpty()) {
        return plannerTabId();
    }
    const qsizetype size = openIds.size();
    const qsizetype at = openIds.indexOf(effectiveSelection(openIds, selectedId));
    // The planner may be missing from the list; stepping then starts at the first tab.
    const qsizetype from = at < 0 ? 0 : at;
    // The remainder of a negative number is negative in C++, hence the added size: with 3 tabs,
    // from 0 and step -1 give -1, then 2, the last tab.
    return openIds.at(((from + step) % size + size) % size);
}

} // namespace tovrin
