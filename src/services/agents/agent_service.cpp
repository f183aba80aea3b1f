/*
 * Keeps agents on disk, one folder per agent, and reads them back. Loading lists the root, reads
 * each folder that holds a record, moves files from older places to the current ones and fills
 * gaps, on several threads when the root is large. Saving removes the folders of departed agents,
 * then writes record, messages, instructions and schedule. Three members link the two:
 * m_knownFolders tells which folders may be deleted, m_heldAgentIds which must wait, and
 * m_unreadHistories whose messages go to the pending file. Worker threads use const methods only,
 * and their findings enter these members on the calling thread.
 */
#include "services/agents/agent_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "services/agents/folder_entries.h"
#include "services/agents/instructions_content.h"
#include "services/agents/message_history_reader.h"
#include "services/config/app_paths.h"
#include "services/fast_json_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

// The category name is shared with the agent files service, so a filter rule for it covers both.
Q_LOGGING_CATEGORY(lcAgentStore, "tovrin.agents")

constexpr qsizetype kMaxAliasBaseLength = 58;
// A root of fewer folders is loaded on the calling thread alone; larger ones by at most
// kMaxLoadThreads threads, each with this many folders at least.
constexpr std::size_t kFoldersPerLoadThread = 64;
constexpr unsigned kMaxLoadThreads = 4;
// Counted without the "@", like the maximum above.
constexpr qsizetype kMinAliasBaseLength = 2;

QString join(const QString &left, const QString &right)
{
    return AppPaths::join(left, right);
}

// "output.jsonl": one compact message per line.
QByteArray outputContent(const QList<Message> &messages)
{
    QByteArray content;
    for (const Message &message : messages) {
        content += dumpCompactUtf8(message.toJson());
        content += '\n';
    }
    return content;
}

// QDir reports a failed rename only through its result. Turning it into an exception stops the
// caller before it goes on as if the file were at its new place.
void renameEntry(const QString &source, const QString &target)
{
    if (!QDir().rename(source, target)) {
        throw FileSystemException(u"Cannot move to "_s + target, source);
    }
}

// Moves source to target when source exists and target does not; otherwise source stays.
void moveIfTargetFree(const QString &source, const QString &target, FolderEntries &entries)
{
    if (entries.exists(source) && !entries.exists(target)) {
        renameEntry(source, target);
        entries.noteRemoved(source);
    }
}

// For callers without a listing of the folder at hand; the FolderEntries made here lives for this
// one move.
void moveIfTargetFree(const QString &source, const QString &target)
{
    FolderEntries unlisted;
    moveIfTargetFree(source, target, unlisted);
}

// Moves every entry of source into target unless the name is taken there; taken ones stay.
void moveDirectoryContents(const QString &source, const QString &target)
{
    FileIo::ensureDirectory(target);
    // Hidden and system entries are asked for as well, since one left unseen would keep the source
    // folder from being removed afterwards.
    const QStringList names = FileIo::listEntries(source, QDir::AllEntries | QDir::NoDotAndDotDot
                                                              | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        moveIfTargetFree(join(source, name), join(target, name));
    }
}

void removeAgentFolder(const QString &folder)
{
    // A linked folder loses only the link, never the files it points to.
    const bool removed =
        QFileInfo(folder).isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
    if (!removed) {
        throw FileSystemException(u"Cannot delete agent directory"_s, folder);
    }
}

// The three keys here are the same ones normalizeScheduleConfig produces, so a default file is
// already in normal form.
Json defaultScheduleConfig()
{
    return Json{{"crontabEnabled", false}, {"crontab", ""}, {"periodicity", ""}};
}

// The value at key, or at the older key when key is absent or null.
const Json *scheduleValue(const Json &object, const char *key, const char *olderKey)
{
    auto found = object.find(key);
    // The older key is used only when the newer one is absent or null. A newer value of the wrong
    // type still wins, and normalizeScheduleConfig then replaces it with the default.
    if ((found == object.end() || found->is_null()) && olderKey) {
        found = object.find(olderKey);
    }
    return found == object.end() ? nullptr : &*found;
}

// Builds a new object with exactly three keys, so unknown keys are dropped and wrong types become
// false or "". {"enabled": true, "cron": "0 9 * * *"} turns into crontabEnabled true, crontab "0 9
// * * *" and periodicity "". Readers of the result can rely on every one of these keys being
// there.
Json normalizeScheduleConfig(const Json &object)
{
    const Json *enabled = scheduleValue(object, "crontabEnabled", "enabled");
    const Json *crontab = scheduleValue(object, "crontab", "cron");
    const Json *periodicity = scheduleValue(object, "periodicity", nullptr);
    return Json{
        {"crontabEnabled", enabled && enabled->is_boolean() ? enabled->get<bool>() : false},
        {"crontab", crontab && crontab->is_string() ? *crontab : Json("")},
        {"periodicity", periodicity && periodicity->is_string() ? *periodicity : Json("")},
    };
}

