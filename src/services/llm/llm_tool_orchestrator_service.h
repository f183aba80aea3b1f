#pragma once

#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/token_usage.h"
#include "models/tool_execution_result.h"
#include "models/tool_stream_event.h"
#include "services/llm/file_access_request_rules.h"
#include "services/llm/llm_callbacks.h"
#include "services/llm/llm_tool_dispatch.h"
#include "services/llm/llm_usage_service.h"
#include "services/task_scope.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;

// Drives one run turn of an agent: sends the conversation through the turn's send function,
// runs the tool calls of each reply one after another, feeds their results back and sends
// again, until the model answers without tool calls or a call pauses the turn (a question to
// the user, a file-access request, delegated work). It keeps no state between turns; the only
// files it writes are usage events.
class LlmToolOrchestratorService final
{
public:
    // One model turn: (conversationMessages, deltaMessages, previousResponseId) → the reply map
    // {"response_id", "text", "tool_calls", "output", "usage"}, read forgivingly.
    using SendTurn = std::function<QCoro::Task<Json>(Json conversationMessages, Json deltaMessages,
                                                     std::optional<QString> previousResponseId)>;

    // The inputs of one run turn.
    struct LoopRequest
    {
        QString agentId;
        // Thrown (a copy) when shouldCancel answers true at a check.
        ExecutionCancelledException cancellationException;
        QString executionId;
        // The opening conversation of the turn.
        Json messages = Json::array();
        std::optional<QString> previousResponseId;
        QStringList mcpServerIds;
        std::function<void(const ToolStreamEvent &)> onToolEvent;
        std::function<void(const ToolExecutionResult &)> onToolResult;
        SendTurn sendTurn;
        LlmCancelPredicate shouldCancel;
        // The tool schemas offered to the model: the only tools a call may run.
        std::vector<Json> tools;
    };

    LlmToolOrchestratorService(AppPaths &paths, std::unique_ptr<LlmToolDispatch> tools);
    Q_DISABLE_COPY_MOVE(LlmToolOrchestratorService)

    // The final result {"message", "response_id", "usage"} or the pause result {"message",
    // "response_id", "runtime_action", "pending_tool_call", "sibling_tool_outputs", "usage"}.
    // Errors of sendTurn and arguments text that is not JSON propagate; a stop noticed at
    // entry, before a call or after a tool throws the request's cancellation exception.
    QCoro::Task<Json> runToolLoop(LoopRequest request);

    // Completes once the usage events started so far are written (or have failed and been
    // logged).
    QCoro::Task<> waitForUsageWrites();

private:
    // A pause claimed by one call of a step.
    struct Pause
    {
        Json action;
        QString text;
        QString callId;
        QString toolName;
    };

    // Runs an offered tool by name: a built-in one or, when its schema names an MCP server, that
    // server's. A name offered nowhere gets "tool_not_found", a catalogue tool the run did not
    // offer "tool_not_available"; a raised error becomes a failed result.
    QCoro::Task<ToolExecutionResult> executeTool(QString name, Json arguments, QString agentId,
                                                 QString executionId, QStringList mcpServerIds,
                                                 std::shared_ptr<const std::vector<Json>> offered,
                                                 QString callId);
    // Answers a request_user_input call: the pause it claims.
    Pause requestUserInput(const LoopRequest &request, const Json &arguments, const QString &callId,
                           const QString &name, const QString &argumentsText,
                           const QSet<QString> &promptPaths,
                           const std::vector<Json> &recentAccessDenials) const;
    // Answers a request_file_access call: the pause of an accepted request, or the tool message
    // of a refused one.
    std::optional<Pause> requestFileAccess(const LoopRequest &request, const Json &arguments,
                                           const QString &callId, const QString &name,
                                           const QString &argumentsText,
                                           const QSet<QString> &promptPaths,
                                           const std::vector<Json> &recentAccessDenials,
                                           Json &toolMessages) const;
    void recordUsage(const LoopRequest &request, const TokenUsage &turnUsage);
    void throwIfCancelled(const LoopRequest &request) const;

    static std::vector<Json> extractToolCalls(const Json &reply);
    static Json buildAssistantMessage(const QString &text, const std::vector<Json> &calls);
    static Json toolMessage(const QString &callId, const QString &toolName,
                            const ToolExecutionResult &result);
    static Json deferredToolHistoryEntry(const QString &callId, const QString &toolName);
    static QString formatToolEventResult(const ToolExecutionResult &result);
    static void emitEvent(const LoopRequest &request, const char *kind, const QString &callId,
                          const QString &name, const QString &arguments, const QString &output);

    std::unique_ptr<LlmToolDispatch> m_tools;
    LlmUsageService m_usage;
    FileAccessRequestRules m_fileAccess;
    TaskScope m_usageWrites;
};

} // namespace tovrin
