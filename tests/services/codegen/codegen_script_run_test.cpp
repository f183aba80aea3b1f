/*
 * Checks how a compiled script runs as a Python child process, how its printed lines and its exit
 * become a JSON record, and how such a run is reviewed and its script replaced. Tests write a
 * script for agent a1, then start it directly with runWorkflowScriptProcess or through
 * executeRunWorkflowScript, which first refreshes the server snapshot and resolves the
 * environment. The review tests put a record into the agent's messages and let a fake model server
 * answer. A script has to be written before the run that needs it, and a model reply queued before
 * the review that asks for it.
 */
#include "codegen_service_test_support.h"
#include "coro_test.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_oauth_grant.h"
#include "process_check.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using CodegenScriptRunTest = test::CodegenTestBase;

// Compared as a whole with the system text the service sends, line breaks included, so a change of
// wording there has to be repeated here.
const QString kReviewPrompt =
    u"You are reviewing a previously-generated compiled Python workflow script\n"
    u"against what it actually captured and produced on its most recent run.\n"
    u"You're given: the script's full source, the complete raw data every MCP\n"
    u"tool call in that run received and returned, and the plain text the\n"
    u"script itself printed as its own summary.\n\n"
    u"Determine whether the script's derived output is actually supported by\n"
    u"the raw data -- look specifically for derived numbers/fields that don't\n"
    u"match what's actually present in the raw results (a wrong nesting level,\n"
    u"a lookup that silently found nothing where the raw data has entries,\n"
    u"etc).\n\n"
    u"Output ONLY a single raw JSON object (no markdown fences, no commentary)\n"
    u"with exactly these keys:\n{\n  \"consistent\": <true|false>,\n"
    u"  \"diagnosis\": \"<one paragraph: what you found, or confirmation everything checks "
    u"out>\",\n"
    u"  \"patched_script\": \"<the corrected full script text, or null if consistent is "
    u"true>\"\n}\n"
    u"Change only what's needed to fix the specific inconsistency you found --\n"
    u"preserve the script's tool calls, arguments, and overall structure exactly\n"
    u"as they are.\n"_s;

QString scriptPath()
{
    return AppPaths::instance().agentCodegenScriptPath(u"a1"_s);
}

// Writes the source exactly as given, with no import lines added, so each script has to import
// what it uses.
void writeScript(const QString &source)
{
    FileIo::writeTextAtomic(scriptPath(), source);
}

// Starts the script without resolving any server environment or refreshing the snapshot. The
// parameters are taken by value, so the coroutine owns them while it is suspended.
QCoro::Task<Json> run(QStringList arguments = {}, QMap<QString, QString> environment = {})
{
    CodegenService service;
    Json record = co_await service.runWorkflowScriptProcess(scriptPath(), std::move(arguments),
                                                            std::move(environment));
    co_return record;
}

// A script line that prints the JSON text as it stands.
QString emitLine(const char *json)
{
    // The text goes between single quotes without any escaping, so the JSON must not contain a
    // single quote, a backslash or a line break.
    return u"print('"_s + QString::fromUtf8(json) + u"')\n"_s;
}

// Text and payload hold the same record. The review works from the payload, which is why a message
// of this kind without one is passed over.
Message compiledRunMessage(const Json &payload)
{
    Message message;
    message.text = dumpCompact(payload);
    message.kind = u"compiled_run"_s;
    message.payload = payload;
    return message;
}

