/*
 * Maps agent ids to their folders, turns path arguments of tool calls into full paths, reads
 * workspace files into result objects, and writes the inventory and the rules text that describe a
 * workspace. A relative path is first reduced to clean segments, which refuses a climb above the
 * root, and then joined to the agent's root folder. For tool calls a policy, picked by tool name,
 * decides which arguments count as paths and whether an absolute value may pass. Direct reads of
 * absolute paths depend on a grant instead. Resolvers report a bad path by throwing, while the
 * read methods turn such failures into result codes.
 */
#include "services/workspace/agent_workspace_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

const QString kAbsoluteRefused =
    u"Absolute paths are not allowed. Use workspace-relative paths instead."_s;

// Where a relative value of a path argument is resolved.
enum class AgentPathBase {
    // Resolved against the agent's root folder.
    workspace,
    // Resolved below the root's "files" folder by resolveFilesPath, which does not add the folder
    // twice.
    files,
};

// How one path argument is treated. allowAbsolute matters only with the workspace base, since
// normalizeToolArgs tests for the files base first.
struct ToolPathRule
{
    AgentPathBase base = AgentPathBase::workspace;
    bool allowAbsolute = false;
};

// The path arguments of one tool or group of tools. An argument without a rule is not treated as a
// path and keeps its value.
struct ToolPathPolicy
{
    QList<std::pair<QString, ToolPathRule>> rules;
    // Plays no part in rewriting values; parentDirectoryArgsForTool hands it out.
    QStringList parentDirectoryArgs;

    // Compares names case-sensitively and returns the first match. The pointer leads into the
    // rules list, so it holds only as long as the policy does; the policies from policyFor are
    // statics and are not changed after they are built.
    const ToolPathRule *ruleFor(const QString &argument) const
    {
        for (const auto &[name, rule] : rules) {
            if (name == argument) {
                return &rule;
            }
        }
        return nullptr;
    }
};

// Gives every name the same rule. A policy that mixes rules appends the differing ones afterwards,
// as the one for read_file does.
ToolPathPolicy workspacePolicy(const QStringList &names, bool allowAbsolute)
{
    ToolPathPolicy policy;
    for (const QString &name : names) {
        policy.rules.append({name, ToolPathRule{AgentPathBase::workspace, allowAbsolute}});
    }
    return policy;
}

