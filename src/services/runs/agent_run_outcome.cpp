/*
 * Decides what an agent shows at each stage of a run: status, error, summary, activity label and
 * detail, and the texts of special messages. The functions keep no run state; they change the
 * agent they are given or compute a value from a response. They neither save nor notify, so the
 * caller wraps them in its own UI change and saves afterwards. Marking a run as started sets
 * activeRunStartedAt, and each function that marks an end, a block or a pause clears it again.
 */
#include "services/runs/agent_run_outcome.h"

#include "models/ecma_text.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Both limits include the three dots, so a cut summary is exactly 220 characters long: 217 of text
// and the dots.
constexpr qsizetype kSummaryLimit = 220;
constexpr qsizetype kToolSummaryLimit = 180;

// shownLength compares complete markers at the end of a text, so one that is still streaming in
// stays visible until its last bracket arrives.
const QStringList &statusMarkers()
{
    static const QStringList markers{u"[[EXECUTION_STATUS:AWAITING_USER_INPUT]]"_s,
                                     u"[[EXECUTION_STATUS:COMPLETED]]"_s};
    return markers;
}

// Every run of white space as one blank, trimmed; cut to limit characters with "...".
QString collapsed(const QString &text, qsizetype limit, const QString &emptyText)
{
    static const QRegularExpression spaces(EcmaText::spaceClass() + u"+"_s);
    // Collapsing only shortens a text, and what it makes of the start does not depend on what
    // follows: when the start of a long reply already gives more than the limit, the rest is
    // not read.
    const qsizetype window = limit * 4;
    // With a limit of 220 the window is 880 characters. A reply of 5000 is settled from its first
    // 880 if they collapse to more than 220; if they are mostly white space, the whole text is
    // processed below.
    if (text.size() > window) {
        const QString head = EcmaText::trimmed(text.left(window).replace(spaces, u" "_s));
        if (head.size() > limit) {
            return head.left(limit - 3) + u"..."_s;
        }
    }
    // Works on a copy, since replace changes the string in place.
    QString result = EcmaText::trimmed(QString(text).replace(spaces, u" "_s));
    if (result.isEmpty()) {
        return emptyText;
    }
    if (result.size() > limit) {
        return result.left(limit - 3) + u"..."_s;
    }
    return result;
}

// A missing action or one that is not an object gives an empty type, which matches none of the
// types compared below. A match therefore also proves that the action is present.
QString actionType(const LlmExecutionResponse &response)
{
    if (!response.runtimeAction || !response.runtimeAction->is_object()) {
        return {};
    }
    return textFormOf(*response.runtimeAction, "type");
}

QString trimmedActionText(const LlmExecutionResponse &response, const char *key)
{
    if (!response.runtimeAction || !response.runtimeAction->is_object()) {
        return {};
    }
    return EcmaText::trimmed(textFormOf(*response.runtimeAction, key));
}

} // namespace

// Sets only the text and the time; kind and payload keep the defaults of Message.
Message AgentRunOutcome::assistantMessage(const QString &text)
{
    Message message;
    message.text = text;
    message.timestamp = Timestamp::now();
    return message;
}

// Clears the previous run's error but not its label and detail, so setRunActivity should follow in
// the same change, as AgentRun::start does.
void AgentRunOutcome::markRunStarting(Agent &agent)
{
    agent.executionStatus = u"running"_s;
    agent.lastExecutionError.reset();
    agent.activeRunStartedAt = Timestamp::now();
}

void AgentRunOutcome::setRunActivity(Agent &agent, const QString &detail, const QString &label)
{
    agent.activeRunLabel = label;
    agent.activeRunDetail = detail;
}

QString AgentRunOutcome::summarize(const QString &text)
{
    return collapsed(text, kSummaryLimit, u"No summary captured."_s);
}

QString AgentRunOutcome::summarizeToolEvent(const ToolStreamEvent &event)
{
    return collapsed(event.toSummaryText(), kToolSummaryLimit,
                     u"The agent is executing a tool call."_s);
}

// White space at the end goes too, even without a marker. When nothing is cut, the text is
// returned as it is.
QString AgentRunOutcome::stripStatusLine(const QString &text)
{
    const qsizetype end = shownLength(text);
    return end == text.size() ? text : text.left(end);
}

