/*
 * Turns an agent id and a caller's file name or workspace path into a path in that agent's folder,
 * then lists, reads, writes or trashes what lies there. Names pass normalizeFilename or
 * resolveWorkspacePath before the disk is touched. Listings work out their folders first and then
 * walk them through runOnWorker, in functions that use no member of the service and carry a chain
 * of canonical folder paths against link loops. Listings, readFile and readWorkspaceFile log a
 * failure and answer with an empty result, while saves, deletes and readEditorFile let it reach
 * the caller.
 */
#include "services/agents/agent_files_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "platform/trash.h"
#include "services/agents/memory_service.h"
#include "services/config/app_paths.h"
#include "services/worker_task.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

// The agent store logs under the same category name, so one filter rule governs the messages of
// both.
Q_LOGGING_CATEGORY(lcAgentFiles, "tovrin.agents")

void logLine(const QString &line)
{
    qCWarning(lcAgentFiles).noquote() << line;
}

// The name in native form, for use below the "files" folder. The checks run on the name with
// both separators as "\", so a name that climbs, starts at a root or names a drive is refused on
// every system.
QString normalizeFilename(const QString &fileName)
{
    const QString name = PathStyle::toNative(fileName).trimmed();
    if (name.isEmpty()) {
        throw ArgumentError(u"Filename must not be empty."_s);
    }
    // Only this copy has its separators unified; the name handed back keeps the native ones.
    // "docs/a.md" is checked as "docs\a.md" and passes, "C:/a.md" becomes "C:\a.md" and is refused
    // by the drive pattern.
    QString checked = name;
    checked.replace(u'/', u'\\');
    static const QRegularExpression drive(u"^[A-Za-z]:\\\\"_s);
    // ".." is refused anywhere in the name, not just as a whole segment, so "notes..txt" fails as
    // well.
    if (checked.contains(u".."_s) || checked.startsWith(u'\\') || drive.match(checked).hasMatch()) {
        throw ArgumentError(u"Invalid filename: "_s + fileName);
    }
    return name;
}

// Tests run from the most specific hint to the plainest, and the first match wins, so their order
// matters: "summary.json" is a "report" although its suffix alone would make it "data", and
// "x/logs/run.json" is a "log". Matching is on the lower-cased path with "/" between segments.
QString artifactCategory(const QString &path)
{
    const QString p = path.toLower();
    if (p.contains(u"/output/"_s) || p.contains(u"/reports/"_s) || p.contains(u"/report_"_s)
        || p.contains(u"summary"_s)) {
        return u"report"_s;
    }
    if (p.contains(u"/monitor_"_s) || p.contains(u"/logs/"_s) || p.endsWith(u".log"_s)) {
        return u"log"_s;
    }
    if (p.endsWith(u".json"_s) || p.endsWith(u".csv"_s) || p.endsWith(u".tsv"_s)) {
        return u"data"_s;
    }
    if (p.endsWith(u".md"_s) || p.endsWith(u".txt"_s)) {
        return u"document"_s;
    }
    return u"file"_s;
}

// Gives the listings a repeatable order that ignores case: "a.txt" comes before "B.txt". QDir does
// no sorting of its own here, and names that differ only in case keep the order the system gave
// them. Hidden and system entries are included; the callers drop names with a leading dot
// themselves.
QFileInfoList sortedEntries(const QString &folder)
{
    QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.filePath().toLower() < b.filePath().toLower();
    });
    return entries;
}

// Links are followed, so a link back to a folder being listed would never end: such a folder
// is shown but not entered again.
bool enterFolder(const QFileInfo &folder, QStringList &chain)
{
    // The canonical path has its links resolved, so a folder is recognised under whatever name it
    // was reached. It is empty when the target does not exist.
    const QString canonical = folder.canonicalFilePath();
    if (canonical.isEmpty() || chain.contains(canonical)) {
        return false;
    }
    // The chain holds just the folders between the root and the current one. After a true result
    // the caller must remove the last element once it is done; otherwise a second link to the same
    // folder elsewhere in the tree would be taken for a loop.
    chain.append(canonical);
    return true;
}

