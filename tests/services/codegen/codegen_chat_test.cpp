/*
 * Sends chat messages through the codegen service against a fake model server and checks what is
 * shown, stored and sent back. Each case queues the model's turns, awaits the chat, then compares
 * four views of it: the messages given to the callback, the returned history, the files in the
 * codegen folder and the requests the server recorded. Tool calls in a turn lead to a further
 * request that carries their outputs, so a queue has to hold the turns in the order in which the
 * requests will arrive.
 */
#include "codegen_service_test_support.h"
#include "coro_test.h"
#include "log_capture.h"
#include "models/file_io.h"
#include "models/tool_stream_event.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;
using Server = test::FakeModelServer;
using test::RecordedRequest;

// The arguments stay raw text, so a case can send blank, non-object or broken JSON just as a model
// might.
Json call(const QString &id, const QString &name, const QString &arguments)
{
    return Server::openAiFunctionCall(id, name, arguments);
}

using test::replyTurn;
using test::toolOutputs;
using test::toolTurn;

Message userMessage(const QString &text)
{
    Message message;
    message.text = text;
    message.isUser = true;
    message.timestamp = Timestamp::now();
    return message;
}

// Starts each case with a knowledge index and one topic file, and collects in shown the messages
// the service reports while a chat runs. A case that needs no index removes it again.
class CodegenChatTest : public test::CodegenTestBase
{
protected:
    void SetUp() override
    {
        CodegenTestBase::SetUp();
        writeKnowledge(u"index.md"_s, u"- code_structure: layout\n"_s);
        writeKnowledge(u"code_structure.md"_s, u"Layout guidance."_s);
    }

    static void writeKnowledge(const QString &name, const QString &text)
    {
        FileIo::writeTextAtomic(AppPaths::instance().codegenKbPath() + u'/' + name, text);
    }

    // The callback captures the fixture, so the returned task must finish before the fixture goes
    // away; the cases await it directly. A null llmId leaves the choice of model to the service,
    // which here leads to the OpenAI endpoint.
    QCoro::Task<CodegenChatResult> chat(QString text = u"Check the script"_s,
                                        QList<Message> history = {},
                                        std::optional<QString> llmId = std::nullopt)
    {
        return service().sendChatMessage(agent, std::move(text), std::move(history),
                                         std::move(llmId), {}, {},
                                         [this](const Message &message) { shown.append(message); });
    }

    QStringList shownTexts() const
    {
        QStringList texts;
        for (const Message &message : shown) {
            texts.append(message.text);
        }
        return texts;
    }

    // Loads the chat through the service and not from the raw file, so it also tests the loading
    // rules. waitFor blocks on an event loop until the load is done, which lets plain expressions
    // use the result.
    QList<Message> stored() { return QCoro::waitFor(service().loadChatHistory(u"a1"_s)); }
    static Json session() { return Json::parse(read(u"chat_session.json"_s).toStdString()); }

    // Grows over all chats of one case; a case that checks a second chat's events by index has to
    // clear it first.
    QList<Message> shown;
};

// Builds the expected text with the same formatter as the service, so these comparisons test the
// kind and the fields. The layout itself is pinned by the literal prefixes that some cases check.
QString eventText(const char *kind, const QString &id, const QString &name,
                  const QString &arguments, const QString &output)
{
    ToolStreamEvent event{QString::fromLatin1(kind), id, name, arguments, output};
    return event.toDisplayText();
}