// Each case compares the complete compact JSON, so the order of the keys and the absence of a key
// count as much as the values. A successful record has no "error", for instance.
CORO_TEST_F(CodegenScriptRunTest, RecordsOfWhatScriptsPrintAndHowTheyEnd)
{
    // A successful run that printed only blanks gets the "no output" sentence, while a failed one
    // keeps an empty progressText. The error is the trimmed stderr if there is any and otherwise
    // names the exit code; a script killed by signal 9 reports 128 + 9 = 137. Printed JSON without
    // an event key, like {"total": 3}, stays ordinary text.
    const struct
    {
        QString body;
        // In the case with events, the start of b takes the place of a, so a leaves no record and
        // b's result is joined with b's own server and arguments. The error for c had no start and
        // is recorded without either. The unknown event and the unfinished e vanish, and no event
        // line shows up in progressText, which is just "done".
        const char *record;
    } cases[] = {
        {u"pass"_s, R"({"type":"compiled_run","ok":true,"progressText":)"
                    R"("Completed successfully (no output printed).","toolCalls":[]})"},
        {u"print()\nprint('  \\t ')"_s,
         R"({"type":"compiled_run","ok":true,"progressText":)"
         R"("Completed successfully (no output printed).","toolCalls":[]})"},
        {u"sys.exit(2)"_s, R"({"type":"compiled_run","ok":false,"progressText":"",)"
                           R"("error":"Exited with code 2","toolCalls":[]})"},
        {u"print('  step one  ')\nprint(json.dumps({'total': 3}))\nprint('[1]')\n"
         u"sys.stderr.write('  boom\\n')\nsys.exit(1)"_s,
         R"({"type":"compiled_run","ok":false,"progressText":"step one\n{\"total\": 3}\n[1]",)"
         R"("error":"boom","toolCalls":[]})"},
        // Two starts: the second is pending; a result without a start; an unknown event; a
        // call that never finishes.
        {emitLine(
             R"({"_codegen_event": "tool_call_started", "tool": "a", "server": "s", "args": {"x": 1}})")
             + emitLine(
                 R"({"_codegen_event": "tool_call_started", "tool": "b", "server": "s", "args": {}})")
             + emitLine(
                 R"({"_codegen_event": "tool_call_result", "tool": "b", "result": {"n": 2}})")
             + emitLine(R"({"_codegen_event": "tool_call_error", "tool": "c", "error": "no"})")
             + emitLine(R"({"_codegen_event": "progress", "tool": "d"})")
             + emitLine(
                 R"({"_codegen_event": "tool_call_started", "tool": "e", "server": "s", "args": {}})")
             + u"print('done')"_s,
         R"({"type":"compiled_run","ok":true,"progressText":"done","toolCalls":[)"
         R"({"tool":"b","server":"s","args":{},"ok":true,"result":{"n":2}},)"
         R"({"tool":"c","ok":false,"error":"no"}]})"},
        // Bytes that are not UTF-8, and a last line without a line break.
        {u"sys.stdout.buffer.write(b'caf\\xe9\\r\\nlast')"_s,
         "{\"type\":\"compiled_run\",\"ok\":true,\"progressText\":\"caf\xEF\xBF\xBD\\nlast\","
         "\"toolCalls\":[]}"},
        {u"print('before')\nsys.stdout.flush()\nos.kill(os.getpid(), 9)"_s,
         R"({"type":"compiled_run","ok":false,"progressText":"before",)"
         R"("error":"Exited with code 137","toolCalls":[]})"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        // The imports stand in front of every body, so the cases can use json, os and sys freely.
        writeScript(u"import json, os, sys\n"_s + testCase.body + u"\n"_s);
        const Json record = co_await run();
        EXPECT_EQ(dumpCompact(record), QString::fromUtf8(testCase.record));
    }
}

// The script reports its own arguments, variables and working directory, which shows what the
// runner hands to the process besides the script itself.
CORO_TEST_F(CodegenScriptRunTest, ArgumentsEnvironmentAndFolderReachTheScript)
{
    writeScript(u"import json, os, sys\nprint(json.dumps(sys.argv[1:]))\n"
                u"print(os.environ['PYTHONUNBUFFERED'], os.environ['EXTRA'])\n"
                u"print(os.getcwd() == os.path.dirname(os.path.abspath(__file__)))\n"_s);
    QStringList lines;
    CodegenService service;
    // Called with single lines as text. It refers to the local list, which therefore has to live
    // until the run has been awaited.
    const CodegenService::ScriptLineCallback onLine = [&lines](const QString &line) {
        lines.append(line);
    };
    const QStringList arguments{u"{\"a\":1}"_s};
    const QMap<QString, QString> environment{{u"EXTRA"_s, u"e"_s}};
    const Json record =
        co_await service.runWorkflowScriptProcess(scriptPath(), arguments, environment, onLine);
    // The argument {"a":1} arrives as one item of sys.argv with its quotes intact, so nothing
    // splits or unquotes it on the way. The 1 on the second line is PYTHONUNBUFFERED, and True
    // means that the script runs in its own folder.
    EXPECT_EQ(textFormOf(record, "progressText"), u"[\"{\\\"a\\\":1}\"]\n1 e\nTrue"_s);
    // The callback gets the same lines that progressText joins with line breaks.
    EXPECT_EQ(lines, (QStringList{u"[\"{\\\"a\\\":1}\"]"_s, u"1 e"_s, u"True"_s}));
}

CORO_TEST_F(CodegenScriptRunTest,
            PythonThreeServesWhenPythonIsMissingAndNeitherGivesTheStartFailure)
{
    // The interpreter itself: what PATH names may be a launcher script that needs a shell.
    QProcess probe;
    // Has to run before PATH is changed below, since it finds python3 through the usual one.
    probe.start(u"python3"_s, {u"-c"_s, u"import sys; print(sys.executable)"_s});
    CO_ASSERT_TRUE(probe.waitForFinished(30000));
    const QString python3 = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    CO_ASSERT_TRUE(QFileInfo(python3).isExecutable());
    const QString onlyPython3 = tempFolder(u"bin-python3"_s);
    // The folder offers python3 and nothing called python, so the first name the runner tries is
    // bound to fail.
    CO_ASSERT_TRUE(QFile::link(python3, onlyPython3 + u"/python3"_s));
    writeScript(u"import sys\nprint(sys.executable)\n"_s);

    setEnv("PATH", onlyPython3);
    const Json fallback = co_await run();
    EXPECT_EQ(fallback["ok"], true);
    // Python reports the path it was started by, so the link's path shows that the interpreter
    // came from this folder and not from elsewhere on the machine.
    EXPECT_EQ(textFormOf(fallback, "progressText"), onlyPython3 + u"/python3"_s);

    // An empty folder hides both names. The run then gives a normal failed record that lists the
    // names in the order tried, instead of throwing.
    setEnv("PATH", tempFolder(u"bin-empty"_s));
    const Json none = co_await run();
    EXPECT_EQ(dumpCompact(none),
              uR"({"type":"compiled_run","ok":false,"progressText":"",)"
              uR"("error":"Failed to start: no Python interpreter found on PATH (tried: python, )"
              uR"(python3).","toolCalls":[]})"_s);
}