// Specific tools are matched first and everything else falls to the generic policy. A tool with
// its own policy has only the listed arguments rewritten: "path" of write_file stays as passed,
// while "path" of an unlisted tool is resolved. The policies are built once, on the first call,
// and returned by reference.
const ToolPathPolicy &policyFor(const std::optional<QString> &serverName, const QString &toolName)
{
    static const ToolPathPolicy shell = workspacePolicy({u"working_directory"_s}, true);
    static const ToolPathPolicy copyOrMove =
        workspacePolicy({u"source_path"_s, u"destination_path"_s}, true);
    static const ToolPathPolicy readFile = [] {
        ToolPathPolicy policy = workspacePolicy({u"filename"_s}, true);
        // Unlike "filename", this argument must be relative; an absolute value makes
        // normalizeToolArgs throw.
        policy.rules.append({u"directory_path"_s, ToolPathRule{AgentPathBase::workspace, false}});
        return policy;
    }();
    static const ToolPathPolicy writeFile = workspacePolicy({u"filename"_s}, true);
    static const ToolPathPolicy directory = workspacePolicy({u"directory_path"_s}, true);
    static const ToolPathPolicy grep = workspacePolicy({u"path"_s}, false);
    static const ToolPathPolicy browserSnapshot{
        {{u"filename"_s, ToolPathRule{AgentPathBase::files, false}}}, {u"filename"_s}};
    static const ToolPathPolicy generic = [] {
        // Argument names that any other tool (built-in or MCP) may use for a path.
        const QStringList names = {
            u"path"_s,
            u"file"_s,
            u"filename"_s,
            u"file_path"_s,
            u"directory"_s,
            u"directory_path"_s,
            u"dir_path"_s,
            u"source"_s,
            u"source_path"_s,
            u"source_dir"_s,
            u"destination"_s,
            u"destination_path"_s,
            u"destination_dir"_s,
            u"target"_s,
            u"target_path"_s,
            u"target_dir"_s,
            u"output"_s,
            u"output_path"_s,
            u"output_dir"_s,
            u"input_dir"_s,
            u"download_dir"_s,
            u"export_dir"_s,
            u"save_dir"_s,
            u"folder_path"_s,
            u"working_directory"_s,
            u"cwd"_s,
        };
        ToolPathPolicy policy = workspacePolicy(names, true);
        // These names also stand in the list above, so their values are resolved as well as
        // reported by parentDirectoryArgsForTool.
        policy.parentDirectoryArgs = {u"destination_dir"_s, u"download_dir"_s, u"export_dir"_s,
                                      u"output_dir"_s, u"save_dir"_s};
        return policy;
    }();

    // Lower-cased because the browser test below should match a server name in any casing.
    const QString server = serverName.value_or(QString()).toLower();
    if (toolName == u"run_shell_command"_s || toolName == u"run_bash_command"_s
        || toolName == u"run_codex"_s || toolName == u"codex_exec"_s) {
        return shell;
    }
    if (toolName == u"copy_file"_s || toolName == u"move_file"_s) {
        return copyOrMove;
    }
    if (toolName == u"read_file"_s) {
        return readFile;
    }
    if (toolName == u"write_file"_s || toolName == u"append_file"_s
        || toolName == u"replace_in_file"_s || toolName == u"update_markdown_section"_s) {
        return writeFile;
    }
    if (toolName == u"create_directory"_s || toolName == u"list_directory_files"_s) {
        return directory;
    }
    if (toolName == u"grep"_s) {
        return grep;
    }
    // The one tool whose policy depends on the server. Without a server name, or with one that
    // does not mention a browser, the call gets the generic policy.
    if (toolName == u"browser_snapshot"_s && server.contains(u"browser"_s)) {
        return browserSnapshot;
    }
    return generic;
}

// Absolute by the native rule once blanks are trimmed: a leading "/" on Linux; a drive or UNC
// path on Windows, where a single leading separator stays workspace-relative.
bool isAbsolutePath(const QString &path)
{
    return PathStyle::isAbsolute(path.trimmed());
}