void writeScheduleConfig(const QString &path, const Json &config)
{
    FileIo::writeBytesIfChanged(path, dumpPrettyUtf8(config));
}

// Missing, empty and whitespace-only texts are treated alike, so an alias of spaces is generated
// anew.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

void logWarning(const QString &message)
{
    qCWarning(lcAgentStore).noquote() << message;
}

} // namespace

AgentService::AgentService(AppPaths &paths)
    : m_paths(paths)
{
}

AgentService::~AgentService() = default;

QCoro::Task<QList<std::shared_ptr<Agent>>> AgentService::loadAgents()
{
    co_return loadAgentsNow();
}

QCoro::Task<> AgentService::saveAgents(QList<std::shared_ptr<Agent>> agents)
{
    saveAgentsNow(agents);
    co_return;
}

// Swallows the failure; callers that must know whether the agent reached the disk use
// saveAgentOrThrow.
QCoro::Task<> AgentService::saveAgent(std::shared_ptr<Agent> agent)
{
    try {
        saveAgentNow(*agent);
    } catch (const std::exception &) {
        // Logged by saveAgentNow.
    }
    co_return;
}

QCoro::Task<> AgentService::saveAgentOrThrow(std::shared_ptr<Agent> agent)
{
    saveAgentNow(*agent);
    co_return;
}

// Logs and then rethrows, so that both public variants leave a log line and each decides for
// itself what the caller learns.
void AgentService::saveAgentNow(Agent &agent)
{
    try {
        FileIo::ensureDirectory(m_paths.agentsRoot());
        saveAgentFiles(agent);
    } catch (const std::exception &error) {
        logWarning(u"Error saving agent "_s + agent.id + u": "_s + errorText(error));
        throw;
    }
}

// Writes the record and nothing else: the messages, the instructions file and the schedule file
// stay as they are on disk. Failures are logged and not passed on.
QCoro::Task<> AgentService::saveAgentMetadata(std::shared_ptr<Agent> agent)
{
    try {
        saveAgentMetadataNow(*agent);
    } catch (const std::exception &error) {
        logWarning(u"Error saving agent metadata "_s + agent->id + u": "_s + errorText(error));
    }
    co_return;
}

QCoro::Task<QSet<QString>> AgentService::listPersistedAgentIds()
{
    co_return listPersistedAgentIdsNow();
}

// Keeps removeDepartedAgentFolders from deleting this agent's folder although the agent is no
// longer in the saved list. The hold lasts until deleteHeldAgentFolder is called for the same id.
void AgentService::holdAgentFolder(const QString &agentId)
{
    m_heldAgentIds.insert(PathStyle::comparisonKey(agentId));
}

QCoro::Task<> AgentService::deleteHeldAgentFolder(QString agentId)
{
    const QString idKey = PathStyle::comparisonKey(agentId);
    // The hold ends before the deletion is tried. If that fails and the folder is still
    // remembered, the next saveAgents without this agent tries again.
    m_heldAgentIds.remove(idKey);
    try {
        const QString folder = m_paths.agentRootPath(agentId);
        const QString key = PathStyle::comparisonKey(folder);
        const auto known = m_knownFolders.constFind(key);
        // The folder goes only when this store has loaded or saved it and it belonged to this very
        // agent; a folder that merely has the right name is left alone.
        if (known != m_knownFolders.cend() && known.value() == idKey && FileIo::exists(folder)) {
            removeAgentFolder(folder);
            m_knownFolders.remove(key);
            qCInfo(lcAgentStore).noquote() << u"Deleted agent directory: "_s + folder;
        }
    } catch (const std::exception &error) {
        logWarning(u"Error deleting the directory of agent "_s + agentId + u": "_s
                   + errorText(error));
    }
    co_return;
}

QCoro::Task<QString> AgentService::readScheduleConfig(QString agentId)
{
    co_return readScheduleConfigNow(agentId);
}

QCoro::Task<> AgentService::saveScheduleConfigContent(QString agentId, QString content)
{
    saveScheduleConfigContentNow(agentId, content);
    co_return;
}

// The parsers one thread reuses from folder to folder. Each loading thread makes its own set, so
// they are never used by two threads at once.
struct AgentService::LoadReaders
{
    MessageHistoryReader history;
    // Reads "agent.json" and the schedule file.
    FastJsonParser json;
};

// What loading one folder produced. A worker fills its own element and changes nothing else in the
// service; loadAgentsNow carries the results over afterwards.
struct AgentService::LoadedFolder
{
    // Stays false for plain files and for folders without a record, which are passed over without
    // a warning.
    bool isAgentFolder = false;
    // Left for the serial pass (see loadListedFolder).
    bool deferred = false;
    // Null when the load failed or was deferred.
    std::shared_ptr<Agent> agent;
    QString recordPath;
    // Why the agent failed to load, when it did.
    QString error;
    // Set once the history was read: whether it could not be, for the agent of this id.
    std::optional<std::pair<QString, bool>> historyUnread;
};

