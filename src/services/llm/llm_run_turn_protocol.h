#pragma once

#include "models/execution_session.h"
#include "models/json_support.h"
#include "models/llm_execution_response.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tovrin {

// The texts and records of the run-turn protocol between the gateway and a model: the developer
// message, the execution-status marker, the waiting markers, the remote tool snapshot and the
// messages that continue a paused session. Pure functions.
class LlmRunTurnProtocol final
{
public:
    LlmRunTurnProtocol() = delete;

    // A final reply read for its marker: the text without it, and "completed" or
    // "awaiting_user_input".
    struct ParsedExecutionStatus
    {
        QString content;
        QString status;
    };

    // A loop result read for the end of a turn: the response and the session's changes (all
    // but "messages", which the caller adds).
    struct TurnOutcome
    {
        LlmExecutionResponse response;
        ExecutionSession::Changes changes;
    };

    // The three blocks of the developer message: the user-input rule (by allowUserInputTool),
    // the unattended-run sentence (only when suppressExtraPrompting), the structured-output rule.
    static QString developerMessage(bool allowUserInputTool, bool suppressExtraPrompting);
    // The first marker at the end of any line sets the status; it is removed only when it ends
    // the whole text. Trailing white space is dropped.
    static ParsedExecutionStatus parseExecutionStatus(const QString &text);
    // "[Waiting for delegated Work <item> from <worker>]" (or "chat reply" for "chat_message");
    // empty when the action names no item.
    static QString waitingMarker(const Json &action);

    // The final text (status marker removed, or a delegation's waiting marker), the status
    // ("waiting_for_delegated_work" over "waiting_for_user" over "completed"), the waiting
    // prompt and reason, the pending call and its siblings, for the turn's execution session.
    static TurnOutcome readLoopResult(const Json &result, const QString &provider,
                                      const QString &executionId);

    // The tool list in the form the provider's exchange is given.
    static Json providerTools(const QString &provider, const Json &catalogueTools);
    // One "remoteToolSnapshots" record of a turn ("initial" or "continuation").
    static Json remoteToolSnapshot(const QString &turn, const QString &provider,
                                   const QString &model, const Json &providerTools);
    // The messages that answer a waiting session with the reply: for "openai" with a pending
    // call, the stored sibling outputs and the reply as that call's output; otherwise the waiting
    // (or continuation) developer and user texts, then the reply as a user message.
    static JsonObjectList buildContinuationMessages(const ExecutionSession &session,
                                                    const QString &replyText,
                                                    const QString &provider);
};

} // namespace tovrin
