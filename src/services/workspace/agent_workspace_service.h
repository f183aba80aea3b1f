#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"
#include "services/mcp/access_grant_service.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AppPaths;

// The outcome of reading one workspace file for a model; failures carry a code and a message
// instead of throwing.
struct WorkspaceReadResult
{
    bool ok = false;
    QString code;
    QString message;
    // The path as shown to the model: workspace-relative with "/" or the absolute native path.
    QString path;
    QString content;
    std::optional<qint64> sizeBytes;
    std::optional<Timestamp> modifiedAt;

    static WorkspaceReadResult success(const QString &content, const Timestamp &modified,
                                       const QString &path, qint64 size);
    static WorkspaceReadResult failure(const QString &code, const QString &message);
};

// The tool sandbox: turns every path a model hands to a tool into a path below the agent's
// folder, builds the paths of the agent folder's well-known sub-folders, reads single workspace
// files, lists the workspace for prompts and writes the workspace rules given to models.
//
// Containment is textual: a relative path may not climb above the agent folder, links inside the
// workspace are not resolved. An absolute path is only ever passed through where a tool's rule
// allows it, or read under a file-read grant.
class AgentWorkspaceService final
{
public:
    explicit AgentWorkspaceService(AppPaths &paths);
    ~AgentWorkspaceService();
    Q_DISABLE_COPY_MOVE(AgentWorkspaceService)

    // Builders: they only join texts (an empty child gives the base) and check nothing.
    QString agentRootPath(const QString &agentId) const;
    QString agentFilesPath(const QString &agentId) const;
    QString agentTovrinaiPath(const QString &agentId) const;
    QString agentDataPath(const QString &agentId) const;
    QString agentDataTablesPath(const QString &agentId) const;
    QString agentTablePath(const QString &agentId, const QString &tableName) const;
    QString agentTableCsvPath(const QString &agentId, const QString &tableName) const;
    QString agentDataScalarsPath(const QString &agentId) const;
    QString agentScalarPath(const QString &agentId, const QString &scalarName) const;
    QString agentPagesPath(const QString &agentId) const;

    // A relative path below the agent folder (a blank path is defaultPath, else "."). Throws
    // ArgumentError for an absolute path and for a path that climbs above the agent folder.
    QString resolvePath(const QString &agentId, const QString &path,
                        const std::optional<QString> &defaultPath = std::nullopt) const;
    // As resolvePath, but an absolute path comes back unchanged except for native separators.
    QString
    resolvePathAllowingAbsolute(const QString &agentId, const QString &path,
                                const std::optional<QString> &defaultPath = std::nullopt) const;
    // The agent folder, the shell tools' default working folder.
    QString resolveWorkingDirectory(const QString &agentId) const;
    // A path taken below the agent's "files" folder unless it names "./…" or "files/…" itself.
    // Throws ArgumentError for an escape.
    QString resolveFilesPath(const QString &agentId, const QString &path) const;

    // A copy of a tool call's arguments with every path argument of the tool's policy resolved;
    // the caller's map is never changed. Throws ArgumentError as resolvePath does.
    Json normalizeToolArgs(const QString &agentId, const Json &args, const QString &toolName,
                           const std::optional<QString> &serverName = std::nullopt) const;
    // Argument names whose parent folder the caller creates before calling the tool.
    static QStringList parentDirectoryArgsForTool(const std::optional<QString> &serverName,
                                                  const QString &toolName);

    // Reads one workspace file, or an absolute path under a file-read grant. Never throws for a
    // bad path; a malformed grants file throws FormatException.
    QCoro::Task<WorkspaceReadResult>
    readWorkspaceFile(QString agentId, QString path,
                      std::optional<QString> executionId = std::nullopt);

    // "Agent workspace inventory:" and one line per file of the agent folder (at most 80), for
    // the prompt of a new conversation. Listing errors throw.
    QCoro::Task<QString> buildWorkspaceInventory(QString agentId);

    // The "Agent workspace rules:" block of the runtime instructions.
    QString workspaceInstructions(const QString &agentId) const;

    // The largest file readWorkspaceFile reads, in bytes.
    static constexpr qint64 kMaxReadBytes = 262144;
    // How many files the inventory lists at most.
    static constexpr int kInventoryLimit = 80;

private:
    WorkspaceReadResult readFile(const QString &filePath, const QString &shownPath) const;

    AppPaths &m_paths;
    AccessGrantService m_grants;
};

} // namespace tovrin
