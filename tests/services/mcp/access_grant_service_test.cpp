/*
 * Checks how permissions to reach files are stored and looked up for an agent. Persistent grants
 * live in a JSON file in the agent's folder, while grants for one run live in that run's saved
 * session, so a run has to exist before a "once" approval. Approving normalises the words it is
 * given and then writes to one of the two places; lookups combine both when a run id is given. The
 * tests also cover damaged files, approvals that overlap, and the parser that finds tool names
 * declared in a workflow text.
 */
#include "services/mcp/access_grant_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/execution_session.h"
#include "models/file_io.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_tool_modification_parser.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Gives each test a fresh service inside the test environment, plus helpers for writing grants by
// hand.
class AccessGrantServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The service takes its paths from AppPaths, so the base class has to set up the
        // environment first.
        m_service = std::make_unique<AccessGrantService>(AppPaths::instance());
    }

    void TearDown() override
    {
        // Released in the reverse order, so that the service does not outlive the environment it
        // was built on.
        m_service.reset();
        TestEnvironment::TearDown();
    }

    AccessGrantService &service() { return *m_service; }

    QString grantsPath() const { return underAgents(u"a1/tovrinai/access_grants.json"_s); }

    // Builds a grant with only part of the keys that an approval stores: the URI, the persistence
    // and the creation time are left out, so the lookups have to accept entries without them. The
    // access is "write", which shows that a write grant also permits reading.
    static Json grant(const QString &agentId, const QString &serverId, const QString &path)
    {
        Json json = Json::object();
        json["id"] = "grant_1";
        json["agentId"] = agentId;
        json["mcpServerId"] = serverId;
        json["path"] = path;
        json["scope"] = "file";
        json["access"] = "write";
        return json;
    }

private:
    std::unique_ptr<AccessGrantService> m_service;
};

} // namespace

CORO_TEST_F(AccessGrantServiceTest, MatchesOnlyTheAgentsFileGrantsForTheExactPath)
{
    // Only grants under this server id count for an agent's direct file reads; the entry for
    // "filesystem" below is there to be passed over.
    const QString file = u"tovrinai_agent_file"_s;
    Json grants = Json::array();
    grants.push_back(grant(u"a1"_s, file, u"/srv/shared/report.md"_s));
    // An entry for another agent is ignored even though it sits in the file of a1.
    grants.push_back(grant(u"a2"_s, file, u"/srv/other.md"_s));
    grants.push_back(grant(u"a1"_s, u"filesystem"_s, u"/srv/mcp.md"_s));
    // An entry that is not an object is skipped and does not spoil the entries around it.
    grants.push_back("not an object");
    Json document = Json::object();
    document["version"] = 1;
    document["grants"] = grants;
    FileIo::writeTextAtomic(grantsPath(), dumpPretty(document));

    struct Case
    {
        QString path;
        bool granted;
    };
    // The asked path is trimmed and then compared exactly: case counts, and a grant for a file
    // says nothing about its folder.
    const Case cases[] = {
        {u"/srv/shared/report.md"_s, true},  {u"  /srv/shared/report.md "_s, true},
        {u"/srv/shared/REPORT.md"_s, false}, {u"/srv/shared"_s, false},
        {u"/srv/other.md"_s, false},         {u"/srv/mcp.md"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const bool granted =
            co_await service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, c.path);
        EXPECT_EQ(granted, c.granted);
    }
}

CORO_TEST_F(AccessGrantServiceTest, ReadsTheRunsGrantsFromItsSession)
{
    // This service and the one under test share no object but the paths, so the grants have to be
    // saved with the session before the lookup can find them.
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    ExecutionSession session =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    session.mcpAccessGrants = {grant(u"a1"_s, u"tovrinai_agent_file"_s, u"/data/run.csv"_s),
                               grant(u"a2"_s, u"tovrinai_agent_file"_s, u"/data/a2.csv"_s)};
    co_await sessions.saveSession(session);

    // The same file is asked for with the right run, with no run, with a blank id and with an
    // unknown id. Only the first finds the grant, because it was not written to the persistent
    // file.
    const std::optional<QString> id = session.id;
    const bool forRun = co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/run.csv"_s);
    const bool otherAgent =
        co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/a2.csv"_s);
    const bool withoutRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, u"/data/run.csv"_s);
    const std::optional<QString> blank = u"  "_s;
    const bool blankRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, blank, u"/data/run.csv"_s);
    // An unknown run means "no grant" for a lookup, whereas a "once" approval for such a run
    // raises an error.
    const std::optional<QString> missing = u"exec_1"_s;
    const bool missingRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, missing, u"/data/run.csv"_s);
    EXPECT_TRUE(forRun);
    EXPECT_FALSE(otherAgent);
    EXPECT_FALSE(withoutRun);
    EXPECT_FALSE(blankRun);
    EXPECT_FALSE(missingRun);
}