QList<std::shared_ptr<Agent>> AgentService::loadAgentsNow()
{
    QList<std::shared_ptr<Agent>> agents;
    // Knowledge from an earlier load is dropped, so only folders that load now, or are saved
    // later, can be deleted as departed.
    m_knownFolders.clear();
    const QString root = m_paths.agentsRoot();
    try {
        if (!FileIo::isDirectory(root)) {
            return agents;
        }
        std::vector<platform::DirectoryEntry> listing;
        try {
            listing = platform::FileSystem::listDirectory(root);
        } catch (const FileSystemException &) {
            // A root that cannot be listed holds no agents to load.
            return agents;
        }
        // Loading is mostly waiting on the file system, folder by folder, so a large root is
        // loaded by a few threads, each taking the next folder. Every folder whose name is its
        // agent's id touches only its own files; the rest (and anything that failed in an
        // unexpected way) are loaded afterwards on this thread, one after another.
        std::vector<LoadedFolder> loaded(listing.size());
        const auto isDirectoryEntry = [](const platform::DirectoryEntry &entry) {
            return entry.kind == platform::DirectoryEntryKind::directory;
        };
        // One thread below 64 entries; above that one per 64, up to four and never more than the
        // processor offers. 130 entries give 130 / 64 = 2 threads, 256 or more give 4. The inner
        // max is needed because hardware_concurrency may return 0.
        const std::size_t threadCount =
            listing.size() < kFoldersPerLoadThread
                ? 1
                : std::min({std::size_t(kMaxLoadThreads),
                            std::size_t(std::max(1u, std::thread::hardware_concurrency())),
                            listing.size() / kFoldersPerLoadThread});
        if (threadCount > 1) {
            // Each increment hands an index to exactly one thread, and each index has its own
            // element in loaded, which does not grow any more. That is why no lock is needed.
            std::atomic<std::size_t> next = 0;
            const auto work = [&] {
                LoadReaders readers;
                for (std::size_t i = next++; i < listing.size(); i = next++) {
                    try {
                        loadListedFolder(root, listing[i].name, isDirectoryEntry(listing[i]),
                                         readers, true, loaded[i]);
                    } catch (...) {
                        // Drops whatever was filled in before the exception, so the serial pass
                        // starts from a clean element. An exception that left the thread function
                        // would end the program.
                        loaded[i] = LoadedFolder();
                        loaded[i].deferred = true;
                    }
                }
            };
            std::vector<std::thread> helpers;
            helpers.reserve(threadCount - 1);
            // Starts at 1 because the calling thread does a share of the work itself.
            for (std::size_t t = 1; t < threadCount; ++t) {
                helpers.emplace_back(work);
            }
            work();
            // The threads use locals of this function by reference, so they must have ended before
            // anything below reads loaded or the function returns.
            for (std::thread &helper : helpers) {
                helper.join();
            }
        }
        LoadReaders readers;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            // With a single thread nothing has been loaded yet and this loop does all the work;
            // otherwise it takes only the deferred folders. Passing false for onlyOwnFolder lets
            // folders with a foreign name through this time.
            if (threadCount == 1 || loaded[i].deferred) {
                loaded[i] = LoadedFolder();
                loadListedFolder(root, listing[i].name, isDirectoryEntry(listing[i]), readers,
                                 false, loaded[i]);
            }
        }
        // The file system's own order: callers see the agents as the folders are listed.
        for (std::size_t i = 0; i < listing.size(); ++i) {
            LoadedFolder &folder = loaded[i];
            if (!folder.isAgentFolder) {
                continue;
            }
            // Applied even when the agent failed to load further on, since the state of its
            // history was already known by then. A history that could be read again clears the
            // earlier mark.
            if (folder.historyUnread) {
                if (folder.historyUnread->second) {
                    m_unreadHistories.insert(folder.historyUnread->first);
                } else {
                    m_unreadHistories.remove(folder.historyUnread->first);
                }
            }
            if (folder.agent) {
                agents.append(folder.agent);
                // Only agents that loaded are remembered. A folder with a damaged record therefore
                // stays unknown and is not removed by a later save.
                rememberFolder(join(root, listing[i].name), folder.agent->id);
            } else {
                // The agent is left out of the result, and the others are still returned.
                logWarning(u"Error loading agent from "_s + folder.recordPath + u": "_s
                           + folder.error);
            }
        }
    } catch (const std::exception &error) {
        logWarning(u"Error loading agents: "_s + errorText(error));
    }
    return agents;
}