// The relative path as clean segments joined natively; "/" and "\" both separate. A ".." that
// would climb above the root throws with the path as the caller passed it. Purely textual.
QString normalizeRelativePath(const QString &path)
{
    // A run of separators counts as one, so "a//b" and "a\/b" both split into a and b.
    static const QRegularExpression separators(u"[/\\\\]+"_s);
    // For "./a//b\..\c" the parts are ".", "a", "b", ".." and "c": the dot is skipped, a and b are
    // kept, ".." drops b, and the result is a and c joined.
    const QStringList parts = path.trimmed().split(separators);
    QStringList kept;
    for (const QString &part : parts) {
        // Blanks around each segment go too, so " .. " is handled as ".." and not kept as a folder
        // name.
        const QString segment = part.trimmed();
        if (segment.isEmpty() || segment == u"."_s) {
            continue;
        }
        if (segment == u".."_s) {
            // Tested at each step, not on the final result: "a/../../a" is refused at its second
            // "..", although the last segment would lead down again. It also keeps removeLast from
            // running on an empty list.
            if (kept.isEmpty()) {
                throw ArgumentError(u"Path escapes the agent workspace: "_s + path);
            }
            kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    // Empty when the path names the root itself, as "." or "a/.." do; callers have to expect that.
    return kept.join(PathStyle::separator());
}

// The extension of the last path segment from its last "." on, lower-cased; "file" without one.
QString extensionOf(const QString &shownPath)
{
    static const QRegularExpression separators(u"[/\\\\]"_s);
    // Only the last segment counts, so the dot in "v1.2/readme" is not taken for an extension and
    // the answer is "file".
    const QString name = shownPath.section(separators, -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.tar.gz" gives ".gz", and a name that starts with its only dot, such as ".env", is all
    // extension.
    return dot < 0 ? u"file"_s : name.mid(dot).toLower();
}

// Expects the form extensionOf returns, lower-case with its dot. Its answer "file" is not in the
// list, so files without an extension are refused.
bool isReadableExtension(const QString &extension)
{
    static const QStringList readable = {
        u".txt"_s,  u".md"_s,  u".markdown"_s, u".json"_s, u".csv"_s,  u".tsv"_s,
        u".yaml"_s, u".yml"_s, u".toml"_s,     u".xml"_s,  u".html"_s, u".css"_s,
        u".js"_s,   u".ts"_s,  u".py"_s,       u".java"_s, u".log"_s,  u".sh"_s,
    };
    return readable.contains(extension);
}

Timestamp modificationTime(const QFileInfo &info)
{
    return Timestamp::fromMillisSinceEpoch(
        info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(), false);
}

// Depth-first over the folder in name order, without following links; adds one line per regular
// file until the limit. The execution sessions and the system's own folder are never listed.
void collectInventory(const QString &directory, const QString &relativePrefix, QStringList &lines)
{
    QDir dir(directory);
    // Applies at every depth: one unreadable subfolder ends the whole inventory with an exception
    // instead of leaving a silent gap.
    if (!dir.isReadable()) {
        throw FileSystemException(u"Cannot list directory"_s, directory);
    }
    // Hidden and system entries are requested so that dot files show up; the checks in the loop
    // then sort out links and special files.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Checked before each entry on every level, so once the limit is reached the outer calls
        // stop as well. The list holds no header yet, which makes its size the number of files so
        // far.
        if (lines.size() >= AgentWorkspaceService::kInventoryLimit) {
            return;
        }
        // Has to come before isDir, which looks through a link to its target: a link to a parent
        // folder would otherwise recurse without end.
        if (entry.isSymLink()) {
            continue;
        }
        const QString relative = relativePrefix + entry.fileName();
        if (entry.isDir()) {
            // Only folders directly under the root are skipped; "files/sessions" is listed like
            // any other folder.
            if (relativePrefix.isEmpty()
                && (entry.fileName() == u"sessions"_s || entry.fileName() == u"tovrinai"_s)) {
                continue;
            }
            collectInventory(entry.filePath(), relative + u'/', lines);
            continue;
        }
        if (!entry.isFile()) {
            continue;
        }
        // All four values go into one arg call, which fills the markers in a single pass, so a
        // file name containing "%2" is not mistaken for a marker.
        lines.append(u"- %1 (%2, %3 bytes, modified %4)"_s.arg(
            relative, extensionOf(relative), QString::number(entry.size()),
            modificationTime(entry).toIso8601()));
    }
}

} // namespace

// The size is the file's size in bytes as the caller measured it, which differs from the length of
// the content once the text holds non-ASCII characters.
WorkspaceReadResult WorkspaceReadResult::success(const QString &content, const Timestamp &modified,
                                                 const QString &path, qint64 size)
{
    WorkspaceReadResult result;
    result.ok = true;
    result.code = u"ok"_s;
    result.message = u"Read "_s + path;
    result.path = path;
    result.content = content;
    result.sizeBytes = size;
    result.modifiedAt = modified;
    return result;
}

// Sets just the code and the message; the other fields, ok among them, keep their defaults.
WorkspaceReadResult WorkspaceReadResult::failure(const QString &code, const QString &message)
{
    WorkspaceReadResult result;
    result.code = code;
    result.message = message;
    return result;
}

AgentWorkspaceService::AgentWorkspaceService(AppPaths &paths)
    : m_paths(paths)
    , m_grants(paths)
{
}

AgentWorkspaceService::~AgentWorkspaceService() = default;

// The id is checked before it becomes a path segment. The other agent path methods build on this
// one, directly or through each other, so none of them skips the check.
QString AgentWorkspaceService::agentRootPath(const QString &agentId) const
{
    AppPaths::requireAgentFolderName(agentId);
    return PathStyle::joinChild(m_paths.agentsRoot(), agentId);
}

QString AgentWorkspaceService::agentFilesPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentRootPath(agentId), u"files"_s);
}

