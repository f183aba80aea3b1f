/*
 * Pins the text and JSON rules that surround one model turn, with no network involved. The static
 * functions cover the stages of a run: the instructions given to the model, the status marker read
 * from its reply, the loop result turned into a response plus session changes, and the messages
 * that resume a paused session. The last two belong together: the waiting prompt, pending tool
 * call and sibling outputs that readLoopResult reports are the kind of fields
 * buildContinuationMessages later reads from the session. A final test covers the snapshot of the
 * tools offered to a provider.
 */
#include "services/llm/llm_run_turn_protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using tovrin::ExecutionSession;
using tovrin::Json;
using tovrin::LlmRunTurnProtocol;

TEST(LlmRunTurnProtocol, DeveloperMessageBlocks)
{
    // The first flag decides whether the text offers request_user_input or rules it out; the
    // second adds the sentence about unattended runs. They act independently, so the four
    // combinations are all tried below.
    const QString allowed = LlmRunTurnProtocol::developerMessage(true, false);
    const QString unattended = LlmRunTurnProtocol::developerMessage(false, true);
    EXPECT_TRUE(allowed.startsWith(u"Use request_user_input only when required information"_s));
    EXPECT_TRUE(unattended.startsWith(
        u"The request_user_input tool is not available on this run and there is no human user "
        u"who can reply \u2014 do not ask"_s));
    EXPECT_FALSE(allowed.contains(u"unattended"_s));
    EXPECT_TRUE(unattended.contains(
        u"Never use [[EXECUTION_STATUS:AWAITING_USER_INPUT]] on this run. This agent runs "
        u"unattended, fire-and-forget tasks:"_s));
    EXPECT_TRUE(LlmRunTurnProtocol::developerMessage(true, true)
                    .contains(u"before continuing. This agent runs unattended"_s));
    EXPECT_FALSE(LlmRunTurnProtocol::developerMessage(false, false).contains(u"unattended"_s));

    // Block 3: an empty line after its first line and before its last, indented lines kept.
    const QStringList lines = allowed.split(u'\n');
    // Must stop the test on a mismatch, because the checks below index up to lines[13].
    ASSERT_EQ(lines.size(), 14);
    EXPECT_TRUE(lines[0].endsWith(u"only when you need a user reply before continuing."_s));
    EXPECT_EQ(lines[1], QString());
    EXPECT_TRUE(lines[2].startsWith(u"Structured output: when a response"_s));
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(lines[4],
              u"- \"text/html\" \u2014 a table, chart, or formatted document needing layout."_s);
    EXPECT_EQ(lines[5],
              u"  {\"type\":\"text/html\",\"title\":\"...\",\"html\":\"...\",\"fallbackText\":"
              u"\"...\"}"_s);
    EXPECT_TRUE(lines[6].startsWith(u"  \"html\" is a self-contained fragment \u2014"_s));
    EXPECT_TRUE(lines[7].startsWith(u"- \"text/markdown\" \u2014"_s));
    EXPECT_TRUE(lines[9].startsWith(u"- \"image/svg+xml\" \u2014"_s));
    EXPECT_EQ(
        lines[11],
        u"  Same content restrictions as \"html\" above: no scripts, no external references."_s);
    EXPECT_EQ(lines[12], QString());
    EXPECT_TRUE(lines[13].startsWith(u"Only do this when a structured visual genuinely helps;"_s));
    EXPECT_TRUE(lines[13].endsWith(u"since it is rendered directly to the user."_s));
    // Section 1 onwards is everything after the first line, so the flags may change the first line
    // only.
    EXPECT_EQ(unattended.section(u'\n', 1), allowed.section(u'\n', 1));
}

