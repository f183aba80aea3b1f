/*
 * Turns the text and JSON of a model turn into what a session stores, and turns a stored session
 * back into messages when a paused run goes on. developerMessage asks the model for a closing
 * status marker, parseExecutionStatus reads it, and readLoopResult merges it with the runtime
 * action into a response and session changes. buildContinuationMessages later reads the waiting
 * prompt, waiting reason and pending call that those changes carry, so the field names must agree
 * on both sides. Apart from the clock read for a snapshot, results depend on the arguments alone.
 */
#include "services/llm/llm_run_turn_protocol.h"

#include "models/timestamp.h"
#include "services/llm/llm_tool_conversions.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kStatusCompleted = QStringLiteral("completed");
const QString kStatusWaitingForUser = QStringLiteral("waiting_for_user");
const QString kStatusWaitingForDelegatedWork = QStringLiteral("waiting_for_delegated_work");

// Group 1 captures the status word. The closing "\s*$" lets nothing but white space follow the
// marker, up to a line end or the text end depending on the options it is compiled with.
const QString kMarkerPattern = uR"(\[\[EXECUTION_STATUS:(AWAITING_USER_INPUT|COMPLETED)\]\]\s*$)"_s;

// Leaves leading white space alone, unlike QString::trimmed, so an indented first line of a reply
// survives.
QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

Json roleMessage(const char *role, const QString &content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

} // namespace

QString LlmRunTurnProtocol::developerMessage(bool allowUserInputTool, bool suppressExtraPrompting)
{
    // The marker spelling in both texts must match kMarkerPattern, or parseExecutionStatus no
    // longer finds it. The flag changes the wording only: the parser is not told of it and reads
    // either marker on any run.
    QString text =
        allowUserInputTool
            ? u"Use request_user_input only when required information is needed before this run "
              u"can continue. Optional conversational questions should be normal assistant text. "
              u"End every final response with exactly one metadata line on its own line: "
              u"[[EXECUTION_STATUS:AWAITING_USER_INPUT]] or [[EXECUTION_STATUS:COMPLETED]]. Use "
              u"AWAITING_USER_INPUT only when you need a user reply before continuing."_s
            : u"The request_user_input tool is not available on this run and there is no human "
              u"user who can reply \u2014 do not ask for input under any circumstances, even if "
              u"required information is missing. If required information is missing, proceed "
              u"using the most reasonable stated assumption, or state the gap plainly in your "
              u"response and stop there. End every final response with exactly one metadata line "
              u"on its own line: [[EXECUTION_STATUS:COMPLETED]]. Never use "
              u"[[EXECUTION_STATUS:AWAITING_USER_INPUT]] on this run."_s;
    // The leading space joins this to the last sentence above, which ends without one.
    if (suppressExtraPrompting) {
        text += u" This agent runs unattended, fire-and-forget tasks: do not add optional "
                u"conversational questions, offers to do more, or follow-up suggestions of any "
                u"kind to your final response, even though that would normally be acceptable. "
                u"Say only what is needed to report the task outcome and stop there."_s;
    }
    // A comma between the literals starts a new line of the message, while literals without one
    // run on in the same line. The join below adds the line breaks.
    const QStringList middle = {
        u"- \"text/html\" \u2014 a table, chart, or formatted document needing layout."_s,
        u"  {\"type\":\"text/html\",\"title\":\"...\",\"html\":\"...\",\"fallbackText\":\"...\"}"_s,
        u"  \"html\" is a self-contained fragment \u2014 inline styles or a safe <style> block, "
        u"inline SVG for charts \u2014 with no JavaScript, no external stylesheets or assets, no "
        u"forms, no event handlers, and no data: or file: URLs."_s,
        u"- \"text/markdown\" \u2014 a long-form written report or analysis that's pure prose, no "
        u"layout needed."_s,
        u"  {\"type\":\"text/markdown\",\"title\":\"...\",\"markdown\":\"...\",\"fallbackText\":"
        u"\"...\"}"_s,
        u"- \"image/svg+xml\" \u2014 a standalone pre-rendered chart or diagram, not embedded in a "
        u"larger document."_s,
        u"  {\"type\":\"image/svg+xml\",\"title\":\"...\",\"svg\":\"...\",\"fallbackText\":\"...\"}"_s,
        u"  Same content restrictions as \"html\" above: no scripts, no external references."_s,
    };
    text +=
        u"\n\nStructured output: when a response is best shown as a rendered visual or document "
        u"rather than plain prose, make your entire final response a single JSON object and "
        u"nothing else, using one of these types:\n\n"_s;
    text += middle.join(u'\n');
    text += u"\n\nOnly do this when a structured visual genuinely helps; use plain text otherwise. "
            u"Never do both \u2014 do not describe, restate, or summarize the content in "
            u"surrounding text, since it is rendered directly to the user."_s;
    return text;
}

