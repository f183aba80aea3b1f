/*
 * Runs the workspace tools of an agent through ToolsService and checks both the results and the
 * files they leave on disk. They cover pages, scalars, tables, the knowledge base, workspace
 * files, requests to the user and intake events. The fixture gives agent a1 two pages, a report,
 * two scalars and a table, and a test then calls a tool by name with JSON arguments. Results are
 * compared as text and metadata, while changes are read back from the agents folder. Files outside
 * the agent's folder need a grant, which counts only when the call carries the id of the run that
 * holds it.
 */
#include "services/tools/workspace_action_handlers.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/execution_session.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "services/tools/tools_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// A page that needs "total" and has a data element; one that needs nothing.
const char *const kAlphaPage =
    R"(<h1 data-bind="total"></h1><script type="application/json" id="__data__">{}</script>)";
// The data-optional attribute is what keeps \"note\" out of the required keys, so this page
// accepts an empty data object.
const char *const kBetaPage =
    R"(<p data-bind="note" data-optional="true"></p><script id="__data__">{}</script>)";

// Every file below a folder with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    // Sorted by path, so two snapshots compare equal whatever order the file system lists the
    // files in.
    QMap<QString, QByteArray> files;
    // Hidden files are not listed unless asked for. Leaving out that flag would let a stray dot
    // file go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, FileIo::readBytes(path));
    }
    return files;
}

// Sets up the same small workspace for every test and wraps calls as agent a1. The tests reach the
// services through their shared instances, so what one call stores is there for the next call in
// the same test.
class WorkspaceActionHandlersTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        QDir().mkpath(underAgents(u"a1"_s));
        putUnderAgents(u"a1/pages/alpha.html"_s, QByteArray(kAlphaPage));
        putUnderAgents(u"a1/pages/beta.html"_s, QByteArray(kBetaPage));
        putUnderAgents(u"a1/files/report.md"_s, QByteArray("# Report\n"));
        AgentScalarService &scalars = AgentScalarService::instance();
        QCoro::waitFor(scalars.defineScalar(u"a1"_s, u"cash"_s, u"Cash"_s));
        QCoro::waitFor(scalars.defineScalar(u"a1"_s, u"net_worth"_s, u"Net worth"_s));
        // One subscription the page declares and one it does not.
        const QString netWorth = underAgents(u"a1/data/scalars/net_worth.json"_s);
        // The subscriptions are written straight into the file that defineScalar has just made, so
        // this must come after it. Reading, changing and writing back keeps the other fields as
        // they were.
        Json scalar = parseJson(FileIo::readBytes(netWorth));
        // Page alpha declares \"total\" but no \"x\". Publishing net_worth therefore fills one key
        // and reports exactly one skipped subscription.
        scalar["subscribed_pages"] = parseJson(
            QByteArray(R"([{"page":"alpha","bind_key":"total"},{"page":"alpha","bind_key":"x"}])"));
        FileIo::writeTextAtomic(netWorth, dumpCompact(scalar));
        // The last argument names the key field, so a row without \"id\" is refused later on.
        QCoro::waitFor(AgentTableService::instance().defineTable(
            u"a1"_s, u"cash_by_account"_s, QStringList{u"amount"_s}, u"Cash"_s, u"id"_s));
    }

    // The arguments come as a bare pointer, so text built at run time must be kept in a named
    // variable while the call runs. The agent is fixed to a1; a call for another agent has to go
    // to the service directly.
    QCoro::Task<ToolExecutionResult> run(QString name, const char *argumentsJson,
                                         std::optional<QString> executionId = std::nullopt)
    {
        ToolExecutionResult result = co_await ToolsService::instance().executeLocalTool(
            std::move(name), parseJson(QByteArray(argumentsJson)), u"a1"_s, std::move(executionId));
        co_return result;
    }

    // A file outside the agent's folder, and a run of the agent granted to read it.
    struct GrantedFile
    {
        QString path;
        // Has to be passed to run() as the execution id, or the grant does not apply to the call.
        QString runId;
    };
    QCoro::Task<GrantedFile> grantedOutsideFile(QString name, QString content)
    {
        // The path is absolute and outside the agent's folder, so without the grant below the
        // tools refuse it.
        const QString path = tempFolder(u"outside"_s) + u'/' + name;
        FileIo::writeTextAtomic(path, content);
        ExecutionSessionService sessions(AppPaths::instance());
        const JsonObjectList none;
        const ExecutionSession session =
            co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
        AccessGrantService grants(AppPaths::instance());
        // The grant is tied to the session's id, so the session has to be created first.
        co_await grants.grantAgentFileAccess(u"a1"_s, session.id, path);
        co_return GrantedFile{path, session.id};
    }

    // Reads the file again on each call, so a call made after a tool has run shows what that tool
    // wrote.
    QString page(const char *name) const
    {
        return readUnderAgents(u"a1/pages/"_s + QString::fromUtf8(name) + u".html"_s);
    }
};