CORO_TEST_F(CodegenScriptRunTest, AScriptPastTheTimeLimitOrCancelledEndsWithEverythingItStarted)
{
    // Long enough for a loaded machine to start the interpreter and the child before the limit.
    CodegenService::setScriptTimeLimit(std::chrono::seconds(4));
    // The script gets this path as its first argument and leaves its child's pid there, the only
    // way for the test to find a process that the runner did not start itself.
    const QString pidFile = tempFolder(u"pids"_s) + u"/child"_s;
    // The pid is written before "waiting" is printed, so a run stopped on seeing that line has
    // already left the pid behind. Both processes sleep for 100 seconds, far beyond the limit, and
    // so cannot have ended by themselves when the test looks.
    writeScript(u"import subprocess, sys, time\n"
                u"child = subprocess.Popen([sys.executable, '-c', 'import time; "
                u"time.sleep(100)'])\n"
                u"open(sys.argv[1], 'w').write('%d\\n' % child.pid)\n"
                u"print('waiting', flush=True)\n"
                u"time.sleep(100)\n"_s);
    const QStringList arguments{pidFile};
    const Json record = co_await run(arguments);
    // A stopped script has no exit code of its own and is reported with -1. What it printed before
    // the stop is kept.
    EXPECT_EQ(dumpCompact(record), uR"({"type":"compiled_run","ok":false,"progressText":)"
                                   uR"("waiting","error":"Exited with code -1","toolCalls":[]})"_s);
    const qint64 child = test::pidFromFile(pidFile);
    CO_ASSERT_TRUE(child > 0);
    // Stopping the interpreter alone would leave this child asleep, so the runner has to end the
    // whole group of processes.
    EXPECT_TRUE(test::processIsGone(child));

    // A cancelled run ends the same way, long before the limit.
    CodegenService::setScriptTimeLimit(std::chrono::seconds(300));
    // Otherwise the first run's pid could be read again and would pass as the second child,
    // already gone.
    FileIo::removeFile(pidFile);
    bool cancelled = false;
    // Turns true at the first "waiting" line and stays true whatever follows, so the predicate
    // cannot miss it between two checks.
    const CodegenService::ScriptLineCallback onLine = [&cancelled](const QString &line) {
        cancelled = cancelled || line == u"waiting"_s;
    };
    const LlmCancelPredicate shouldCancel = [&cancelled] { return cancelled; };
    CodegenService service;
    const QMap<QString, QString> noEnvironment;
    const Json stopped = co_await service.runWorkflowScriptProcess(
        scriptPath(), arguments, noEnvironment, onLine, shouldCancel);
    // The record of a cancelled run equals that of one past its limit, so a reader cannot tell the
    // two apart from it.
    EXPECT_EQ(stopped, record);
    const qint64 secondChild = test::pidFromFile(pidFile);
    CO_ASSERT_TRUE(secondChild > 0);
    EXPECT_TRUE(test::processIsGone(secondChild));
}

