/*
 * Exercises the service that maps workspace paths to an agent's folder, rewrites path arguments of
 * tool calls, reads workspace files and describes the workspace as text. The fixture writes real
 * files below agentPath(), and expected paths are built with inAgent(). Path errors surface as
 * ArgumentError from the resolving calls but as result codes from readWorkspaceFile. File reads
 * outside the folder depend on grants, which come from a file in the agent folder or from a saved
 * session. Reads, inventories and session steps are coroutines, so their tests await each call
 * before checking its effect.
 */
#include "services/workspace/agent_workspace_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/execution_session.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "service_test.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"

#include <QFile>

using namespace Qt::StringLiterals;
using namespace tovrin;
using tovrin::platform::PathStyle;

namespace {

// Must name the same agent as the fixture's agentPath() and the agentId in grantFor; otherwise the
// expected paths and the grants would belong to another agent.
const QString kWorkspaceAgent = u"a1"_s;
const QString kAbsolute =
    u"Absolute paths are not allowed. Use workspace-relative paths instead."_s;

// Adds helpers that put files, modification times and access grants in place before the service is
// called. They write straight to disk through FileIo and QFile, so a test's setup does not depend
// on the service it checks.
class AgentWorkspaceServiceTest : public test::ServiceTest<AgentWorkspaceService>
{
protected:
    // A path below the agent folder; "" is the folder itself.
    QString inAgent(const QString &relative) const
    {
        return PathStyle::joinChild(agentPath(), relative);
    }

    // Writes a file below the agent folder and sets its modification time.
    void writeAgentFile(const QString &relative, const QByteArray &bytes,
                        const Timestamp &modified = Timestamp::fromLocal(2024, 5, 1, 10, 0, 0, 123))
    {
        writeFileAt(inAgent(relative), bytes, modified);
    }

    // Also serves files outside the agent folder, so it takes a full path. The ASSERT lines leave
    // only this helper; the calling test goes on with its failure recorded.
    static void writeFileAt(const QString &path, const QByteArray &bytes, const Timestamp &modified)
    {
        // The content has to be written before the time is set, since a later write would replace
        // the modification time.
        FileIo::writeBytesAtomic(path, bytes);
        QFile file(path);
        // QFile can change a file time only while the file is open.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified.toQDateTime(), QFileDevice::FileModificationTime));
    }

    // Builds the whole grants document from the given paths, so one call must list every path the
    // test needs.
    void writeGrants(const QStringList &paths)
    {
        Json grants = Json::array();
        for (const QString &path : paths) {
            grants.push_back(grantFor(path));
        }
        Json document = Json::object();
        document["version"] = 1;
        document["grants"] = grants;
        FileIo::writeTextAtomic(agentPath() + u"/tovrinai/access_grants.json"_s,
                                dumpPretty(document));
    }

