/*
 * Builds and takes apart editor tab ids, and derives from them the label, icon and tooltip shown
 * in the tab strip. An id is either a fixed word or a prefix followed by a name. Table and scalar
 * ids are workspace ids as well, so code that sorts ids has to test these narrower kinds first.
 * The functions that open, close or pin tabs work on copies and leave the caller's list alone.
 * items brings the parts together, pairing each shortened label with a tooltip that can show the
 * full one.
 */
#include "controllers/home/editor_tab_rules.h"

#include "models/ecma_text.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// With the three dots between them, a shortened label has at most 16 + 3 + 15 = 34 UTF-16 units.
constexpr qsizetype kHeadLength = 16;
constexpr qsizetype kTailLength = 15;

const QString kFilePrefix = u"file:"_s;
const QString kWorkspacePrefix = u"workspace:"_s;
const QString kSkillPrefix = u"skill:"_s;
const QString kPagePrefix = u"page::"_s;
const QString kPageSeparator = u"::"_s;
constexpr qsizetype kJsonSuffixLength = 5;

std::optional<QString> textAfter(const QString &id, const QString &prefix)
{
    // An id that is only the prefix gives an empty string, not nullopt: "file:" is a file tab with
    // an empty name.
    if (!id.startsWith(prefix)) {
        return std::nullopt;
    }
    return id.mid(prefix.size());
}

// The name of a "<folder>/<name>.json" workspace path, by the rule tables and scalars share.
std::optional<QString> dataFileName(const QString &id, const QString &folder)
{
    const std::optional<QString> path = textAfter(id, kWorkspacePrefix);
    if (!path) {
        return std::nullopt;
    }
    // Brings the spellings of one path together. ".\data\tables\Orders.JSON" becomes
    // "data/tables/Orders.JSON" and gives the name "Orders"; the folder must match in case, the
    // suffix need not.
    QString normalized = EcmaText::trimmed(*path).replace(u'\\', u'/');
    if (normalized.startsWith(u"./"_s)) {
        normalized.remove(0, 2);
    }
    if (!normalized.startsWith(folder) || !normalized.endsWith(u".json"_s, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const QString rest = normalized.mid(folder.size());
    // Only files directly in the folder count, so "data/tables/a/b.json" remains an ordinary
    // workspace file.
    if (rest.isEmpty() || rest.contains(u'/')) {
        return std::nullopt;
    }
    // A rest of only ".json" gives an empty name, as the rule reads.
    return rest.left(rest.size() - kJsonSuffixLength);
}

const QString &instructionsTooltip()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QString text =
        QStringList{
            u"Agent Profile vs Agent Workflow"_s,
            u"Use this file for the agent's standing behavior across runs:"_s,
            u"- role and responsibility"_s,
            u"- rules and constraints"_s,
            u"- output style and quality bar"_s,
            u"- tool-use preferences"_s,
            QString(),
            u"Use agent_workflow.md for the workflow:"_s,
            u"- the ordered steps to follow"_s,
            u"- files to inspect or update"_s,
            u"- recurring job-specific actions"_s,
            QString(),
            u"In short: keep long-lived behavior here, and keep task sequence in agent_workflow.md."_s,
        }
            .join(u'\n');
    return text;
}

struct FixedTab
{
    // Plain UTF-16 literals let the table be constexpr, which a QString member would prevent.
    const char16_t *id;
    const char16_t *label;
    EditorTabIcon icon;
};

// The tabs of one fixed id, in the order the label table tests them.
constexpr FixedTab kFixedTabs[] = {
    {u"instructions", u"agent_profile.md", EditorTabIcon::document},
    {u"scheduling", u"schedule.json", EditorTabIcon::settingsSparkles},
    {u"executions", u"executions.log", EditorTabIcon::history},
    {u"incoming_work", u"incoming.queue", EditorTabIcon::inbox},
    {u"activity", u"activity.log", EditorTabIcon::longReceipt},
    {u"usage", u"usage.log", EditorTabIcon::coin},
    {u"artifacts", u"artifacts", EditorTabIcon::inventoryBox},
    {u"memory", u"memory", EditorTabIcon::document},
    {u"planner", u"agent_workflow.md", EditorTabIcon::assignment},
};

// Matches the whole id, case included. The result points into the static table and is null for
// other ids, so callers must test it.
const FixedTab *fixedTab(const QString &id)
{
    for (const FixedTab &tab : kFixedTabs) {
        if (id == QStringView(tab.id)) {
            return &tab;
        }
    }
    return nullptr;
}

EditorTabIcon iconOfWorkspacePath(const QString &path)
{
    const QString lower = path.toLower();
    // The path was put in lower case for these tests, so "RUN.LOG" gets the same icon as
    // "run.log".
    if (lower.endsWith(u".jsonl"_s) || lower.endsWith(u".log"_s)) {
        return EditorTabIcon::longReceipt;
    }
    if (lower.endsWith(u".json"_s)) {
        return EditorTabIcon::dataObject;
    }
    return EditorTabIcon::plainFile;
}

} // namespace

