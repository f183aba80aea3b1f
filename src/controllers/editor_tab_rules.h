#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tovrin {

// What the strip of editor tabs shows for one open tab.
struct EditorTabItem
{
    QString id;
    // The label as shown: shortened in the middle when long.
    QString label;
    std::optional<QString> tooltip;
    bool closable = true;

    bool operator==(const EditorTabItem &other) const = default;
};

// The rules of the editor tab strip: which tab is selected in effect, how labels are shortened
// and which tooltip a tab gets. Lengths count UTF-16 code units.
class EditorTabRules final
{
public:
    EditorTabRules() = delete;

    // The pinned tab: always open, first, never closed.
    static const QString &plannerTabId();
    static constexpr qsizetype kMaxLabelLength = 34;

    // The selected id when the open list holds it, else the planner.
    static QString effectiveSelection(const QStringList &openIds, const QString &selectedId);
    // At most 34 units unchanged; longer: the first 16, "...", the last 15. A cut that would
    // split a surrogate pair moves one unit outward from the middle, so the result may be one
    // or two units shorter.
    static QString shortenMiddle(const QString &label);
    // The callback's text when it gives one; else the full label when it was shortened; no
    // tooltip when the result is none or empty.
    static std::optional<QString> tooltip(const std::optional<QString> &callbackText,
                                          const QString &label);
    // One item per open id in list order; duplicates stay.
    static QList<EditorTabItem>
    items(const QStringList &openIds, const std::function<QString(const QString &)> &labelOf,
          const std::function<std::optional<QString>(const QString &)> &tooltipOf);
    // The id step tabs away from the effective selection, wrapping round; the planner when the
    // list is empty.
    static QString neighbour(const QStringList &openIds, const QString &selectedId, int step);
};

} // namespace tovrin
