/*
 * Builds the context menus of the explorer's rows from fixed tables, brings typed names into a
 * uniform spelling, and checks and words what the dialogs need. The checks judge a name exactly as
 * given and trim nothing themselves, so the matching normalising function has to run before them.
 * The folder rules meet in one list: knownFolderNames gathers the names, and a rename is tested
 * against such a list. Nothing is remembered between calls apart from one compiled pattern.
 */
#include "controllers/explorer/explorer_menu_rules.h"

#include "controllers/explorer/agent_sidebar_state.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Supplies defaults so that the tables below spell out only what differs from a plain entry. The
// braces fill ExplorerMenuEntry by position, so they have to follow the order of its members;
// swapping the two flags there would still compile.
ExplorerMenuEntry entry(const QString &label, const QString &value, const QString &icon,
                        const QString &hint = {}, bool destructive = false,
                        bool dividerBefore = false)
{
    return {label, value, icon, hint, destructive, dividerBefore};
}

} // namespace

// The switch has no default case, which lets the compiler warn when a kind is added without a
// menu. folderName matters for the folder kind alone.
QList<ExplorerMenuEntry> ExplorerMenuRules::entries(ExplorerMenuKind kind,
                                                    const QString &folderName)
{
    switch (kind) {
    case ExplorerMenuKind::folder: {
        QList<ExplorerMenuEntry> items = {entry(u"New Agent"_s, u"new_agent"_s, u"add"_s)};
        // Agents without a folder of their own count under the default folder, so it must keep its
        // name and cannot go away. The comparison is exact, case included.
        if (folderName != AgentSidebarState::kDefaultFolder) {
            items.append(
                entry(u"Rename Folder"_s, u"rename_folder"_s, u"edit"_s, u"F2"_s, false, true));
            items.append(
                entry(u"Delete Folder"_s, u"delete_folder"_s, u"delete_outline"_s, {}, true));
        }
        return items;
    }
    case ExplorerMenuKind::agent:
        return {
            entry(u"Rename Agent"_s, u"rename"_s, u"edit"_s, u"F2"_s),
            entry(u"Reveal Agent Folder"_s, u"reveal_in_file_explorer"_s, u"folder_open"_s, {},
                  false, true),
            entry(u"Reveal Logs Folder"_s, u"reveal_logs"_s, u"receipt_long"_s),
            entry(u"Reveal Skills Folder"_s, u"reveal_skills"_s, u"psychology"_s),
            entry(u"Copy Agent Path"_s, u"copy_agent_path"_s, u"content_copy"_s),
            entry(u"Delete Agent"_s, u"delete"_s, u"delete_outline"_s, u"Del"_s, true, true),
        };
    case ExplorerMenuKind::skillsFolder:
        return {entry(u"New Skill..."_s, u"new_skill"_s, u"add"_s)};
    case ExplorerMenuKind::skill:
        return {
            entry(u"Open Skill"_s, u"open_skill"_s, u"open_in_new"_s),
            entry(u"Rename Skill"_s, u"rename_skill"_s, u"edit"_s, u"F2"_s),
            entry(u"Reveal in File Explorer"_s, u"reveal_skill"_s, u"folder_open"_s, {}, false,
                  true),
            entry(u"Copy Path"_s, u"copy_skill_path"_s, u"content_copy"_s),
        };
    case ExplorerMenuKind::file:
        return {
            entry(u"Reveal in File Explorer"_s, u"reveal_file"_s, u"folder_open"_s),
            entry(u"Copy Path"_s, u"copy_file_path"_s, u"content_copy"_s),
            entry(u"Delete File"_s, u"delete_file"_s, u"delete_outline"_s, {}, true, true),
        };
    case ExplorerMenuKind::pagesFolder:
        return {entry(u"New Page..."_s, u"new_page"_s, u"add"_s)};
    case ExplorerMenuKind::page:
        return {entry(u"Delete Page"_s, u"delete_page"_s, u"delete_outline"_s, {}, true)};
    case ExplorerMenuKind::dataFolder:
        return {entry(u"New Scalar..."_s, u"new_scalar"_s, u"data_object"_s),
                entry(u"New Table..."_s, u"new_table"_s, u"table_chart"_s)};
    case ExplorerMenuKind::scalar:
        return {entry(u"Delete Scalar"_s, u"delete_scalar"_s, u"delete_outline"_s, {}, true)};
    case ExplorerMenuKind::table:
        return {entry(u"Delete Table"_s, u"delete_table"_s, u"delete_outline"_s, {}, true)};
    case ExplorerMenuKind::logsFolder:
        // The value reveal_logs also stands in the agent menu, so the value alone does not tell
        // which kind of row the menu belongs to.
        return {
            entry(u"Open Logs"_s, u"open_logs"_s, u"open_in_new"_s),
            entry(u"Reveal in File Explorer"_s, u"reveal_logs"_s, u"folder_open"_s),
            entry(u"Copy Path"_s, u"copy_logs_path"_s, u"content_copy"_s),
            entry(u"Clear Logs"_s, u"clear_logs"_s, u"delete_sweep"_s, {}, true, true),
        };
    }
    // Reached only by a value outside the enumerators, which gets an empty menu.
    return {};
}