void AgentService::loadListedFolder(const QString &root, const QString &name, bool isDirectoryEntry,
                                    LoadReaders &readers, bool onlyOwnFolder,
                                    LoadedFolder &loaded) const
{
    const QString folder = join(root, name);
    // The listing already answers for ordinary folders; only entries of another kind cost a
    // further look at the disk.
    if (!isDirectoryEntry && !FileIo::isDirectory(folder)) {
        return;
    }
    // Each agent folder is listed once; the checks of the load are answered from it.
    FolderEntries entries = FolderEntries::listed(folder);
    const QString recordPath = AppPaths::agentRecordPathIn(folder);
    if (!entries.exists(recordPath)) {
        return;
    }
    loaded.isAgentFolder = true;
    loaded.recordPath = recordPath;
    try {
        loaded.agent = loadAgentFolder(folder, recordPath, entries, readers, onlyOwnFolder, loaded);
        // Null means that the record names an agent whose folder is a different one, which happens
        // only while onlyOwnFolder is true.
        if (!loaded.agent) {
            loaded.deferred = true;
        }
    } catch (const std::exception &error) {
        // One damaged agent must not stop the rest, so the reason is kept as text for
        // loadAgentsNow to log.
        loaded.error = errorText(error);
    }
}

// Builds the agent from its record, then lets the files beside it override the record: first the
// messages, then the instructions, last the schedule. The order of the ensure calls counts, since
// files in older places must be moved before a default is written to the new place. Returns null,
// having written nothing, when onlyOwnFolder is set and the record belongs to another folder.
std::shared_ptr<Agent> AgentService::loadAgentFolder(const QString &folder,
                                                     const QString &recordPath,
                                                     FolderEntries &entries, LoadReaders &readers,
                                                     bool onlyOwnFolder, LoadedFolder &loaded) const
{
    const Json decoded = readers.json.parse(FileIo::readBytes(recordPath));
    if (!decoded.is_object()) {
        throw FormatException(u"The agent record is not a JSON object"_s);
    }
    std::shared_ptr<Agent> agent = Agent::fromJson(decoded);
    // The id from the record becomes part of paths below, so it is checked before the first one is
    // built.
    AppPaths::requireAgentFolderName(agent->id);
    // Profile and schedule paths are built from the id, not from the folder. A folder "copy" whose
    // record says "a1" would work on the files of "a1", which another thread may be loading at
    // that moment.
    if (onlyOwnFolder && !PathStyle::pathsEqual(folder, m_paths.agentRootPath(agent->id))) {
        return nullptr;
    }
    agent->messages = loadOutputMessages(folder, agent->id, entries, readers, loaded);

    ensureInstructionsDirectory(agent->id, folder, entries);
    bool profileExists = false;
    const QString profilePath = ensureInstructionsFile(agent->id, folder, &profileExists);
    // An existing profile file wins over the record's instructions; without one, the record's text
    // starts the file. Either way a generated preface is removed and does not stay on disk.
    if (profileExists) {
        const QString content = FileIo::readUtf8Strict(profilePath);
        agent->instructions = InstructionsContent::removeGeneratedPreface(content);
        if (agent->instructions != content) {
            FileIo::writeTextIfChanged(profilePath, agent->instructions);
        }
    } else {
        agent->instructions = InstructionsContent::removeGeneratedPreface(agent->instructions);
        FileIo::writeTextAtomic(profilePath, agent->instructions);
    }
    // Brings the record in line with the instructions just settled. A record without the key also
    // counts as different, since an empty optional never equals a string, so it is rewritten even
    // when the instructions are empty.
    if (optionalString(decoded, "instructions") != agent->instructions) {
        writeRecord(*agent, folder);
    }

    loadScheduleConfig(folder, *agent, readers.json);
    ensureStandardFolders(agent->id, folder, entries);
    return agent;
}

// Reads the history and joins to it the messages that were saved separately while it could not be
// read. The outcome goes into loaded, because m_unreadHistories is not to be touched from a
// loading thread.
QList<Message> AgentService::loadOutputMessages(const QString &folder, const QString &agentId,
                                                const FolderEntries &entries, LoadReaders &readers,
                                                LoadedFolder &loaded) const
{
    const QString path = AppPaths::agentOutputPathIn(folder);
    const QString pendingPath = AppPaths::agentPendingOutputPathIn(folder);
    // Set to readable in advance and changed only in the catch below. Once it has a value,
    // loadAgentsNow updates its mark for this agent.
    loaded.historyUnread = std::pair(agentId, false);
    // Lines are decoded one by one, so a damaged line costs only itself. No file, no lines.
    const auto readMessages = [&readers, &entries](const QString &file) {
        return entries.exists(file) ? readers.history.readHistory(FileIo::readBytes(file))
                                    : QList<Message>();
    };
    QList<Message> pending;
    const bool hasPending = entries.exists(pendingPath);
    QList<Message> messages;
    try {
        // The pending messages are read before the history, so they are already in hand when the
        // history is the one that fails, and can be returned alone.
        if (hasPending) {
            pending = readMessages(pendingPath);
        }
        messages = readMessages(path);
    } catch (const std::exception &error) {
        // The history stays on disk untouched; this run's messages go beside it until a later
        // load can read it and join the two.
        loaded.historyUnread->second = true;
        logWarning(u"Error loading output from "_s + path + u": "_s + errorText(error)
                   + u"; it is kept as it is and new messages are saved to "_s + pendingPath
                   + u" until it can be read"_s);
        return pending;
    }
    if (!hasPending) {
        return messages;
    }
    // The history comes first, since the pending messages were written after it had become
    // unreadable.
    messages.append(pending);
    // The joined file is written before the pending one is removed. The other way round, a failed
    // write would lose the pending messages.
    FileIo::writeBytesAtomic(path, outputContent(messages));
    FileIo::removeFile(pendingPath);
    return messages;
}

