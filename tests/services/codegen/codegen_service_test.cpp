/*
 * Compiles agents' workflow documents into scripts against a model server that gives prepared
 * replies, then checks the request that went out, the files that came into being and the status
 * reported. The usual order is to save a document, compile with one reply through the fixture's
 * helper and read the folder back. That folder is the state the compiles of one test share, so
 * later steps judge what earlier ones left in it. The status depends on the document's hash
 * matching the one in meta.json. Two plain tests at the end check the heading and code fence rules
 * on their own.
 */
#include "services/codegen/codegen_service.h"

#include "codegen_service_test_support.h"
#include "coro_test.h"
#include "fake_model_server.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Reaches the text helpers of the compile.
class CodegenServiceTestPeer
{
public:
    // The outcome decides the mode of a compile: with an Input section the model is asked for a
    // script and a schema, without one for bare Python.
    static bool hasInputSection(const QString &body)
    {
        return CodegenService::workflowHasInputSection(body);
    }
    static QString stripFence(const QString &text) { return CodegenService::stripCodeFence(text); }
};

} // namespace tovrin

namespace {

using namespace tovrin;
using Peer = CodegenServiceTestPeer;
using Server = test::FakeModelServer;
using CodegenServiceTest = test::CodegenTestBase;

// The expected prompts are spelled out here and not taken from the service, so a change of wording
// there fails a test. This paragraph is common to both prompts and ends without a newline; each
// prompt adds its own.
const QString kMcpParagraph =
    u"- For MCP-backed tool calls, call:\n"
    u"      from tovrinai_codegen_runtime import call_tool\n"
    u"      import json, pathlib\n"
    u"      _servers = json.loads((pathlib.Path(__file__).parent / \"mcp_servers.json\")"
    u".read_text())\n"
    u"      result = call_tool(_servers[\"<serverId>\"], \"<tool_name>\", {<args>})\n"
    u"  Use only the exact tool names, server ids, and parameter names given\n"
    u"  below -- never invent a tool or argument that isn't listed."_s;
// Also shared, and also without a final newline, because one prompt ends right after it and the
// other goes on with the schema.
const QString kProgressAndFailure =
    u"- Print one short progress line per step to stdout.\n"
    u"- On failure, let the exception propagate (non-zero exit) with a clear\n"
    u"  message -- do not silently continue past errors."_s;

// The prompt for a workflow without input. It is compared as a whole, so line breaks and
// indentation count. The reply it asks for is the script itself, which is why a compile may write
// it out after removing a code fence.
const QString kPlainPrompt =
    u"You generate a standalone Python 3.11+ script that replays a fixed agent\n"
    u"workflow without an LLM.\nRules:\n"
    u"- Output ONLY raw Python source code. No markdown fences, no commentary,\n"
    u"  no JSON wrapper -- the entire response body is the .py file contents.\n"
    u"- The script takes no command-line arguments and no stdin input.\n"
    u"- For generic/native operations (file copy, moving files, simple string\n"
    u"  work) write plain Python directly (e.g. shutil.copy2) -- do not call\n"
    u"  any tool for these.\n"_s
    + kMcpParagraph
    + u"\n- Use literal values from the workflow text exactly as written (URLs,\n"
      u"  paths, strings). Do not parameterize or add CLI args.\n"_s
    + kProgressAndFailure + u"\n"_s;

// The prompt for a workflow with an Input section. The varying values reach the script as one JSON
// object in sys.argv[1], and the schema describes that same object, so the argument names have to
// agree between the two parts of the reply.
const QString kInputPrompt =
    u"You generate compiled replay logic for a fixed agent workflow that takes\n"
    u"per-run input from an incoming Work item's task text, targeting Python\n"
    u"3.11+.\n\n"
    u"Output ONLY a single raw JSON object (no markdown fences, no commentary) with\n"
    u"exactly two top-level keys: \"script\" and \"tool_schema\".\n\n"
    u"\"script\" is a string containing the full contents of a standalone Python\n"
    u"script:\n"
    u"- Read a single JSON object of arguments at the top of the script:\n"
    u"      import sys, json\n"
    u"      args = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}\n"
    u"  Use args[\"<name>\"] wherever the workflow's Input section describes a value\n"
    u"  that varies per run. Every other value stays a literal exactly as written\n"
    u"  in the workflow text -- do not parameterize anything the workflow itself\n"
    u"  treats as fixed.\n"
    u"- For generic/native operations (file copy, moving files, simple string\n"
    u"  work) write plain Python directly (e.g. shutil.copy2) -- do not call any\n"
    u"  tool for these.\n"_s
    + kMcpParagraph + u"\n"_s + kProgressAndFailure
    + u"\n\n\"tool_schema\" is an object in this exact shape:\n"
      u"{\n"
      u"  \"name\": \"<snake_case function name derived from the workflow title>\",\n"
      u"  \"description\": \"<one sentence describing what this compiled worker does>\",\n"
      u"  \"parameters\": {\n"
      u"    \"type\": \"object\",\n"
      u"    \"properties\": {\n"
      u"      \"<arg_name>\": {\"type\": \"string\", \"description\": \"<what this value is, "
      u"per the workflow's Input section>\"}\n"
      u"    },\n"
      u"    \"required\": [\"<arg_name>\", \"...\"],\n"
      u"    \"additionalProperties\": false\n"
      u"  }\n"
      u"}\n"
      u"Create exactly one property per distinct value the workflow's Input section\n"
      u"describes as coming from the sender. Every property must be listed in\n"
      u"\"required\". Use the same argument names in \"script\" and \"tool_schema\".\n"_s;

// Front matter and steps but no Input heading, which makes it a plain compile. The front matter is
// not sent to the model, though it does count in the hash.
const QString kPlainWorkflow = u"---\nworkflow_title: \"Copy\"\nskills_used: []\n---\n\n"
                               u"## Steps\n1. Copy a.txt to b.txt.\n"_s;
// The "## Input" heading is what switches the compile to input mode.
const QString kInputWorkflow = u"---\nworkflow_title: \"Weather\"\nskills_used: []\n---\n\n"
                               u"## Input\n- city: the city to look up\n\n"
                               u"## Steps\n1. Fetch the weather for the city.\n"_s;
// The script has blanks at both ends, which must go. The schema has its keys in another order than
// the prompt shows and an extra "x", which must both survive, so a schema rebuilt from known
// fields would be noticed.
const QString kSchemaReply =
    uR"({"script": "  import sys, json\nprint(1)\n ", "tool_schema": {"name": "weather",)"
    uR"( "parameters": {"type": "object", "properties": {"city": {"type": "string"}},)"
    uR"( "required": ["city"]}, "description": "Looks up weather", "x": 1.5}})"_s;

// Follows one plain compile all the way: the two messages sent, then each file written, then the
// listing and the status.
CORO_TEST_F(CodegenServiceTest, PlainCompileSendsBothMessagesAndWritesTheFolder)
{
    saveWorkflow(kPlainWorkflow);
    // A fixed clock makes generatedAt predictable. The time is built as local time because the
    // metadata writes it without a zone.
    Clock::setFixedForTesting(Timestamp::fromLocal(2026, 3, 4, 5, 6, 7).microsSinceEpoch());
    const CodegenResult result = co_await compileWith(
        u"\n```python\nimport shutil\nshutil.copy2('a.txt', 'b.txt')\n```\n"_s);

    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.message, u"Generated compiled workflow script."_s);
    EXPECT_EQ(result.path, std::optional<QString>(file(u"workflow.py"_s)));