// Refused arguments fail before any service call, and refusals of the data services come back
// with the error's text form; either way nothing on disk changes.
CORO_TEST_F(WorkspaceActionHandlersTest, FailuresLeaveEveryFileAsItWas)
{
    // Each row is one refused call. Required arguments are checked in a fixed order and the first
    // one at fault decides the code: publish_table without a name reports the name even though its
    // rows are fine, and publish_intake_event with a blank message never gets to its attachment.
    const struct
    {
        const char *tool;
        // Text arguments are trimmed first, so \"  \" counts as absent and \" cash \" as \"cash\".
        // Letter case is kept: \"Incoming\" is refused as a kind, while \" incoming \" gets past
        // that check and fails on its event. The rows [1,\"x\",[...]] hold no object and count as
        // an empty list.
        const char *arguments;
        // Codes starting with \"missing_\" are for arguments the handler refuses itself. Those
        // ending in \"_failed\" mean that a service raised an error during the call.
        const char *code;
        // An error from a service keeps the prefix of its text form, \"Exception: \" for most and
        // \"Invalid argument(s): \" for a path that leaves the workspace. The handler's own
        // refusals have no prefix.
        QString summary;
        // Shows how far the call got, since a name is added once it is accepted. query_table
        // without a name reports the tool alone, while a blank op after a good name reports the
        // name too.
        const char *metadata;
        // The service's message goes on past the summary given here.
        bool summaryStart = false;
    } cases[] = {
        {"update_page", R"({"data":{"total":1}})", "missing_page_id",
         u"update_page requires \"page\"."_s, R"({"tool_name":"update_page"})"},
        {"update_page", R"({"page":"  "})", "missing_page_id", u"update_page requires \"page\"."_s,
         R"({"tool_name":"update_page"})"},
        {"publish_scalar", R"({"name":" ","value":1})", "missing_scalar_name",
         u"publish_scalar requires \"name\"."_s, R"({"tool_name":"publish_scalar"})"},
        {"publish_scalar", R"({"name":" cash "})", "missing_scalar_value",
         u"publish_scalar requires \"value\"."_s,
         R"({"tool_name":"publish_scalar","name":"cash"})"},
        {"publish_table", R"({"rows":[{"id":"a"}]})", "missing_table_name",
         u"publish_table requires \"name\"."_s, R"({"tool_name":"publish_table"})"},
        {"publish_table", R"({"name":"cash_by_account","rows":[1,"x",[{"id":"a"}]]})",
         "missing_table_rows", u"publish_table requires a non-empty \"rows\" array."_s,
         R"({"tool_name":"publish_table","name":"cash_by_account"})"},
        {"publish_table", R"({"name":"cash_by_account","rows":{"id":"a"}})", "missing_table_rows",
         u"publish_table requires a non-empty \"rows\" array."_s,
         R"({"tool_name":"publish_table","name":"cash_by_account"})"},
        {"query_table", R"({"op":"list"})", "missing_table_name",
         u"query_table requires \"name\"."_s, R"({"tool_name":"query_table"})"},
        {"query_table", R"({"name":"cash_by_account","op":"  "})", "missing_table_op",
         u"query_table requires \"op\"."_s,
         R"({"tool_name":"query_table","name":"cash_by_account"})"},
        {"publish_to_kb", R"({"kind":"Incoming","section":"gmail","event":{}})", "missing_kb_kind",
         u"publish_to_kb requires \"kind\" to be \"incoming\" or \"curated\"."_s,
         R"({"tool_name":"publish_to_kb"})"},
        {"publish_to_kb", R"({"kind":"curated","section":"  ","event":{}})", "missing_kb_section",
         u"publish_to_kb requires \"section\"."_s, R"({"tool_name":"publish_to_kb"})"},
        {"publish_to_kb", R"({"kind":" incoming ","section":"gmail","event":"{\"a\":1}"})",
         "missing_kb_event", u"publish_to_kb requires \"event\" to be an object."_s,
         R"({"tool_name":"publish_to_kb","section":"gmail"})"},
        {"query_kb", R"({"section":"gmail"})", "missing_kb_kind",
         u"query_kb requires \"kind\" to be \"incoming\" or \"curated\"."_s,
         R"({"tool_name":"query_kb"})"},
        {"query_kb", R"({"kind":"incoming"})", "missing_kb_section",
         u"query_kb requires \"section\"."_s, R"({"tool_name":"query_kb"})"},
        // Data that is not an object is sent as {}, which a page with a required key rejects.
        {"update_page", R"({"page":"alpha","data":"{\"total\":1}"})", "page_update_failed",
         u"Exception: Page \"alpha\" update rejected: data does not match the page schema.\n"
         "Missing required field(s): total."_s,
         R"({"tool_name":"update_page","pageId":"alpha"})", true},
        {"update_page", R"({"page":"alpha","data":[{"total":1}]})", "page_update_failed",
         u"Exception: Page \"alpha\" update rejected"_s,
         R"({"tool_name":"update_page","pageId":"alpha"})", true},
        {"update_page", R"({"page":"gone","data":{}})", "page_update_failed",
         u"Exception: Page \"gone\" does not exist."_s,
         R"({"tool_name":"update_page","pageId":"gone"})", true},
        {"publish_scalar", R"({"name":"cash","value":{"a":1}})", "scalar_publish_failed",
         u"Exception: Scalar \"cash\" rejected: value must be a plain number"_s,
         R"({"tool_name":"publish_scalar","name":"cash"})", true},
        {"publish_scalar", R"({"name":"undefined","value":1})", "scalar_publish_failed",
         u"Exception: Scalar \"undefined\" is not defined."_s,
         R"({"tool_name":"publish_scalar","name":"undefined"})", true},
        {"publish_table", R"({"name":"cash_by_account","rows":[{"amount":1}]})",
         "table_publish_failed", u"Exception: Each row must include the key field \"id\"."_s,
         R"({"tool_name":"publish_table","name":"cash_by_account"})", true},
        {"query_table", R"({"name":"cash_by_account","op":"GET","key":"a"})", "table_query_failed",
         u"Exception: Unsupported query_table op \"GET\"."_s,
         R"({"tool_name":"query_table","name":"cash_by_account"})", true},
        {"query_table", R"({"name":"nothing","op":"list"})", "table_query_failed",
         u"Exception: Table \"nothing\" is not defined."_s,
         R"({"tool_name":"query_table","name":"nothing"})", true},
        {"publish_to_kb", R"({"kind":"incoming","section":"a/b","event":{"x":1}})",
         "kb_publish_failed", u"Exception: Knowledge base section \"a/b\""_s,
         R"({"tool_name":"publish_to_kb","section":"a/b"})", true},
        {"query_kb", R"({"kind":"curated","section":"../up"})", "kb_query_failed",
         u"Exception: Knowledge base section \"../up\""_s,
         R"({"tool_name":"query_kb","section":"../up"})", true},
        {"publish_intake_event", R"({"message":"m","attachment":"files/report.md"})",
         "missing_intake_namespace", u"publish_intake_event requires \"namespace\"."_s,
         R"({"tool_name":"publish_intake_event"})"},
        {"publish_intake_event", R"({"namespace":"  ","message":"m","attachment":"x"})",
         "missing_intake_namespace", u"publish_intake_event requires \"namespace\"."_s,
         R"({"tool_name":"publish_intake_event"})"},
        // A blank message fails before the attachment is looked at.
        {"publish_intake_event", R"({"namespace":" statements ","message":"  "})",
         "missing_intake_message", u"publish_intake_event requires \"message\"."_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})"},
        {"publish_intake_event", R"({"namespace":"statements","attachment":"files/report.md"})",
         "missing_intake_message", u"publish_intake_event requires \"message\"."_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})"},
        {"publish_intake_event", R"({"namespace":"statements","message":"m","attachment":" "})",
         "missing_intake_attachment", u"publish_intake_event requires \"attachment\"."_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})"},
        {"publish_intake_event",
         R"({"namespace":"a/b","message":"m","attachment":"files/report.md"})",
         "intake_publish_failed", u"Exception: Intake namespace \"a/b\" is invalid"_s,
         R"({"tool_name":"publish_intake_event","namespace":"a/b"})", true},
        {"publish_intake_event",
         R"({"namespace":"statements","message":"m","attachment":" files/none.pdf "})",
         "intake_publish_failed", u"Exception: Attachment \"files/none.pdf\" does not exist."_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})"},
        {"publish_intake_event",
         R"({"namespace":"statements","message":"m","attachment":"/elsewhere/a.pdf"})",
         "intake_publish_failed",
         u"Exception: Attachment /elsewhere/a.pdf is outside the agent workspace and no read "
         "access was granted for it."_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})"},
        {"publish_intake_event",
         R"({"namespace":"statements","message":"m","attachment":"../a2/files/x.pdf"})",
         "intake_publish_failed", u"Invalid argument(s): Path escapes the agent workspace: "_s,
         R"({"tool_name":"publish_intake_event","namespace":"statements"})", true},
    };
    // Taken before the first call and over the whole agents root, not only a1's folder, because
    // the knowledge base and the intake feed are stored beside it.
    const QMap<QString, QByteArray> before = filesUnder(agentsRoot());
    for (const auto &c : cases) {
        // The tool name alone would not tell the cases apart, as several share it, so the
        // arguments are added.
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const ToolExecutionResult result = co_await run(QString::fromUtf8(c.tool), c.arguments);
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.error(), QString::fromUtf8(c.code));
        // For a prefix case the result is cut to the expected length first. A shorter summary is
        // left whole by left() and still fails the comparison.
        EXPECT_EQ(c.summaryStart ? result.summary().left(c.summary.size()) : result.summary(),
                  c.summary);
        EXPECT_EQ(dumpCompact(result.metadata()), QString::fromUtf8(c.metadata));
        // A failure puts its text in the summary only, so a caller that reads the raw output gets
        // nothing.
        EXPECT_TRUE(result.rawOutput().isEmpty());
        EXPECT_TRUE(result.artifacts().empty());
        EXPECT_TRUE(result.durationMs().has_value());
    }
    // Compares paths and bytes, so new, deleted and altered files all show. It runs once after the
    // loop, and a difference does not tell which case caused it.
    EXPECT_EQ(filesUnder(agentsRoot()), before);
}