TEST(LlmRunTurnProtocol, ExecutionStatusMarkers)
{
    struct Case
    {
        QString reply;
        QString content;
        QString status;
    };
    // A marker is matched in any letter case and cut only when it ends the reply; trailing blanks
    // go too. A marker followed by more text still sets the status but stays in the content. With
    // two markers the status is that of the first, completed, while only the closing one is
    // removed. No marker, or an empty reply, counts as completed.
    const Case cases[] = {
        {u"Done.\n[[EXECUTION_STATUS:COMPLETED]]  "_s, u"Done."_s, u"completed"_s},
        {u"Done.\n[[execution_status:awaiting_user_input]]"_s, u"Done."_s,
         u"awaiting_user_input"_s},
        {u"No marker here.  \n\n"_s, u"No marker here."_s, u"completed"_s},
        {u"[[EXECUTION_STATUS:AWAITING_USER_INPUT]]\nMore text"_s,
         u"[[EXECUTION_STATUS:AWAITING_USER_INPUT]]\nMore text"_s, u"awaiting_user_input"_s},
        {u"A [[EXECUTION_STATUS:COMPLETED]]\nB [[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s,
         u"A [[EXECUTION_STATUS:COMPLETED]]\nB"_s, u"completed"_s},
        {u""_s, u""_s, u"completed"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        const auto parsed = LlmRunTurnProtocol::parseExecutionStatus(c.reply);
        EXPECT_EQ(parsed.content, c.content);
        EXPECT_EQ(parsed.status, c.status);
    }
}

TEST(LlmRunTurnProtocol, LoopResultsReadForTheSession)
{
    struct Case
    {
        const char *what;
        const char *result;
        QString text;
        QString status;
        bool awaitsUser;
        std::optional<QString> waitingPrompt;
    };
    // The runtime action decides the status, ahead of the text. A delegation with an item id
    // replaces the text with a placeholder built from the trimmed id and alias, or "worker"
    // without an alias. Without an id the text stays, its marker is cut, and that marker still
    // sets awaitsUser although the status is waiting_for_delegated_work. A blank path gives a
    // general approval prompt, while an empty user prompt gives no value at all.
    const Case cases[] = {
        {"delegation with an alias",
         R"({"message": {"content": "Sent."}, "runtime_action": {"type": "delegate_work",
             "agent2AgentItemId": " a2a_1 ", "workerAlias": " @bob ", "workerAgentId": "b"}})",
         u"[Waiting for delegated Work a2a_1 from @bob]"_s, u"waiting_for_delegated_work"_s, false,
         std::nullopt},
        {"chat without alias or agent id",
         R"({"message": {"content": "Asked."}, "runtime_action": {"type": "chat_message",
             "agent2AgentItemId": "a2a_2"}})",
         u"[Waiting for chat reply a2a_2 from worker]"_s, u"waiting_for_delegated_work"_s, false,
         std::nullopt},
        {"delegation without an item keeps the text",
         R"({"message": {"content": "Delegated.\n[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"},
             "runtime_action": {"type": "delegate_work", "workerAgentId": "b"}})",
         u"Delegated."_s, u"waiting_for_delegated_work"_s, true, std::nullopt},
        {"file access with an empty path",
         R"({"message": {"content": "x"}, "runtime_action": {"type": "request_file_access",
             "path": " ", "reason": " why "}})",
         u"x"_s, u"waiting_for_user"_s, true, u"File access approval requested."_s},
        {"user input with an empty prompt keeps the stored one",
         R"({"message": {"content": "x"}, "runtime_action": {"type": "request_user_input",
             "prompt": ""}})",
         u"x"_s, u"waiting_for_user"_s, true, std::nullopt},
        {"a workflow hand-over waits for nothing",
         R"({"message": {"content": "Go."}, "runtime_action": {"type": "run_agent_workflow"}})",
         u"Go."_s, u"completed"_s, false, std::nullopt},
        {"no message at all", R"({})", u""_s, u"completed"_s, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome =
            LlmRunTurnProtocol::readLoopResult(Json::parse(c.result), u"groq"_s, u"exec_1"_s);
        EXPECT_EQ(outcome.response.text, c.text);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.awaitingUserInput, c.awaitsUser);
        EXPECT_EQ(outcome.response.activePlanExecutionId, u"exec_1"_s);
        // No value here means that the stored prompt is left alone, which differs from setting it
        // to an empty text.
        EXPECT_EQ(outcome.changes.waitingPrompt, c.waitingPrompt);
        EXPECT_FALSE(outcome.changes.lastResponseId.has_value());
        // The end-of-run changes go together: a completed run gets a terminal status and has its
        // continuation data cleared, while a waiting run must get neither, as it would lose what
        // it needs to resume.
        const bool waits = c.status != u"completed"_s;
        EXPECT_EQ(outcome.changes.terminalStatus.has_value(), !waits);
        EXPECT_EQ(outcome.changes.clearContinuationData, !waits);
    }

    // A full pause, with padded values throughout, shows what is stored for the resume. The reason
    // becomes the waiting developer message.
    const auto paused = LlmRunTurnProtocol::readLoopResult(
        Json::parse(R"({"message": {"content": "Q?"}, "response_id": "resp_9",
            "runtime_action": {"type": "request_user_input", "prompt": " Q? ", "reason": " r "},
            "pending_tool_call": {"call_id": " c2 ", "tool_name": " request_user_input "},
            "sibling_tool_outputs": [{"role": "tool", "call_id": "c1"}, 3],
            "usage": {"inputTokens": 4}})"),
        u"openai"_s, u"exec_1"_s);
    EXPECT_EQ(paused.changes.lastResponseId, u"resp_9"_s);
    EXPECT_EQ(paused.changes.waitingPrompt, u"Q?"_s);
    EXPECT_EQ(paused.changes.waitingDeveloperMessage, u"r"_s);
    EXPECT_EQ(paused.changes.pendingRuntimeToolCall,
              Json::parse(R"({"call_id": "c2", "tool_name": "request_user_input"})"));
    // Two entries came in; the number 3 is not an object and is dropped.
    EXPECT_EQ(paused.changes.pendingSiblingToolOutputs->size(), 1u);
    // A new pending call is being stored, so the same changes must not also ask for it to be
    // cleared.
    EXPECT_FALSE(paused.changes.clearPendingRuntimeToolCall);
    EXPECT_EQ(paused.response.usage->inputTokens, 4);
    // The action in the response keeps the prompt's spaces; only the value stored for the session
    // is trimmed.
    EXPECT_EQ(paused.response.runtimeAction->value("prompt", ""), " Q? ");
}