LlmRunTurnProtocol::ParsedExecutionStatus
LlmRunTurnProtocol::parseExecutionStatus(const QString &text)
{
    // The same pattern is compiled twice: with the multiline option "$" matches at the end of any
    // line, without it only at the end of the text. Both are static, so they are built once.
    static const QRegularExpression anyLine(kMarkerPattern,
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::MultilineOption);
    static const QRegularExpression atEnd(kMarkerPattern,
                                          QRegularExpression::CaseInsensitiveOption);
    // For "Which file?", a line break and the AWAITING_USER_INPUT marker, the result is the
    // content "Which file?" with the status "awaiting_user_input".
    const QString trimmed = trimmedEnd(text);
    const QRegularExpressionMatch match = anyLine.match(trimmed);
    if (!match.hasMatch()) {
        // A reply without a marker counts as completed, so a model that forgets the line still
        // ends its turn.
        return {trimmed, u"completed"_s};
    }
    // Matching ignores case, so the captured word is raised to upper case before it is compared.
    const QString status = match.captured(1).toUpper() == u"AWAITING_USER_INPUT"_s
                               ? u"awaiting_user_input"_s
                               : u"completed"_s;
    QString content = trimmed;
    // Searched separately because the first marker need not be the last. With AWAITING_USER_INPUT
    // after line one and COMPLETED at the very end, the status is "awaiting_user_input" and the
    // COMPLETED marker is the one removed.
    const QRegularExpressionMatch last = atEnd.match(trimmed);
    if (last.hasMatch()) {
        content.remove(last.capturedStart(), last.capturedLength());
    }
    return {trimmedEnd(content), status};
}

QString LlmRunTurnProtocol::waitingMarker(const Json &action)
{
    const QString itemId = textFormOf(action, "agent2AgentItemId").trimmed();
    // The empty result tells readLoopResult to keep the model's own text.
    if (itemId.isEmpty()) {
        return {};
    }
    // The alias is preferred, then the agent id, then the plain word. A "chat_message" for item 7
    // with the alias "scout" gives "[Waiting for chat reply 7 from scout]".
    QString worker = textFormOf(action, "workerAlias").trimmed();
    if (worker.isEmpty()) {
        worker = textFormOf(action, "workerAgentId").trimmed();
    }
    if (worker.isEmpty()) {
        worker = u"worker"_s;
    }
    const QString kind = textFormOf(action, "type") == u"chat_message"_s
                             ? u"Waiting for chat reply"_s
                             : u"Waiting for delegated Work"_s;
    return u"[%1 %2 from %3]"_s.arg(kind, itemId, worker);
}

Json LlmRunTurnProtocol::providerTools(const QString &provider, const Json &catalogueTools)
{
    // An unknown provider name falls through to the OpenAI form, just as LlmSendFunction::send
    // falls through to the OpenAI exchange. The two must be changed together when a provider is
    // added.
    if (provider == u"ollama"_s) {
        return LlmToolConversions::buildOllamaTools(catalogueTools);
    }
    if (provider == u"groq"_s) {
        return LlmToolConversions::buildOpenAiCompatibleTools(catalogueTools);
    }
    if (provider == u"anthropic"_s) {
        return LlmToolConversions::buildAnthropicTools(catalogueTools);
    }
    return LlmToolConversions::buildOpenAiTools(catalogueTools);
}

