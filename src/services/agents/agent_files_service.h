#pragma once

#include "models/timestamp.h"
#include "services/agents/memory_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class AppPaths;

// One row of the listing of an agent's "files" or "logs" folder.
struct AgentFileEntry
{
    QString name;
    // Below the listed folder, segments joined with "/".
    QString relativePath;
    bool isDirectory = false;
    // 0 for entries directly in the listed folder.
    int depth = 0;

    friend bool operator==(const AgentFileEntry &, const AgentFileEntry &) = default;
};

// One file of an agent's workspace as the explorer and the artifacts view show it.
struct AgentWorkspaceEntry
{
    QString relativePath;
    // "./agent.json", "./instructions/<name>", "./files/…", "./logs/…" or "./memory/…".
    QString workspacePath;
    qint64 sizeBytes = 0;
    // Local time.
    Timestamp modifiedAt;
    // "report", "log", "data", "document" or "file".
    QString category;
    // "root", "files", "logs" or "memory".
    QString section;
};

// A file as an editor opens it.
struct EditorFileText
{
    bool exists = false;
    // On disk, a byte-order mark included.
    qint64 sizeBytes = 0;
    // Without the byte-order mark.
    QString text;
    // Whether the file began with a UTF-8 byte-order mark.
    bool byteOrderMark = false;
};

// Where an agent's workspace listing looks.
struct WorkspaceFolders
{
    QString agent;
    QString schedule;
    QString profile;
    QString files;
    QString logs;
    QString memory;
};

// The screens' access to an agent's own files: user files below "files", the "logs" folder, the
// workspace listing, reading and saving for the editor, and deleting by moving to the recycle bin.
// Suspicious names are refused rather than normalised.
class AgentFilesService final
{
public:
    explicit AgentFilesService(AppPaths &paths);
    ~AgentFilesService();
    Q_DISABLE_COPY_MOVE(AgentFilesService)

    // Folders first, each followed by its own entries, then the other entries, sorted by
    // lower-cased name; hidden names are left out. The folder is created when missing. Never
    // throws: errors are logged and give an empty list.
    QCoro::Task<QList<AgentFileEntry>> listFiles(QString agentId);
    QCoro::Task<QList<AgentFileEntry>> listLogs(QString agentId);
    // Root files, then every file below "files", "logs" and "memory", newest first. Creates the
    // standard folders and the memory files. Never throws.
    QCoro::Task<QList<AgentWorkspaceEntry>> listWorkspaceEntries(QString agentId);

    // The text of a user file or workspace file; empty when missing, refused or unreadable.
    QCoro::Task<QString> readFile(QString agentId, QString fileName);
    QCoro::Task<QString> readWorkspaceFile(QString agentId, QString workspacePath);
    // Write the whole text, creating folders. Throw ArgumentError for a refused name or path
    // (before anything is created) and FileSystemException for a failed write.
    QCoro::Task<> saveFile(QString agentId, QString fileName, QString text);
    QCoro::Task<> saveWorkspaceFile(QString agentId, QString workspacePath, QString text);

    // The full path of a user file below "files". Throws ArgumentError for a refused name (empty,
    // climbing with "..", starting at a root or naming a drive).
    QString userFilePath(const QString &agentId, const QString &fileName) const;
    // The file an editor works on: the workspace path when it is not blank, else the user file.
    // Throws ArgumentError as those two do.
    QString editorFilePath(const QString &agentId, const QString &fileName,
                           const QString &workspacePath) const;
    // Reads the file at path for an editor; a missing file gives exists false and no text. Unlike
    // readFile, failures throw: FileSystemException when it cannot be read (a folder, no access),
    // FormatException when it is not UTF-8 text (or holds a zero byte, as binary files do).
    // Touches nothing but the disk, so it may run on a worker.
    static EditorFileText readEditorFile(const QString &path);

    // The full path of a workspace path ("./files/a.md", "memory/x", "./instructions/y"), always
    // inside the agent folder. Throws ArgumentError "Invalid workspace path: <path>" for an empty
    // path or one containing "..".
    QString resolveWorkspacePath(const QString &agentId, const QString &workspacePath) const;

    // Moves a user file to the recycle bin; nothing there does nothing. Throws ArgumentError for
    // a refused name or for a folder ("Expected a file path: <name>").
    QCoro::Task<> deleteFile(QString agentId, QString fileName);
    // Moves every entry of "logs" to the recycle bin and returns how many; creates a missing
    // folder. The first failure stops and throws; entries already moved stay in the bin.
    QCoro::Task<int> clearLogs(QString agentId);

    // Moves one file or folder to the recycle bin. Throws ArgumentError "Path must not be empty."
    // and FileSystemException from the recycle bin.
    static QCoro::Task<> movePathToRecycleBin(QString path);

private:
    QString filesFolder(const QString &agentId) const;
    QString logsFolder(const QString &agentId) const;
    // Touches only the disk, so it may run on a worker.
    static QList<AgentFileEntry> listFolder(const QString &folder);
    // The folders a workspace listing reads, the standard ones created when missing.
    WorkspaceFolders workspaceFolders(const QString &agentId) const;

    AppPaths &m_paths;
    MemoryService m_memory;
};

} // namespace tovrin