    const std::pair<QString, QString> sent = sentMessages();
    EXPECT_EQ(sent.first, kPlainPrompt);
    // The body keeps its own final newline and the separator adds two more, hence three line
    // breaks before the tools. The agent has no servers, so the list is an empty array and not
    // left out.
    EXPECT_EQ(sent.second, u"Workflow steps:\n## Steps\n1. Copy a.txt to b.txt.\n"
                           u"\n\nAvailable tools (JSON):\n[]"_s);
    const Json request = server.openAiRequests().first().json();
    // A compile is a single exchange: the model gets no tools to call and no earlier response to
    // continue.
    EXPECT_TRUE(request["tools"].is_null());
    EXPECT_TRUE(request["previous_response_id"].is_null());

    EXPECT_EQ(read(u"workflow.py"_s), u"import shutil\nshutil.copy2('a.txt', 'b.txt')"_s);
    // The snapshot is written even for an agent without servers, so a script that loads it finds
    // valid JSON.
    EXPECT_EQ(read(u"mcp_servers.json"_s), u"{}"_s);
    // The hash covers the UTF-8 bytes of the whole stored document, front matter included. It is
    // taken from the text read back, so it matches what the service finds on disk.
    const QByteArray hash =
        QCryptographicHash::hash(readWorkflow().toUtf8(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(read(u"meta.json"_s),
              u"{\n  \"workflowHash\": \""_s + QString::fromLatin1(hash)
                  + u"\",\n  \"generatedAt\": \"2026-03-04T05:06:07.000\"\n}"_s);
    // The fixture's read answers "<missing>" when there is no such file, so one comparison covers
    // both content and absence.
    EXPECT_EQ(read(u"tool_schema.json"_s), u"<missing>"_s);

    const QStringList files = listed();
    EXPECT_EQ(files, (QStringList{u"mcp_servers.json"_s, u"meta.json"_s, u"workflow.py"_s}));
    EXPECT_EQ(status(), CodegenStatus::compiled);
}

// The schema file belongs to input mode only. Left behind after a plain compile, it would describe
// arguments the new script does not take.
CORO_TEST_F(CodegenServiceTest, InputModeWritesTheSchemaAsReturnedAndAPlainCompileDeletesIt)
{
    saveWorkflow(kInputWorkflow);
    const CodegenResult input = co_await compileWith(kSchemaReply);
    EXPECT_TRUE(input.ok);
    EXPECT_EQ(input.message, u"Generated compiled workflow script and input tool schema."_s);
    EXPECT_EQ(sentMessages().first, kInputPrompt);
    // Just the ends of the script are trimmed: the two leading blanks and the trailing newline and
    // blank are gone, the line break inside stays.
    EXPECT_EQ(read(u"workflow.py"_s), u"import sys, json\nprint(1)"_s);
    // The model's object in its own key order, indented by two spaces.
    EXPECT_EQ(read(u"tool_schema.json"_s),
              u"{\n  \"name\": \"weather\",\n  \"parameters\": {\n    \"type\": \"object\",\n"
              u"    \"properties\": {\n      \"city\": {\n        \"type\": \"string\"\n      }\n"
              u"    },\n    \"required\": [\n      \"city\"\n    ]\n  },\n"
              u"  \"description\": \"Looks up weather\",\n  \"x\": 1.5\n}"_s);

    // Without the Input section the schema goes; compiling again without one is no error.
    saveWorkflow(kPlainWorkflow);
    // The first round has a schema to delete, the second finds none.
    for (int round = 0; round < 2; ++round) {
        const CodegenResult plain = co_await compileWith(u"print(2)"_s);
        EXPECT_TRUE(plain.ok) << plain.message.toStdString();
        EXPECT_EQ(read(u"tool_schema.json"_s), u"<missing>"_s);
        EXPECT_EQ(read(u"workflow.py"_s), u"print(2)"_s);
    }
}

// Each reply is refused before anything is written, so one good compile at the start can serve as
// the reference for all the cases.
CORO_TEST_F(CodegenServiceTest, RefusedRepliesLeaveThePreviousFilesAsTheyWere)
{
    saveWorkflow(kInputWorkflow);
    const CodegenResult first = co_await compileWith(kSchemaReply);
    CO_ASSERT_TRUE(first.ok);
    // Names and bytes of the files after the good compile. Comparing the whole map also catches an
    // added or deleted file, not just a changed one.
    const QMap<QString, QByteArray> before = folderContents();
    const QString missing =
        u"The model response was missing a script or a complete input tool_schema."_s;
    const QString invalid = u"The model did not return a valid script+schema JSON object: "_s;
    // A complete parameters object with one property. The cases built with it therefore fail for
    // another reason, such as a lacking name or a blank script.
    const QString params = uR"("parameters": {"properties": {"a": {}}})"_s;
    // The checks go from coarse to fine: no text left, no JSON, no object, then incomplete fields.
    // A lone opening fence counts as no text, because nothing remains once it is stripped. Empty
    // properties count as incomplete, since input mode needs at least one argument. A script that
    // is a number takes the general failure message instead of the one for invalid JSON.
    const struct
    {
        QString reply;
        QString message; // a message ending in "…" is compared by its beginning
    } cases[] = {
        {u"  \n "_s, u"The model did not return any script content."_s},
        {u"```json\n"_s, u"The model did not return any script content."_s},
        {u"script = 1"_s, invalid + u"FormatException: …"_s},
        {u"[1, 2]"_s, invalid + u"FormatException: The reply is not a JSON object."_s},
        {u"{\"tool_schema\": {\"name\": \"w\", "_s + params + u"}}"_s, missing},
        {u"{\"script\": \"x\"}"_s, missing},
        {u"{\"script\": \"x\", \"tool_schema\": {"_s + params + u"}}"_s, missing},
        {u"{\"script\": \"x\", \"tool_schema\": {\"name\": \"\", "_s + params + u"}}"_s, missing},
        {uR"({"script": "x", "tool_schema": {"name": "w", "parameters": {"properties": {}}}})"_s,
         missing},
        {uR"({"script": "x", "tool_schema": {"name": "w", "parameters": "object"}})"_s, missing},
        {uR"({"script": "x", "tool_schema": {"name": "w", "parameters": {"properties": []}}})"_s,
         missing},
        {u"{\"script\": \"  \", \"tool_schema\": {\"name\": \"w\", "_s + params + u"}}"_s, missing},
        {u"{\"script\": 5, \"tool_schema\": {\"name\": \"w\", "_s + params + u"}}"_s,
         u"Code generation failed: FormatException: The \"script\" value of the reply is not "
         u"text."_s},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.reply.toStdString());
        const CodegenResult result = co_await compileWith(testCase.reply);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.path, std::nullopt);
        // The tail of a parse error is the JSON parser's own wording, so just the start is fixed.
        // chopped(1) removes the ellipsis, which is a single QChar.
        if (testCase.message.endsWith(u'…')) {
            EXPECT_TRUE(result.message.startsWith(testCase.message.chopped(1)))
                << result.message.toStdString();
        } else {
            EXPECT_EQ(result.message, testCase.message);
        }
        EXPECT_EQ(folderContents(), before);
    }
}