Json LlmRunTurnProtocol::remoteToolSnapshot(const QString &turn, const QString &provider,
                                            const QString &model, const Json &providerTools)
{
    // Anything but an array is recorded as an empty list, with a count of 0, rather than failing
    // the turn.
    const Json list = providerTools.is_array() ? providerTools : Json::array();
    Json names = Json::array();
    for (const Json &entry : list) {
        // Some provider forms hold the name at the top of the entry and others inside "function",
        // so both places are tried.
        QString name = textFormOf(entry, "name").trimmed();
        if (name.isEmpty()) {
            name = textFormOf(objectOr(entry, "function"), "name").trimmed();
        }
        if (!name.isEmpty()) {
            names.push_back(name);
        }
    }
    // A deep copy through the JSON text, keeping map entries only.
    const Json copied = parseJson(dumpCompact(list));
    Json snapshot = Json::object();
    snapshot["timestamp"] = Timestamp::now().toIso8601();
    snapshot["turn"] = turn;
    snapshot["provider"] = provider;
    snapshot["model"] = model;
    // Counts the entries as given, while toolNames omits nameless ones and tools omits those that
    // are not objects. Three tools of which one is nameless give a count of 3 and two names.
    snapshot["toolCount"] = list.size();
    snapshot["toolNames"] = std::move(names);
    snapshot["tools"] = jsonArray(objectElements(copied));
    return snapshot;
}

JsonObjectList LlmRunTurnProtocol::buildContinuationMessages(const ExecutionSession &session,
                                                             const QString &replyText,
                                                             const QString &provider)
{
    JsonObjectList messages;
    // With no stored call the empty object yields no call id, and the reply goes out as ordinary
    // messages.
    const Json pending = session.pendingRuntimeToolCall.value_or(Json::object());
    const QString callId = textFormOf(pending, "call_id").trimmed();
    if (provider == u"openai"_s && !callId.isEmpty()) {
        // OpenAI expects an output for each call of the response being continued, so the stored
        // outputs of the sibling calls must accompany the user's reply.
        messages = session.pendingSiblingToolOutputs;
        Json output = Json::object();
        output["role"] = "tool";
        output["call_id"] = callId;
        output["tool_name"] = textFormOf(pending, "tool_name").trimmed();
        output["content"] = replyText;
        messages.push_back(std::move(output));
        return messages;
    }
    // Presence decides, not content: a waiting message that is set but blank still wins over the
    // continuation message, and no developer message is sent. The prompt below follows the same
    // rule.
    const QString developer =
        session.waitingDeveloperMessage
            ? session.waitingDeveloperMessage->trimmed()
            : session.continuationDeveloperMessage.value_or(QString()).trimmed();
    if (!developer.isEmpty()) {
        messages.push_back(roleMessage("developer", developer));
    }
    const QString prompt = session.waitingPrompt
                               ? session.waitingPrompt->trimmed()
                               : session.continuationPrompt.value_or(QString()).trimmed();
    if (!prompt.isEmpty()) {
        messages.push_back(roleMessage("user", prompt));
    }
    // The reply comes last, after the question it answers, and is sent even when it is empty.
    messages.push_back(roleMessage("user", replyText));
    return messages;
}