// Appends folders to out as they are met and recurses straight away, while other entries wait in a
// local list until the end. With a folder "b" holding "x.txt" next to a file "a.txt", the rows are
// "b" at depth 0, "b/x.txt" at depth 1 and "a.txt" at depth 0.
void listEntries(const QString &folder, int depth, const QString &prefix,
                 QList<AgentFileEntry> &out, QStringList &chain)
{
    QList<AgentFileEntry> others;
    for (const QFileInfo &info : sortedEntries(folder)) {
        const QString name = info.fileName();
        if (name.isEmpty() || name.startsWith(u'.')) {
            continue;
        }
        const QString relativePath = prefix.isEmpty() ? name : prefix + u'/' + name;
        if (!info.isDir()) {
            others.append({name, relativePath, false, depth});
            continue;
        }
        // The row is added before the loop check, which is how a folder that links back to one of
        // its parents still shows up, without children.
        out.append({name, relativePath, true, depth});
        if (enterFolder(info, chain)) {
            listEntries(info.filePath(), depth + 1, relativePath, out, chain);
            chain.removeLast();
        }
    }
    out.append(others);
}

// A file met by the walk, with the QFileInfo kept so that size and time can be taken from it
// without looking the path up again.
struct FoundFile
{
    QString relativePath;
    QFileInfo info;
};

// Every file below folder, hidden entries and everything inside hidden folders left out.
void collectFiles(const QString &folder, const QString &prefix, QList<FoundFile> &out,
                  QStringList &chain)
{
    for (const QFileInfo &info : sortedEntries(folder)) {
        const QString name = info.fileName();
        if (name.isEmpty() || name.startsWith(u'.')) {
            continue;
        }
        const QString relativePath = prefix.isEmpty() ? name : prefix + u'/' + name;
        // Folders yield no row of their own here, and an entry that is neither folder nor file,
        // such as a link whose target is gone, is passed over.
        if (info.isDir()) {
            if (enterFolder(info, chain)) {
                collectFiles(info.filePath(), relativePath, out, chain);
                chain.removeLast();
            }
        } else if (info.isFile()) {
            out.append({relativePath, info});
        }
    }
}

// The category and section come from the caller, because the same file name is classed differently
// depending on the folder it was found in.
AgentWorkspaceEntry workspaceEntry(const QFileInfo &info, const QString &relativePath,
                                   const QString &workspacePath, const QString &category,
                                   const QString &section)
{
    return {relativePath,
            workspacePath,
            info.size(),
            Timestamp::fromMillisSinceEpoch(info.lastModified().toMSecsSinceEpoch(), false),
            category,
            section};
}