QString AgentWorkspaceService::agentTovrinaiPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentRootPath(agentId), u"tovrinai"_s);
}

QString AgentWorkspaceService::agentDataPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentRootPath(agentId), u"data"_s);
}

QString AgentWorkspaceService::agentDataTablesPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentDataPath(agentId), u"tables"_s);
}

// A table's definition and rows share folder and name and differ only in the extension: "cash"
// gives data/tables/cash.json here and data/tables/cash.csv in agentTableCsvPath.
QString AgentWorkspaceService::agentTablePath(const QString &agentId,
                                              const QString &tableName) const
{
    return PathStyle::joinChild(agentDataTablesPath(agentId), tableName + u".json"_s);
}

QString AgentWorkspaceService::agentTableCsvPath(const QString &agentId,
                                                 const QString &tableName) const
{
    return PathStyle::joinChild(agentDataTablesPath(agentId), tableName + u".csv"_s);
}

QString AgentWorkspaceService::agentDataScalarsPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentDataPath(agentId), u"scalars"_s);
}

QString AgentWorkspaceService::agentScalarPath(const QString &agentId,
                                               const QString &scalarName) const
{
    return PathStyle::joinChild(agentDataScalarsPath(agentId), scalarName + u".json"_s);
}

QString AgentWorkspaceService::agentPagesPath(const QString &agentId) const
{
    return PathStyle::joinChild(agentRootPath(agentId), u"pages"_s);
}

// A blank path stands for the default, or for the root when there is none. The default goes
// through the same checks as a given path, so an absolute one or one that climbs out throws
// ArgumentError too.
QString AgentWorkspaceService::resolvePath(const QString &agentId, const QString &path,
                                           const std::optional<QString> &defaultPath) const
{
    const QString value = path.trimmed().isEmpty() ? defaultPath.value_or(u"."_s) : path;
    if (isAbsolutePath(value)) {
        throw ArgumentError(kAbsoluteRefused);
    }
    const QString normalized = normalizeRelativePath(value);
    // The normalized path can no longer hold "..", so the join cannot lead above the agent's root
    // by its text: "files/../data" arrives here as "data".
    return PathStyle::joinChild(agentRootPath(agentId), normalized);
}

QString
AgentWorkspaceService::resolvePathAllowingAbsolute(const QString &agentId, const QString &path,
                                                   const std::optional<QString> &defaultPath) const
{
    const QString value = path.trimmed().isEmpty() ? defaultPath.value_or(u"."_s) : path;
    if (isAbsolutePath(value)) {
        // An absolute path returns before any workspace rule applies: it may lie anywhere, and the
        // agent id is not looked at. Callers that need a limit must set it themselves.
        return PathStyle::toNative(value);
    }
    return resolvePath(agentId, value, defaultPath);
}

QString AgentWorkspaceService::resolveWorkingDirectory(const QString &agentId) const
{
    // "." normalizes to no segments, which leaves the root folder.
    return resolvePath(agentId, u"."_s);
}