// A reply can be text and still not be Python. It is checked for syntax before the folder is
// touched, so a model that answers in prose cannot replace a working script.
CORO_TEST_F(CodegenServiceTest, AReplyThatDoesNotCompileLeavesTheActiveScriptAlone)
{
    saveWorkflow(kPlainWorkflow);
    const CodegenResult first = co_await compileWith(u"print(1)"_s);
    CO_ASSERT_TRUE(first.ok);
    const QMap<QString, QByteArray> before = folderContents();
    const struct
    {
        QString reply;
        QString reason;
    } cases[] = {
        {u"I'll copy a.txt to b.txt for you."_s, u"unterminated string literal"_s},
        {u"def run(:\n    pass"_s, u"invalid syntax"_s},
        {u"print('a\0b')"_s, u"source code"_s},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.reply.toStdString());
        const CodegenResult result = co_await compileWith(testCase.reply);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.path, std::nullopt);
        // The beginning and end are the service's wording, with Python's reason between them. They
        // are checked apart, so the rest of Python's message may vary.
        EXPECT_TRUE(result.message.startsWith(
            u"The model's reply is not a Python script that compiles ("_s))
            << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(testCase.reason)) << result.message.toStdString();
        EXPECT_TRUE(result.message.endsWith(
            u"), so nothing was saved; the previous compiled script stays as it was."_s));
        EXPECT_EQ(folderContents(), before);
        // The metadata still holds the hash of this same document, so the earlier compile goes on
        // counting as current.
        EXPECT_EQ(status(), CodegenStatus::compiled);
    }
    // An input-mode script is checked the same way; the script was never run.
    saveWorkflow(kInputWorkflow);
    // The schema is complete here, so the unfinished "if" at the end of the script is what gets
    // the reply refused.
    const CodegenResult input = co_await compileWith(
        uR"({"script": "import os\nopen('RAN', 'w')\nif", "tool_schema": {"name": "weather",)"
        uR"( "parameters": {"type": "object", "properties": {"city": {"type": "string"}}}}})"_s);
    EXPECT_FALSE(input.ok);
    EXPECT_TRUE(input.message.contains(u"invalid syntax"_s)) << input.message.toStdString();
    EXPECT_EQ(folderContents(), before);
}