QString EditorTabRules::fileTabId(const QString &path)
{
    return kFilePrefix + path;
}

QString EditorTabRules::workspaceTabId(const QString &path)
{
    return kWorkspacePrefix + path;
}

QString EditorTabRules::skillTabId(const QString &name)
{
    return kSkillPrefix + name;
}

bool EditorTabRules::isFileTab(const QString &id)
{
    return id.startsWith(kFilePrefix);
}

bool EditorTabRules::isWorkspaceTab(const QString &id)
{
    return id.startsWith(kWorkspacePrefix);
}

bool EditorTabRules::isSkillTab(const QString &id)
{
    return id.startsWith(kSkillPrefix);
}

bool EditorTabRules::isPageTab(const QString &id)
{
    return id.startsWith(kPagePrefix);
}

bool EditorTabRules::isTableWorkspaceTab(const QString &id)
{
    // Tests for a value, not for text, so a table file named only ".json" still counts as a table.
    return tableNameFromTab(id).has_value();
}

bool EditorTabRules::isScalarWorkspaceTab(const QString &id)
{
    return scalarNameFromTab(id).has_value();
}

std::optional<QString> EditorTabRules::fileNameFromTab(const QString &id)
{
    return textAfter(id, kFilePrefix);
}

std::optional<QString> EditorTabRules::workspacePathFromTab(const QString &id)
{
    return textAfter(id, kWorkspacePrefix);
}

std::optional<QString> EditorTabRules::skillNameFromTab(const QString &id)
{
    return textAfter(id, kSkillPrefix);
}

std::optional<QString> EditorTabRules::tableNameFromTab(const QString &id)
{
    return dataFileName(id, u"data/tables/"_s);
}

std::optional<QString> EditorTabRules::scalarNameFromTab(const QString &id)
{
    return dataFileName(id, u"data/scalars/"_s);
}

std::optional<EditorTabPage> EditorTabRules::pageDataFromTab(const QString &id)
{
    const std::optional<QString> rest = textAfter(id, kPagePrefix);
    if (!rest) {
        return std::nullopt;
    }
    // Splits at the first separator after the prefix: "page::a1::Home::x" gives "a1" and
    // "Home::x". An id with no second separator has no page data.
    const qsizetype split = rest->indexOf(kPageSeparator);
    if (split < 0) {
        return std::nullopt;
    }
    return EditorTabPage{rest->left(split), rest->mid(split + kPageSeparator.size())};
}

std::optional<QString> EditorTabRules::tabForWorkspacePath(const QString &path)
{
    const QString trimmed = EcmaText::trimmed(path);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Both spellings lead to the same id, so "./files/a.md" and "files/a.md" share the tab
    // "file:a.md".
    for (const QString &filesFolder : {u"./files/"_s, u"files/"_s}) {
        if (trimmed.startsWith(filesFolder)) {
            return fileTabId(trimmed.mid(filesFolder.size()));
        }
    }
    return workspaceTabId(trimmed);
}

QStringList EditorTabRules::withPinnedTabFirst(QStringList openIds)
{
    // Removing every copy before adding one also clears duplicates: "usage", "planner" becomes
    // "planner", "usage".
    openIds.removeAll(plannerTabId());
    openIds.prepend(plannerTabId());
    return openIds;
}

QStringList EditorTabRules::withTabOpened(const QStringList &openIds, const QString &id)
{
    // The planner is already in the list after this step, so opening it adds nothing.
    QStringList opened = withPinnedTabFirst(openIds);
    if (!opened.contains(id)) {
        opened.append(id);
    }
    return opened;
}

QStringList EditorTabRules::withTabClosed(const QStringList &openIds, const QString &id)
{
    if (id == plannerTabId()) {
        return openIds;
    }
    QStringList closed = openIds;
    closed.removeAll(id);
    return withPinnedTabFirst(std::move(closed));
}