LlmRunTurnProtocol::TurnOutcome LlmRunTurnProtocol::readLoopResult(const Json &result,
                                                                   const QString &provider,
                                                                   const QString &executionId)
{
    const Json loopMessage = objectOr(result, "message");
    const ParsedExecutionStatus parsed = parseExecutionStatus(textFormOf(loopMessage, "content"));
    // An action that is not an object counts as none. The type then stays empty, so delegation and
    // userWait can be true only when action holds a value, which makes the later dereferences
    // valid.
    const auto actionEntry = result.find("runtime_action");
    const std::optional<Json> action = actionEntry != result.end() && actionEntry->is_object()
                                           ? std::optional(*actionEntry)
                                           : std::nullopt;
    const QString actionType = action ? textFormOf(*action, "type") : QString();
    const bool delegation = actionType == u"delegate_work"_s || actionType == u"chat_message"_s;
    const bool userWait =
        actionType == u"request_user_input"_s || actionType == u"request_file_access"_s;

    QString text = parsed.content;
    // The waiting marker replaces what the model wrote. An action without an item id keeps the
    // model's text, but the turn still waits for the delegated work.
    if (delegation) {
        const QString marker = waitingMarker(*action);
        if (!marker.isEmpty()) {
            text = marker;
        }
    }
    // Either the text marker or the action type is enough to wait for the user. Delegation takes
    // precedence in the status alone: "delegate_work" with an AWAITING_USER_INPUT marker gives
    // "waiting_for_delegated_work" while awaitsUser stays true.
    const bool awaitsUser = parsed.status == u"awaiting_user_input"_s || userWait;
    const QString status = delegation   ? kStatusWaitingForDelegatedWork
                           : awaitsUser ? kStatusWaitingForUser
                                        : kStatusCompleted;
    const bool waits = delegation || awaitsUser;

    std::optional<Json> pendingCall;
    const Json pending = objectOr(result, "pending_tool_call");
    const QString callId = textFormOf(pending, "call_id").trimmed();
    // A pending call is kept only with a call id, because buildContinuationMessages needs the id
    // to tie the user's reply to the call.
    if (!callId.isEmpty()) {
        Json call = Json::object();
        call["call_id"] = callId;
        const QString toolName = textFormOf(pending, "tool_name").trimmed();
        if (!toolName.isEmpty()) {
            call["tool_name"] = toolName;
        }
        pendingCall = std::move(call);
    }
    const auto siblings = result.find("sibling_tool_outputs");
    const JsonObjectList siblingOutputs =
        siblings != result.end() ? objectElements(*siblings) : JsonObjectList();

    TurnOutcome outcome;
    ExecutionSession::Changes &changes = outcome.changes;
    // Other providers are sent the whole conversation by LlmSendFunction::send and take no
    // previous response id, so none is recorded for them.
    if (provider == u"openai"_s) {
        changes.lastResponseId = textFormOf(result, "response_id");
    }
    changes.awaitingUserInput = awaitsUser;
    changes.status = status;
    // When the wait comes from the text marker alone there is no action, so no waiting prompt or
    // reason is set here.
    if (awaitsUser && action) {
        if (actionType == u"request_file_access"_s) {
            const QString path = textFormOf(*action, "path").trimmed();
            changes.waitingPrompt = path.isEmpty() ? u"File access approval requested."_s : path;
        } else if (actionType == u"request_user_input"_s) {
            const QString prompt = textFormOf(*action, "prompt").trimmed();
            if (!prompt.isEmpty()) {
                changes.waitingPrompt = prompt;
            }
        }
        // The reason is stored as the developer message that buildContinuationMessages puts ahead
        // of the prompt. The test matters because a delegation whose text also carries the user
        // marker gets this far.
        if (userWait) {
            const QString reason = textFormOf(*action, "reason").trimmed();
            if (!reason.isEmpty()) {
                changes.waitingDeveloperMessage = reason;
            }
        }
    }
    // A waiting turn keeps what is needed to resume it, while a finished one gets its terminal
    // status and asks for the continuation data to be cleared.
    if (waits) {
        changes.pendingRuntimeToolCall = pendingCall;
        changes.pendingSiblingToolOutputs = siblingOutputs;
    } else {
        changes.terminalStatus = kStatusCompleted;
        changes.clearContinuationData = true;
    }
    // False only when a call has just been stored above. A wait without a call still clears, so a
    // later reply is not matched to a call from an earlier turn.
    changes.clearPendingRuntimeToolCall = !pendingCall || !waits;
    changes.clearLastError = true;

    LlmExecutionResponse &response = outcome.response;
    response.text = text;
    response.awaitingUserInput = awaitsUser;
    response.status = status;
    response.activePlanExecutionId = executionId;
    response.runtimeAction = action;
    const Json usage = objectOr(result, "usage");
    // Usage is filled in only when the loop reported an object, so missing figures are not passed
    // off as reported ones.
    if (result.contains("usage") && result["usage"].is_object()) {
        response.usage = TokenUsage::fromJson(usage);
    }
    return outcome;
}

} // namespace tovrin