void AgentService::loadScheduleConfig(const QString &folder, Agent &agent,
                                      FastJsonParser &parser) const
{
    // Outside the try, so a failure here fails the load of the whole agent, whereas a schedule
    // that cannot be read or parsed further down is only logged.
    const QString path = ensureScheduleConfigFile(agent.id, folder);
    try {
        // Every load rewrites the file in normal form; the bytes just read decide whether that
        // takes a write at all.
        const QByteArray bytes = FileIo::readBytes(path);
        const QString text = FileIo::decodeUtf8Strict(bytes, path);
        const auto rewrite = [&](const Json &config) {
            const QByteArray normal = dumpPrettyUtf8(config);
            if (normal != bytes) {
                FileIo::writeBytesAtomic(path, normal);
            }
        };
        // A blank file says nothing about the schedule: it gets the default content, and the agent
        // keeps what its record said.
        if (text.trimmed().isEmpty()) {
            rewrite(defaultScheduleConfig());
            return;
        }
        const Json decoded = parser.parse(bytes);
        // Valid JSON that is not an object is left on disk unchanged, and the record's schedule
        // stands.
        if (!decoded.is_object()) {
            return;
        }
        const Json config = normalizeScheduleConfig(decoded);
        // The schedule file takes precedence over "agent.json".
        agent.isScheduled = config["crontabEnabled"].get<bool>();
        const QString cron = config["crontab"].get<QString>().trimmed();
        // The file stores "no schedule" as an empty string and the agent as no value;
        // saveScheduleConfig converts it back with value_or.
        agent.cronSchedule = cron.isEmpty() ? std::nullopt : std::optional(cron);
        rewrite(config);
    } catch (const std::exception &error) {
        logWarning(u"Error loading schedule config from "_s + path + u": "_s + errorText(error));
    }
}

// Saves the whole list, which also defines what may be deleted: known folders of agents not in it
// are removed. An exception ends the pass at that agent and is logged, not thrown.
void AgentService::saveAgentsNow(const QList<std::shared_ptr<Agent>> &agents)
{
    try {
        FileIo::ensureDirectory(m_paths.agentsRoot());
        // Runs before aliases are read, so an agent that has just been removed no longer blocks
        // its alias.
        removeDepartedAgentFolders(agents);
        // Aliases on disk are read once and kept current as each agent is written, which gives
        // the same answers as reading every other record again for each generated alias.
        std::optional<AliasesOnDisk> aliases;
        for (const std::shared_ptr<Agent> &agent : agents) {
            if (isBlank(agent->alias)) {
                // Reading every record is costly, so it happens only once the first agent without
                // an alias turns up.
                if (!aliases) {
                    aliases = readAliasesOnDisk();
                }
                agent->alias = generateUniqueAlias(agent->name, agent->id, *aliases);
            }
            saveAgentFiles(*agent);
            if (aliases) {
                // Without this entry, two new agents called "Bot" in the same list would both
                // become "@bot"; with it the second one becomes "@bot-2". The key is the agent's
                // own, so an older alias of the same agent is replaced.
                aliases->insert(PathStyle::comparisonKey(agent->id),
                                agent->alias->trimmed().toLower());
            }
        }
    } catch (const std::exception &error) {
        logWarning(u"Error saving agents: "_s + errorText(error));
    }
}

void AgentService::removeDepartedAgentFolders(const QList<std::shared_ptr<Agent>> &agents)
{
    const QString root = m_paths.agentsRoot();
    QSet<QString> listed;
    for (const std::shared_ptr<Agent> &agent : agents) {
        listed.insert(PathStyle::comparisonKey(agent->id));
    }
    const QStringList names =
        FileIo::listEntries(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        // Ids and folder names are compared through comparisonKey on both sides, so that a folder
        // is matched to its agent by the same rule as paths are.
        if (listed.contains(PathStyle::comparisonKey(name))
            || AppPaths::isSharedAgentsRootFolder(name)) {
            continue;
        }
        const QString folder = join(root, name);
        const QString key = PathStyle::comparisonKey(folder);
        // Only an agent this store has loaded or saved can have left the list; other folders
        // (damaged agents, the user's own folders) are not ours to delete. A folder whose
        // record names an agent that is still listed (a renamed or copied folder) holds that
        // agent's files, which its save does not carry over.
        const auto known = m_knownFolders.constFind(key);
        if (known == m_knownFolders.cend() || listed.contains(known.value())
            || m_heldAgentIds.contains(known.value())) {
            continue;
        }
        removeAgentFolder(folder);
        m_knownFolders.remove(key);
        qCInfo(lcAgentStore).noquote() << u"Deleted agent directory: "_s + folder;
    }
}

