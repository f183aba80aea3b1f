#pragma once

#include "models/agent.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin {

// The row kinds of the explorer that open a context menu.
enum class ExplorerMenuKind {
    folder,
    agent,
    skillsFolder,
    skill,
    file,
    pagesFolder,
    page,
    dataFolder,
    scalar,
    table,
    logsFolder,
};

// One entry of an explorer context menu.
struct ExplorerMenuEntry
{
    QString label;
    // The fixed text naming the action.
    QString value;
    // A ligature of the icon font.
    QString icon;
    // Drawn right of the label in a dimmer colour ("F2", "Del"); empty for none.
    QString hint;
    // Icon and label in the error colour.
    bool destructive = false;
    // A divider above the entry starts a new group.
    bool dividerBefore = false;

    bool operator==(const ExplorerMenuEntry &) const = default;
};

// The rules of the explorer's context menus and dialogs: the entries of each menu, how typed
// names are normalised and checked, and the texts the dialogs show. Pure functions.
class ExplorerMenuRules final
{
public:
    ExplorerMenuRules() = delete;

    // The entries in order; the folder menu offers renaming and deleting for folders other
    // than "Agents" only.
    static QList<ExplorerMenuEntry> entries(ExplorerMenuKind kind, const QString &folderName = {});

    // Trimmed.
    static QString normalizeFolderName(const QString &text);
    // Tables and scalars: trimmed, lower-cased, each " " replaced by "_".
    static QString normalizeDataName(const QString &text);
    // Pages: trimmed, lower-cased, each " " replaced by "-".
    static QString normalizePageId(const QString &text);
    // ".md" appended unless the name ends with it in any case.
    static QString normalizeSkillTabName(const QString &name);
    // The file name without a final ".md" in any case.
    static QString skillRenamePrefill(const QString &fileName);

    // "Agents", the created folders and every agent's folder (none counting as "Agents"),
    // each once, in that order.
    static QStringList knownFolderNames(const QList<std::shared_ptr<Agent>> &agents,
                                        const QStringList &createdFolders);
    // Whether a folder may take the trimmed name: not empty, not "Agents", and not another
    // known folder's name in any case (its own name in another case is fine).
    static bool acceptsFolderRename(const QString &oldName, const QString &newName,
                                    const QStringList &knownFolders);
    // "Delete <name>?", with "<n> agent<s> will move back to Agents." when it holds agents.
    static QString deleteFolderMessage(const QString &name, int agentCount);
    // The report of Clear Logs by the number of entries moved.
    static QString clearLogsMessage(int count);
    // Why New Page refuses the normalised id (an existing page, characters other than
    // letters, digits, "_" and "-"), none when it takes it.
    static std::optional<QString> pageIdProblem(const QString &pageId,
                                                const QStringList &existingPages);
};

} // namespace tovrin
