#pragma once

#include "controllers/home/editor_tab_icon.h"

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

// The agent id and page name a page tab names.
struct EditorTabPage
{
    QString agentId;
    QString pageName;

    bool operator==(const EditorTabPage &other) const = default;
};

// The rules of the editor tabs: the tab ids and what they name, the open-tab list with its pinned
// first tab, the label, icon and tooltip of a tab, which tab is selected in effect, how labels are
// shortened and which tooltip the strip shows. Lengths count UTF-16 code units. Every function
// takes ids of any shape; a reader gives none for an id of another kind.
class EditorTabRules final
{
public:
    EditorTabRules() = delete;

    // Id builders: "file:" + a path below the agent's files folder (or a compiled-workflow file's
    // full path), "workspace:" + an agent-relative path, "skill:" + a skill file name.
    static QString fileTabId(const QString &path);
    static QString workspaceTabId(const QString &path);
    static QString skillTabId(const QString &name);

    static bool isFileTab(const QString &id);
    static bool isWorkspaceTab(const QString &id);
    static bool isSkillTab(const QString &id);
    // "page::" + agent id + "::" + page name; the prefix alone already counts.
    static bool isPageTab(const QString &id);
    static bool isTableWorkspaceTab(const QString &id);
    static bool isScalarWorkspaceTab(const QString &id);

    // The text after the prefix, as written.
    static std::optional<QString> fileNameFromTab(const QString &id);
    static std::optional<QString> workspacePathFromTab(const QString &id);
    static std::optional<QString> skillNameFromTab(const QString &id);
    // A workspace path that, trimmed, with "\" as "/" and one leading "./" dropped, is
    // "data/tables/<name>.json" (".json" in any letter case, no "/" in the name, the folder
    // compared with case); the name without its last five characters.
    static std::optional<QString> tableNameFromTab(const QString &id);
    // The same under "data/scalars/".
    static std::optional<QString> scalarNameFromTab(const QString &id);
    // Split at the first "::" after "page::"; none without it.
    static std::optional<EditorTabPage> pageDataFromTab(const QString &id);

    // The tab a workspace path opens: trimmed; none when blank; "./files/<rest>" and
    // "files/<rest>" the file tab of the rest, anything else the workspace tab of the trimmed path.
    static std::optional<QString> tabForWorkspacePath(const QString &path);

    // The open-tab list with "planner" moved (or added) to the front.
    static QStringList withPinnedTabFirst(QStringList openIds);
    // The list after opening the id: pinned tab first, the id appended unless already open.
    static QStringList withTabOpened(const QStringList &openIds, const QString &id);
    // The list after closing the id: the id removed, pinned tab first; "planner" stays.
    static QStringList withTabClosed(const QStringList &openIds, const QString &id);

    // The label, icon and tooltip the home screen gives a tab.
    static QString tabLabel(const QString &id);
    static EditorTabIcon tabIcon(const QString &id);
    // Only "instructions" has one.
    static std::optional<QString> tabTooltip(const QString &id);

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