// Writes everything that belongs to one agent. The alias is settled and the instructions are
// cleaned before the record is written, because the record contains both. Any failure leaves
// through an exception, with the files written so far kept.
void AgentService::saveAgentFiles(Agent &agent)
{
    AppPaths::requireAgentFolderName(agent.id);
    const QString folder = m_paths.agentRootPath(agent.id);
    FileIo::ensureDirectory(folder);
    ensureAlias(agent);
    agent.instructions = InstructionsContent::removeGeneratedPreface(agent.instructions);
    writeRecord(agent, folder);
    // Remembered as soon as the record is written, so the folder can be removed later even if one
    // of the following steps fails.
    rememberFolder(folder, agent.id);
    saveOutputMessages(agent, folder);

    // Must come before the profile and the schedule are looked up: it moves files from the agent
    // folder into the instructions folder, and only while no file of that name exists there.
    ensureInstructionsDirectory(agent.id, folder);
    const QString profilePath = ensureInstructionsFile(agent.id, folder);
    FileIo::writeTextIfChanged(profilePath, agent.instructions);
    saveScheduleConfig(agent, folder);
    ensureStandardFolders(agent.id, folder);
    qCInfo(lcAgentStore).noquote()
        << u"Saved agent "_s + agent.id + u" to "_s + AppPaths::agentRecordPathIn(folder);
}

void AgentService::saveAgentMetadataNow(Agent &agent)
{
    FileIo::ensureDirectory(m_paths.agentsRoot());
    AppPaths::requireAgentFolderName(agent.id);
    ensureAlias(agent);
    const QString folder = m_paths.agentRootPath(agent.id);
    FileIo::ensureDirectory(folder);
    agent.instructions = InstructionsContent::removeGeneratedPreface(agent.instructions);
    writeRecord(agent, folder);
    rememberFolder(folder, agent.id);
}

void AgentService::writeRecord(const Agent &agent, const QString &folder) const
{
    FileIo::writeBytesIfChanged(AppPaths::agentRecordPathIn(folder),
                                dumpCompactUtf8(agent.toJson()));
}

// While the history counts as unreadable, messages go to the pending file. Writing them to the
// normal one would replace the old history with this run's messages alone; loadOutputMessages
// joins the two later.
void AgentService::saveOutputMessages(const Agent &agent, const QString &folder) const
{
    const QString path = m_unreadHistories.contains(agent.id)
                             ? AppPaths::agentPendingOutputPathIn(folder)
                             : AppPaths::agentOutputPathIn(folder);
    FileIo::writeBytesIfChanged(path, outputContent(agent.messages));
}

// Flag and crontab come from the agent, the periodicity from the file, which is therefore read
// before it is replaced. ensureInstructionsDirectory must have run first.
void AgentService::saveScheduleConfig(const Agent &agent, const QString &folder) const
{
    const QString path = ensureScheduleConfigFile(agent.id, folder);
    // Only the scheduling panel sets the periodicity; a save carries it over.
    Json periodicity = "";
    try {
        const Json decoded = parseJson(FileIo::readUtf8Strict(path));
        if (decoded.is_object()) {
            periodicity = normalizeScheduleConfig(decoded)["periodicity"];
        }
    } catch (const Exception &) {
        // An unreadable or malformed file has no periodicity to keep; it is replaced below.
    }
    writeScheduleConfig(path, Json{
                                  {"crontabEnabled", agent.isScheduled},
                                  {"crontab", agent.cronSchedule.value_or(QString())},
                                  {"periodicity", periodicity},
                              });
}

// Goes by folder names and the presence of a record, without opening it, so an agent whose record
// is damaged is still listed. On an error, the ids found so far are returned.
QSet<QString> AgentService::listPersistedAgentIdsNow() const
{
    QSet<QString> ids;
    const QString root = m_paths.agentsRoot();
    try {
        if (!FileIo::isDirectory(root)) {
            return ids;
        }
        const QStringList names =
            FileIo::listEntries(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names) {
            const QString id = name.trimmed();
            if (!id.isEmpty() && FileIo::exists(AppPaths::agentRecordPathIn(join(root, name)))) {
                ids.insert(id);
            }
        }
    } catch (const std::exception &error) {
        logWarning(u"Error listing persisted agent ids: "_s + errorText(error));
    }
    return ids;
}

// Returns the schedule in normal form and writes that form back, so the caller sees the same text
// as the file holds. A blank file or a value that is not an object gives the default; text that is
// not JSON throws.
QString AgentService::readScheduleConfigNow(const QString &agentId) const
{
    AppPaths::requireAgentFolderName(agentId);
    const QString folder = m_paths.agentRootPath(agentId);
    FileIo::ensureDirectory(folder);
    ensureInstructionsDirectory(agentId, folder);
    const QString path = ensureScheduleConfigFile(agentId, folder);
    const QString text = FileIo::readUtf8Strict(path);
    Json config = defaultScheduleConfig();
    if (!text.trimmed().isEmpty()) {
        const Json decoded = parseJson(text);
        if (decoded.is_object()) {
            config = normalizeScheduleConfig(decoded);
        }
    }
    const QByteArray bytes = dumpPrettyUtf8(config);
    FileIo::writeBytesIfChanged(path, bytes);
    return QString::fromUtf8(bytes);
}