// Reads from the end only, so the cost does not grow with the reply, which matters because it runs
// on each delta. For "Done. [[EXECUTION_STATUS:COMPLETED]]" and a newline, 37 characters, the end
// moves to 36, past the marker to 6, and past the blank to 5. A text of white space alone gives 0.
qsizetype AgentRunOutcome::shownLength(QStringView text)
{
    const auto endWithoutSpace = [&text](qsizetype end) {
        // Asks EcmaText about one character at a time, so the idea of white space is the same as
        // in the trimming elsewhere.
        while (end > 0 && EcmaText::trimmedEnd(text.sliced(end - 1, 1).toString()).isEmpty()) {
            --end;
        }
        return end;
    };
    qsizetype end = endWithoutSpace(text.size());
    for (const QString &marker : statusMarkers()) {
        if (end >= marker.size()
            && QStringView(text)
                       .sliced(end - marker.size(), marker.size())
                       .compare(marker, Qt::CaseInsensitive)
                   == 0) {
            end = endWithoutSpace(end - marker.size());
            // At most one marker is removed; another one in front of it remains part of the text.
            break;
        }
    }
    return end;
}

void AgentRunOutcome::applyRuntimeActionMessage(Agent &agent, qsizetype index,
                                                const LlmExecutionResponse &response)
{
    const QString type = actionType(response);
    const bool fileAccess = type == u"request_file_access"_s;
    // Other action types, and an index outside the list, leave the messages as they are.
    if ((!fileAccess && type != u"request_user_input"_s) || index < 0
        || index >= agent.messages.size()) {
        return;
    }
    // Builds a new message instead of editing the old one; only the timestamp is carried over, so
    // the request keeps the time of the reply it replaces.
    Message message;
    message.text = response.text;
    if (message.text.isEmpty()) {
        message.text =
            fileAccess ? u"File access approval requested."_s : u"User input requested."_s;
    }
    message.kind = fileAccess ? MessageKind::mcpAccessRequest.toString()
                              : MessageKind::runtimeUserInputRequest.toString();
    // The type matched above, so runtimeAction holds an object here.
    message.payload = *response.runtimeAction;
    message.timestamp = agent.messages[index].timestamp;
    agent.messages[index] = message;
}

std::optional<QString> AgentRunOutcome::delegatedWaitMarker(const LlmExecutionResponse &response)
{
    const QString type = actionType(response);
    if (type != u"delegate_work"_s && type != u"chat_message"_s) {
        return std::nullopt;
    }
    // Without an item id there is no marker, since the id is what tells one wait from another.
    const QString itemId = trimmedActionText(response, "agent2AgentItemId");
    if (itemId.isEmpty()) {
        return std::nullopt;
    }
    // Falls from the alias to the agent id and then to a plain word. A chat_message with item 7,
    // no alias and agent id w1 gives "[Waiting for chat reply 7 from w1]".
    QString worker = trimmedActionText(response, "workerAlias");
    if (worker.isEmpty()) {
        worker = trimmedActionText(response, "workerAgentId");
    }
    if (worker.isEmpty()) {
        worker = u"worker"_s;
    }
    const QString what = type == u"chat_message"_s ? u"chat reply"_s : u"delegated Work"_s;
    // The three values are filled in by one arg call, so a "%1" inside an id or alias is not
    // expanded again.
    return u"[Waiting for %1 %2 from %3]"_s.arg(what, itemId, worker);
}

// Does not look at the action type: any action with this key yields its worker, and an empty
// result means there is none to wake.
QString AgentRunOutcome::waitedWorkerAgentId(const LlmExecutionResponse &response)
{
    return trimmedActionText(response, "workerAgentId");
}