// Goes through the points where a compile can stop, from before the request to the writing of the
// files, and checks at each how much has happened by then.
CORO_TEST_F(CodegenServiceTest, NothingToCompileAndFailuresOfTheModelOrTheFolder)
{
    test::LogCapture logs;
    // No document, and a document of front matter and comments only: nothing is asked or made.
    const QString empty = u"This agent has no workflow steps to compile yet."_s;
    const CodegenResult none = co_await compileWith(u"print(1)"_s);
    EXPECT_EQ(none.message, empty);
    // The document has text, but its Steps heading stands inside a comment, so after front matter
    // and comments are removed nothing is left to compile.
    saveWorkflow(u"---\nworkflow_title: \"Notes\"\nskills_used: []\n---\n\n"
                 u"[!COMMENT] Only a note\n[!COMMENT]\n## Steps\n[/!COMMENT]\n"_s);
    const CodegenResult notes = co_await compileWith(u"print(1)"_s);
    EXPECT_FALSE(notes.ok);
    EXPECT_EQ(notes.message, empty);
    // Covers both attempts above: the prepared replies were never asked for, and the folder was
    // not made either.
    EXPECT_TRUE(server.openAiRequests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // No model may plan: the gateway's own message.
    saveWorkflow(kPlainWorkflow);
    // Without a usable account the request fails before it reaches a model. The gateway's error
    // text then appears twice, in the result behind a general prefix and in the log behind the
    // method's name.
    useAccount(false);
    const QString noModel = u"Exception: No remote Planner LLM is available. Configure one in "
                            u"Settings > LLM."_s;
    const CodegenResult refused = co_await compileWith(u"print(1)"_s);
    EXPECT_EQ(refused.message, u"Code generation failed: "_s + noModel);
    EXPECT_TRUE(logs.contains(u"CodegenService.generateForAgent failed: "_s + noModel));
    // The folder is still absent, so a compile that gets no reply leaves no trace on disk.
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // A plain file where the folder belongs.
    useAccount(true);
    // With a file at the folder's path the directory cannot be made, so this compile gets its
    // reply and then fails on writing.
    FileIo::writeTextAtomic(folder(), u"not a folder"_s);
    const CodegenResult blocked = co_await compileWith(u"print(1)"_s);
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.message.startsWith(u"Code generation failed: FileSystemException: "_s))
        << blocked.message.toStdString();
    // A path that is not a directory counts as no artifact at all: the status is none and not
    // invalidated, the listing is empty, and deleting leaves the file untouched.
    EXPECT_EQ(status(), CodegenStatus::none);
    EXPECT_TRUE(listed().isEmpty());
    co_await service().deleteCompiledArtifact(u"a1"_s);
    EXPECT_EQ(FileIo::readUtf8Strict(folder()), u"not a folder"_s);
}