    // The same object shape serves the grants file and a session's mcpAccessGrants. Every grant
    // gets the same id, so only the path tells two of them apart.
    static Json grantFor(const QString &path)
    {
        Json grant = Json::object();
        grant["id"] = "grant_1";
        grant["agentId"] = "a1";
        grant["mcpServerId"] = "tovrinai_agent_file";
        grant["path"] = path;
        return grant;
    }
};

// The ArgumentError message of a call, or "" when it did not throw.
template <typename Call> QString argumentErrorOf(Call call)
{
    // Only ArgumentError is turned into text. Another kind of exception passes through and fails
    // the test instead of being mistaken for a path error.
    try {
        call();
    } catch (const ArgumentError &error) {
        return error.message();
    }
    return {};
}

struct ResolveCase
{
    QString input;
    // Stands in for a blank input: an empty input with the default ./files resolves to files,
    // while a blank input without a default gives the agent folder itself.
    std::optional<QString> defaultPath;
    // Relative to the agent folder in native form, unless error is set.
    QString expected;
    // Empty means that the call must succeed and expected is compared; otherwise expected is
    // ignored.
    QString error;
};

// The rules in their Linux form: a leading "/" is absolute, "\" also separates.
const ResolveCase kLinuxResolveCases[] = {
    {u"/notes/a.md"_s, std::nullopt, {}, kAbsolute},
    {u"\\notes\\a.md"_s, std::nullopt, u"notes/a.md"_s, {}},
    {u"/etc/passwd"_s, std::nullopt, {}, kAbsolute},
    {u" //server/share/x"_s, std::nullopt, {}, kAbsolute},
    {u"C:/x"_s, std::nullopt, u"C:/x"_s, {}},
    {u"C:x"_s, std::nullopt, u"C:x"_s, {}},
    {u"a/./b/../c"_s, std::nullopt, u"a/c"_s, {}},
    {u" a / b "_s, std::nullopt, u"a/b"_s, {}},
    {u"a\\b/c"_s, std::nullopt, u"a/b/c"_s, {}},
    {u"a/../.."_s, std::nullopt, {}, u"Path escapes the agent workspace: a/../.."_s},
    {u"../sibling/x"_s, std::nullopt, {}, u"Path escapes the agent workspace: ../sibling/x"_s},
    {u""_s, u"./files"_s, u"files"_s, {}},
    {u"  "_s, std::nullopt, u""_s, {}},
    {u"./"_s, std::nullopt, u""_s, {}},
};

// The same rules on Windows: drive and UNC paths are absolute, one leading separator is not.
const ResolveCase kWindowsResolveCases[] = {
    {u"/notes/a.md"_s, std::nullopt, u"notes\\a.md"_s, {}},
    {u"C:/x"_s, std::nullopt, {}, kAbsolute},
    {u"\\\\server\\share\\x"_s, std::nullopt, {}, kAbsolute},
    {u"//server/share/x"_s, std::nullopt, {}, kAbsolute},
    {u"C:x"_s, std::nullopt, u"C:x"_s, {}},
    {u"a/./b/../c"_s, std::nullopt, u"a\\c"_s, {}},
    {u" a / b "_s, std::nullopt, u"a\\b"_s, {}},
    {u"a/../.."_s, std::nullopt, {}, u"Path escapes the agent workspace: a/../.."_s},
    {u""_s, u"./files"_s, u"files"_s, {}},
    {u"  "_s, std::nullopt, u""_s, {}},
    {u"./"_s, std::nullopt, u""_s, {}},
};

} // namespace