// Replaces the whole schedule, periodicity included, with the normal form of the given text; blank
// text resets it to the default. The agent object in memory is not changed.
void AgentService::saveScheduleConfigContentNow(const QString &agentId,
                                                const QString &content) const
{
    AppPaths::requireAgentFolderName(agentId);
    // The text is checked before anything is created, so refused text leaves no trace.
    Json config = defaultScheduleConfig();
    if (!content.trimmed().isEmpty()) {
        const Json decoded = parseJson(content);
        if (!decoded.is_object()) {
            throw FormatException(u"The schedule must be a JSON object"_s);
        }
        config = normalizeScheduleConfig(decoded);
    }
    const QString folder = m_paths.agentRootPath(agentId);
    FileIo::ensureDirectory(folder);
    ensureInstructionsDirectory(agentId, folder);
    const QString path = ensureScheduleConfigFile(agentId, folder);
    writeScheduleConfig(path, config);
}

// Returns the schedule path and guarantees a file there. An existing one is taken as it is;
// otherwise the content of an older "schedule.config" is converted, or the default is used. The
// older file is not removed, but it is not read again while the new one exists. Call
// ensureInstructionsDirectory first: a default written too early would block the move of a
// "schedule.json" still lying in the agent folder.
QString AgentService::ensureScheduleConfigFile(const QString &agentId, const QString &folder) const
{
    const QString path = m_paths.agentSchedulePath(agentId);
    if (FileIo::exists(path)) {
        return path;
    }
    Json config = defaultScheduleConfig();
    const QString legacyPath = join(folder, u"schedule.config"_s);
    if (FileIo::exists(legacyPath)) {
        const QString text = FileIo::readUtf8Strict(legacyPath);
        if (!text.trimmed().isEmpty()) {
            const Json decoded = parseJson(text);
            if (decoded.is_object()) {
                config = normalizeScheduleConfig(decoded);
            }
        }
    }
    FileIo::writeBytesAtomic(path, dumpPrettyUtf8(config));
    return path;
}

void AgentService::ensureInstructionsDirectory(const QString &agentId, const QString &folder,
                                               FolderEntries &entries) const
{
    // The folder has to exist before the two renames, which do not create it.
    entries.ensureDirectory(m_paths.agentInstructionsPath(agentId));
    moveIfTargetFree(join(folder, u"agent_profile.md"_s), m_paths.agentProfilePath(agentId),
                     entries);
    moveIfTargetFree(join(folder, u"schedule.json"_s), m_paths.agentSchedulePath(agentId), entries);
}

void AgentService::ensureInstructionsDirectory(const QString &agentId, const QString &folder) const
{
    FolderEntries unlisted;
    ensureInstructionsDirectory(agentId, folder, unlisted);
}

// Returns the profile path whether or not the file exists, and tells which through exists when
// that is given. When the profile is missing, "instructions.md" is renamed to it, or else
// "instructions.txt"; if both are there, the second stays where it is. It never creates a file,
// which is left to the caller.
QString AgentService::ensureInstructionsFile(const QString &agentId, const QString &folder,
                                             bool *exists) const
{
    const QString profilePath = m_paths.agentProfilePath(agentId);
    bool found = FileIo::exists(profilePath);
    if (!found) {
        const QString markdown = join(folder, u"instructions.md"_s);
        const QString text = join(folder, u"instructions.txt"_s);
        if (FileIo::exists(markdown)) {
            renameEntry(markdown, profilePath);
            found = true;
        } else if (FileIo::exists(text)) {
            renameEntry(text, profilePath);
            found = true;
        }
    }
    if (exists) {
        *exists = found;
    }
    return profilePath;
}

// Moves an older "incoming" folder to its present place. When nothing is there yet, the folder is
// renamed as a whole; otherwise its entries are moved one by one and those whose names are taken
// stay behind.
void AgentService::ensureIncomingDirectory(const QString &agentId, const QString &folder,
                                           FolderEntries &entries) const
{
    const QString target = m_paths.agentIncomingPath(agentId);
    const QString older = join(folder, u"incoming"_s);
    // If both paths meant the same folder, its entries would be moved onto themselves.
    if (entries.isDirectory(older) && !PathStyle::pathsEqual(older, target)) {
        if (FileIo::exists(target)) {
            moveDirectoryContents(older, target);
            // Goes only when everything moved; entries whose names were taken keep it alive.
            QDir().rmdir(older);
        } else {
            // The parent has to exist, or the rename would fail.
            entries.ensureDirectory(m_paths.agentTovrinaiPath(agentId));
            renameEntry(older, target);
        }
        entries.noteRemoved(older);
    }
    FileIo::ensureDirectory(target);
    FileIo::ensureDirectory(m_paths.agentIncomingItemsPath(agentId));
}