// Follows a page from the listing to a rewrite of its data element, then covers data that is not
// an object and an agent without pages.
CORO_TEST_F(WorkspaceActionHandlersTest, PagesAreListedAndUpdated)
{
    const ToolExecutionResult listed = co_await run(u"list_pages"_s, "{}");
    EXPECT_TRUE(listed.success());
    // Pages are named by their file name without .html, the same form that update_page takes as
    // \"page\".
    EXPECT_EQ(listed.summary(), u"2 page(s): alpha, beta"_s);
    EXPECT_EQ(listed.rawOutput(), u"- alpha\n- beta"_s);
    EXPECT_EQ(dumpCompact(listed.metadata()), uR"({"tool_name":"list_pages"})"_s);

    // The padded \" alpha \" is trimmed before the page is looked up, and the trimmed name is the
    // one in the messages and metadata.
    const ToolExecutionResult updated =
        co_await run(u"update_page"_s, R"({"page":" alpha ","data":{"total":5}})");
    EXPECT_TRUE(updated.success());
    EXPECT_EQ(updated.summary(), u"Page \"alpha\" data updated."_s);
    EXPECT_EQ(updated.rawOutput(), u"Page \"alpha\" data updated successfully."_s);
    // Unlike the metadata of a failure, this one has a \"type\", placed between the tool name and
    // the page id.
    EXPECT_EQ(dumpCompact(updated.metadata()),
              uR"({"tool_name":"update_page","type":"page_update","pageId":"alpha"})"_s);
    EXPECT_TRUE(updated.artifacts().empty());
    // The new object replaces the {} inside the script element of the file, so the data is part of
    // the stored page and not only of the result.
    EXPECT_TRUE(page("alpha").contains(uR"(id="__data__">{"total":5}</script>)"_s));

    // A page without required keys accepts the empty object that a list becomes.
    const ToolExecutionResult asList =
        co_await run(u"update_page"_s, R"({"page":"beta","data":[1]})");
    EXPECT_TRUE(asList.success());
    // The list [1] is sent on as {}, which is what the data element held already, so the page
    // comes out exactly as it was.
    EXPECT_EQ(page("beta"), QString::fromUtf8(kBetaPage));

    // Calls the service directly because run() always acts for a1. The fixture makes no pages for
    // a2, and that is answered as a success with a message, not as an error.
    const ToolExecutionResult none = co_await ToolsService::instance().executeLocalTool(
        u"list_pages"_s, Json::object(), u"a2"_s);
    EXPECT_TRUE(none.success());
    EXPECT_EQ(none.summary(), u"No pages found."_s);
    EXPECT_EQ(none.rawOutput(), u"No pages found."_s);
}