CORO_TEST_F(AccessGrantServiceTest, MalformedGrantsFileFails)
{
    // The text is cut off inside the list. The lookup has to pass the error on, since answering
    // "no grant" would hide the damaged file.
    FileIo::writeTextAtomic(grantsPath(), u"{\"grants\": ["_s);
    const std::optional<FormatException> error = co_await test::throwsA<FormatException>(
        service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, u"/x"_s));
    EXPECT_TRUE(error);
}

CORO_TEST_F(AccessGrantServiceTest, ApproveNormalisesAndStoresPersistentGrants)
{
    struct Case
    {
        const char *access;
        const char *scope;
        const char *persistence;
        const char *storedAccess;
        const char *storedScope;
        const char *storedPersistence;
    };
    // Access and scope are trimmed and compared without regard to case, and unknown words fall
    // back to the narrower choice: "execute" becomes "read" and "Folder" becomes "file".
    // Persistence is stricter: "Persistent" with a capital is not recognised and becomes "once",
    // so the first row ends up in the run's session and the other three in the file.
    const Case cases[] = {
        {" Read-Write ", "Folder", "Persistent", "read_write", "file", "once"},
        {"readwrite", " DIRECTORY ", "persistent", "read_write", "directory", "persistent"},
        {"WRITE", "file", "persistent", "write", "file", "persistent"},
        {"execute", "", "persistent", "read", "file", "persistent"},
    };
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.access);
        // Persistence comes before scope in this call, the reverse of their order in Case. All the
        // arguments are strings, so a mix-up would compile.
        const McpAccessGrant grant = co_await service().approve(
            QString::fromUtf8(c.access), u"a1"_s, run.id, u"filesystem"_s,
            u" /data/Report 1.csv "_s, QString::fromUtf8(c.persistence), QString::fromUtf8(c.scope),
            u"read_file"_s);
        EXPECT_EQ(grant.access, QString::fromUtf8(c.storedAccess));
        EXPECT_EQ(grant.scope, QString::fromUtf8(c.storedScope));
        EXPECT_EQ(grant.persistence, QString::fromUtf8(c.storedPersistence));
        // Only the outer spaces go. The inner space stays in the path and appears as %20 in the
        // URI alone.
        EXPECT_EQ(grant.path, u"/data/Report 1.csv"_s);
        EXPECT_EQ(grant.uri, u"file:///data/Report%201.csv"_s);
        // The id is derived from the creation time in microseconds, so the two have to agree.
        EXPECT_EQ(grant.id, u"grant_"_s + QString::number(grant.createdAt.microsSinceEpoch()));
        EXPECT_TRUE(grant.createdAt.isUtc());
    }

    // Keys in order, "Z" time; approving the same grant again leaves one entry, at the end.
    const McpAccessGrant again = co_await service().approve(
        u"write"_s, u"a1"_s, run.id, u"filesystem"_s, u"/data/Report 1.csv"_s, u"persistent"_s,
        u"file"_s, u"read_file"_s);
    const Json file = parseJson(FileIo::readUtf8Strict(grantsPath()));
    EXPECT_EQ(file["version"], 1);
    // Three rows were persistent, and the repeated approval replaces the third row's entry instead
    // of adding a fourth. The "write" and "read" grants for the same file both remain, so access
    // is part of what makes two grants the same.
    CO_ASSERT_EQ(file["grants"].size(), 3u);
    const Json last = file["grants"].back();
    EXPECT_EQ(last, again.toJson());
    // Iterating gives the keys in their stored order, so this fixes the layout of an entry in the
    // file as well as its set of keys.
    QStringList keys;
    for (auto it = last.begin(); it != last.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    EXPECT_EQ(keys.join(u','), u"id,agentId,mcpServerId,uri,path,scope,access,persistence,"
                               "createdAt,approvedBy,sourceRunId,sourceToolName"_s);
    EXPECT_TRUE(QString::fromStdString(last["createdAt"].get<std::string>()).endsWith(u'Z'));
    EXPECT_EQ(McpAccessGrant::fromJson(last), again);

    // The once grant went to the run's session.
    const QList<McpAccessGrant> once = co_await service().runGrantsForSession(u"a1"_s, run.id);
    // Only the first row was stored as "once". A failed check has to end the test here, because
    // the next line reads the first element.
    CO_ASSERT_EQ(once.size(), 1);
    EXPECT_EQ(once[0].access, u"read_write"_s);
    const QString missing = co_await test::errorTextOf(service().approve(
        u"read"_s, u"a1"_s, u"exec_9"_s, u"filesystem"_s, u"/x"_s, u"once"_s, u"file"_s, u"t"_s));
    EXPECT_EQ(missing, u"Bad state: Execution session exec_9 was not found."_s);

    // A path that cannot form a file URI stores nothing.
    const QString nul = co_await test::errorTextOf(
        service().approve(u"read"_s, u"a1"_s, run.id, u"filesystem"_s, u"/a"_s + QChar(0) + u"b"_s,
                          u"persistent"_s, u"file"_s, u"t"_s));
    EXPECT_TRUE(nul.startsWith(u"Invalid argument(s): "_s)) << nul.toStdString();
}