// Goes through the call the agent's console uses, where the answer is a text and a success flag
// and a missing script is an ordinary failed answer.
CORO_TEST_F(CodegenScriptRunTest, ConsoleToolRunsTheScriptWithItsArguments)
{
    test::LogCapture logs;
    CodegenService &codegen = service();
    const Json noArguments = Json::object();
    const std::pair<QString, bool> missing =
        co_await codegen.executeRunWorkflowScript(agent, noArguments);
    EXPECT_EQ(missing, (std::pair{u"No compiled script exists for this agent yet -- call "
                                  u"generate_code first."_s,
                                  false}));

    writeScript(u"import json, sys\nprint(json.dumps(sys.argv[1:]))\n"_s);
    // Only an object with something in it is passed on, as a single argument of compact JSON. An
    // empty object, a null, a string that merely contains JSON and a missing "args" all leave
    // sys.argv empty.
    const struct
    {
        const char *arguments;
        const char *printed;
    } cases[] = {
        {R"({})", "[]"},
        {R"({"args": {}})", "[]"},
        {R"({"args": "{\"city\": \"Oslo\"}"})", "[]"},
        {R"({"args": null})", "[]"},
        {R"({"args": {"city": "Oslo", "n": 2}})",
         R"([\"{\\\"city\\\":\\\"Oslo\\\",\\\"n\\\":2}\"])"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.arguments);
        const Json arguments = Json::parse(testCase.arguments);
        const std::pair<QString, bool> answer =
            co_await codegen.executeRunWorkflowScript(agent, arguments);
        EXPECT_TRUE(answer.second);
        // The record is indented by two spaces here. The printed text is itself JSON inside a JSON
        // string, so its quotes are escaped a second time, which explains the triple backslashes
        // in the last case.
        EXPECT_EQ(answer.first, u"{\n  \"type\": \"compiled_run\",\n  \"ok\": true,\n"
                                u"  \"progressText\": \""_s
                                    + QString::fromUtf8(testCase.printed)
                                    + u"\",\n  \"toolCalls\": []\n}"_s);
    }
    // The snapshot is refreshed before each run; when it cannot be, the run goes on.
    EXPECT_EQ(test::CodegenTestBase::read(u"mcp_servers.json"_s), u"{}"_s);
    FileIo::removeFile(test::CodegenTestBase::file(u"mcp_servers.json"_s));
    // A folder in the place of the file makes the next snapshot write fail without touching the
    // script.
    FileIo::ensureDirectory(test::CodegenTestBase::file(u"mcp_servers.json"_s));
    writeScript(u"import sys\nsys.exit(4)\n"_s);
    const std::pair<QString, bool> failed =
        co_await codegen.executeRunWorkflowScript(agent, noArguments);
    // The failure comes from the script's own exit code 4, which shows that it was started in
    // spite of the failed refresh. The refresh leaves one log line and nothing in the answer.
    EXPECT_FALSE(failed.second);
    EXPECT_TRUE(failed.first.contains(u"\"error\": \"Exited with code 4\""_s));
    EXPECT_EQ(logs.startingWith(u"CodegenService._executeRunWorkflowScript: snapshot refresh "
                                u"failed: FileSystemException: "_s)
                  .size(),
              1);
}