// Publishing succeeds even when some subscriptions no longer fit their page. The value is stored,
// the matching pages are filled and the rest is reported.
CORO_TEST_F(WorkspaceActionHandlersTest, ScalarsArePublishedWithTheirSkippedSubscriptions)
{
    // A null is accepted as a value. Only a call without the \"value\" key is refused, with
    // missing_scalar_value.
    const ToolExecutionResult plain =
        co_await run(u"publish_scalar"_s, R"({"name":"cash","value":null})");
    EXPECT_TRUE(plain.success());
    EXPECT_EQ(plain.summary(), u"Scalar \"cash\" published."_s);
    EXPECT_EQ(plain.rawOutput(), u"Scalar \"cash\" published successfully."_s);
    EXPECT_EQ(dumpCompact(plain.metadata()),
              uR"({"tool_name":"publish_scalar","type":"scalar_publish","name":"cash"})"_s);
    const Json stored = parseJson(FileIo::readBytes(underAgents(u"a1/data/scalars/cash.json"_s)));
    // Checked apart from the null below, because a file without the key would mean that nothing
    // was stored.
    EXPECT_TRUE(stored.contains("value"));
    EXPECT_TRUE(stored["value"].is_null());

    // Of the two subscriptions set up for net_worth, the one for \"total\" is served and the one
    // for \"x\" is skipped.
    const ToolExecutionResult noted = co_await run(
        u"publish_scalar"_s, R"({"name":"net_worth","value":1234.5,"as_of":"2024-03-01"})");
    EXPECT_TRUE(noted.success());
    const QString note = u"Page \"alpha\" no longer declares data-bind key \"x\" — subscription "
                         "entry for scalar \"net_worth\" was skipped."_s;
    // The same note appears in three places: after the count in the summary, on a line of its own
    // in the raw output, and as a list entry in the metadata.
    EXPECT_EQ(noted.summary(),
              u"Scalar \"net_worth\" published, but 1 subscription(s) were skipped: "_s + note);
    EXPECT_EQ(noted.rawOutput(), u"Scalar \"net_worth\" published successfully.\n"_s + note);
    EXPECT_EQ(noted.metadata()["subscription_mismatches"], jsonArray(QStringList{note}));
    // The list of mismatches must not push the tool name from the first place in the metadata.
    EXPECT_EQ(noted.metadata().begin().key(), "tool_name");
    // The page gets text made for display: the number 1234.5 arrives as \"1,234.5\" with a
    // thousands separator, in a string.
    EXPECT_TRUE(page("alpha").contains(uR"({"total":"1,234.5"})"_s)) << page("alpha").toStdString();
    const Json netWorth =
        parseJson(FileIo::readBytes(underAgents(u"a1/data/scalars/net_worth.json"_s)));
    // The short prefix fits 2024-03-01 as well as 2024-02-29, so the check still holds if the
    // stored time falls on the day before in another time zone.
    EXPECT_TRUE(netWorth["as_of"].get<QString>().startsWith(u"2024-0"_s));
}