CORO_TEST_F(CodegenChatTest, ATextReplyIsOneModelCallAppendedAfterTheChat)
{
    // The stored id has spaces around it, and the request must carry it trimmed, as resp_0.
    FileIo::writeTextAtomic(file(u"chat_session.json"_s), u"{\"lastResponseId\": \" resp_0 \"}"_s);
    server.answerOpenAiTurns({replyTurn(u"  All good.  "_s, u"resp_9"_s)});
    const CodegenChatResult result = co_await chat();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, u"Reply received."_s);
    // A plain ASSERT_ macro contains a return statement, which a coroutine may not have, hence the
    // CO_ form. It stops the case here, before first() could be called on an empty list.
    CO_ASSERT_EQ(result.history.size(), 1);
    const Message &reply = result.history.first();
    EXPECT_EQ(reply.text, u"All good."_s);
    EXPECT_FALSE(reply.isUser);
    EXPECT_FALSE(reply.isToolEvent);
    EXPECT_EQ(reply.kind, u"text"_s);
    EXPECT_EQ(stored(), result.history);
    // The final reply arrives only in the result; the callback is for tool events.
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(read(u"chat_session.json"_s), u"{\"lastResponseId\":\"resp_9\"}"_s);
    // Two-space indented array of the messages' JSON form.
    Json list = Json::array({reply.toJson()});
    EXPECT_EQ(read(u"chat.json"_s), dumpPretty(list));

    const QList<RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 1);
    const Json body = requests.first().json();
    EXPECT_EQ(body["previous_response_id"], "resp_0");
    // The tools are compared as a list, so a changed order fails just like a missing name.
    QStringList names;
    for (const Json &tool : body["tools"]) {
        names.append(textFormOf(tool, "name"));
    }
    EXPECT_EQ(names, (QStringList{u"generate_code"_s, u"review_last_run"_s,
                                  u"run_workflow_script"_s, u"load_knowledgebase"_s, u"read_file"_s,
                                  u"write_file"_s, u"grep"_s, u"run_bash_command"_s}));

    // A second message chains to the stored id and appends after the first reply.
    server.answerOpenAiTurns({replyTurn(u"Again."_s, u"resp_10"_s)});
    const CodegenChatResult second = co_await chat(u"More"_s, result.history);
    CO_ASSERT_EQ(second.history.size(), 2);
    EXPECT_EQ(second.history[1].text, u"Again."_s);
    EXPECT_EQ(server.openAiRequests().last().json()["previous_response_id"], "resp_9");
}