CORO_TEST_F(CodegenScriptRunTest, RunEnvironmentOfTheSelectedServers)
{
    // Letters become upper case and other characters underscores. In the second id the blank and
    // the ü give one underscore each, so the rule works on characters and not on the two UTF-8
    // bytes of ü.
    EXPECT_EQ(CodegenService::oauthEnvVarName(u"my-server.1"_s), u"MCP_OAUTH_TOKEN_MY_SERVER_1"_s);
    EXPECT_EQ(CodegenService::serverEnvVarName(u"Files ü"_s), u"MCP_SERVER_ENV_FILES__"_s);

    // The four entries differ in what they should add to a run: a remote one that may need a
    // token, one with variables, one without any, and one the agent has not selected. The remote
    // one is disabled but selected, and is still checked for its token below.
    const Json servers = Json::parse(R"({"mcpServers": {
        "remote": {"transport": "streamable-http", "url": "https://mcp.example/mcp",
                   "displayName": "Remote Tools", "enabled": false},
        "local": {"command": "python3", "args": [], "env": {"API_KEY": "v1", "MODE": "x"}},
        "plain": {"command": "python3", "args": []},
        "unselected": {"command": "python3", "args": [], "env": {"OTHER": "o"}}}})");
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(), dumpPrettyUtf8(servers));
    agent->mcpServers = {u"remote"_s, u"local"_s, u"plain"_s};

    // A remote server that never signed in gets no token and does not stop the run.
    CodegenService &codegen = service();
    const Json noArguments = Json::object();
    const QMap<QString, QString> environment = co_await codegen.resolveOAuthEnvForRun(agent);
    // Neither the server without variables nor the unselected one appears. An empty set of
    // variables gives no entry at all, rather than an empty object.
    EXPECT_EQ(environment, (QMap<QString, QString>{
                               {u"MCP_SERVER_ENV_LOCAL"_s, uR"({"API_KEY":"v1","MODE":"x"})"_s}}));

    // One whose token is gone stops it before the script starts.
    McpOAuthGrant grant;
    grant.serverId = u"remote"_s;
    grant.resourceUrl = u"https://mcp.example/mcp"_s;
    grant.accessToken = u"expired"_s;
    // An hour in the past. With a grant stored but no longer usable, the run is refused, while a
    // server with no grant at all was let through above.
    grant.expiresAt = Timestamp::now().addSecs(-3600);
    co_await McpOAuthService::instance().saveGrant(grant);
    const QString reauthorize = u"Remote Tools needs reauthorization -- open this agent in Quennel "
                                u"and reconnect the MCP server, then re-run."_s;
    const std::optional<McpOAuthRequiredException> failure =
        co_await test::throwsA<McpOAuthRequiredException>(codegen.resolveOAuthEnvForRun(agent));
    CO_ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), reauthorize);

    // The script's only effect is to create this file, so its absence after the run proves that
    // the interpreter was not started.
    const QString marker = tempFolder(u"marks"_s) + u"/ran"_s;
    writeScript(u"open(r'"_s + marker + u"', 'w').write('ran')\n"_s);
    const std::pair<QString, bool> answer =
        co_await codegen.executeRunWorkflowScript(agent, noArguments);
    // The exception thrown by resolveOAuthEnvForRun is turned into a failed answer with the same
    // text, so the caller of the console tool does not see it thrown.
    EXPECT_EQ(answer, (std::pair{reauthorize, false}));
    EXPECT_FALSE(QFileInfo::exists(marker));

    // A signed-in server's current token goes to the script.
    grant.accessToken = u"fresh-token"_s;
    grant.expiresAt = Timestamp::now().addSecs(3600);
    co_await McpOAuthService::instance().saveGrant(grant);
    const QMap<QString, QString> signedIn = co_await codegen.resolveOAuthEnvForRun(agent);
    EXPECT_EQ(signedIn.value(u"MCP_OAUTH_TOKEN_REMOTE"_s), u"fresh-token"_s);
}

