#pragma once

#include "models/agent.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class AppPaths;
class FastJsonParser;
class FolderEntries;

// The registry of agents on disk: one folder per agent under the agents root, named by its id,
// holding "agent.json", the chat history "output.jsonl", the profile and schedule file under
// "instructions" and the standard empty folders. Loading is not read-only: it creates missing
// folders, moves files of older layouts into place and rewrites files it normalises (only when
// their bytes change). The shared folders "kb", "mcpdata" and "intake" are never touched.
//
// An instance remembers the agent folders it has loaded or saved; saveAgents deletes only such a
// folder whose agent has left the list, so agents that failed to load, or folders the user put
// in the agents root, survive a save of the loaded list.
class AgentService final
{
public:
    explicit AgentService(AppPaths &paths);
    ~AgentService();
    Q_DISABLE_COPY_MOVE(AgentService)

    // Every loadable agent of the agents root with its messages, in the order the file system
    // lists the folders. An agent that fails to load is logged and left out. Never throws.
    QCoro::Task<QList<std::shared_ptr<Agent>>> loadAgents();
    // Deletes the folders of agents this instance loaded or saved that have left the list, then
    // saves every agent in order (generating missing aliases). The first failure is logged and
    // ends the operation. Never throws.
    QCoro::Task<> saveAgents(QList<std::shared_ptr<Agent>> agents);
    // Saves one agent's files and folders; no other folder is touched. Never throws.
    QCoro::Task<> saveAgent(std::shared_ptr<Agent> agent);
    // The same writes and log line as saveAgent, for a caller that reports the outcome: a failed
    // write is rethrown after it is logged.
    QCoro::Task<> saveAgentOrThrow(std::shared_ptr<Agent> agent);
    // Writes only the agent's "agent.json". Never throws.
    QCoro::Task<> saveAgentMetadata(std::shared_ptr<Agent> agent);
    // Names of the folders in the agents root that hold "agent.json". Never throws.
    QCoro::Task<QSet<QString>> listPersistedAgentIds();
    // While held, saveAgents leaves the agent's folder in place although the agent has left the
    // list (a run of the deleted agent still writes there).
    void holdAgentFolder(const QString &agentId);
    // Ends the hold and deletes the agent's folder when this store loaded or saved it as that
    // agent's. Never throws.
    QCoro::Task<> deleteHeldAgentFolder(QString agentId);

    // The schedule file in normal form, written back and returned as written. Throws
    // FormatException for malformed JSON in the file and FileSystemException for failed I/O.
    QCoro::Task<QString> readScheduleConfig(QString agentId);
    // Writes the schedule file from text typed by the user (blank text gives the default
    // schedule). Text that is not a JSON object throws FormatException and writes nothing. The
    // agent record is not changed.
    QCoro::Task<> saveScheduleConfigContent(QString agentId, QString content);

private:
    // Trimmed, lower-cased aliases found on disk, keyed by the comparison key of the folder name.
    using AliasesOnDisk = QHash<QString, QString>;

    // The parsers one loading thread uses for every folder it loads.
    struct LoadReaders;
    // What loading one folder of the agents root gave.
    struct LoadedFolder;

    QList<std::shared_ptr<Agent>> loadAgentsNow();
    // Loads the folder at index of listing into loaded. With onlyOwnFolder, a folder whose record
    // names an agent of another folder name is left undone (deferred) before anything is
    // written, since its files are those of that other folder.
    void loadListedFolder(const QString &root, const QString &name, bool isDirectoryEntry,
                          LoadReaders &readers, bool onlyOwnFolder, LoadedFolder &loaded) const;
    std::shared_ptr<Agent> loadAgentFolder(const QString &folder, const QString &recordPath,
                                           FolderEntries &entries, LoadReaders &readers,
                                           bool onlyOwnFolder, LoadedFolder &loaded) const;
    // The agent's chat history. One that cannot be read is left on disk and noted in loaded; the
    // store remembers it, so saves keep the messages of this run beside it instead of writing
    // over it.
    QList<Message> loadOutputMessages(const QString &folder, const QString &agentId,
                                      const FolderEntries &entries, LoadReaders &readers,
                                      LoadedFolder &loaded) const;
    void loadScheduleConfig(const QString &folder, Agent &agent, FastJsonParser &parser) const;

    void saveAgentsNow(const QList<std::shared_ptr<Agent>> &agents);
    void removeDepartedAgentFolders(const QList<std::shared_ptr<Agent>> &agents);
    // Logs a failure as saveAgent does and rethrows it.
    void saveAgentNow(Agent &agent);
    void saveAgentFiles(Agent &agent);
    void saveAgentMetadataNow(Agent &agent);
    void writeRecord(const Agent &agent, const QString &folder) const;
    void saveOutputMessages(const Agent &agent, const QString &folder) const;
    void saveScheduleConfig(const Agent &agent, const QString &folder) const;
    QSet<QString> listPersistedAgentIdsNow() const;
    QString readScheduleConfigNow(const QString &agentId) const;
    void saveScheduleConfigContentNow(const QString &agentId, const QString &content) const;

    QString ensureScheduleConfigFile(const QString &agentId, const QString &folder) const;
    // The checks and creations below take the agent folder's listing where a load has one.
    void ensureInstructionsDirectory(const QString &agentId, const QString &folder,
                                     FolderEntries &entries) const;
    void ensureInstructionsDirectory(const QString &agentId, const QString &folder) const;
    // The profile's path; exists, when given, tells whether the profile is there afterwards.
    QString ensureInstructionsFile(const QString &agentId, const QString &folder,
                                   bool *exists = nullptr) const;
    void ensureIncomingDirectory(const QString &agentId, const QString &folder,
                                 FolderEntries &entries) const;
    void ensureStandardFolders(const QString &agentId, const QString &folder,
                               FolderEntries &entries) const;
    void ensureStandardFolders(const QString &agentId, const QString &folder) const;

    void ensureAlias(Agent &agent) const;
    AliasesOnDisk readAliasesOnDisk() const;
    static QString generateUniqueAlias(const QString &name, const QString &agentId,
                                       const AliasesOnDisk &aliases);
    static QString aliasBase(const QString &name);

    void rememberFolder(const QString &folder, const QString &agentId);

    AppPaths &m_paths;
    // Comparison keys of the agent folders loaded (replaced by each load) or saved since, each
    // with the comparison key of the id of the agent it held.
    QHash<QString, QString> m_knownFolders;
    // Comparison keys of the ids whose folders saveAgents must not delete yet.
    QSet<QString> m_heldAgentIds;
    // Ids of the agents whose "output.jsonl" could not be read at the last load.
    QSet<QString> m_unreadHistories;
};

} // namespace tovrin