// "a.md" becomes "./files/a.md", while "files/a.md" and "./files/a.md" stay as they are. A leading
// "./" is read from the workspace root, so "./notes/a.md" lands beside the files folder, not in
// it. Climbing is limited by the root as in resolvePath: "../data/x" becomes "./files/../data/x"
// and ends at data/x.
QString AgentWorkspaceService::resolveFilesPath(const QString &agentId, const QString &path) const
{
    QString value = path.trimmed();
    if (value.isEmpty()) {
        return resolvePath(agentId, u"./files"_s);
    }
    // Done before the prefix tests so that "files\a.md" is recognized and not placed in
    // files/files.
    value.replace(u'\\', u'/');
    // The slash in "files/" is part of the test: "files2/a.md" is an ordinary name and gets the
    // prefix, and the bare folder name needs its own comparison.
    if (!value.startsWith(u"./"_s) && !value.startsWith(u"files/"_s) && value != u"files"_s) {
        value = u"./files/"_s + value;
    }
    return resolvePath(agentId, value);
}

// Works on a copy and looks at string members on the top level only; paths inside nested objects
// or arrays stay as passed. A refused path throws out of the loop, so the caller never receives
// partly rewritten arguments.
Json AgentWorkspaceService::normalizeToolArgs(const QString &agentId, const Json &args,
                                              const QString &toolName,
                                              const std::optional<QString> &serverName) const
{
    Json normalized = args;
    if (!normalized.is_object()) {
        return normalized;
    }
    const ToolPathPolicy &policy = policyFor(serverName, toolName);
    // The loop replaces values but neither adds nor removes members, so the iterator stays valid.
    for (auto it = normalized.begin(); it != normalized.end(); ++it) {
        if (!it.value().is_string()) {
            continue;
        }
        const QString value = it.value().get<QString>();
        // A blank value stays blank, leaving its meaning to the tool; resolvePath would turn it
        // into the workspace root.
        if (value.trimmed().isEmpty()) {
            continue;
        }
        const ToolPathRule *rule = policy.ruleFor(QString::fromStdString(it.key()));
        if (!rule) {
            continue;
        }
        // The files base goes first because its rule takes no account of absolute values: on Linux
        // "/a/b" becomes "./files//a/b" and so files/a/b in the workspace.
        if (rule->base == AgentPathBase::files) {
            it.value() = resolveFilesPath(agentId, value);
        } else if (rule->allowAbsolute && isAbsolutePath(value)) {
            it.value() = PathStyle::toNative(value);
        } else {
            // Relative values end here, and so do absolute ones that the rule does not allow, for
            // which resolvePath throws.
            it.value() = resolvePath(agentId, value, u"."_s);
        }
    }
    return normalized;
}

// Uses the same policy choice as normalizeToolArgs, so both must be given the same server and tool
// name. The list is empty for the file and shell tools with a policy of their own.
QStringList
AgentWorkspaceService::parentDirectoryArgsForTool(const std::optional<QString> &serverName,
                                                  const QString &toolName)
{
    return policyFor(serverName, toolName).parentDirectoryArgs;
}

// Opens filePath but judges the extension by shownPath and names that one in its own messages, so
// the two must refer to the same file. The checks run from existence to type, size and extension,
// and the first that fails decides the code; a folder counts as "not_found".
WorkspaceReadResult AgentWorkspaceService::readFile(const QString &filePath,
                                                    const QString &shownPath) const
{
    const QFileInfo info(filePath);
    if (!info.exists() || info.isDir()) {
        return WorkspaceReadResult::failure(u"not_found"_s, u"File not found: "_s + shownPath);
    }
    if (!info.isFile()) {
        return WorkspaceReadResult::failure(u"unsupported_type"_s,
                                            u"Path is not a regular file: "_s + shownPath);
    }
    // Tested before the read so that a large file is never loaded; a file of exactly the limit
    // still passes.
    if (info.size() > kMaxReadBytes) {
        return WorkspaceReadResult::failure(
            u"too_large"_s, u"File is too large to read in one call: "_s + shownPath);
    }
    if (!isReadableExtension(extensionOf(shownPath))) {
        return WorkspaceReadResult::failure(
            u"unsupported_type"_s,
            u"File type is not supported by read_agent_workspace_file: "_s + shownPath);
    }
    // Errors of the read itself, such as a file that vanished after the checks, become a result,
    // so callers need no handler of their own for them.
    try {
        const QString content = FileIo::readUtf8Strict(filePath);
        return WorkspaceReadResult::success(content, modificationTime(info), shownPath,
                                            info.size());
    } catch (const std::exception &error) {
        return WorkspaceReadResult::failure(u"read_failed"_s,
                                            u"Failed to read file: "_s + errorText(error));
    }
}