CORO_TEST_F(CodegenChatTest, ToolCallsRunInOrderAndTheirEventsAreShownCutButSentWhole)
{
    // One character over the display limit: the event shows 400 letters and three dots, while the
    // model gets all 401 and the newline.
    const QString longLine = QString(401, u'k');
    writeKnowledge(u"long.md"_s, longLine + u'\n');
    FileIo::writeTextAtomic(AppPaths::instance().agentRootPath(u"a1"_s) + u"/notes.txt"_s,
                            u"alpha\nbeta\n"_s);
    // Each call takes a different path: a padded name, a name that leaves the folder, blank
    // arguments, an unknown tool, a plain success and broken JSON. None of them may end the round,
    // so the second request still has six outputs.
    server.answerOpenAiTurns({
        toolTurn({call(u"c1"_s, u"load_knowledgebase"_s, u"{\"name\": \" long \"}"_s),
                  call(u"c2"_s, u"load_knowledgebase"_s, u"{\"name\": \"../outside\"}"_s),
                  call(u"c3"_s, u"read_file"_s, u"  "_s), call(u"c4"_s, u"nope"_s, u"[1, 2]"_s),
                  call(u"c5"_s, u"read_file"_s, u"{\"filename\": \"notes.txt\"}"_s),
                  call(u"c6"_s, u"load_knowledgebase"_s, u"{not json"_s)}),
        replyTurn(u"Done."_s, u"resp_2"_s),
    });
    // This file exists in the app root, yet the call for ../outside must be answered with "not
    // found" and not with its text.
    FileIo::writeTextAtomic(AppPaths::instance().appRoot() + u"/outside.md"_s, u"secret"_s);

    const CodegenChatResult result = co_await chat();
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    CO_ASSERT_TRUE(result.ok);
    CO_ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown[0].text, eventText("result", u"c1"_s, u"load_knowledgebase"_s,
                                       u"{\"name\": \" long \"}"_s, longLine.left(400) + u"..."_s));
    // A missing knowledge file is an ordinary result with an explanation, unlike the unknown tool
    // below, which is reported as an error.
    EXPECT_EQ(shown[1].text,
              eventText("result", u"c2"_s, u"load_knowledgebase"_s, u"{\"name\": \"../outside\"}"_s,
                        u"Knowledge base file not found: ../outside"_s));
    // Blank arguments are shown as {} and passed on, so the failure comes from read_file itself.
    // Only the start is compared, as the rest is the tool's own wording.
    EXPECT_TRUE(shown[2].text.startsWith(
        u"Tool call: read_file({})\nTool error: read_file -> Error running read_file: "_s))
        << shown[2].text.toStdString();
    EXPECT_EQ(shown[3].text,
              eventText("error", u"c4"_s, u"nope"_s, u"[1, 2]"_s, u"Unknown tool: nope"_s));
    EXPECT_TRUE(shown[4].text.startsWith(u"Tool call: read_file({\"filename\": \"notes.txt\"})\n"
                                         u"Tool result: read_file -> "_s))
        << shown[4].text.toStdString();
    EXPECT_TRUE(shown[4].text.contains(u"alpha"_s)) << shown[4].text.toStdString();
    // Arguments that do not parse are shown as they came but count as having no name, so the tool
    // answers with its own message about an empty one.
    EXPECT_EQ(shown[5].text, eventText("result", u"c6"_s, u"load_knowledgebase"_s, u"{not json"_s,
                                       u"Error: name must not be empty."_s));
    for (const Message &message : shown) {
        EXPECT_TRUE(message.isToolEvent);
        EXPECT_FALSE(message.isUser);
        EXPECT_EQ(message.kind, u"text"_s);
    }

    const QList<RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 2);
    const QMap<QString, QString> outputs = toolOutputs(requests[1]);
    // QMap sorts its keys, so this proves that each call has an output but says nothing about
    // their order. The order is checked through the indexes into shown.
    EXPECT_EQ(outputs.keys(), (QStringList{u"c1"_s, u"c2"_s, u"c3"_s, u"c4"_s, u"c5"_s, u"c6"_s}));
    EXPECT_EQ(outputs[u"c1"_s], longLine + u'\n');
    EXPECT_EQ(outputs[u"c4"_s], u"Unknown tool: nope"_s);
    // Both rounds chained to the same stored id (none yet).
    EXPECT_TRUE(requests[1].json()["previous_response_id"].is_null());

    // The history has the events in the order they were shown, then the reply, and the chat file
    // has the same list.
    QList<Message> expected = shown;
    expected.append(result.history.last());
    EXPECT_EQ(result.history, expected);
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(session()["lastResponseId"], "resp_2");
}

CORO_TEST_F(CodegenChatTest, TheSixthKnowledgeLoadIsAnsweredWithTheLimitAndNotShown)
{
    // Six loads of the same file in one round: k1 to k5 get the text and k6 gets the limit
    // message. Repeats count, although the file is the same. The sixth call still needs an output,
    // since the model waits for one per call.
    std::vector<Json> calls;
    for (int i = 1; i <= 6; ++i) {
        calls.push_back(
            call(u"k%1"_s.arg(i), u"load_knowledgebase"_s, u"{\"name\": \"code_structure\"}"_s));
    }
    server.answerOpenAiTurns({toolTurn(calls), replyTurn(u"Read it."_s)});
    const CodegenChatResult result = co_await chat();
    CO_ASSERT_TRUE(result.ok);
    EXPECT_EQ(shown.size(), 5);
    const QMap<QString, QString> outputs = toolOutputs(server.openAiRequests().last());
    EXPECT_EQ(outputs[u"k5"_s], u"Layout guidance."_s);
    EXPECT_EQ(outputs[u"k6"_s], u"Knowledge base load limit reached for this turn."_s);
    // Five shown events and the reply; the refused load leaves no trace in the history.
    EXPECT_EQ(result.history.size(), 6);
}