CORO_TEST_F(AccessGrantServiceTest, ReadChecksRootsAndTheAgentsOwnGrants)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    // A grant the agent gives itself belongs to the run: the lookups below find it with the run id
    // and not without.
    const McpAccessGrant own =
        co_await service().grantAgentFileAccess(u"a1"_s, run.id, u"/data/Notes.md"_s);
    EXPECT_EQ(own.approvedBy, u"agent"_s);
    EXPECT_EQ(own.sourceToolName, u"auto_file_access"_s);
    // A persistent approval by the user under the built-in server id. It must not open the file to
    // the agent's own read check, nor show up among the roots of "filesystem".
    const McpAccessGrant builtin = co_await service().approve(
        u"read"_s, u"a1"_s, run.id, AccessGrantService::builtinServerId(), u"/data/user.md"_s,
        u"persistent"_s, u"file"_s, u"builtin_file_access"_s);
    // The folder grant covers /data for "filesystem" only, so the read check for /data/user.md
    // still fails further down.
    const McpAccessGrant folder =
        co_await service().approve(u"read"_s, u"a1"_s, run.id, u"filesystem"_s, u"/data"_s,
                                   u"persistent"_s, u"directory"_s, u"list"_s);
    const McpAccessGrant onceRoot = co_await service().approve(
        u"read"_s, u"a1"_s, run.id, u"filesystem"_s, u"/tmp/x"_s, u"once"_s, u"file"_s, u"t"_s);

    const std::optional<QString> id = run.id;
    const bool ownFile = co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/Notes.md"_s);
    const bool otherCase =
        co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/notes.md"_s);
    const bool userGrant =
        co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/user.md"_s);
    const bool withoutRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, u"/data/Notes.md"_s);
    EXPECT_TRUE(ownFile);
    EXPECT_FALSE(otherCase);
    EXPECT_FALSE(userGrant);
    EXPECT_FALSE(withoutRun);

    const QList<McpAccessGrant> roots = co_await service().rootsFor(u"a1"_s, id, u"filesystem"_s);
    // Persistent grants come first, then those of the run. The comparison depends on order, and
    // the grants under other server ids are absent.
    EXPECT_EQ(roots, (QList<McpAccessGrant>{folder, onceRoot}));
    // A blank run id is treated like none, which leaves out the "once" grant.
    const QList<McpAccessGrant> persistentOnly =
        co_await service().rootsFor(u"a1"_s, u" "_s, u"filesystem"_s);
    EXPECT_EQ(persistentOnly, QList<McpAccessGrant>{folder});
    // The built-in approval matters for what it stores; its return value is not checked.
    Q_UNUSED(builtin);
}