// Calls the service directly, since this is about the model entry and the two callbacks that the
// caller passes in.
CORO_TEST_F(CodegenServiceTest, TheModelIsStreamedToTheCallbacksOfTheChosenEntry)
{
    saveWorkflow(kPlainWorkflow);
    Server::AnthropicTurn turn;
    turn.thinking = u"Thinking it over"_s;
    turn.text = u"print('done')"_s;
    server.answerAnthropic({turn});
    QString text;
    QString thinking;
    // The deltas are appended, so the result is the same however many pieces the reply arrives in.
    const LlmTextDeltaCallback onText = [&text](const QString &delta) { text += delta; };
    const LlmTextDeltaCallback onThinking = [&thinking](const QString &delta) {
        thinking += delta;
    };
    // The entry's id has a blank on each side and must still select that entry.
    const CodegenResult result =
        co_await service().generateForAgent(agent, u" anthropic_claude "_s, onText, onThinking);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(text, u"print('done')"_s);
    EXPECT_EQ(thinking, u"Thinking it over"_s);
    CO_ASSERT_EQ(server.anthropicRequests().size(), 1);
    // The other provider's endpoint got nothing, so the chosen entry was used and not the default
    // one.
    EXPECT_TRUE(server.openAiRequests().isEmpty());
    EXPECT_EQ(read(u"workflow.py"_s), u"print('done')"_s);
}