// Goes through the review's conditions in the order in which they are checked: a recorded run,
// then a script on disk, and only then a request to the model.
CORO_TEST_F(CodegenScriptRunTest, ReviewSendsTheRunAndReadsTheVerdict)
{
    CodegenService &codegen = service();
    const CodegenReviewResult noRun = co_await codegen.reviewLastRun(agent);
    EXPECT_EQ(noRun.message, u"This agent has no compiled run to review yet."_s);

    const Json older = Json::parse(R"({"type":"compiled_run","ok":true,"progressText":"old"})");
    const Json newest = Json::parse(
        R"({"type":"compiled_run","ok":false,"progressText":"Total: 0","error":"boom",)"
        R"("toolCalls":[{"tool":"list","server":"s","args":{},"ok":true,"result":{"items":[1]}}]})");
    // Still marked as a compiled run but with no payload, so it must not be chosen although it
    // comes after the newest complete one.
    Message withoutPayload = compiledRunMessage(newest);
    withoutPayload.payload.reset();
    Message text;
    text.text = u"later"_s;
    // The search has to go from the end past the plain text and the message without payload, and
    // stop at the newest record rather than the older one.
    agent->messages = {compiledRunMessage(older), compiledRunMessage(newest), withoutPayload, text};
    EXPECT_EQ(CodegenService::lastCompiledRunMessage(*agent)->payload, newest);

    const CodegenReviewResult noScript = co_await codegen.reviewLastRun(agent);
    EXPECT_EQ(noScript.message, u"No compiled script exists for this agent anymore."_s);
    // Neither refusal so far has cost a request to the model.
    EXPECT_TRUE(server.openAiRequests().isEmpty());

    writeScript(u"print('Total:', 0)"_s);
    // The reply sits in a code fence although the prompt forbids it, the diagnosis is padded, and
    // patched_script is a number. The fence and the blanks are removed, and the number is ignored
    // because a consistent verdict needs no script.
    server.answerOpenAiTurns({test::textTurn(
        u"```json\n{\"consistent\": true, \"diagnosis\": \" All good. \", \"patched_script\": 3}\n```"_s)});
    const CodegenReviewResult consistent = co_await codegen.reviewLastRun(agent);
    EXPECT_TRUE(consistent.ok);
    EXPECT_EQ(consistent.message, u"Review complete."_s);
    EXPECT_TRUE(consistent.consistent);
    EXPECT_EQ(consistent.diagnosis, std::optional<QString>(u"All good."_s));
    EXPECT_EQ(consistent.patchedScript, std::nullopt);

    const std::pair<QString, QString> sent = sentMessages();
    EXPECT_EQ(sent.first, kReviewPrompt);
    // The tool calls are sent as indented JSON, and the script's output and error as separate
    // sections, so the model can compare what was printed (Total: 0) with what was received (items
    // holding 1).
    EXPECT_EQ(sent.second, u"Script source:\n```python\nprint('Total:', 0)\n```\n\n"
                           u"Captured tool calls from its most recent run (JSON):\n"
                           u"[\n  {\n    \"tool\": \"list\",\n    \"server\": \"s\",\n"
                           u"    \"args\": {},\n    \"ok\": true,\n    \"result\": {\n"
                           u"      \"items\": [\n        1\n      ]\n    }\n  }\n]\n\n"
                           u"Script's own derived output from that run:\nTotal: 0\n\n"
                           u"Script exited with an error:\nboom\n"_s);
}

