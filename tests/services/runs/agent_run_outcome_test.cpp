/*
 * Checks how the outcome of an agent run becomes visible state and text. Most tests build an
 * LlmExecutionResponse, pass it to the static AgentRunOutcome functions and compare the result
 * with exact strings. The functions that mark a run or replace a message change the Agent they are
 * given, so those tests start from an agent already marked as running. The others turn text, tool
 * events or runtime actions into summaries, stripped replies and wait markers, with no agent
 * involved.
 */
#include "services/runs/agent_run_outcome.h"

#include "models/json_support.h"
#include "models/timestamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The defaults describe a plain reply: empty text, no runtime action and no request for input. A
// test therefore spells out only the parts that its case depends on.
LlmExecutionResponse executionResponse(const QString &status, const QString &text = {},
                                       std::optional<Json> action = std::nullopt,
                                       bool awaitingUserInput = false)
{
    LlmExecutionResponse response;
    response.status = status;
    response.text = text;
    response.runtimeAction = std::move(action);
    response.awaitingUserInput = awaitingUserInput;
    return response;
}

std::shared_ptr<Agent> runningAgent()
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Agent"_s, Timestamp::now());
    AgentRunOutcome::markRunStarting(*agent);
    // The stale error is planted after markRunStarting, so it is surely present when the finishing
    // or stopping call runs. A test that later finds no error has then shown that this call
    // cleared it.
    agent->lastExecutionError = u"old"_s;
    return agent;
}

TEST(AgentRunOutcomeTest, FinalStatusFollowsTheResponse)
{
    struct Case
    {
        LlmExecutionResponse response;
        QString status;
        // An empty optional means that the "old" error from runningAgent must be gone, not merely
        // that no new one was added.
        std::optional<QString> error;
        QString label;
        QString detail;
        QString summary;
    };
    const Json chat{{"type", "chat_message"}};
    const Json delegate{{"type", "delegate_work"}};
    // Both failed rows show that error and summary are cleaned differently. "  quota  exceeded \n"
    // is only trimmed for the error, which keeps its double space, while the summary collapses it
    // to "quota exceeded". Text of two spaces gives the error "Execution failed.", yet its summary
    // is "No summary captured." and not "partial", because blank text still counts as text. In the
    // "odd" row the awaitingUserInput flag decides the status, and the detail differs from that of
    // an explicit waiting_for_user.
    const Case cases[] = {
        {executionResponse(u"waiting_for_user"_s, u"Which file?"_s), u"waiting_for_user"_s,
         std::nullopt, u"Waiting for your input"_s,
         u"Review the latest response, then send the information needed to continue."_s,
         u"Which file?"_s},
        {executionResponse(u"waiting_for_delegated_work"_s, u"Asked"_s, chat),
         u"waiting_for_delegated_work"_s, std::nullopt, u"Waiting for chat reply"_s,
         u"The supervisor run is waiting for the chat reply."_s, u"Asked"_s},
        {executionResponse(u"waiting_for_delegated_work"_s, u"Sent"_s, delegate),
         u"waiting_for_delegated_work"_s, std::nullopt, u"Waiting for delegated Work"_s,
         u"The supervisor run is waiting for the worker result."_s, u"Sent"_s},
        {executionResponse(u"cancelled"_s), u"cancelled"_s, std::nullopt, u"Run cancelled"_s,
         u"The execution was cancelled before it finished."_s, u"partial"_s},
        {executionResponse(u"failed"_s, u"  quota  exceeded \n"_s), u"failed"_s,
         u"quota  exceeded"_s, u"Run failed"_s, u"quota  exceeded"_s, u"quota exceeded"_s},
        {executionResponse(u"failed"_s, u"  "_s), u"failed"_s, u"Execution failed."_s,
         u"Run failed"_s, u"Execution failed."_s, u"No summary captured."_s},
        {executionResponse(u"odd"_s, u"More?"_s, std::nullopt, true), u"waiting_for_user"_s,
         std::nullopt, u"Waiting for your input"_s,
         u"The agent needs more information before it can continue."_s, u"More?"_s},
        {executionResponse(u"completed"_s, u"Done."_s), u"completed"_s, std::nullopt,
         u"Run completed"_s,
         u"Review the latest output and artifacts, then iterate or schedule the workflow."_s,
         u"Done."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.response.status.toStdString() + " " + c.label.toStdString());
        // A fresh agent for each row keeps one outcome from hiding what the next one fails to set.
        auto agent = runningAgent();
        // The given final text stands in only when the response has no text.
        AgentRunOutcome::markRunFinished(*agent, c.response, u"partial"_s);
        EXPECT_EQ(agent->executionStatus, c.status);
        EXPECT_EQ(agent->lastExecutionError, c.error);
        EXPECT_EQ(agent->activeRunLabel, c.label);
        EXPECT_EQ(agent->activeRunDetail, c.detail);
        EXPECT_EQ(agent->lastExecutionSummary, c.summary);
        // The start time is cleared for the waiting statuses too, not just for runs that ended.
        EXPECT_FALSE(agent->activeRunStartedAt);
        EXPECT_TRUE(agent->lastExecutionTime);
    }
}