// The parameters are taken by value because the coroutine can suspend at the grant check, and
// references might outlive the caller's objects. An absolute path needs a grant; a relative one is
// confined to the agent's root and needs none.
QCoro::Task<WorkspaceReadResult>
AgentWorkspaceService::readWorkspaceFile(QString agentId, QString path,
                                         std::optional<QString> executionId)
{
    const QString trimmed = path.trimmed();
    if (isAbsolutePath(trimmed)) {
        // The grant is asked for exactly the native form that is read afterwards, so the check and
        // the read cannot mean different spellings.
        const QString absolute = PathStyle::toNative(trimmed);
        const bool granted =
            co_await m_grants.hasAgentFileReadGrant(agentId, executionId, absolute);
        if (!granted) {
            co_return WorkspaceReadResult::failure(
                u"access_denied"_s,
                u"No read access to %1. If this path belongs to another agent, call "
                "auto_file_access on it first."_s.arg(absolute));
        }
        co_return readFile(absolute, absolute);
    }

    QString normalized;
    try {
        // Called directly, not through resolvePath, so that a climb can be told apart by its own
        // code and the short relative form stays at hand for the messages.
        normalized = normalizeRelativePath(trimmed);
    } catch (const ArgumentError &error) {
        co_return WorkspaceReadResult::failure(u"path_escape"_s, error.message());
    }
    // Blank input, "." and "a/.." all end here, since they name the root and not a file.
    if (normalized.isEmpty()) {
        co_return WorkspaceReadResult::failure(
            u"path_required"_s, u"Provide a relative file path inside the agent workspace."_s);
    }
    // A copy with forward slashes for display, the same on every system; the native form is still
    // needed for the join below.
    const QString shown = QString(normalized).replace(u'\\', u'/');
    co_return readFile(PathStyle::joinChild(agentRootPath(agentId), normalized), shown);
}

QCoro::Task<QString> AgentWorkspaceService::buildWorkspaceInventory(QString agentId)
{
    const QString header = u"Agent workspace inventory:"_s;
    const QString root = agentRootPath(agentId);
    // A workspace folder that does not exist yet is a normal answer for the model, not an error.
    if (!FileIo::isDirectory(root)) {
        co_return header + u"\n- workspace_not_found"_s;
    }
    QStringList lines;
    collectInventory(root, QString(), lines);
    if (lines.isEmpty()) {
        co_return header + u"\n- no inspectable files found"_s;
    }
    // Added only after the empty test, which a header would defeat; the comparison below takes it
    // off again so that only files are counted.
    lines.prepend(header);
    if (lines.size() - 1 >= kInventoryLimit) {
        lines.append(u"- inventory_truncated"_s);
    }
    co_return lines.join(u'\n');
}