CORO_TEST_F(CodegenScriptRunTest, ReviewRepliesThatAreRefusedOrOdd)
{
    writeScript(u"print(1)"_s);
    // A record without progressText or toolCalls is still enough to start a review.
    agent->messages = {compiledRunMessage(Json::parse(R"({"type":"compiled_run","ok":true})"))};
    const QString flagged =
        u"The model flagged an inconsistency but did not provide a corrected script."_s;
    // Replies that are empty or a bare fence count as no review, and text that is not a JSON
    // object as an invalid one. Values of the wrong type inside an object end as "Review failed".
    // The string "true" is not accepted as true, so such a reply needs a script: with " print(2) "
    // it succeeds and the script is trimmed, without one it is refused.
    const struct
    {
        QString reply;
        bool ok;
        QString message; // a message ending in "…" is compared by its beginning
        std::optional<QString> patched;
    } cases[] = {
        {u"  "_s, false, u"The model did not return a review."_s, std::nullopt},
        {u"```"_s, false, u"The model did not return a review."_s, std::nullopt},
        {u"[true]"_s, false,
         u"The model did not return a valid review JSON object: FormatException: The reply is "
         u"not a JSON object."_s,
         std::nullopt},
        {u"consistent"_s, false,
         u"The model did not return a valid review JSON object: FormatException: …"_s,
         std::nullopt},
        {uR"({"consistent": "true", "patched_script": " print(2) "})"_s, true,
         u"Review complete."_s, u"print(2)"_s},
        {uR"({"consistent": "true"})"_s, false, flagged, std::nullopt},
        {uR"({"consistent": false, "patched_script": "  "})"_s, false, flagged, std::nullopt},
        {uR"({"consistent": false, "diagnosis": 5, "patched_script": "x"})"_s, false,
         u"Review failed: FormatException: The \"diagnosis\" value of the review is not text."_s,
         std::nullopt},
        {uR"({"consistent": false, "patched_script": ["x"]})"_s, false,
         u"Review failed: FormatException: The \"patched_script\" value of the review is not "
         u"text."_s,
         std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.reply.toStdString());
        server.answerOpenAiTurns({test::textTurn(testCase.reply)});
        const CodegenReviewResult result = co_await service().reviewLastRun(agent);
        EXPECT_EQ(result.ok, testCase.ok);
        if (testCase.message.endsWith(u'…')) {
            // Only the ellipsis is cut off, so the text before it has to match exactly and the
            // parser's own wording after it is left open.
            EXPECT_TRUE(result.message.startsWith(testCase.message.chopped(1)))
                << result.message.toStdString();
        } else {
            EXPECT_EQ(result.message, testCase.message);
        }
        // Holds for every case, including the successful one, because none of the replies has a
        // real true in "consistent".
        EXPECT_FALSE(result.consistent);
        EXPECT_EQ(result.patchedScript, testCase.patched);
    }
}

CORO_TEST_F(CodegenScriptRunTest, AcceptingAFixOverwritesOnlyAnExistingScript)
{
    CodegenService &codegen = service();
    writeScript(u"print(1)"_s);
    // Stands for what was stored when the script was compiled. Accepting a reviewed script must
    // leave it as it is.
    FileIo::writeTextAtomic(test::CodegenTestBase::file(u"meta.json"_s), u"{\"m\": 1}"_s);
    const CodegenResult applied = co_await codegen.acceptReviewedScript(u"a1"_s, u"print(2)"_s);
    EXPECT_TRUE(applied.ok);
    EXPECT_EQ(applied.message, u"Applied the reviewed fix to the compiled script."_s);
    EXPECT_EQ(applied.path, std::optional<QString>(scriptPath()));
    EXPECT_EQ(test::CodegenTestBase::read(u"workflow.py"_s), u"print(2)"_s);
    EXPECT_EQ(test::CodegenTestBase::read(u"meta.json"_s), u"{\"m\": 1}"_s);

    // Removes the compiled script, so the next call meets an agent with nothing to overwrite.
    co_await codegen.deleteCompiledArtifact(u"a1"_s);
    const CodegenResult gone = co_await codegen.acceptReviewedScript(u"a1"_s, u"print(3)"_s);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.message, u"No compiled script exists for this agent anymore."_s);
    // The refused call must not bring the folder back by writing into it.
    EXPECT_FALSE(QFileInfo::exists(test::CodegenTestBase::folder()));
}

} // namespace