// Root files, then every file below the files, logs and memory folders, newest first. Touches
// nothing but the disk, so it may run on a worker.
QList<AgentWorkspaceEntry> collectWorkspaceEntries(const WorkspaceFolders &folders)
{
    QList<AgentWorkspaceEntry> entries;
    const struct
    {
        QString path;
        QString relativePath;
        QString workspacePath;
        QString name;
    } roots[] = {
        {AppPaths::agentRecordPathIn(folders.agent), u"agent.json"_s, u"./agent.json"_s,
         u"agent.json"_s},
        {folders.schedule, PathStyle::join(u"instructions"_s, u"schedule.json"_s),
         u"./instructions/schedule.json"_s, u"schedule.json"_s},
        {folders.profile, PathStyle::join(u"instructions"_s, u"agent_profile.md"_s),
         u"./instructions/agent_profile.md"_s, u"agent_profile.md"_s},
    };
    // A root file that does not exist is left out of the listing. The category is taken from the
    // bare name: "agent.json" and "schedule.json" count as "data", "agent_profile.md" as
    // "document".
    for (const auto &root : roots) {
        const QFileInfo info(root.path);
        if (info.isFile()) {
            entries.append(workspaceEntry(info, root.relativePath, root.workspacePath,
                                          artifactCategory(root.name), u"root"_s));
        }
    }

    const struct
    {
        QString folder;
        QString section;
    } sections[] = {
        {folders.files, u"files"_s},
        {folders.logs, u"logs"_s},
        {folders.memory, u"memory"_s},
    };
    for (const auto &section : sections) {
        QList<FoundFile> found;
        // A fresh chain per section, started with the section folder itself, so that a link inside
        // it pointing back to the top is not entered.
        QStringList chain;
        enterFolder(QFileInfo(section.folder), chain);
        collectFiles(section.folder, QString(), found, chain);
        for (const FoundFile &file : std::as_const(found)) {
            // Whatever lies below the logs folder is a "log", even "summary.md", which would be a
            // "report" in the files folder.
            const QString category =
                section.section == u"logs"_s ? u"log"_s : artifactCategory(file.relativePath);
            // Both values go into one arg call, which replaces the markers in a single pass. With
            // two chained calls a file name containing "%2" would be filled in a second time.
            entries.append(workspaceEntry(file.info, file.relativePath,
                                          u"./%1/%2"_s.arg(section.section, file.relativePath),
                                          category, section.section));
        }
    }

    // The sort is stable, so files with equal times stay in the order they were gathered: root,
    // files, logs, memory.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AgentWorkspaceEntry &a, const AgentWorkspaceEntry &b) {
                         return a.modifiedAt > b.modifiedAt;
                     });
    return entries;
}

} // namespace

// The paths are held by reference and handed on to the memory service, so they must outlive this
// object.
AgentFilesService::AgentFilesService(AppPaths &paths)
    : m_paths(paths)
    , m_memory(paths)
{
}

AgentFilesService::~AgentFilesService() = default;

QString AgentFilesService::filesFolder(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), u"files"_s);
}

QString AgentFilesService::logsFolder(const QString &agentId) const
{
    return AppPaths::join(m_paths.agentRootPath(agentId), u"logs"_s);
}

QString AgentFilesService::userFilePath(const QString &agentId, const QString &fileName) const
{
    return AppPaths::join(filesFolder(agentId), normalizeFilename(fileName));
}

// A workspace path of only spaces counts as absent and lets the file name decide. When both are
// given, the file name is ignored and not even checked.
QString AgentFilesService::editorFilePath(const QString &agentId, const QString &fileName,
                                          const QString &workspacePath) const
{
    return workspacePath.trimmed().isEmpty() ? userFilePath(agentId, fileName)
                                             : resolveWorkspacePath(agentId, workspacePath);
}

EditorFileText AgentFilesService::readEditorFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        return {};
    }
    const QByteArray bytes = FileIo::readBytes(path);
    // A zero byte is valid UTF-8, so the strict decoding below would accept it; this check is what
    // turns binary files away. Files in UTF-16 usually fail here too, since plain Latin letters
    // carry a zero byte there.
    if (bytes.contains('\0')) {
        throw FormatException(u"Binary data in "_s + path);
    }
    EditorFileText file;
    file.exists = true;
    // Size and mark are taken from the raw bytes because the decoding drops the mark. A file with
    // the mark and "hi" has sizeBytes 5, byteOrderMark true and the text "hi".
    file.sizeBytes = bytes.size();
    file.byteOrderMark = bytes.startsWith("\xEF\xBB\xBF");
    file.text = FileIo::decodeUtf8Strict(bytes, path, ByteOrderMark::drop);
    return file;
}