QString EditorTabRules::tabLabel(const QString &id)
{
    // A page id without page data is still labelled as a page, with the general word, and does not
    // fall through to the raw id.
    if (isPageTab(id)) {
        const std::optional<EditorTabPage> page = pageDataFromTab(id);
        return page ? page->pageName : u"page"_s;
    }
    if (const std::optional<QString> name = fileNameFromTab(id)) {
        return *name;
    }
    // Tables and scalars come before the general workspace test, or they would show their whole
    // path: "workspace:data/tables/orders.json" is labelled "orders", but "workspace:notes/a.md"
    // is labelled "notes/a.md".
    if (const std::optional<QString> table = tableNameFromTab(id)) {
        return *table;
    }
    if (const std::optional<QString> scalar = scalarNameFromTab(id)) {
        return *scalar;
    }
    if (const std::optional<QString> path = workspacePathFromTab(id)) {
        return *path;
    }
    if (const std::optional<QString> skill = skillNameFromTab(id)) {
        return *skill;
    }
    if (const FixedTab *tab = fixedTab(id)) {
        return QString::fromUtf16(tab->label);
    }
    return id;
}

EditorTabIcon EditorTabRules::tabIcon(const QString &id)
{
    // The kinds are tested in the same order as in tabLabel, so icon and label agree about what an
    // id is.
    if (isPageTab(id)) {
        return EditorTabIcon::article;
    }
    if (isFileTab(id)) {
        return EditorTabIcon::plainFile;
    }
    if (isTableWorkspaceTab(id)) {
        return EditorTabIcon::tableChart;
    }
    if (isScalarWorkspaceTab(id)) {
        return EditorTabIcon::dataObject;
    }
    if (const std::optional<QString> path = workspacePathFromTab(id)) {
        return iconOfWorkspacePath(*path);
    }
    if (isSkillTab(id)) {
        return EditorTabIcon::document;
    }
    if (const FixedTab *tab = fixedTab(id)) {
        return tab->icon;
    }
    return EditorTabIcon::plainFile;
}

std::optional<QString> EditorTabRules::tabTooltip(const QString &id)
{
    if (id == u"instructions"_s) {
        return instructionsTooltip();
    }
    return std::nullopt;
}

const QString &EditorTabRules::plannerTabId()
{
    static const QString id = u"planner"_s;
    return id;
}

QString EditorTabRules::effectiveSelection(const QStringList &openIds, const QString &selectedId)
{
    // Falls back to the planner id even if the list does not hold it, so callers that look up its
    // position must allow for that.
    return openIds.contains(selectedId) ? selectedId : plannerTabId();
}

QString EditorTabRules::shortenMiddle(const QString &label)
{
    // The maximum must be at least 15, so that a longer label has the 16 units the cuts below
    // index into.
    if (label.size() <= kMaxLabelLength) {
        return label;
    }
    qsizetype head = kHeadLength;
    // A cut after the first half of a surrogate pair would leave a broken character, so the head
    // gives up that unit and the whole character is left out.
    if (label.at(head - 1).isHighSurrogate()) {
        --head;
    }
    qsizetype tail = kTailLength;
    // The same care at the other cut: a tail that would begin with the second half of a pair
    // starts one unit later.
    if (label.at(label.size() - tail).isLowSurrogate()) {
        --tail;
    }
    return label.left(head) + u"..."_s + label.right(tail);
}

std::optional<QString> EditorTabRules::tooltip(const std::optional<QString> &callbackText,
                                               const QString &label)
{
    // A given text wins even when it is empty, and an empty one means no tooltip; the full label
    // steps in only when no text was given and the label was shortened.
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
        // Either function may be unset; the id then serves as the label, and no tooltip text is
        // given.
        const QString label = labelOf ? labelOf(id) : id;
        const std::optional<QString> given = tooltipOf ? tooltipOf(id) : std::nullopt;
        // The tooltip gets the full label, since the shortened one has already lost its middle.
        // The last value is false only for the planner tab, which cannot be closed.
        items.append({id, shortenMiddle(label), tooltip(given, label), id != plannerTabId()});
    }
    return items;
}

QString EditorTabRules::neighbour(const QStringList &openIds, const QString &selectedId, int step)
{
    // Also keeps the remainder below from dividing by a size of zero.
    if (openIds.isEmpty()) {
        return plannerTabId();
    }
    const qsizetype size = openIds.size();
    const qsizetype at = openIds.indexOf(effectiveSelection(openIds, selectedId));
    // The index is -1 when the selection fell back to a planner tab that is not in the list;
    // counting then starts at the first tab.
    const qsizetype from = at < 0 ? 0 : at;
    // Adding the size keeps the index from being negative. With three tabs, stepping -1 from 0
    // gives -1, then 2, the last tab; stepping 1 from 2 gives 0.
    return openIds.at(((from + step) % size + size) % size);
}

} // namespace tovrin