// Shows why the order of writing matters: script first, then the server snapshot, and the metadata
// last. A compile that breaks off in between leaves the old hash behind and so cannot pass for a
// finished one.
CORO_TEST_F(CodegenServiceTest, AFailedWriteKeepsTheMetadataOfThePreviousCompile)
{
    saveWorkflow(kPlainWorkflow);
    const CodegenResult first = co_await compileWith(u"print(1)"_s);
    CO_ASSERT_TRUE(first.ok);
    const QString meta = read(u"meta.json"_s);

    // The snapshot cannot be written: the script before it is new, the metadata after it old.
    saveWorkflow(kPlainWorkflow + u"2. Then copy b.txt to c.txt.\n"_s);
    // A directory under the snapshot's name makes the write of that file fail while the rest of
    // the folder stays writable.
    FileIo::removeFile(file(u"mcp_servers.json"_s));
    FileIo::ensureDirectory(file(u"mcp_servers.json"_s));
    const CodegenResult result = co_await compileWith(u"print(2)"_s);
    EXPECT_TRUE(result.message.startsWith(u"Code generation failed: FileSystemException: "_s))
        << result.message.toStdString();
    EXPECT_EQ(read(u"workflow.py"_s), u"print(2)"_s);
    EXPECT_EQ(read(u"meta.json"_s), meta);
    // The old hash belongs to the document without step 2, so it does not match the present one
    // and the new script is not taken as current.
    EXPECT_EQ(status(), CodegenStatus::invalidated);
}

// Validity is worked out from the files at each question and not remembered, so the test can
// change the document or the metadata by hand and ask again without compiling.
CORO_TEST_F(CodegenServiceTest, TheScriptIsValidOnlyWhileTheMetadataHoldsTheDocumentsHash)
{
    test::LogCapture logs;
    // Before a first compile there is no script, which is a state of its own and not an outdated
    // one.
    EXPECT_EQ(status(), CodegenStatus::none);
    EXPECT_FALSE(valid());

    saveWorkflow(kPlainWorkflow);
    const CodegenResult first = co_await compileWith(u"print(1)"_s);
    CO_ASSERT_TRUE(first.ok);
    EXPECT_TRUE(valid());
    const QString meta = read(u"meta.json"_s);

    // A new title alone changes the hash.
    saveWorkflow(PlannerService::updateWorkflowTitle(readWorkflow(), u"Copy files"_s));
    EXPECT_EQ(status(), CodegenStatus::invalidated);
    // Putting the old text back is enough: its hash equals the stored one again, with no new
    // compile.
    saveWorkflow(kPlainWorkflow);
    EXPECT_EQ(status(), CodegenStatus::compiled);

    // The document and the script stay as they are here; just the metadata changes. No file, a
    // wrong JSON type and an empty or null hash count quietly as invalid, while JSON that breaks
    // off is logged as a failure.
    const struct
    {
        std::optional<QString> meta; // none: no file
        bool logged;
    } cases[] = {
        {std::nullopt, false},
        {u"[]"_s, false},
        {u"{}"_s, false},
        {u"{\"workflowHash\": \"\"}"_s, false},
        {u"{\"workflowHash\": null}"_s, false},
        {u"{\"workflowHash\": "_s, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.meta.value_or(u"<no file>"_s).toStdString());
        // Cleared for each case, because the count below must cover this case's two questions
        // alone.
        logs.clear();
        if (testCase.meta) {
            FileIo::writeTextAtomic(file(u"meta.json"_s), *testCase.meta);
        } else {
            FileIo::removeFile(file(u"meta.json"_s));
        }
        EXPECT_FALSE(valid());
        EXPECT_EQ(status(), CodegenStatus::invalidated);
        // valid() and status() each run the check, so one unreadable file gives two log lines.
        EXPECT_EQ(logs.startingWith(u"CodegenService.isCompiledArtifactValid failed: "_s).size(),
                  testCase.logged ? 2 : 0);
    }
    // With the earlier metadata back, the script is valid again, so the failed checks changed
    // nothing on disk.
    FileIo::writeTextAtomic(file(u"meta.json"_s), meta);
    EXPECT_TRUE(valid());
}