CORO_TEST_F(CodegenChatTest, TwelveRoundsOfToolsEndWithoutAReplyAndKeepTheStoredId)
{
    FileIo::writeTextAtomic(file(u"chat_session.json"_s), u"{\"lastResponseId\":\"resp_old\"}"_s);
    // One queued turn has to serve all twelve requests, so the model asks for a tool each time and
    // only the round limit ends the chat.
    server.answerOpenAiTurns({toolTurn({call(u"c"_s, u"nope"_s, QString())}, u"resp_x"_s)});
    const CodegenChatResult result = co_await chat();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, u"The model did not return a reply."_s);
    EXPECT_TRUE(result.history.isEmpty());
    const QList<RecordedRequest> requests = server.openAiRequests();
    EXPECT_EQ(requests.size(), 12);
    // The rounds do not chain to each other: each request names the id stored before the chat, not
    // the resp_x of the round before.
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.json()["previous_response_id"], "resp_old");
    }
    // The twelfth round's call still ran and was shown.
    EXPECT_EQ(shown.size(), 12);
    EXPECT_EQ(shown.last().text,
              eventText("error", u"c"_s, u"nope"_s, u"{}"_s, u"Unknown tool: nope"_s));
    // Without a reply nothing is appended, not even events that were already shown, and the stored
    // id stays, so the next message continues from the last completed reply.
    EXPECT_FALSE(FileIo::exists(file(u"chat.json"_s)));
    EXPECT_EQ(session()["lastResponseId"], "resp_old");
}

CORO_TEST_F(CodegenChatTest, AnEmptyFinalTextStoresTheReplysIdButAppendsNothing)
{
    // A turn without tool calls ends the loop even if its text is blank. Unlike running out of
    // rounds, this does replace the stored id, while the tool event and the blank reply are both
    // left out of the chat file.
    server.answerOpenAiTurns(
        {toolTurn({call(u"c"_s, u"nope"_s, u"{}"_s)}), replyTurn(u" "_s, u"resp_7"_s)});
    const CodegenChatResult result = co_await chat();
    EXPECT_EQ(result.message, u"The model did not return a reply."_s);
    EXPECT_FALSE(FileIo::exists(file(u"chat.json"_s)));
    EXPECT_EQ(session()["lastResponseId"], "resp_7");
}

CORO_TEST_F(CodegenChatTest, PriorMessagesLeaveOutToolEventsAndNameTheirRoles)
{
    // Neither this message nor the answer below sets isUser, so isToolEvent is what separates the
    // event to drop from the answer to send as the assistant.
    Message event;
    event.text = u"Tool call: grep({})"_s;
    event.isToolEvent = true;
    Message answer;
    answer.text = u"Earlier answer"_s;
    const QList<Message> history{userMessage(u"Earlier question"_s), event, answer};

    Server::AnthropicTurn turn;
    turn.text = u"Fine."_s;
    server.answerAnthropic({turn});
    const CodegenChatResult result = co_await chat(u"Now?"_s, history, u"anthropic_claude"_s);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    CO_ASSERT_TRUE(result.ok);
    const QList<RecordedRequest> requests = server.anthropicRequests();
    CO_ASSERT_EQ(requests.size(), 1);
    const Json messages = requests.first().json()["messages"];
    // Two prior messages and the new one; the event between them is gone, so the roles alternate.
    CO_ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["role"], "user");
    // Searching the dumped message finds the text whether the content is a plain string or a list
    // of blocks.
    EXPECT_NE(messages[0].dump().find("Earlier question"), std::string::npos);
    EXPECT_EQ(messages[1]["role"], "assistant");
    EXPECT_NE(messages[1].dump().find("Earlier answer"), std::string::npos);
    EXPECT_EQ(messages[2]["role"], "user");
    EXPECT_EQ(requests.first().body.indexOf("Tool call: grep"), -1);
    // The chat file holds only what this message added.
    EXPECT_EQ(stored().size(), 1);
}