// The queries work on the row published first, so the order of the calls matters.
CORO_TEST_F(WorkspaceActionHandlersTest, TablesArePublishedAndQueried)
{
    // The 1 in the list is not an object and is dropped, leaving one row. A list in which nothing
    // is left would be refused.
    const ToolExecutionResult published = co_await run(
        u"publish_table"_s, R"({"name":" cash_by_account ","rows":[1,{"id":"a","amount":3}]})");
    EXPECT_TRUE(published.success()) << published.summary().toStdString();
    // The count is of the rows kept, so two entries in the arguments give \"1 row(s)\".
    EXPECT_EQ(published.summary(), u"Table \"cash_by_account\": 1 row(s) published."_s);
    EXPECT_EQ(published.rawOutput(),
              u"Table \"cash_by_account\": 1 row(s) published successfully."_s);
    EXPECT_EQ(
        dumpCompact(published.metadata()),
        uR"({"tool_name":"publish_table","type":"table_publish","name":"cash_by_account","row_count":1})"_s);

    // The op is trimmed to \"get\" but its letter case is not changed; \"GET\" is refused as
    // unsupported. A null column does no harm to an op that does not need one.
    const ToolExecutionResult got = co_await run(
        u"query_table"_s, R"({"name":"cash_by_account","op":" get ","key":"a","column":null})");
    EXPECT_TRUE(got.success()) << got.summary().toStdString();
    EXPECT_EQ(got.summary(), u"Table \"cash_by_account\" query \"get\" complete."_s);
    // The row comes back inside an object under \"row\", with the amount still a number.
    EXPECT_EQ(got.rawOutput(), uR"({"row":{"id":"a","amount":3}})"_s);
    EXPECT_EQ(
        dumpCompact(got.metadata()),
        uR"({"tool_name":"query_table","type":"table_query","name":"cash_by_account","op":"get"})"_s);

    // One row with amount 3 gives the sum 3, returned under \"value\" in place of \"row\".
    const ToolExecutionResult summed = co_await run(
        u"query_table"_s, R"({"name":"cash_by_account","op":"sum","column":"amount"})");
    EXPECT_EQ(summed.rawOutput(), uR"({"value":3})"_s);
}