TEST(AgentRunOutcomeTest, SummariesCollapseSpaceAndCutAtTheirLimits)
{
    EXPECT_EQ(AgentRunOutcome::summarize(u" a \n\t b  "_s), u"a b"_s);
    EXPECT_EQ(AgentRunOutcome::summarize(u" \n "_s), u"No summary captured."_s);
    const QString exact(220, u'x');
    EXPECT_EQ(AgentRunOutcome::summarize(exact), exact);
    // The limit is 220 with the dots included: 220 characters pass unchanged, while 221 become 217
    // plus "...", which is 220 again.
    EXPECT_EQ(AgentRunOutcome::summarize(exact + u'y'), QString(217, u'x') + u"..."_s);
    // Long replies: read from their start when it is enough, whole otherwise.
    const auto cut = [](const QString &collapsedText) {
        return collapsedText.left(217) + u"..."_s;
    };
    // The input has 300,000 characters, and each "tok  \n" collapses to four. Since 217 is 54
    // times 4 plus 1, the summary ends in "tok t...".
    EXPECT_EQ(AgentRunOutcome::summarize(u"tok  \n"_s.repeated(50'000)),
              cut(u"tok "_s.repeated(60)));
    // Reading only the start would find nothing but blanks here and wrongly report that no summary
    // was captured.
    EXPECT_EQ(AgentRunOutcome::summarize(QString(5000, u' ') + u"word\t"_s.repeated(100)),
              cut(u"word "_s.repeated(60)));
    // The first 880 characters collapse to just "ab", so a start that holds some text can still be
    // too short to fill the summary.
    EXPECT_EQ(AgentRunOutcome::summarize(u"ab"_s + QString(878, u' ') + u"cd "_s.repeated(300)),
              cut(u"ab "_s + u"cd "_s.repeated(80)));

    ToolStreamEvent event{u"call_started"_s, u"c1"_s, QString(), u"{}"_s, QString()};
    // "Tool call: " is 11 characters.
    event.name = QString(169, u'n');
    // 11 plus 169 makes 180, the longest tool summary that stays whole. One more character forces
    // a cut to 11 plus 166 plus 3 dots, again 180.
    EXPECT_EQ(AgentRunOutcome::summarizeToolEvent(event), u"Tool call: "_s + event.name);
    event.name += u'n';
    EXPECT_EQ(AgentRunOutcome::summarizeToolEvent(event),
              u"Tool call: "_s + QString(166, u'n') + u"..."_s);
    event.kind = u"result"_s;
    event.name = u"read\n  file"_s;
    EXPECT_EQ(AgentRunOutcome::summarizeToolEvent(event), u"Tool result: read file"_s);
}

TEST(AgentRunOutcomeTest, StripsOneTrailingStatusMarker)
{
    // The marker matches in either letter case and only at the end, where whitespace after it is
    // ignored. An unfinished marker stays, and of two adjacent ones just the last is removed.
    // Trailing whitespace goes even when there is no marker.
    const std::pair<QString, QString> cases[] = {
        {u"Done.\n[[EXECUTION_STATUS:COMPLETED]]\n"_s, u"Done."_s},
        {u"Ask\n[[execution_status:awaiting_user_input]]  "_s, u"Ask"_s},
        {u"[[EXECUTION_STATUS:COMPLETED]] then more"_s,
         u"[[EXECUTION_STATUS:COMPLETED]] then more"_s},
        {u"Partial [[EXECUTION_STA"_s, u"Partial [[EXECUTION_STA"_s},
        {u"a [[EXECUTION_STATUS:COMPLETED]][[EXECUTION_STATUS:COMPLETED]]"_s,
         u"a [[EXECUTION_STATUS:COMPLETED]]"_s},
        {u"text \n\n"_s, u"text"_s},
        {QString(), QString()},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        // QString treats null and empty as equal, so the last row does not tell which of the two
        // comes back.
        EXPECT_EQ(AgentRunOutcome::stripStatusLine(text), expected);
    }
}

TEST(AgentRunOutcomeTest, PausingActionsReplaceTheMessageAtTheIndex)
{
    auto agent = runningAgent();
    agent->messages.append(AgentRunOutcome::assistantMessage(u"..."_s));
    const Timestamp stamp = agent->messages[0].timestamp;
    const Json input{{"type", "request_user_input"}, {"question", "Which?"}};

    // The response has no text, so the message gets a default sentence chosen by the action type.
    AgentRunOutcome::applyRuntimeActionMessage(*agent, 0,
                                               executionResponse(u"waiting_for_user"_s, {}, input));
    EXPECT_EQ(agent->messages[0].text, u"User input requested."_s);
    EXPECT_EQ(agent->messages[0].kind, u"runtimeUserInputRequest"_s);
    EXPECT_EQ(agent->messages[0].payload, input);
    // Text, kind and payload are replaced, but the message keeps its original time.
    EXPECT_EQ(agent->messages[0].timestamp, stamp);

    const Json access{{"type", "request_file_access"}};
    AgentRunOutcome::applyRuntimeActionMessage(
        *agent, 0, executionResponse(u"waiting_for_user"_s, {}, access));
    EXPECT_EQ(agent->messages[0].text, u"File access approval requested."_s);
    EXPECT_EQ(agent->messages[0].kind, u"mcpAccessRequest"_s);
    // Text in the response wins over the default sentence.
    AgentRunOutcome::applyRuntimeActionMessage(
        *agent, 0, executionResponse(u"waiting_for_user"_s, u"May I?"_s, access));
    EXPECT_EQ(agent->messages[0].text, u"May I?"_s);

    // Out of range, other types and an action that is no map change nothing.
    const Message before = agent->messages[0];
    // The action itself would be accepted, so only the index can stop this call: with one message,
    // 0 is the last valid index.
    AgentRunOutcome::applyRuntimeActionMessage(*agent, 1, executionResponse(u"x"_s, {}, input));
    AgentRunOutcome::applyRuntimeActionMessage(
        *agent, 0, executionResponse(u"x"_s, {}, Json{{"type", "delegate_work"}}));
    AgentRunOutcome::applyRuntimeActionMessage(
        *agent, 0, executionResponse(u"x"_s, {}, Json("request_user_input")));
    EXPECT_EQ(agent->messages[0], before);
    // An index past the end must not append a message either.
    EXPECT_EQ(agent->messages.size(), 1);
}

TEST(AgentRunOutcomeTest, WaitMarkersNameTheWorker)
{
    const auto marker = [](Json action) {
        return AgentRunOutcome::delegatedWaitMarker(
            executionResponse(u"waiting_for_delegated_work"_s, {}, std::move(action)));
    };
    // Id and alias are trimmed, and the alias is preferred over the agent id when both are given.
    EXPECT_EQ(marker(Json{{"type", "delegate_work"},
                          {"agent2AgentItemId", " a2a_1 "},
                          {"workerAlias", " helper "},
                          {"workerAgentId", "w1"}}),
              u"[Waiting for delegated Work a2a_1 from helper]"_s);
    // A blank alias counts as absent, so the trimmed agent id is used. With neither, as in the
    // next check, the name is "worker".
    EXPECT_EQ(marker(Json{{"type", "chat_message"},
                          {"agent2AgentItemId", "a2a_2"},
                          {"workerAlias", "  "},
                          {"workerAgentId", " w1 "}}),
              u"[Waiting for chat reply a2a_2 from w1]"_s);
    EXPECT_EQ(marker(Json{{"type", "delegate_work"}, {"agent2AgentItemId", "a2a_3"}}),
              u"[Waiting for delegated Work a2a_3 from worker]"_s);
    // Without a usable id there is no marker at all, rather than one with a gap in it.
    EXPECT_FALSE(marker(Json{{"type", "delegate_work"}, {"agent2AgentItemId", " "}}));
    EXPECT_FALSE(marker(Json{{"type", "request_user_input"}, {"agent2AgentItemId", "a"}}));
    // Json::array keeps this a real array, so the action has no "type" to look up and must yield
    // no marker.
    EXPECT_FALSE(marker(Json::array({"delegate_work"})));
}

TEST(AgentRunOutcomeTest, StoppedAndBlockedRuns)
{
    auto agent = runningAgent();
    AgentRunOutcome::markRunStopped(*agent);
    EXPECT_EQ(agent->executionStatus, u"cancelled"_s);
    EXPECT_EQ(agent->lastExecutionSummary, u"Execution stopped before completion."_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run stopped"_s);
    EXPECT_EQ(agent->activeRunDetail, u"The current execution was stopped before completion."_s);
    // Stopping is not a failure, so the planted "old" error must be cleared.
    EXPECT_FALSE(agent->lastExecutionError);
    EXPECT_FALSE(agent->activeRunStartedAt);

    OllamaSetupStatus status;
    status.message = u"Ollama is not running."_s;
    const QString message = AgentRunOutcome::buildRuntimeBlockedMessage(status);
    EXPECT_EQ(message, u"Local runtime preflight blocked this run. Ollama is not running. Open "
                       "Settings or First-Time Setup to finish configuring Ollama."_s);
    // The agent was stopped above and is not started again, so blocking must work without an
    // active run and overwrite the cancelled state.
    AgentRunOutcome::markRunBlocked(*agent, message);
    EXPECT_EQ(agent->executionStatus, u"failed"_s);
    EXPECT_EQ(agent->activeRunLabel, u"Run blocked"_s);
    // The same message serves as both the error and the detail, unshortened.
    EXPECT_EQ(agent->lastExecutionError, message);
    EXPECT_EQ(agent->activeRunDetail, message);
}

} // namespace
} // namespace tovrin