// Listing and deleting work on the folder as it is, whoever wrote the files, so the test fills it
// by hand.
CORO_TEST_F(CodegenServiceTest, ListingLocatingAndDeletingTheFolder)
{
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(service().artifactFilePath(u"a1"_s, u"workflow.py"_s),
              AppPaths::instance().agentsRoot() + u"/a1/codegen/workflow.py"_s);

    // The names are picked for their order and kind: a hidden file, one with a capital, two that
    // differ at a dot and an underscore, and one inside a subfolder.
    for (const QString &name : {u"workflow.py"_s, u"chat.json"_s, u"chat_session.json"_s,
                                u"Zeta.txt"_s, u".hidden"_s, u"sub/inner.txt"_s}) {
        FileIo::writeTextAtomic(file(name), u"x"_s);
    }
    const QStringList files = listed();
    // Sorted by character code: '.' is 46, 'Z' 90 and 'c' 99, and "chat.json" precedes
    // "chat_session.json" because '.' is below '_', which is 95. Neither the subfolder nor the
    // file in it is listed.
    EXPECT_EQ(files, (QStringList{u".hidden"_s, u"Zeta.txt"_s, u"chat.json"_s,
                                  u"chat_session.json"_s, u"workflow.py"_s}));

    // The console's chat goes with the script.
    co_await service().deleteCompiledArtifact(u"a1"_s);
    EXPECT_FALSE(QFileInfo::exists(folder()));
    // Only the codegen folder goes; the agent's own folder around it stays.
    EXPECT_TRUE(QDir(AppPaths::instance().agentRootPath(u"a1"_s)).exists());
    // Deleting again with no folder there is not an error.
    co_await service().deleteCompiledArtifact(u"a1"_s);
    EXPECT_TRUE(listed().isEmpty());
}

// A file entry of the MCP configuration for the stub server.
Json stubEntry(const char *name, bool enabled, const Json &env)
{
    // The stub is started with python3 like an ordinary stdio server. env and enabled are the
    // parts that vary, since the tests ask what happens to secrets and to servers that are
    // switched off.
    Json entry = Json::object();
    entry["name"] = name;
    entry["command"] = "python3";
    entry["args"] = Json::array({TOVRIN_MCP_STUB_SERVER_PATH});
    entry["env"] = env;
    entry["enabled"] = enabled;
    return entry;
}

// Gives the keys in the order the object holds them, so comparing the vectors checks the order
// too.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// Two views of the agent's servers come out of one compile: the catalogue for the model, with
// enabled servers only, and the snapshot for the script, with disabled ones too. Neither may carry
// a value from an env block.
CORO_TEST_F(CodegenServiceTest, SnapshotAndCatalogueOfTheSelectedServersHoldNoEnvironment)
{
    Json servers = Json::object();
    servers["s1"] = stubEntry("Stub", true, Json{{"API_KEY", "sk-secret-value"}});
    servers["off"] = stubEntry("Off", false, Json{{"TOKEN", "tok-hidden"}});
    servers["other"] = stubEntry("Other", true, Json::object());
    // The configuration is written as a file and then loaded through the service, so the order of
    // the entries comes from the file as it would in use.
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(),
                             dumpPrettyUtf8(Json{{"mcpServers", servers}}));
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    CO_ASSERT_EQ(configs.size(), 3u);
    // The agent's list is in another order than the file and names a server that is not
    // configured. The results below follow the file's order and leave "gone" out without an error.
    agent->mcpServers = {u"off"_s, u"s1"_s, u"gone"_s};
    saveWorkflow(kPlainWorkflow);

    const CodegenResult result = co_await compileWith(u"print(1)"_s);
    CO_ASSERT_TRUE(result.ok);

    // Only the enabled selected server is listed, in the agent's own session.
    const QString user = sentMessages().second;
    const QString marker = u"\n\nAvailable tools (JSON):\n"_s;
    const qsizetype at = user.indexOf(marker);
    // indexOf gives -1 when the marker is absent, and mid would then cut at a meaningless place.
    CO_ASSERT_TRUE(at > 0);
    const QString catalogue = user.mid(at + marker.size());
    // The tool "bare" has neither description nor schema. Both keys are still present with null,
    // so the entries have the same four keys throughout.
    const Json expected = Json::parse(
        R"([{"server_id":"s1","tool_name":"first","description":"The first tool.",)"
        R"("parameters":{"type":"object","properties":{}}},)"
        R"({"server_id":"s1","tool_name":"bare","description":null,"parameters":null}])");
    // Compared as text, which fixes the indentation and the key order as the model sees them.
    EXPECT_EQ(catalogue, dumpPretty(expected));
    EXPECT_TRUE(McpService::instance().isServerActive(u"s1"_s, u"a1"_s));
    EXPECT_FALSE(McpService::instance().isServerActive(u"s1"_s, QString()));
    // "other" is enabled but not selected by the agent, so a compile must not start it.
    EXPECT_FALSE(McpService::instance().isServerActive(u"other"_s));

    // The selected servers in configuration order, disabled ones too, every key but no values
    // of the environment anywhere in the folder.
    const Json snapshot = parseJson(read(u"mcp_servers.json"_s));
    EXPECT_EQ(keysOf(snapshot), (std::vector<std::string>{"s1", "off"}));
    EXPECT_EQ(keysOf(snapshot["s1"]),
              (std::vector<std::string>{"id", "name", "transport", "command", "arguments", "cwd",
                                        "url", "env", "alwaysLaunchCommand", "enabled",
                                        "timeoutSeconds", "authProfileId", "source", "displayName",
                                        "registryUrl", "packageName", "packageVersion", "auth"}));
    // Index 1 is "off", the second entry of the file. Its full JSON with an emptied env is what
    // the snapshot must hold, so the other fields pass through unchanged.
    Json offEntry = configs[1].toJson();
    offEntry["env"] = Json::object();
    EXPECT_EQ(snapshot["off"], offEntry);
    EXPECT_EQ(snapshot["s1"]["env"], Json::object());
    EXPECT_EQ(read(u"mcp_servers.json"_s), dumpPretty(snapshot));
    // Searches the raw bytes of the files in the folder, so a secret that slipped into the script
    // or the metadata would be found as well.
    for (const QByteArray &bytes : folderContents()) {
        EXPECT_FALSE(bytes.contains("sk-secret-value"));
        EXPECT_FALSE(bytes.contains("tok-hidden"));
    }

    // A refresh follows the agent's list; it never makes a folder.
    agent->mcpServers = {u"other"_s};
    co_await service().refreshMcpServersSnapshot(agent);
    // The snapshot is replaced and not merged: s1 and off are gone once the agent no longer
    // selects them.
    EXPECT_EQ(keysOf(parseJson(read(u"mcp_servers.json"_s))), std::vector<std::string>{"other"});
    const auto stranger = std::make_shared<Agent>(u"b2"_s, u"B"_s, Timestamp::now());
    // An agent that was never compiled has no folder to write into. The refresh fails with a file
    // system error, and the check after it confirms that no folder was made on the way.
    const std::optional<FileSystemException> failure =
        co_await test::throwsA<FileSystemException>(service().refreshMcpServersSnapshot(stranger));
    EXPECT_TRUE(failure.has_value());
    EXPECT_FALSE(QFileInfo::exists(AppPaths::instance().agentCodegenPath(u"b2"_s)));
}