CORO_TEST_F(WorkspaceActionHandlersTest, KnowledgeBaseEventsArePublishedAndQueried)
{
    // The first section is padded with spaces and the second is not. Both events must land in the
    // same section, which the count of 2 further down confirms.
    for (const char *arguments :
         {R"({"kind":"incoming","section":" gmail ","event":{"message_id":"m1","n":1}})",
          R"({"kind":"incoming","section":"gmail","event":{"message_id":"m2","n":2}})"}) {
        const ToolExecutionResult published = co_await run(u"publish_to_kb"_s, arguments);
        EXPECT_TRUE(published.success()) << published.summary().toStdString();
        EXPECT_EQ(published.summary(),
                  u"Event published to incoming knowledge base section \"gmail\"."_s);
        EXPECT_EQ(published.rawOutput(), published.summary());
        EXPECT_EQ(
            dumpCompact(published.metadata()),
            uR"({"tool_name":"publish_to_kb","type":"kb_publish","kind":"incoming","section":"gmail"})"_s);
    }
    // The feed is under kb, outside a1's folder, with one JSON object on each line. The publisher
    // and time come before the event's own fields, and the check stops ahead of the time because
    // that varies.
    const QString line = readUnderAgents(u"kb/incoming/gmail_events.jsonl"_s).section(u'\n', 0, 0);
    EXPECT_TRUE(line.startsWith(uR"({"published_by":"a1","published_at":")"_s))
        << line.toStdString();

    // A filter given as text does not narrow anything, so \"message_id=m1\" returns both events,
    // while the object form with m2 returns one. A section that was never written to gives an
    // empty list and not an error.
    const struct
    {
        const char *arguments;
        // Expected in three places that must agree: the summary, the length of the returned list
        // and the metadata.
        int count;
        QString summary;
    } queries[] = {
        {R"({"kind":"incoming","section":"gmail","filter":"message_id=m1"})", 2,
         u"2 event(s) in incoming knowledge base section \"gmail\"."_s},
        {R"({"kind":"incoming","section":"gmail","filter":{"message_id":"m2"}})", 1,
         u"1 event(s) in incoming knowledge base section \"gmail\"."_s},
        {R"({"kind":"curated","section":"bills"})", 0,
         u"0 event(s) in curated knowledge base section \"bills\"."_s},
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.arguments);
        const ToolExecutionResult result = co_await run(u"query_kb"_s, q.arguments);
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.summary(), q.summary);
        const Json events = parseJson(result.rawOutput());
        // Stops the test if the output is not a list, since the length checked next would then
        // mean something else.
        CO_ASSERT_TRUE(events.is_array());
        EXPECT_EQ(events.size(), size_t(q.count));
        // The list is written on a single line, even with two events in it.
        EXPECT_FALSE(result.rawOutput().contains(u'\n'));
        EXPECT_EQ(result.metadata()["count"], q.count);
        EXPECT_EQ(result.metadata()["type"], "kb_query");
    }
    // The filter value is the number 2 and matches the stored number, so filters are not limited
    // to text.
    const ToolExecutionResult one =
        co_await run(u"query_kb"_s, R"({"kind":"incoming","section":"gmail","filter":{"n":2}})");
    EXPECT_EQ(parseJson(one.rawOutput())[0]["message_id"], "m2");
}