// The folder names in this text repeat those the path methods build, such as data/tables and
// tovrinai, so a renamed folder has to be changed in both places.
QString AgentWorkspaceService::workspaceInstructions(const QString &agentId) const
{
    // The shell tools run bash and PowerShell on every system; the wording of the two lines that
    // name them follows the system's own shells.
    const QString shellChoice =
        PathStyle::isWindows()
            ? u"- Prefer run_bash_command (Git Bash, POSIX syntax) for general scripting, pipes, "
              "and text processing. Use run_shell_command (Windows PowerShell) only for "
              "Windows-native operations such as the registry, Get-Process, or ACLs."_s
            : u"- Prefer run_bash_command (bash, POSIX syntax) for general scripting, pipes, and "
              "text processing. Use run_shell_command (PowerShell) only for PowerShell-specific "
              "operations."_s;
    // The Windows text names curl.exe because in Windows PowerShell plain curl is an alias of
    // Invoke-WebRequest, which does not take these options.
    const QString networkTimeouts =
        PathStyle::isWindows()
            ? u"- For network shell commands, set command-level timeouts (e.g. `curl "
              "--connect-timeout 10 --max-time 30 ...` in bash, or `curl.exe --connect-timeout "
              "10 --max-time 30 ...` in PowerShell) before relying on the tool timeout."_s
            : u"- For network shell commands, set command-level timeouts (e.g. `curl "
              "--connect-timeout 10 --max-time 30 ...`) before relying on the tool timeout."_s;
    // One entry is one line of the result. Neighbouring literals without a comma between them
    // merge into one rule, so a lost comma would silently join two rules. The advice to read
    // ambiguous paths as ./files/ is for the model to follow: resolvePath adds no such prefix and
    // would place "spec.md" directly in the root.
    const QStringList lines = {
        u"Agent workspace rules:"_s,
        u"- The current agent workspace root is: "_s + agentRootPath(agentId),
        u"- The current agent files directory is: "_s + agentFilesPath(agentId),
        u"- The current TovrinAI-owned agent directory is: "_s + agentTovrinaiPath(agentId),
        u"- Treat the current agent workspace root as the workspace root for relative paths and "
        "shell working directories."_s,
        u"- Prefer workspace-relative paths in responses, tool calls, and shell commands."_s,
        u"- Do not ask the user for the agentId or the absolute path of the agent workspace."_s,
        u"- User-managed files should usually be read from or written to ./files/."_s,
        u"- TovrinAI-owned per-agent files should be kept under ./tovrinai/."_s,
        u"- ./data/scalars/<name>.json holds named data scalars this agent publishes for reuse "
        "elsewhere; each is defined by the user via Planner scalar mode before the workflow can "
        "publish a value to it with publish_scalar."_s,
        u"- ./data/tables/<name>.json (definition) and ./data/tables/<name>.csv (rows) hold named "
        "data tables this agent publishes rows into; each is defined by the user via Planner "
        "table mode (name, description, key field) before the workflow can publish rows to it "
        "with publish_table. Read rows back with query_table, not by reading the CSV file "
        "directly."_s,
        u"- Unless a path clearly targets another workspace location such as ./memory/, "
        "./skills/, ./logs/, ./tovrinai/, ./data/, ./instructions/, interpret ambiguous relative "
        "file paths as relative to ./files/."_s,
        u"- Examples: ./files/spec.md, ./files/data/input.json, ./skills/my_skill.md, "
        "./memory/memory_key_value.json, ./memory/memory_freeform.md, ./tovrinai/state.json, "
        "./data/scalars/net_worth.json, ./data/tables/cash_by_account.json, "
        "./instructions/agent_profile.md, ./instructions/schedule.json."_s,
        u"- Use \".\" to mean the workspace root and \"./files\" to mean the files directory."_s,
        u"- For shell commands, set the working directory to the workspace root before using "
        "relative paths."_s,
        shellChoice,
        u"- run_bash_command uses bash syntax such as `&&`, `[ -f file ]`, `$(...)`, and "
        "heredocs. run_shell_command uses PowerShell syntax such as `if (...) { ... }`, "
        "`Test-Path`, and `Get-Item`; do not mix the two syntaxes within a single command."_s,
        networkTimeouts,
        u"- Preserve absolute paths for files, tools, libraries, or configs that are outside the "
        "current agent workspace."_s,
        u"- Do not rewrite an absolute external path into a relative path."_s,
        u"- If a shell command references both workspace files and external files, keep "
        "workspace paths relative and external paths absolute."_s,
        u"- If an external path is required and it is not already known, ask for that external "
        "path explicitly."_s,
    };
    return lines.join(u'\n');
}

} // namespace tovrin