CORO_TEST_F(CodegenChatTest, WorkspaceToolsRunInTheAgentsFolder)
{
    QDir().mkpath(AppPaths::instance().agentRootPath(u"a1"_s));
    const QString notes = AppPaths::instance().agentRootPath(u"a1"_s) + u"/notes.txt"_s;
    // The calls depend on their order and folder: cat finds notes.txt by its bare name only if
    // write_file ran first and the command starts in the agent's folder. The last call fails on
    // purpose and must still give the model a non-empty output.
    server.answerOpenAiTurns({
        toolTurn({call(u"w"_s, u"write_file"_s,
                       u"{\"filename\": \"notes.txt\", \"data\": \"written\"}"_s),
                  call(u"b"_s, u"run_bash_command"_s, u"{\"command\": \"cat notes.txt\"}"_s),
                  call(u"f"_s, u"read_file"_s, u"{\"filename\": \"missing.txt\"}"_s)}),
        replyTurn(u"Wrote it."_s),
    });
    const CodegenChatResult result = co_await chat();
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    CO_ASSERT_TRUE(result.ok);
    EXPECT_EQ(FileIo::readUtf8IfExists(notes), std::optional<QString>(u"written"_s));
    CO_ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].text.contains(u"Tool result: write_file"_s))
        << shown[0].text.toStdString();
    EXPECT_TRUE(shown[1].text.contains(u"Tool result: run_bash_command -> "_s))
        << shown[1].text.toStdString();
    EXPECT_TRUE(shown[2].text.contains(u"Tool error: read_file -> "_s))
        << shown[2].text.toStdString();
    const QMap<QString, QString> outputs = toolOutputs(server.openAiRequests().last());
    EXPECT_EQ(outputs.size(), 3) << server.openAiRequests().last().body.toStdString();
    EXPECT_TRUE(outputs[u"b"_s].contains(u"written"_s)) << outputs[u"b"_s].toStdString();
    EXPECT_FALSE(outputs[u"f"_s].isEmpty());
}

CORO_TEST_F(CodegenChatTest, RunningAndReviewingTheScriptFromTheChat)
{
    FileIo::writeTextAtomic(AppPaths::instance().agentCodegenScriptPath(u"a1"_s),
                            u"print('total 3')\n"_s);
    // A compiled run as the agent's messages hold it. It gives the system prompt its newest run:
    // progressText becomes the output section and the empty toolCalls the [] after it.
    Json payload = Json::object();
    payload["type"] = "compiled_run";
    payload["ok"] = true;
    payload["progressText"] = "total 3";
    payload["toolCalls"] = Json::array();
    Message run;
    run.text = u"run"_s;
    run.kind = u"compiled_run"_s;
    run.payload = payload;
    agent->messages.append(run);

    Server::OpenAiTurn review = test::textTurn(
        u"{\"consistent\": false, \"diagnosis\": \"Counted twice.\", \"patched_script\": "
        u"\"print('total 2')\"}"_s);
    // review_last_run asks the model itself, so its answer stands between the tool turn and the
    // final reply. That makes three requests, and the outputs of both tools are in the third.
    server.answerOpenAiTurns({
        toolTurn({call(u"r"_s, u"run_workflow_script"_s, QString()),
                  call(u"v"_s, u"review_last_run"_s, QString())}),
        review,
        replyTurn(u"See the fix."_s),
    });
    const CodegenChatResult result = co_await chat();
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    CO_ASSERT_TRUE(result.ok);
    const QList<RecordedRequest> requests = server.openAiRequests();
    CO_ASSERT_EQ(requests.size(), 3);
    const QMap<QString, QString> outputs = toolOutputs(requests[2]);
    const Json record = Json::parse(outputs[u"r"_s].toStdString());
    EXPECT_EQ(record["ok"], true);
    EXPECT_EQ(record["progressText"], "total 3");
    // The model gets the diagnosis and the patched script in a code fence, with line breaks kept.
    EXPECT_EQ(outputs[u"v"_s],
              u"Counted twice.\n\nProposed fix:\n```python\nprint('total 2')\n```\n"_s);
    CO_ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].text.contains(u"Tool result: run_workflow_script"_s))
        << shown[0].text.toStdString();
    // The shown form puts a space for each line break and drops the last one, so the blank line
    // before "Proposed fix" becomes two spaces.
    EXPECT_TRUE(shown[1].text.contains(u"Tool result: review_last_run -> Counted twice.  "
                                       u"Proposed fix: ```python print('total 2') ```"_s))
        << shown[1].text.toStdString();

    // The system prompt shows the script and its newest run.
    const QString system = textFormOf(requests[0].json()["input"][0], "content");
    // The script ends with its own newline and the block adds another, which gives the empty line
    // before the closing fence.
    EXPECT_TRUE(system.contains(u"\nCurrent compiled script (workflow.py):\n```python\n"
                                u"print('total 3')\n\n```\n"_s))
        << system.toStdString();
    EXPECT_TRUE(system.endsWith(u"\nMost recent compiled run's own output:\ntotal 3\n"
                                u"That run's raw tool-call data (JSON):\n[]\n"_s));

    // A failing script and a failing review come back as errors the model reads.
    FileIo::writeTextAtomic(AppPaths::instance().agentCodegenScriptPath(u"a1"_s),
                            u"import sys\nprint('got', sys.argv[1])\nsys.exit('boom')\n"_s);
    // The empty turn is the answer to the review's own request and makes that tool fail; the chat
    // then goes on to the last turn.
    server.answerOpenAiTurns({
        toolTurn({call(u"r"_s, u"run_workflow_script"_s, u"{\"args\": {\"n\": 1}}"_s),
                  call(u"v"_s, u"review_last_run"_s, QString())}),
        replyTurn(QString()),
        replyTurn(u"It failed."_s),
    });
    shown.clear();
    const CodegenChatResult failed = co_await chat();
    EXPECT_TRUE(failed.ok) << failed.message.toStdString();
    CO_ASSERT_TRUE(failed.ok);
    CO_ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].text.contains(u"Tool error: run_workflow_script"_s))
        << shown[0].text.toStdString();
    const QMap<QString, QString> failedOutputs = toolOutputs(server.openAiRequests().last());
    const Json failedRecord = Json::parse(failedOutputs[u"r"_s].toStdString());
    EXPECT_EQ(failedRecord["ok"], false);
    // The args object reaches the script as compact JSON in its first argument, so {"n": 1} is
    // printed without the space. The text given to sys.exit becomes the error, apart from the
    // printed output.
    EXPECT_EQ(failedRecord["progressText"], "got {\"n\":1}");
    EXPECT_EQ(failedRecord["error"], "boom");
    EXPECT_TRUE(shown[1].text.startsWith(u"Tool call: review_last_run({})\n"
                                         u"Tool error: review_last_run -> Review failed: "_s))
        << shown[1].text.toStdString();
}