CORO_TEST_F(WorkspaceActionHandlersTest, WorkspaceFilesAreReadRelativeOrUnderAGrant)
{
    // The path \"./files//report.md\" is normalised first, and the short form \"files/report.md\"
    // is used in the summary, the metadata and the artifact.
    const ToolExecutionResult read =
        co_await run(u"read_agent_workspace_file"_s, R"({"path":"./files//report.md"})");
    EXPECT_TRUE(read.success()) << read.summary().toStdString();
    EXPECT_EQ(read.summary(), u"Read files/report.md."_s);
    EXPECT_EQ(read.rawOutput(), u"# Report\n"_s);
    const Json &metadata = read.metadata();
    EXPECT_EQ(metadata["path"], "files/report.md");
    // The text \"# Report\\n\" is 9 bytes long: the sign, a space, six letters and the line break.
    EXPECT_EQ(metadata["sizeBytes"], 9);
    const QString modified = metadata["modifiedAt"].get<QString>();
    // The time is given without the Z that marks UTC, yet it must still parse as a timestamp.
    EXPECT_FALSE(modified.endsWith(u'Z'));
    EXPECT_TRUE(Timestamp::tryParse(modified).has_value()) << modified.toStdString();
    // Ends the test when there is no artifact, because front() on an empty list is undefined.
    CO_ASSERT_EQ(read.artifacts().size(), 1U);
    EXPECT_EQ(dumpCompact(read.artifacts().front()),
              uR"({"type":"file","path":"files/report.md"})"_s);

    const GrantedFile granted = co_await grantedOutsideFile(u"notes.txt"_s, u"outside notes"_s);
    const QString &outside = granted.path;

    // Kept in a variable because run() takes a pointer into these bytes. The first failure case
    // uses the same arguments again, so the run id is the only difference between success and
    // refusal.
    const QByteArray outsideArguments = dumpCompactUtf8(Json::object({{"path", outside}}));
    const ToolExecutionResult underGrant =
        co_await run(u"read_agent_workspace_file"_s, outsideArguments.constData(), granted.runId);
    EXPECT_TRUE(underGrant.success()) << underGrant.summary().toStdString();
    EXPECT_EQ(underGrant.rawOutput(), u"outside notes"_s);
    // A file outside the workspace is reported by its full path, not by one relative to the
    // agent's folder.
    EXPECT_EQ(underGrant.summary(), u"Read "_s + outside + u"."_s);
    EXPECT_EQ(underGrant.artifacts().front()["path"], Json(outside));

    const struct
    {
        QByteArray arguments;
        const char *code;
        // The path expected in the metadata, which on failure is the one the caller sent.
        // \"files/../files/x.exe\" is not shortened, and a call without a path reports an empty
        // string.
        Json path;
    } failures[] = {
        {outsideArguments, "access_denied", outside},
        {R"({"path":"files/none.md"})", "not_found", "files/none.md"},
        {R"({"path":""})", "path_required", ""},
        {"{}", "path_required", ""},
        {R"({"path":"files/../files/x.exe"})", "not_found", "files/../files/x.exe"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.arguments.toStdString());
        // Without the run's execution id the once grant does not apply.
        const ToolExecutionResult result =
            co_await run(u"read_agent_workspace_file"_s, f.arguments.constData());
        EXPECT_FALSE(result.success());
        EXPECT_EQ(result.error(), QString::fromUtf8(f.code));
        // The wording is left open here; the error code is the part that callers can compare.
        EXPECT_FALSE(result.summary().isEmpty());
        Json expected = Json::object({{"tool_name", "read_agent_workspace_file"}});
        expected["path"] = f.path;
        EXPECT_EQ(result.metadata(), expected);
        EXPECT_TRUE(result.artifacts().empty());
        EXPECT_TRUE(result.rawOutput().isEmpty());
    }

    // Normalisation raises for an escape before the handler could answer "path_escape".
    const std::optional<Exception> escape = co_await test::throwsA<Exception>(
        run(u"read_agent_workspace_file"_s, R"({"path":"../other/x.md"})"));
    // Must hold before the exception is dereferenced below. An escaping path leaves this tool as
    // an exception, whereas publish_intake_event turns the same kind of path into a failed result.
    CO_ASSERT_TRUE(escape.has_value());
    EXPECT_TRUE(escape->message().contains(u"escapes the agent workspace"_s))
        << escape->message().toStdString();
}

// The request tools neither wait for an answer nor grant anything here. They succeed at once and
// hand the request back as text and metadata.
CORO_TEST_F(WorkspaceActionHandlersTest, UserRequestsAnswerDirectCallers)
{
    // The options are a string and not a list, so they are left out. The absent prompt and reason
    // become empty strings, and the input kind falls back to free_text.
    const ToolExecutionResult bare = co_await run(u"request_user_input"_s, R"({"options":"a,b"})");
    EXPECT_TRUE(bare.success());
    EXPECT_EQ(bare.summary(), u"User input requested."_s);
    // Qt treats a null and an empty string as equal, so this accepts either.
    EXPECT_EQ(bare.rawOutput(), QString());
    EXPECT_EQ(
        dumpCompact(bare.metadata()),
        uR"({"tool_name":"request_user_input","type":"request_user_input","prompt":"","reason":"","inputKind":"free_text"})"_s);

    // The input kind \"odd\" is passed on as given, with no check against known kinds. The prompt
    // and the reason are trimmed, while the options are kept as they came.
    const ToolExecutionResult choice = co_await run(
        u"request_user_input"_s,
        R"({"prompt":" Pick one ","reason":" needed ","inputKind":"odd","options":[{"id":"a","label":"A"}]})");
    EXPECT_EQ(choice.summary(), u"Pick one"_s);
    EXPECT_EQ(choice.rawOutput(), u"Pick one\nReason: needed"_s);
    EXPECT_EQ(
        dumpCompact(choice.metadata()),
        uR"({"tool_name":"request_user_input","type":"request_user_input","prompt":"Pick one","reason":"needed","inputKind":"odd","options":[{"id":"a","label":"A"}]})"_s);

    const ToolExecutionResult reasonOnly =
        co_await run(u"request_user_input"_s, R"({"reason":"why"})");
    // Without a prompt the reason stands alone, with no blank line in front of it.
    EXPECT_EQ(reasonOnly.rawOutput(), u"Reason: why"_s);

    // The caller's own \"type\" goes into the metadata, so it cannot be relied on there to name
    // the kind of request.
    const ToolExecutionResult access = co_await run(
        u"request_file_access"_s, R"({"path":"/data/x","type":"custom","access":"read"})");
    EXPECT_TRUE(access.success());
    EXPECT_EQ(access.summary(), u"File access approval requested."_s);
    // The raw output repeats the arguments in the order they were sent, while the metadata puts
    // the type ahead of the path.
    EXPECT_EQ(access.rawOutput(), uR"({"path":"/data/x","type":"custom","access":"read"})"_s);
    EXPECT_EQ(
        dumpCompact(access.metadata()),
        uR"({"tool_name":"request_file_access","type":"custom","path":"/data/x","access":"read"})"_s);
}

// Follows an event from the call to the feed and to the copied attachment, then repeats the call
// with a file from outside the workspace.
CORO_TEST_F(WorkspaceActionHandlersTest, IntakeEventsAreRecordedAsWritten)
{
    // The namespace and the attachment path are trimmed. The message is trimmed only to see
    // whether it is blank, and is stored as it was sent.
    const ToolExecutionResult published = co_await run(
        u"publish_intake_event"_s,
        R"({"namespace":" statements ","message":"  Q3 statement \n","attachment":" files/report.md "})");
    EXPECT_TRUE(published.success()) << published.summary().toStdString();
    EXPECT_EQ(published.summary(), u"Event published to intake namespace \"statements\"."_s);
    EXPECT_EQ(published.rawOutput(), published.summary());
    // Neither the message nor the attachment is repeated in the metadata; they are found in the
    // feed alone.
    EXPECT_EQ(
        dumpCompact(published.metadata()),
        uR"({"tool_name":"publish_intake_event","type":"intake_publish","namespace":"statements"})"_s);
    EXPECT_TRUE(published.artifacts().empty());
    EXPECT_TRUE(published.durationMs().has_value());

    // The feed keeps the message untrimmed beside the copy of the file.
    const QStringList lines =
        readUnderAgents(u"intake/statements_events.jsonl"_s).split(u'\n', Qt::SkipEmptyParts);
    // Skipping empty parts drops the piece after the last line break, so one event counts as one
    // line. The check also guards the first() call below.
    CO_ASSERT_EQ(lines.size(), 1);
    const Json event = parseJson(lines.first());
    EXPECT_EQ(event["message"], "  Q3 statement \n");
    EXPECT_EQ(event["published_by"], "a1");
    // The stored path is relative to the agents root and not to a1's folder, so readUnderAgents
    // can open it as it is.
    const QString copy = event["attachment_path"].get<QString>();
    EXPECT_TRUE(copy.startsWith(u"intake/statements/attachments/evt_"_s)) << copy.toStdString();
    // The copy has the same content as the agent's report, so the event does not depend on the
    // original staying in place.
    EXPECT_EQ(readUnderAgents(copy), u"# Report\n"_s);

    // A file outside the agent's folder goes in only under a read grant of the publishing run.
    const GrantedFile outside = co_await grantedOutsideFile(u"statement.csv"_s, u"a,b"_s);
    // Kept in a variable because both calls below take a pointer into it. They send the same bytes
    // and differ only in the run id.
    const QByteArray arguments = dumpCompactUtf8(Json::object(
        {{"namespace", "statements"}, {"message", "m"}, {"attachment", outside.path}}));
    const ToolExecutionResult ungranted =
        co_await run(u"publish_intake_event"_s, arguments.constData());
    EXPECT_EQ(ungranted.error(), u"intake_publish_failed"_s);
    // The run id makes the read grant count, so the file that was refused a moment ago can now be
    // copied into the intake folder.
    const ToolExecutionResult granted =
        co_await run(u"publish_intake_event"_s, arguments.constData(), outside.runId);
    EXPECT_TRUE(granted.success()) << granted.summary().toStdString();
    // Two line breaks stand for the first event and the granted one. The refused call in between
    // must not have added a line.
    EXPECT_EQ(readUnderAgents(u"intake/statements_events.jsonl"_s).count(u'\n'), 2);
}

} // namespace