TEST(LlmRunTurnProtocol, ContinuationMessages)
{
    ExecutionSession session;
    // The id is padded and there is no tool name: the resumed message must carry "call_1" and an
    // empty tool_name.
    session.pendingRuntimeToolCall = Json::parse(R"({"call_id": " call_1 "})");
    session.pendingSiblingToolOutputs = {
        Json::parse(R"({"role": "tool", "call_id": "call_0", "tool_name": "t", "content": "{}"})")};
    session.waitingPrompt = u" Which? "_s;
    session.continuationPrompt = u"Then go on."_s;
    session.continuationDeveloperMessage = u" Go rules. "_s;

    // With a pending call, the user's reply "Blue" is sent as that call's output, after the stored
    // sibling outputs. The waiting and continuation texts are left out.
    const auto openAi =
        LlmRunTurnProtocol::buildContinuationMessages(session, u"Blue"_s, u"openai"_s);
    ASSERT_EQ(openAi.size(), 2u);
    EXPECT_EQ(openAi[0], session.pendingSiblingToolOutputs[0]);
    EXPECT_EQ(openAi[1], Json::parse(R"({"role": "tool", "call_id": "call_1", "tool_name": "",
                                        "content": "Blue"})"));

    // Another provider: the waiting texts, the continuation ones only where a waiting text is
    // absent (an empty one still counts), then the reply.
    const auto groq = LlmRunTurnProtocol::buildContinuationMessages(session, u"Blue"_s, u"groq"_s);
    ASSERT_EQ(groq.size(), 3u);
    EXPECT_EQ(groq[0], Json::parse(R"({"role": "developer", "content": "Go rules."})"));
    EXPECT_EQ(groq[1], Json::parse(R"({"role": "user", "content": "Which?"})"));
    EXPECT_EQ(groq[2], Json::parse(R"({"role": "user", "content": "Blue"})"));

    // An empty developer message still counts as present, so "Go rules." is not used in its place,
    // and being empty it is not sent either. The prompt is truly absent, so the continuation
    // prompt steps in. That leaves two messages, the prompt and the reply.
    session.waitingDeveloperMessage = u""_s;
    session.waitingPrompt.reset();
    const auto fallback =
        LlmRunTurnProtocol::buildContinuationMessages(session, u"ok"_s, u"anthropic"_s);
    ASSERT_EQ(fallback.size(), 2u);
    EXPECT_EQ(fallback[0], Json::parse(R"({"role": "user", "content": "Then go on."})"));

    // Without a pending call, even openai gets the reply as an ordinary user message.
    ExecutionSession bare;
    const auto plain = LlmRunTurnProtocol::buildContinuationMessages(bare, u"hi"_s, u"openai"_s);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], Json::parse(R"({"role": "user", "content": "hi"})"));
}

TEST(LlmRunTurnProtocol, RemoteToolSnapshot)
{
    // One name is padded and the other empty, to see what reaches the snapshot's list of names.
    const Json catalogue = Json::parse(R"([
        {"type": "function", "function": {"name": " read_file ", "description": "d",
         "parameters": {"type": "object"}}},
        {"type": "function", "function": {"name": "", "parameters": {}}}])");
    const Json openAi = LlmRunTurnProtocol::providerTools(u"openai"_s, catalogue);
    const Json snapshot =
        LlmRunTurnProtocol::remoteToolSnapshot(u"initial"_s, u"openai"_s, u"gpt-5.5"_s, openAi);
    EXPECT_EQ(snapshot["turn"], "initial");
    EXPECT_EQ(snapshot["provider"], "openai");
    EXPECT_EQ(snapshot["model"], "gpt-5.5");
    // Compared with the size of the converted list and not with a fixed number, so the count has
    // to follow what is really sent.
    EXPECT_EQ(snapshot["toolCount"], openAi.size());
    EXPECT_EQ(snapshot["toolNames"].front(), "read_file");
    EXPECT_EQ(snapshot["tools"], openAi);
    // The value differs on each run, so only its presence is checked.
    EXPECT_FALSE(snapshot["timestamp"].get<QString>().isEmpty());
    // The tools are converted for another provider first; the snapshot must still find the same
    // trimmed name in that form.
    const Json anthropic = LlmRunTurnProtocol::remoteToolSnapshot(
        u"continuation"_s, u"anthropic"_s, u"m"_s,
        LlmRunTurnProtocol::providerTools(u"anthropic"_s, catalogue));
    EXPECT_EQ(anthropic["toolNames"].front(), "read_file");
}

} // namespace