// The heading must start its line with exactly two hashes. Blanks or tabs before the word are
// optional and case does not matter.
TEST(CodegenTextRulesTest, InputSectionHeadings)
{
    // The word has to end after "Input": a colon or the end of the line ends it, while the "s" of
    // "Inputs" and the underscore of "Input_data" continue it, so those two are other headings.
    const struct
    {
        QString body;
        bool expected;
    } cases[] = {
        {u"## Input\n- a"_s, true},
        {u"##Input"_s, true},
        {u"## INPUT"_s, true},
        {u"## input: the city"_s, true},
        {u"1. Do it.\n##  \tInput\n"_s, true},
        {u"1. Do it.\r\n## Input"_s, true},
        {u"### Input"_s, false},
        {u" ## Input"_s, false},
        {u"## Inputs"_s, false},
        {u"## Input_data"_s, false},
        {u"Steps ## Input"_s, false},
        {u"# Input"_s, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        EXPECT_EQ(Peer::hasInputSection(testCase.body), testCase.expected);
    }
}

// A fence is removed only if the reply opens with one, and the remaining text is trimmed at both
// ends.
TEST(CodegenTextRulesTest, CodeFences)
{
    // A reply that was cut off has no closing fence and still gives its code. A closing fence
    // without an opening one is left in place. In the last case the final line has four backticks,
    // so it is not taken as the closing fence and stays, while the three inside the string are
    // code.
    const struct
    {
        QString reply;
        QString expected;
    } cases[] = {
        {u"  print(1)  "_s, u"print(1)"_s},
        {u"```python\nprint(1)\n```"_s, u"print(1)"_s},
        {u"\n```\n  a\n\nb  \n  ```  \n"_s, u"a\n\nb"_s},
        {u"```python\nprint(1)\n"_s, u"print(1)"_s},
        {u"```python"_s, QString()},
        {u"```\n```"_s, QString()},
        {u"print(1)\n```"_s, u"print(1)\n```"_s},
        {u"```py\nx = '```'\n```` "_s, u"x = '```'\n````"_s},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.reply.toStdString());
        EXPECT_EQ(Peer::stripFence(testCase.reply), testCase.expected);
    }
}

} // namespace