CORO_TEST_F(CodegenChatTest, SystemPromptBlocksAppearOnlyWithTheirSources)
{
    const QString preambleEnd =
        u"the MCP tool catalog listed below is for writing correct call_tool(...) code, and "
        u"run_workflow_script is the only way to actually invoke any of it, by running the "
        u"compiled script.\n"_s;
    // With no index, workflow or script, the prompt must go straight from the preamble to the tool
    // list, with no empty headings.
    FileIo::removeFile(AppPaths::instance().codegenKbIndexPath());
    server.answerOpenAiTurns({replyTurn(u"ok"_s)});
    co_await chat();
    const QString bare = textFormOf(server.openAiRequests().last().json()["input"][0], "content");
    EXPECT_TRUE(bare.startsWith(u"You are the assistant embedded in this agent's Codegen "
                                u"Console."_s));
    EXPECT_TRUE(bare.endsWith(preambleEnd
                              + u"\nMCP tools available to the compiled script (JSON):\n[]\n"_s))
        << bare.toStdString();

    // The blank lines around the entry must be gone from the prompt, where the entry follows its
    // heading directly.
    writeKnowledge(u"index.md"_s, u"\n- code_structure: layout\n\n"_s);
    saveWorkflow(u"# Goal\nLedger\n\n## Steps\n1. Count orders\n"_s);
    server.answerOpenAiTurns({replyTurn(u"ok"_s)});
    co_await chat();
    const QString full = textFormOf(server.openAiRequests().last().json()["input"][0], "content");
    const qsizetype index =
        full.indexOf(u"\n\nKnowledge base -- use load_knowledgebase(name) to fetch a full file:\n"
                     u"- code_structure: layout\n"_s);
    const qsizetype steps = full.indexOf(u"\n\nCurrent workflow steps:\n"_s);
    const qsizetype tools = full.indexOf(u"\n\nMCP tools available to the compiled script"_s);
    // indexOf gives -1 for a missing block, so this chain of comparisons checks presence as well
    // as order.
    EXPECT_GT(index, 0) << full.toStdString();
    EXPECT_GT(steps, index);
    EXPECT_GT(tools, steps);
    // Searching from the heading on keeps a match in an earlier block from counting.
    EXPECT_TRUE(full.mid(steps).contains(u"Count orders"_s));
}