void AgentService::ensureStandardFolders(const QString &agentId, const QString &folder,
                                         FolderEntries &entries) const
{
    for (const QString &name : {u"skills"_s, u"files"_s, u"logs"_s, u"tovrinai"_s}) {
        // The "tovrinai" folder is made in this loop, before ensureIncomingDirectory does its
        // work.
        entries.ensureDirectory(join(folder, name));
    }
    ensureIncomingDirectory(agentId, folder, entries);
    entries.ensureDirectory(join(folder, u"activity"_s));
}

void AgentService::ensureStandardFolders(const QString &agentId, const QString &folder) const
{
    FolderEntries unlisted;
    ensureStandardFolders(agentId, folder, unlisted);
}

void AgentService::ensureAlias(Agent &agent) const
{
    if (isBlank(agent.alias)) {
        agent.alias = generateUniqueAlias(agent.name, agent.id, readAliasesOnDisk());
    }
}

// Collects the aliases of all readable records, trimmed and lower-cased, keyed by folder name and
// not by the id in the record. Records that cannot be read or parsed, and those with a blank
// alias, are skipped.
AgentService::AliasesOnDisk AgentService::readAliasesOnDisk() const
{
    AliasesOnDisk aliases;
    const QString root = m_paths.agentsRoot();
    const QStringList names =
        FileIo::listEntries(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString recordPath = AppPaths::agentRecordPathIn(join(root, name));
        if (!FileIo::isFile(recordPath)) {
            continue;
        }
        QByteArray bytes;
        try {
            bytes = FileIo::readBytes(recordPath);
        } catch (const FileSystemException &) {
            // An unreadable record holds no alias that could clash.
            continue;
        }
        const std::optional<Json> decoded = tryParseJson(bytes);
        const std::optional<QString> alias =
            decoded ? optionalString(*decoded, "alias") : std::nullopt;
        if (!isBlank(alias)) {
            aliases.insert(PathStyle::comparisonKey(name), alias->trimmed().toLower());
        }
    }
    return aliases;
}

// Takes the base alias or the first free number from 2 on: with "@bot" and "@bot-2" in use, "Bot"
// gets "@bot-3". Candidates are lower case, which is why the stored aliases must be as well.
QString AgentService::generateUniqueAlias(const QString &name, const QString &agentId,
                                          const AliasesOnDisk &aliases)
{
    QSet<QString> inUse;
    const QString ownKey = PathStyle::comparisonKey(agentId);
    for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
        // The agent's own entry does not count, or a save would number an agent away from the
        // alias its own record holds.
        if (it.key() != ownKey) {
            inUse.insert(it.value());
        }
    }
    const QString base = aliasBase(name);
    QString candidate = u'@' + base;
    for (int counter = 2; inUse.contains(candidate); ++counter) {
        candidate = u'@' + base + u'-' + QString::number(counter);
    }
    return candidate;
}

// Reduces a name to a-z, 0-9 and single hyphens, starting with a letter: "My Cool  Bot!" becomes
// "my-cool-bot", "3D Print" becomes "agent-3d-print", and a name without any usable character
// becomes "agent".
QString AgentService::aliasBase(const QString &name)
{
    const QString lower = name.toLower();
    QString base;
    base.reserve(lower.size());
    for (const QChar c : lower) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            // Letters outside a-z are treated like punctuation. A run of such characters gives one
            // hyphen, and none at the start, so "Café  Bar" becomes "caf-bar".
            base.append(c);
        } else if (!base.isEmpty() && !base.endsWith(u'-')) {
            base.append(u'-');
        }
    }
    if (base.endsWith(u'-')) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = u"agent"_s;
    } else if (!(base.front() >= u'a' && base.front() <= u'z')) {
        base = u"agent-"_s + base;
    }
    // Checked after the "agent-" prefix was added, so the prefix counts towards the 58 characters.
    // The cut can fall right behind a hyphen, hence the second trimming. A number from
    // generateUniqueAlias comes on top of this length.
    if (base.size() > kMaxAliasBaseLength) {
        base.truncate(kMaxAliasBaseLength);
        while (base.endsWith(u'-')) {
            base.chop(1);
        }
    }
    // The directory refuses aliases with fewer than two characters after "@", so a one-letter
    // base would name an agent that can never receive work.
    if (base.size() < kMinAliasBaseLength) {
        // "X" becomes "agent-x". The prefix cannot break the upper limit here, because the base
        // has a single character.
        base = u"agent-"_s + base;
    }
    return base;
}

// Records which agent a folder belongs to, by comparison keys for both. The folder is the key
// because a renamed or copied folder can hold the record of an agent that lives elsewhere, and
// removeDepartedAgentFolders has to notice that.
void AgentService::rememberFolder(const QString &folder, const QString &agentId)
{
    m_knownFolders.insert(PathStyle::comparisonKey(folder), PathStyle::comparisonKey(agentId));
}

} // namespace tovrin