CORO_TEST_F(AccessGrantServiceTest, BrokenGrantFilesLoseNothing)
{
    // A grants file in a bad state and what a read and an approval make of it.
    struct Case
    {
        const char *name;
        QByteArray content;
        bool approvalFails;
        Json after; // the file after a persistent approval, without the new grant
    };
    // An approval goes ahead only where no list of grants can be lost. Invalid JSON and a "grants"
    // value of the wrong kind make it fail, while a file holding a bare list is replaced. Where
    // the key is merely absent, other keys such as "owner" survive and the version is set from 7
    // to 1.
    const Case cases[] = {
        {"invalid JSON", "{\"grants\": [", true, Json()},
        {"not an object", "[1, 2]", false, Json{{"version", 1}}},
        {"no grants", "{\"owner\": \"ana\", \"version\": 7}", false,
         Json{{"owner", "ana"}, {"version", 1}}},
        {"grants not a list", "{\"grants\": {\"a\": 1}}", true, Json()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileIo::writeBytesAtomic(grantsPath(), c.content);
        // Reads give none, except invalid JSON, which raises.
        const QString readError =
            co_await test::errorTextOf(service().persistentGrantsForAgent(u"a1"_s));
        // The comparison goes through std::string because two plain character pointers would
        // compare addresses, not text.
        EXPECT_EQ(readError.isEmpty(), c.name != std::string("invalid JSON"));
        // The run id is empty, which a persistent approval accepts, as it has no session to write
        // to.
        const QString error = co_await test::errorTextOf(service().approve(
            u"read"_s, u"a1"_s, QString(), u"fs"_s, u"/x"_s, u"persistent"_s, u"file"_s, u"t"_s));
        if (c.approvalFails) {
            EXPECT_FALSE(error.isEmpty());
            // After a failed approval the file has to hold the same bytes as before, so its
            // content can still be recovered by hand.
            EXPECT_EQ(FileIo::readBytes(grantsPath()), c.content);
            continue;
        }
        EXPECT_EQ(error, QString());
        Json file = parseJson(FileIo::readUtf8Strict(grantsPath()));
        CO_ASSERT_EQ(file["grants"].size(), 1u);
        // The new grant has a changing id and time, so it is counted above and removed before the
        // rest is compared.
        file.erase("grants");
        EXPECT_EQ(file, c.after);
    }
    const QString invalid = co_await test::errorTextOf(service().persistentGrantsForAgent(u"a1"_s));
    EXPECT_EQ(invalid, QString()); // the last case's file holds an object with a list now
}

CORO_TEST_F(AccessGrantServiceTest, ApprovalsInFlightTogetherAreBothStored)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    const ExecutionSession run =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    // QCoro tasks start running when they are created, so all four approvals are under way before
    // the first is awaited. Each pair reads, extends and writes back the same store: the first two
    // the grants file, the last two the session. If one read before the other had written, the
    // later write would drop a grant and a count below would be 1.
    QCoro::Task<McpAccessGrant> first = service().approve(
        u"read"_s, u"a1"_s, run.id, u"fs"_s, u"/one"_s, u"persistent"_s, u"file"_s, u"t"_s);
    QCoro::Task<McpAccessGrant> second = service().approve(
        u"read"_s, u"a1"_s, run.id, u"fs"_s, u"/two"_s, u"persistent"_s, u"file"_s, u"t"_s);
    QCoro::Task<McpAccessGrant> third = service().approve(
        u"read"_s, u"a1"_s, run.id, u"fs"_s, u"/three"_s, u"once"_s, u"file"_s, u"t"_s);
    QCoro::Task<McpAccessGrant> fourth = service().approve(
        u"read"_s, u"a1"_s, run.id, u"fs"_s, u"/four"_s, u"once"_s, u"file"_s, u"t"_s);
    co_await std::move(first);
    co_await std::move(second);
    co_await std::move(third);
    co_await std::move(fourth);
    const QList<McpAccessGrant> persistent = co_await service().persistentGrantsForAgent(u"a1"_s);
    const QList<McpAccessGrant> once = co_await service().runGrantsForSession(u"a1"_s, run.id);
    EXPECT_EQ(persistent.size(), 2);
    EXPECT_EQ(once.size(), 2);
}

TEST(McpToolModificationParserTest, FindsDeclaredToolNames)
{
    struct Case
    {
        const char *name;
        const char *workflow;
        QStringList tools;
    };
    // The marker has to open its line, apart from white space, in this exact case, and be followed
    // by white space and a single word. [!COMMENT] with text after it hides that line; alone on a
    // line it hides everything up to [/!COMMENT]. Of repeated names the first place counts, so b,
    // a, b gives b, a.
    const Case cases[] = {
        {"one line", "[!SAVE_OUTPUT_TO_FILE] search_web", {u"search_web"_s}},
        {"indented with spaces and tabs, CR LF",
         "  [!SAVE_OUTPUT_TO_FILE] a\r\n\t[!SAVE_OUTPUT_TO_FILE]\tb\r\n",
         {u"a"_s, u"b"_s}},
        {"a further word", "[!SAVE_OUTPUT_TO_FILE] a b", {}},
        {"no white space", "[!SAVE_OUTPUT_TO_FILE]a", {}},
        {"lower case", "[!save_output_to_file] a", {}},
        {"comment line and block",
         "[!COMMENT] [!SAVE_OUTPUT_TO_FILE] a\n[!COMMENT]\n[!SAVE_OUTPUT_TO_FILE] b\n[/!COMMENT]",
         {}},
        {"repeated name keeps its first place",
         "[!SAVE_OUTPUT_TO_FILE] b\n[!SAVE_OUTPUT_TO_FILE] a\n[!SAVE_OUTPUT_TO_FILE] b",
         {u"b"_s, u"a"_s}},
        {"empty", "", {}},
    };
    // One parser serves all the rows, so a comment block or a name from one text must not carry
    // over into the next.
    const McpToolModificationParser parser;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parser.findDeclaredToolNames(QString::fromUtf8(c.workflow)), c.tools);
    }
}