QString AgentFilesService::resolveWorkspacePath(const QString &agentId,
                                                const QString &workspacePath) const
{
    // Windows accepts "\" as well; on Linux a backslash is part of a name.
    const QString path = QDir::fromNativeSeparators(workspacePath).trimmed();
    // As with file names, ".." is refused wherever it stands, which means that the rest of the
    // method never has to resolve a climbing path.
    if (path.isEmpty() || path.contains(u".."_s)) {
        throw ArgumentError(u"Invalid workspace path: "_s + workspacePath);
    }
    const QString agentFolder = m_paths.agentRootPath(agentId);
    const struct
    {
        QString folder;
        QString prefix;
    } sections[] = {
        {u"files"_s, u"./files/"_s}, {u"files"_s, u"files/"_s},     {u"logs"_s, u"./logs/"_s},
        {u"logs"_s, u"logs/"_s},     {u"memory"_s, u"./memory/"_s}, {u"memory"_s, u"memory/"_s},
    };
    QString base = agentFolder;
    QString rest = path;
    bool matched = false;
    // Each section is known with and without "./", so "./files/a.md" and "files/a.md" give the
    // same file. The prefix is cut off and the section folder becomes the base.
    for (const auto &section : sections) {
        if (path.startsWith(section.prefix)) {
            base = AppPaths::join(agentFolder, section.folder);
            rest = path.mid(section.prefix.size());
            matched = true;
            break;
        }
    }
    // Paths outside the three sections stay relative to the agent folder: "./instructions/y"
    // becomes "instructions/y" below it.
    if (!matched && rest.startsWith(u"./"_s)) {
        rest = rest.mid(2);
    }
    // The join drops leading separators of the rest, so "/etc/passwd" stays below the base.
    return PathStyle::join(base, PathStyle::toNative(rest));
}

// The folder is created before the walk, so a new agent gives an empty list and no error. Its own
// path opens the chain, which keeps a link to the listed folder from being entered.
QList<AgentFileEntry> AgentFilesService::listFolder(const QString &folder)
{
    FileIo::ensureDirectory(folder);
    QList<AgentFileEntry> entries;
    QStringList chain;
    enterFolder(QFileInfo(folder), chain);
    listEntries(folder, 0, QString(), entries, chain);
    return entries;
}

QCoro::Task<QList<AgentFileEntry>> AgentFilesService::listFiles(QString agentId)
{
    try {
        // A folder can hold thousands of entries: the walk runs on a worker.
        const QString folder = filesFolder(agentId);
        // An exception thrown on the worker comes out of this co_await and lands in the catch
        // below.
        QList<AgentFileEntry> entries =
            co_await runOnWorker(&AgentFilesService::listFolder, folder);
        co_return entries;
    } catch (const std::exception &error) {
        logLine(u"Error listing files for agent %1: %2"_s.arg(agentId, errorText(error)));
    }
    co_return {};
}

QCoro::Task<QList<AgentFileEntry>> AgentFilesService::listLogs(QString agentId)
{
    try {
        // A folder can hold thousands of entries: the walk runs on a worker.
        const QString folder = logsFolder(agentId);
        QList<AgentFileEntry> entries =
            co_await runOnWorker(&AgentFilesService::listFolder, folder);
        co_return entries;
    } catch (const std::exception &error) {
        logLine(u"Error listing logs for agent %1: %2"_s.arg(agentId, errorText(error)));
    }
    co_return {};
}

QCoro::Task<QList<AgentWorkspaceEntry>> AgentFilesService::listWorkspaceEntries(QString agentId)
{
    QList<AgentWorkspaceEntry> entries;
    try {
        // The memory files are created before the walk, so that they appear even in an agent's
        // first listing.
        co_await m_memory.ensureMemoryFilesExist(agentId);
        // The paths are settled here and travel to the worker as plain strings, so the walk needs
        // neither m_paths nor any other member.
        const WorkspaceFolders folders = workspaceFolders(agentId);
        // A workspace can hold thousands of files: the walk runs on a worker, so a pane that
        // lists while an agent works does not stall the window.
        QList<AgentWorkspaceEntry> found = co_await runOnWorker(&collectWorkspaceEntries, folders);
        entries = std::move(found);
    } catch (const std::exception &error) {
        logLine(
            u"Error listing workspace entries for agent %1: %2"_s.arg(agentId, errorText(error)));
        entries.clear();
    }
    co_return entries;
}