void AgentRunOutcome::markRunFinished(Agent &agent, const LlmExecutionResponse &response,
                                      const QString &finalText)
{
    agent.lastExecutionTime = Timestamp::now();
    const QString text = response.text.isEmpty() ? finalText : response.text;
    agent.lastExecutionSummary = summarize(text);

    QString status;
    // Stays empty except in the failed case, so assigning it below also clears an error left by an
    // earlier run.
    std::optional<QString> error;
    QString label;
    QString detail;
    // The named statuses are tested before the awaitingUserInput flag, so a failed response with
    // the flag set is still failed. A status not listed here ends as completed unless the flag is
    // set.
    if (response.status == u"waiting_for_user"_s) {
        status = u"waiting_for_user"_s;
        label = u"Waiting for your input"_s;
        detail = u"Review the latest response, then send the information needed to continue."_s;
    } else if (response.status == u"waiting_for_delegated_work"_s) {
        status = u"waiting_for_delegated_work"_s;
        if (actionType(response) == u"chat_message"_s) {
            label = u"Waiting for chat reply"_s;
            detail = u"The supervisor run is waiting for the chat reply."_s;
        } else {
            label = u"Waiting for delegated Work"_s;
            detail = u"The supervisor run is waiting for the worker result."_s;
        }
    } else if (response.status == u"cancelled"_s) {
        status = u"cancelled"_s;
        label = u"Run cancelled"_s;
        detail = u"The execution was cancelled before it finished."_s;
    } else if (response.status == u"failed"_s) {
        status = u"failed"_s;
        const QString trimmed = EcmaText::trimmed(response.text);
        // The error is the trimmed response text, and a blank one gets a fixed sentence, so a
        // failed run never has an empty error or detail.
        error = trimmed.isEmpty() ? u"Execution failed."_s : trimmed;
        label = u"Run failed"_s;
        detail = *error;
    } else if (response.awaitingUserInput) {
        status = u"waiting_for_user"_s;
        label = u"Waiting for your input"_s;
        detail = u"The agent needs more information before it can continue."_s;
    } else {
        status = u"completed"_s;
        label = u"Run completed"_s;
        detail =
            u"Review the latest output and artifacts, then iterate or schedule the workflow."_s;
    }
    agent.executionStatus = status;
    agent.lastExecutionError = error;
    agent.activeRunLabel = label;
    agent.activeRunDetail = detail;
    // Cleared for the waiting states too, as no model call is running during a pause.
    agent.activeRunStartedAt.reset();
}

// Unlike markRunFinished, leaves lastExecutionTime unchanged; a stop also counts as no error, so
// the old one is removed.
void AgentRunOutcome::markRunStopped(Agent &agent)
{
    agent.executionStatus = u"cancelled"_s;
    agent.lastExecutionSummary = u"Execution stopped before completion."_s;
    agent.lastExecutionError.reset();
    agent.activeRunLabel = u"Run stopped"_s;
    agent.activeRunDetail = u"The current execution was stopped before completion."_s;
    agent.activeRunStartedAt.reset();
}

// The stored status is "failed"; only the label "Run blocked" tells it from a run that broke off.
// The error and detail keep the full message, while the summary is shortened.
void AgentRunOutcome::markRunBlocked(Agent &agent, const QString &message)
{
    agent.executionStatus = u"failed"_s;
    agent.lastExecutionSummary = summarize(message);
    agent.lastExecutionError = message;
    agent.activeRunLabel = u"Run blocked"_s;
    agent.activeRunDetail = message;
    agent.activeRunStartedAt.reset();
}

void AgentRunOutcome::markRunFailedByException(Agent &agent, qsizetype placeholderIndex,
                                               const QString &errorText)
{
    // The error replaces whatever had been streamed into the placeholder. The index is -1 when no
    // placeholder was made, and then only the status fields change.
    if (placeholderIndex >= 0 && placeholderIndex < agent.messages.size()) {
        agent.messages[placeholderIndex].text = errorText;
    }
    agent.executionStatus = u"failed"_s;
    agent.lastExecutionError = errorText;
    agent.activeRunDetail = errorText;
    agent.activeRunLabel = u"Run failed"_s;
    agent.lastExecutionSummary = summarize(errorText);
    agent.lastExecutionTime = Timestamp::now();
    agent.activeRunStartedAt.reset();
}

// The result is a complete text for the user, as it becomes a chat message as well as the error
// and activity detail.
QString AgentRunOutcome::buildRuntimeBlockedMessage(const OllamaSetupStatus &status)
{
    return u"Local runtime preflight blocked this run. "_s + status.message
           + u" Open Settings or First-Time Setup to finish configuring Ollama."_s;
}

} // namespace tovrin