CORO_TEST_F(CodegenChatTest, ChatFilesThatDoNotLoad)
{
    const QString path = file(u"chat.json"_s);
    // Text that is not JSON, a JSON object and a message with a number as its text all load as an
    // empty chat. In the last list the number and the null are skipped and the one real message is
    // kept.
    const QList<std::pair<QByteArray, qsizetype>> cases{
        {"not json", 0},
        {"{\"a\": 1}", 0},
        {"[{\"text\": 3}]", 0},
        {dumpCompactUtf8(Json::array({1, userMessage(u"kept"_s).toJson(), nullptr})), 1}};
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.first.toStdString());
        FileIo::writeBytesAtomic(path, testCase.first);
        EXPECT_EQ(stored().size(), testCase.second);
    }
    FileIo::removeFile(path);
    EXPECT_TRUE(stored().isEmpty());

    // Writing over a file that does not load keeps its bytes beside it first.
    FileIo::writeBytesAtomic(path, "[{\"text\": broken");
    test::LogCapture logs;
    QList<Message> hello{userMessage(u"hello"_s)};
    const QList<Message> written = co_await service().appendChatTurns(u"a1"_s, std::move(hello));
    // Nothing is recovered from the broken text; the new list starts with the appended message
    // alone.
    EXPECT_EQ(written.size(), 1);
    EXPECT_EQ(stored(), written);
    const QStringList kept = QDir(folder()).entryList({u"chat.json.corrupt-*"_s}, QDir::Files);
    CO_ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(FileIo::readBytes(folder() + u'/' + kept.first()), "[{\"text\": broken");

    // A loadable list with non-objects is read, not kept aside.
    FileIo::writeBytesAtomic(path, "[1]");
    QList<Message> again{userMessage(u"again"_s)};
    co_await service().appendChatTurns(u"a1"_s, std::move(again));
    // Still the one copy from before. The stray number is dropped when the list is written again,
    // which leaves only the new message.
    EXPECT_EQ(QDir(folder()).entryList({u"chat.json.corrupt-*"_s}, QDir::Files).size(), 1);
    EXPECT_EQ(stored().size(), 1);
}

CORO_TEST_F(CodegenChatTest, FailuresEndTheChatWithTheirError)
{
    // The codegen folder is a plain file: the reply cannot be appended.
    FileIo::writeTextAtomic(folder(), u"in the way"_s);
    server.answerOpenAiTurns({replyTurn(u"Hi."_s)});
    test::LogCapture logs;
    const CodegenChatResult blocked = co_await chat();
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.message.startsWith(u"Chat failed: "_s)) << blocked.message.toStdString();
    EXPECT_TRUE(blocked.history.isEmpty());
    // "Chat failed: " has 13 characters, so mid(13) is the bare error, which the log must repeat
    // after its own prefix.
    EXPECT_TRUE(
        logs.contains(u"CodegenService.sendChatMessage failed: "_s + blocked.message.mid(13)));
    // The folder's path has to be free again, or the next chat could fail for the same reason and
    // not because of the model.
    FileIo::removeFile(folder());

    // The model fails.
    Server::OpenAiTurn refused;
    refused.status = 400;
    refused.errorBody = R"({"error": {"message": "overloaded"}})";
    server.answerOpenAiTurns({refused});
    const CodegenChatResult failed = co_await chat();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.startsWith(u"Chat failed: "_s));
    EXPECT_FALSE(FileIo::exists(file(u"chat.json"_s)));
}

} // namespace