// Schedule and profile are files and are therefore not among the folders created here; the listing
// skips them when they are missing.
WorkspaceFolders AgentFilesService::workspaceFolders(const QString &agentId) const
{
    WorkspaceFolders folders{
        .agent = m_paths.agentRootPath(agentId),
        .schedule = m_paths.agentSchedulePath(agentId),
        .profile = m_paths.agentProfilePath(agentId),
        .files = filesFolder(agentId),
        .logs = logsFolder(agentId),
        .memory = m_paths.agentMemoryPath(agentId),
    };
    for (const QString &folder : {folders.agent, folders.files, folders.logs, folders.memory}) {
        FileIo::ensureDirectory(folder);
    }
    return folders;
}

// A path that is missing or is a folder gives an empty text without a log line; a refused name or
// a failed read is logged first. Callers cannot tell these cases from an empty file, and an editor
// that must not overwrite unread text uses readEditorFile.
QCoro::Task<QString> AgentFilesService::readFile(QString agentId, QString fileName)
{
    try {
        const QString path = userFilePath(agentId, fileName);
        co_return FileIo::isFile(path) ? FileIo::readUtf8Strict(path) : QString();
    } catch (const std::exception &error) {
        logLine(u"Error reading file \"%1\" for agent %2: %3"_s.arg(fileName, agentId,
                                                                    errorText(error)));
    }
    co_return QString();
}

QCoro::Task<QString> AgentFilesService::readWorkspaceFile(QString agentId, QString workspacePath)
{
    try {
        const QString path = resolveWorkspacePath(agentId, workspacePath);
        co_return FileIo::isFile(path) ? FileIo::readUtf8Strict(path) : QString();
    } catch (const std::exception &error) {
        logLine(u"Error reading workspace file \"%1\" for agent %2: %3"_s.arg(
            workspacePath, agentId, errorText(error)));
    }
    co_return QString();
}

QCoro::Task<> AgentFilesService::saveFile(QString agentId, QString fileName, QString text)
{
    // The name is checked first, so a refused one throws before the files folder is created.
    const QString path = userFilePath(agentId, fileName);
    FileIo::ensureDirectory(filesFolder(agentId));
    FileIo::writeTextAtomic(path, text);
    co_return;
}

QCoro::Task<> AgentFilesService::saveWorkspaceFile(QString agentId, QString workspacePath,
                                                   QString text)
{
    const QString path = resolveWorkspacePath(agentId, workspacePath);
    FileIo::writeTextAtomic(path, text);
    co_return;
}

QCoro::Task<> AgentFilesService::deleteFile(QString agentId, QString fileName)
{
    const QString path = userFilePath(agentId, fileName);
    const QFileInfo info(path);
    if (!info.exists()) {
        co_return;
    }
    // Without this check a folder's name would send the whole tree below it to the bin.
    if (!info.isFile()) {
        throw ArgumentError(u"Expected a file path: "_s + fileName);
    }
    co_await movePathToRecycleBin(path);
}

QCoro::Task<int> AgentFilesService::clearLogs(QString agentId)
{
    const QString folder = logsFolder(agentId);
    if (!FileIo::isDirectory(folder)) {
        FileIo::ensureDirectory(folder);
        co_return 0;
    }
    // The names are gathered before the first move, so the loop does not depend on a folder that
    // shrinks under it. The logs folder itself stays.
    const QStringList names = FileIo::listEntries(folder);
    int moved = 0;
    for (const QString &name : names) {
        co_await movePathToRecycleBin(AppPaths::join(folder, name));
        ++moved;
    }
    co_return moved;
}

QCoro::Task<> AgentFilesService::movePathToRecycleBin(QString path)
{
    // Only the trimmed path is used from here on, and a blank one is refused before a Trash is
    // created.
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        throw ArgumentError(u"Path must not be empty."_s);
    }
    platform::Trash::create()->moveToTrash(trimmed);
    co_return;
}

} // namespace tovrin