TEST_F(AgentWorkspaceServiceTest, PathBuilders)
{
    // A table has two files in this folder that differ only in their extension, cash.json and
    // cash.csv, while a scalar has a single .json file.
    const QString tables = agentPath() + u"/data/tables"_s;
    const std::pair<QString, QString> cases[] = {
        {service().agentRootPath(kWorkspaceAgent), agentPath()},
        {service().agentFilesPath(kWorkspaceAgent), agentPath() + u"/files"_s},
        {service().agentTovrinaiPath(kWorkspaceAgent), agentPath() + u"/tovrinai"_s},
        {service().agentDataPath(kWorkspaceAgent), agentPath() + u"/data"_s},
        {service().agentDataTablesPath(kWorkspaceAgent), tables},
        {service().agentTablePath(kWorkspaceAgent, u"cash"_s), tables + u"/cash.json"_s},
        {service().agentTableCsvPath(kWorkspaceAgent, u"cash"_s), tables + u"/cash.csv"_s},
        {service().agentDataScalarsPath(kWorkspaceAgent), agentPath() + u"/data/scalars"_s},
        {service().agentScalarPath(kWorkspaceAgent, u"net"_s),
         agentPath() + u"/data/scalars/net.json"_s},
        {service().agentPagesPath(kWorkspaceAgent), agentPath() + u"/pages"_s},
    };
    for (const auto &[actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(AgentWorkspaceServiceTest, ResolvePath)
{
    // Runs one row of either table. A "." part is dropped and ".." removes the part before it, so
    // a/./b/../c becomes a/c. In a/../.. the second ".." would climb above the agent folder, so
    // the call fails and its message repeats the input as it was given.
    const auto run = [this](const ResolveCase &c) {
        SCOPED_TRACE(c.input.toStdString());
        // Declared outside the call so that it outlives the lambda; it stays empty when
        // resolvePath throws.
        QString resolved;
        const QString error = argumentErrorOf(
            [&] { resolved = service().resolvePath(kWorkspaceAgent, c.input, c.defaultPath); });
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(resolved, inAgent(c.expected));
        }
    };
    // The platforms disagree on what is absolute, so one table cannot serve both: C:/x is an
    // ordinary relative path on Linux and a refused absolute path on Windows, and /notes/a.md is
    // the reverse.
    if (PathStyle::isWindows()) {
        std::for_each(std::begin(kWindowsResolveCases), std::end(kWindowsResolveCases), run);
    } else {
        std::for_each(std::begin(kLinuxResolveCases), std::end(kLinuxResolveCases), run);
    }
}

TEST_F(AgentWorkspaceServiceTest, ResolveAllowingAbsoluteWorkingDirectoryAndFilesPath)
{
    EXPECT_EQ(service().resolvePathAllowingAbsolute(kWorkspaceAgent, u"/etc/passwd"_s),
              u"/etc/passwd"_s);
    // An absolute path comes back exactly as given, outer spaces included, although the spaces are
    // ignored when deciding that it is absolute.
    EXPECT_EQ(service().resolvePathAllowingAbsolute(kWorkspaceAgent, u" /opt/x "_s), u" /opt/x "_s);
    EXPECT_EQ(service().resolvePathAllowingAbsolute(kWorkspaceAgent, u"rel/x"_s),
              inAgent(u"rel/x"_s));
    EXPECT_EQ(service().resolvePathAllowingAbsolute(kWorkspaceAgent, u""_s, u"./files"_s),
              inAgent(u"files"_s));
    // Accepting absolute paths does not loosen the rule for relative ones: a path that climbs out
    // of the agent folder still throws.
    EXPECT_EQ(
        argumentErrorOf([&] { service().resolvePathAllowingAbsolute(kWorkspaceAgent, u"../x"_s); }),
        u"Path escapes the agent workspace: ../x"_s);
    EXPECT_EQ(service().resolveWorkingDirectory(kWorkspaceAgent), agentPath());

    // A bare name goes below files, but a path that starts with ./ or already with files is taken
    // from the workspace root. So report.md becomes files/report.md while ./notes/a.md stays
    // notes/a.md. A leading slash does not make the path absolute here: /etc/passwd lands at
    // files/etc/passwd.
    const std::pair<QString, QString> files[] = {
        {u"report.md"_s, u"files/report.md"_s},
        {u"./notes/a.md"_s, u"notes/a.md"_s},
        {u"../x"_s, u"x"_s},
        {u"  "_s, u"files"_s},
        {u"files"_s, u"files"_s},
        {u"files\\sub\\a.txt"_s, u"files/sub/a.txt"_s},
        {u"/etc/passwd"_s, u"files/etc/passwd"_s},
    };
    for (const auto &[input, expected] : files) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(service().resolveFilesPath(kWorkspaceAgent, input), inAgent(expected));
    }
    // The message shows that ./files/ is put in front before the path is resolved. One ".."
    // therefore only leaves files, which is why ../x gives x above, and the second one leaves the
    // workspace and is refused.
    EXPECT_EQ(argumentErrorOf([&] { service().resolveFilesPath(kWorkspaceAgent, u"../../x"_s); }),
              u"Path escapes the agent workspace: ./files/../../x"_s);
}

TEST_F(AgentWorkspaceServiceTest, NormalizeToolArgs)
{
    struct Case
    {
        const char *name;
        QString tool;
        // Takes part in choosing the rule: browser_snapshot writes shot.png below files for
        // Browser-Tools, but to the workspace root for the server web. Without a value the call
        // belongs to no named server.
        std::optional<QString> server;
        Json args;
        // Compared only when error is empty.
        Json expected;
        QString error;
    };
    const auto json = [](const char *text) { return Json::parse(text); };
    // The agent folder is known only at run time, so resolved paths cannot be written into the
    // JSON literals and are built here.
    const auto at = [this](const QString &relative) { return Json(inAgent(relative)); };
    // Takes the object by value and returns the changed copy, so calls can be nested to add
    // several keys.
    const auto withKey = [](Json object, const char *key, const Json &value) {
        object[key] = value;
        return object;
    };
    // Which arguments count as paths, and whether an absolute one is allowed, depends on the tool.
    // write_file keeps an absolute filename, while grep's path and read_file's directory_path
    // refuse one. For a tool without its own rule, such as fetch, output_dir is resolved and an
    // absolute cwd is kept, but url and TARGET pass through. Text that merely looks like a path,
    // such as the content "a/b" or a shell command, is left alone, as are blank and non-text
    // values.
    const Case cases[] = {
        {"absolute filename kept",
         u"write_file"_s,
         std::nullopt,
         json(R"({"filename": "/tmp/out.txt", "content": "a/b"})"),
         json(R"({"filename": "/tmp/out.txt", "content": "a/b"})"),
         {}},
        {"relative filename resolved",
         u"append_file"_s,
         std::nullopt,
         json(R"({"filename": "notes/../log.md"})"),
         withKey(Json::object(), "filename", at(u"log.md"_s)),
         {}},
        {"grep refuses absolute",
         u"grep"_s,
         std::nullopt,
         json(R"({"path": "/tmp"})"),
         {},
         kAbsolute},
        {"blank and non-text untouched",
         u"write_file"_s,
         std::nullopt,
         json(R"({"filename": "  ", "mode": 3, "path": 7})"),
         json(R"({"filename": "  ", "mode": 3, "path": 7})"),
         {}},
        {"browser snapshot into files",
         u"browser_snapshot"_s,
         u"Browser-Tools"_s,
         json(R"({"filename": "shot.png"})"),
         withKey(Json::object(), "filename", at(u"files/shot.png"_s)),
         {}},
        {"snapshot on other server",
         u"browser_snapshot"_s,
         u"web"_s,
         json(R"({"filename": "shot.png"})"),
         withKey(Json::object(), "filename", at(u"shot.png"_s)),
         {}},
        {"read_file directory stays inside",
         u"read_file"_s,
         std::nullopt,
         json(R"({"filename": "/etc/hosts", "directory_path": "docs/../notes"})"),
         withKey(json(R"({"filename": "/etc/hosts"})"), "directory_path", at(u"notes"_s)),
         {}},
        {"read_file directory refuses absolute",
         u"read_file"_s,
         std::nullopt,
         json(R"({"directory_path": "/etc"})"),
         {},
         kAbsolute},
        {"shell working directory",
         u"run_shell_command"_s,
         std::nullopt,
         json(R"({"command": "cat /etc/hosts", "working_directory": "sub"})"),
         withKey(json(R"({"command": "cat /etc/hosts"})"), "working_directory", at(u"sub"_s)),
         {}},
        {"generic names of an MCP tool",
         u"fetch"_s,
         u"fs"_s,
         json(
             R"({"url": "http://x/a/../b", "output_dir": "out", "cwd": "/opt/app", "TARGET": "t"})"),
         withKey(withKey(withKey(json(R"({"url": "http://x/a/../b"})"), "output_dir", at(u"out"_s)),
                         "cwd", "/opt/app"),
                 "TARGET", "t"),
         {}},
        {"generic escape",
         u"fetch"_s,
         u"fs"_s,
         json(R"({"path": "a/../.."})"),
         {},
         u"Path escapes the agent workspace: a/../.."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Kept to prove that normalizeToolArgs works on a copy. The check at the end of the loop
        // also covers the cases that throw.
        const Json before = c.args;
        Json normalized;
        const QString error = argumentErrorOf([&] {
            normalized = service().normalizeToolArgs(kWorkspaceAgent, c.args, c.tool, c.server);
        });
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(normalized, c.expected);
        }
        EXPECT_EQ(c.args, before);
    }
}

TEST_F(AgentWorkspaceServiceTest, ParentDirectoryArgs)
{
    // The list for a server's tool that has no rule of its own. QStringList equality depends on
    // order, so the names must come back in this sequence.
    const QStringList dirs = {u"destination_dir"_s, u"download_dir"_s, u"export_dir"_s,
                              u"output_dir"_s, u"save_dir"_s};
    EXPECT_EQ(AgentWorkspaceService::parentDirectoryArgsForTool(u"fs"_s, u"fetch"_s), dirs);
    // Without a server, write_file yields no names at all, not even its filename.
    EXPECT_EQ(AgentWorkspaceService::parentDirectoryArgsForTool(std::nullopt, u"write_file"_s),
              QStringList());
    // The server name decides: my-browser gets the snapshot rule with filename alone, while web
    // below falls back to the general list.
    EXPECT_EQ(
        AgentWorkspaceService::parentDirectoryArgsForTool(u"my-browser"_s, u"browser_snapshot"_s),
        QStringList{u"filename"_s});
    EXPECT_EQ(AgentWorkspaceService::parentDirectoryArgsForTool(u"web"_s, u"browser_snapshot"_s),
              dirs);
}

CORO_TEST_F(AgentWorkspaceServiceTest, ReadWorkspaceFileCodesAndMessages)
{
    const Timestamp modified = Timestamp::fromLocal(2024, 5, 1, 10, 0, 0, 123);
    writeAgentFile(u"files/a.md"_s, "hello", modified);
    // Sits exactly on the size limit of 262144 bytes and must still be read; the next file is one
    // byte over and must be refused.
    writeAgentFile(u"exact.md"_s, QByteArray(262144, 'x'));
    writeAgentFile(u"big.md"_s, QByteArray(262145, 'x'));
    writeAgentFile(u"data/x.bin"_s, "\x01\x02");
    writeAgentFile(u"Makefile"_s, "all:");
    writeAgentFile(u"notes/UPPER.MD"_s, "# up");
    // The extension is accepted, but the bytes are not valid UTF-8, so the failure comes only when
    // the content is decoded.
    writeAgentFile(u"bad.txt"_s, "\xff\xfe");

    // The outer spaces and the leading ./ are removed before the path is reported, so both the
    // message and the path field say files/a.md.
    const WorkspaceReadResult ok =
        co_await service().readWorkspaceFile(kWorkspaceAgent, u" ./files/a.md "_s);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.code, u"ok"_s);
    EXPECT_EQ(ok.message, u"Read files/a.md"_s);
    EXPECT_EQ(ok.path, u"files/a.md"_s);
    EXPECT_EQ(ok.content, u"hello"_s);
    EXPECT_EQ(ok.sizeBytes, 5);
    // The milliseconds must survive as well; the file was stamped with 123 of them.
    EXPECT_EQ(ok.modifiedAt, modified);

    struct Case
    {
        QString path;
        QString code;
        QString message;
    };
    // Every refusal has its own code and message, and the message names the cleaned path:
    // ./data/x.bin is reported as data/x.bin. A folder such as notes counts as not found. The
    // input ./ resolves to the workspace root, so it is answered like a blank path. UPPER.MD shows
    // that the extension check ignores letter case.
    const Case cases[] = {
        {u"exact.md"_s, u"ok"_s, u"Read exact.md"_s},
        {u"notes\\UPPER.MD"_s, u"ok"_s, u"Read notes/UPPER.MD"_s},
        {u"big.md"_s, u"too_large"_s, u"File is too large to read in one call: big.md"_s},
        {u"./data/x.bin"_s, u"unsupported_type"_s,
         u"File type is not supported by read_agent_workspace_file: data/x.bin"_s},
        {u"Makefile"_s, u"unsupported_type"_s,
         u"File type is not supported by read_agent_workspace_file: Makefile"_s},
        {u"notes"_s, u"not_found"_s, u"File not found: notes"_s},
        {u"missing.md"_s, u"not_found"_s, u"File not found: missing.md"_s},
        {u"../x"_s, u"path_escape"_s, u"Path escapes the agent workspace: ../x"_s},
        {u"  "_s, u"path_required"_s,
         u"Provide a relative file path inside the agent workspace."_s},
        {u"./"_s, u"path_required"_s,
         u"Provide a relative file path inside the agent workspace."_s},
        {u"bad.txt"_s, u"read_failed"_s,
         u"Failed to read file: FormatException: Invalid UTF-8 data in "_s + inAgent(u"bad.txt"_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const WorkspaceReadResult result =
            co_await service().readWorkspaceFile(kWorkspaceAgent, c.path);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.ok, c.code == u"ok"_s);
        // A failed read carries no path and no size, so callers have to take the reason from code
        // and message.
        if (!result.ok) {
            EXPECT_TRUE(result.path.isEmpty());
            EXPECT_FALSE(result.sizeBytes);
        }
    }
}

CORO_TEST_F(AgentWorkspaceServiceTest, AbsoluteReadsNeedAGrant)
{
    // Both files lie beside the agent folder, not in it, so no relative path can reach them and an
    // absolute one needs a grant.
    const QString shared = tempRoot() + u"/outside/shared.md"_s;
    const QString perRun = tempRoot() + u"/outside/run.md"_s;
    writeFileAt(shared, "shared text", Timestamp::fromLocal(2024, 5, 1));
    writeFileAt(perRun, "run text", Timestamp::fromLocal(2024, 5, 1));

    const WorkspaceReadResult denied =
        co_await service().readWorkspaceFile(kWorkspaceAgent, shared);
    EXPECT_EQ(denied.code, u"access_denied"_s);
    EXPECT_EQ(denied.message, u"No read access to "_s + shared
                                  + u". If this path belongs to another agent, call "
                                    "auto_file_access on it first."_s);

    // Written after the denied read, so the same path now changes from access_denied to ok.
    writeGrants({shared, u"/dev/null"_s});
    const WorkspaceReadResult granted =
        co_await service().readWorkspaceFile(kWorkspaceAgent, u" "_s + shared);
    EXPECT_TRUE(granted.ok);
    EXPECT_EQ(granted.path, shared);
    EXPECT_EQ(granted.content, u"shared text"_s);
    // A grant opens the path but does not lift the other checks: a device is still refused because
    // it is not a regular file.
    const WorkspaceReadResult device =
        co_await service().readWorkspaceFile(kWorkspaceAgent, u"/dev/null"_s);
    EXPECT_EQ(device.code, u"unsupported_type"_s);
    EXPECT_EQ(device.message, u"Path is not a regular file: /dev/null"_s);
    // Grants are matched with their letter case, so the upper-case form of a granted path is
    // denied.
    const WorkspaceReadResult otherCase =
        co_await service().readWorkspaceFile(kWorkspaceAgent, shared.toUpper());
    EXPECT_EQ(otherCase.code, u"access_denied"_s);

    // readWorkspaceFile is given only a session id, so the session has to be stored through this
    // service before its grants can count.
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    ExecutionSession session =
        co_await sessions.createSession(kWorkspaceAgent, std::nullopt, none, none, std::nullopt);
    // Set on the local object after creation, so it takes effect only through the saveSession call
    // that follows.
    session.mcpAccessGrants = {grantFor(perRun)};
    co_await sessions.saveSession(session);
    // A session's grant applies only when the call names that session. The same file is denied
    // without the id and readable with it.
    const WorkspaceReadResult withoutRun =
        co_await service().readWorkspaceFile(kWorkspaceAgent, perRun);
    const WorkspaceReadResult withRun =
        co_await service().readWorkspaceFile(kWorkspaceAgent, perRun, session.id);
    EXPECT_EQ(withoutRun.code, u"access_denied"_s);
    EXPECT_TRUE(withRun.ok);
    EXPECT_EQ(withRun.content, u"run text"_s);
}

CORO_TEST_F(AgentWorkspaceServiceTest, InventoryListsRegularFilesOutsideSystemFolders)
{
    // Has to run before the first file is written, because writing one creates the agent folder
    // and this answer is for a folder that does not exist.
    const QString missing = co_await service().buildWorkspaceInventory(kWorkspaceAgent);
    EXPECT_EQ(missing, u"Agent workspace inventory:\n- workspace_not_found"_s);

    // The folder now exists, but it holds files only below sessions and tovrinai, which are left
    // out, so the answer differs from the one for a missing folder.
    writeAgentFile(u"sessions/exec_1.json"_s, "{}");
    writeAgentFile(u"tovrinai/incoming/index.json"_s, "{}");
    const QString empty = co_await service().buildWorkspaceInventory(kWorkspaceAgent);
    EXPECT_EQ(empty, u"Agent workspace inventory:\n- no inspectable files found"_s);

    const Timestamp modified = Timestamp::fromLocal(2024, 5, 1, 10, 0, 0, 123);
    writeAgentFile(u"files/a.md"_s, "hello", modified);
    // The whole name counts as the extension here, whereas Makefile has none and is shown as
    // "file".
    writeAgentFile(u".env"_s, "K=V", modified);
    writeAgentFile(u"Makefile"_s, "all:", modified);
    // Only the exact lower-case name is a system folder, so Sessions is listed. The extension is
    // shown in lower case as .txt.
    writeAgentFile(u"Sessions/keep.TXT"_s, "x", modified);
    writeAgentFile(u"nested/deep/b.json"_s, "[]", modified);
    // Neither link may appear in the list: link.md is skipped, and linked-dir is not entered, so
    // b.json is listed once.
    QFile::link(inAgent(u"files/a.md"_s), inAgent(u"link.md"_s));
    QFile::link(inAgent(u"nested"_s), inAgent(u"linked-dir"_s));

    const QString inventory = co_await service().buildWorkspaceInventory(kWorkspaceAgent);
    QStringList lines = inventory.split(u'\n');
    // ASSERT_EQ contains a plain return, which a coroutine does not allow, hence the CO_ form.
    // takeFirst also removes the heading, so the sort below touches only file lines.
    CO_ASSERT_EQ(lines.takeFirst(), u"Agent workspace inventory:"_s);
    // Makes the comparison independent of the order in which the folder is walked. Capitals sort
    // before small letters, so Sessions comes ahead of files.
    lines.sort();
    const QString time = u"modified 2024-05-01T10:00:00.123)"_s;
    EXPECT_EQ(lines, (QStringList{
                         u"- .env (.env, 3 bytes, "_s + time,
                         u"- Makefile (file, 4 bytes, "_s + time,
                         u"- Sessions/keep.TXT (.txt, 1 bytes, "_s + time,
                         u"- files/a.md (.md, 5 bytes, "_s + time,
                         u"- nested/deep/b.json (.json, 2 bytes, "_s + time,
                     }));
    EXPECT_FALSE(inventory.endsWith(u'\n'));
}

CORO_TEST_F(AgentWorkspaceServiceTest, InventoryStopsAtEightyFiles)
{
    // One below the limit, the limit itself and one above it.
    for (const int count : {79, 80, 81}) {
        SCOPED_TRACE(count);
        // Clears the files of the previous round, which would otherwise add to this one's count.
        QDir(agentPath()).removeRecursively();
        // Files in sessions must not use up any of the eighty places.
        writeAgentFile(u"sessions/exec_1.json"_s, "{}");
        for (int i = 0; i < count; ++i) {
            writeAgentFile(u"files/f%1.txt"_s.arg(i, 3, 10, QLatin1Char('0')), "x");
        }
        const QString inventory = co_await service().buildWorkspaceInventory(kWorkspaceAgent);
        const QStringList lines = inventory.split(u'\n');
        // The marker appears as soon as eighty files are listed, even when nothing is left out.
        // With the heading, 79 files give 80 lines, while 80 and 81 files both give 1 + 80 + 1 =
        // 82.
        const bool truncated = count >= 80;
        EXPECT_EQ(lines.size(), 1 + std::min(count, 80) + (truncated ? 1 : 0));
        EXPECT_EQ(lines.last() == u"- inventory_truncated"_s, truncated);
    }
}

TEST_F(AgentWorkspaceServiceTest, WorkspaceInstructionsText)
{
    // This line and the next one depend on the platform and are inserted without line breaks of
    // their own; the literals around them supply those.
    const QString shellLine =
        PathStyle::isWindows()
            ? u"- Prefer run_bash_command (Git Bash, POSIX syntax) for general scripting, pipes, "
              "and text processing. Use run_shell_command (Windows PowerShell) only for "
              "Windows-native operations such as the registry, Get-Process, or ACLs."_s
            : u"- Prefer run_bash_command (bash, POSIX syntax) for general scripting, pipes, and "
              "text processing. Use run_shell_command (PowerShell) only for PowerShell-specific "
              "operations."_s;
    // In Windows PowerShell, curl is an alias of Invoke-WebRequest and does not take these
    // options, so the Windows text names curl.exe for that shell.
    const QString timeoutLine =
        PathStyle::isWindows()
            ? u"- For network shell commands, set command-level timeouts (e.g. `curl "
              "--connect-timeout 10 --max-time 30 ...` in bash, or `curl.exe --connect-timeout "
              "10 --max-time 30 ...` in PowerShell) before relying on the tool timeout."_s
            : u"- For network shell commands, set command-level timeouts (e.g. `curl "
              "--connect-timeout 10 --max-time 30 ...`) before relying on the tool timeout."_s;
    // The raw literals keep each line break and space as typed, so indenting or wrapping their
    // lines would change the expected text.
    const QString expected = u"Agent workspace rules:\n"
                             "- The current agent workspace root is: "_s
                             + agentPath() + u"\n- The current agent files directory is: "_s
                             + agentPath()
                             + u"/files\n- The current TovrinAI-owned agent directory is: "_s
                             + agentPath() + uR"(/tovrinai
- Treat the current agent workspace root as the workspace root for relative paths and shell working directories.
- Prefer workspace-relative paths in responses, tool calls, and shell commands.
- Do not ask the user for the agentId or the absolute path of the agent workspace.
- User-managed files should usually be read from or written to ./files/.
- TovrinAI-owned per-agent files should be kept under ./tovrinai/.
- ./data/scalars/<name>.json holds named data scalars this agent publishes for reuse elsewhere; each is defined by the user via Planner scalar mode before the workflow can publish a value to it with publish_scalar.
- ./data/tables/<name>.json (definition) and ./data/tables/<name>.csv (rows) hold named data tables this agent publishes rows into; each is defined by the user via Planner table mode (name, description, key field) before the workflow can publish rows to it with publish_table. Read rows back with query_table, not by reading the CSV file directly.
- Unless a path clearly targets another workspace location such as ./memory/, ./skills/, ./logs/, ./tovrinai/, ./data/, ./instructions/, interpret ambiguous relative file paths as relative to ./files/.
- Examples: ./files/spec.md, ./files/data/input.json, ./skills/my_skill.md, ./memory/memory_key_value.json, ./memory/memory_freeform.md, ./tovrinai/state.json, ./data/scalars/net_worth.json, ./data/tables/cash_by_account.json, ./instructions/agent_profile.md, ./instructions/schedule.json.
- Use "." to mean the workspace root and "./files" to mean the files directory.
- For shell commands, set the working directory to the workspace root before using relative paths.
)"_s + shellLine + uR"(
- run_bash_command uses bash syntax such as `&&`, `[ -f file ]`, `$(...)`, and heredocs. run_shell_command uses PowerShell syntax such as `if (...) { ... }`, `Test-Path`, and `Get-Item`; do not mix the two syntaxes within a single command.
)"_s + timeoutLine + uR"(
- Preserve absolute paths for files, tools, libraries, or configs that are outside the current agent workspace.
- Do not rewrite an absolute external path into a relative path.
- If a shell command references both workspace files and external files, keep workspace paths relative and external paths absolute.
- If an external path is required and it is not already known, ask for that external path explicitly.)"_s;
    const QString actual = service().workspaceInstructions(kWorkspaceAgent);
    EXPECT_EQ(actual, expected);
    // The heading and 21 rules make 22 lines. A line break at the end of the text would add an
    // empty one and make it 23.
    EXPECT_EQ(actual.split(u'\n').size(), 22);
}