QString ExplorerMenuRules::normalizeFolderName(const QString &text)
{
    return text.trimmed();
}

QString ExplorerMenuRules::normalizeDataName(const QString &text)
{
    // Trimming comes first, or outer spaces would turn into underscores: " Daily Total " becomes
    // "daily_total". Inner spaces are replaced one by one, so two in a row give two underscores.
    return text.trimmed().toLower().replace(u' ', u'_');
}

QString ExplorerMenuRules::normalizePageId(const QString &text)
{
    return text.trimmed().toLower().replace(u' ', u'-');
}

QString ExplorerMenuRules::normalizeSkillTabName(const QString &name)
{
    // "Notes.MD" stays as it is and "Notes" becomes "Notes.md". An empty name is not refused here
    // and comes back as ".md".
    return name.endsWith(u".md"_s, Qt::CaseInsensitive) ? name : name + u".md"_s;
}

QString ExplorerMenuRules::skillRenamePrefill(const QString &fileName)
{
    // The 3 is the length of ".md". Only one ending goes: "plan.md.md" gives "plan.md".
    return fileName.endsWith(u".md"_s, Qt::CaseInsensitive) ? fileName.chopped(3) : fileName;
}

QStringList ExplorerMenuRules::knownFolderNames(const QList<std::shared_ptr<Agent>> &agents,
                                                const QStringList &createdFolders)
{
    QStringList names{AgentSidebarState::kDefaultFolder};
    // The lookup is case-sensitive, so "Work" and "work" both stay, and the first occurrence fixes
    // a name's place.
    auto add = [&names](const QString &name) {
        if (!names.contains(name)) {
            names.append(name);
        }
    };
    for (const QString &name : createdFolders) {
        add(name);
    }
    for (const std::shared_ptr<Agent> &agent : agents) {
        if (agent) {
            add(agent->folder.value_or(AgentSidebarState::kDefaultFolder));
        }
    }
    return names;
}

bool ExplorerMenuRules::acceptsFolderRename(const QString &oldName, const QString &newName,
                                            const QStringList &knownFolders)
{
    // This test catches the exact default name. Another spelling such as "agents" is caught by the
    // loop below, provided knownFolders holds the default folder.
    if (newName.isEmpty() || newName == AgentSidebarState::kDefaultFolder) {
        return false;
    }
    const QString lowered = newName.toLower();
    for (const QString &known : knownFolders) {
        // Skipping oldName lets "Work" become "work". With "Plans" also known, renaming "Work" to
        // "plans" is refused.
        if (known != oldName && known.toLower() == lowered) {
            return false;
        }
    }
    return true;
}

QString ExplorerMenuRules::deleteFolderMessage(const QString &name, int agentCount)
{
    if (agentCount <= 0) {
        return u"Delete %1?"_s.arg(name);
    }
    // Each arg() fills the lowest-numbered marker left, so name, count and plural ending have to
    // come in this order. "Work" with 1 gives "Delete Work? 1 agent will move back to Agents."
    return u"Delete %1? %2 agent%3 will move back to Agents."_s.arg(name)
        .arg(agentCount)
        .arg(agentCount == 1 ? QString() : u"s"_s);
}

QString ExplorerMenuRules::clearLogsMessage(int count)
{
    if (count <= 0) {
        return u"No log items to clear."_s;
    }
    if (count == 1) {
        return u"Moved 1 log item to the recycle bin."_s;
    }
    return u"Moved %1 log items to the recycle bin."_s.arg(count);
}

std::optional<QString> ExplorerMenuRules::pageIdProblem(const QString &pageId,
                                                        const QStringList &existingPages)
{
    // Static, so the pattern is compiled on the first call only. The + asks for at least one
    // character, so an empty id also gets the message about characters.
    static const QRegularExpression allowed(u"^[A-Za-z0-9_-]+$"_s);
    if (!allowed.match(pageId).hasMatch()) {
        return u"Page ID may use only letters, digits, \"_\" and \"-\"."_s;
    }
    if (existingPages.contains(pageId)) {
        return u"Page \"%1\" already exists."_s.arg(pageId);
    }
    return std::nullopt;
}

} // namespace tovrin
