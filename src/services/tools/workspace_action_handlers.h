#pragma once

#include "models/json_support.h"
#include "models/tool_execution_result.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

class AgentWorkspaceService;

// The workspace actions that local dispatch answers itself: the two requests to the user,
// reading one workspace file, the agent's pages, scalars, tables, the shared knowledge base and
// the intake feeds. Each reads the caller's arguments (never the normalised copy), checks them in a
// fixed order before any service call, and answers with a result whose metadata starts with
// "tool_name" and whose duration runs from the dispatch start. Refused arguments and errors of
// the data services become failure results with an error code; an error while listing pages or
// a file-service error outside its own result codes reaches the caller.
class WorkspaceActionHandlers final
{
public:
    // Passes a published intake event on to the namespace's subscribers (the event as the
    // intake service gave it back, the trimmed namespace, the publisher's id). Never raises.
    using IntakeFanOut =
        std::function<QCoro::Task<>(Json event, QString intakeNamespace, QString publisherAgentId)>;

    WorkspaceActionHandlers(AgentWorkspaceService &workspace, IntakeFanOut intakeFanOut);
    Q_DISABLE_COPY_MOVE(WorkspaceActionHandlers)

    // The tool names answered here.
    static QStringList toolNames();

    // Runs the action of toolName, one of toolNames(); startMicros is the dispatch start
    // (Clock microseconds). Raises ArgumentError for any other name.
    QCoro::Task<ToolExecutionResult> execute(QString toolName, Json arguments, QString agentId,
                                             std::optional<QString> executionId,
                                             qint64 startMicros);

private:
    // One call as the handlers see it.
    struct ActionCall
    {
        QString toolName;
        Json arguments;
        QString agentId;
        std::optional<QString> executionId;
        qint64 startMicros = 0;
    };

    QCoro::Task<ToolExecutionResult> requestUserInput(ActionCall call);
    QCoro::Task<ToolExecutionResult> requestFileAccess(ActionCall call);
    QCoro::Task<ToolExecutionResult> readAgentWorkspaceFile(ActionCall call);
    QCoro::Task<ToolExecutionResult> listPages(ActionCall call);
    QCoro::Task<ToolExecutionResult> updatePage(ActionCall call);
    QCoro::Task<ToolExecutionResult> publishScalar(ActionCall call);
    QCoro::Task<ToolExecutionResult> publishTable(ActionCall call);
    QCoro::Task<ToolExecutionResult> queryTable(ActionCall call);
    QCoro::Task<ToolExecutionResult> publishToKb(ActionCall call);
    QCoro::Task<ToolExecutionResult> queryKb(ActionCall call);
    // Records the event in the namespace's feed, then waits for its fan-out before answering.
    QCoro::Task<ToolExecutionResult> publishIntakeEvent(ActionCall call);

    AgentWorkspaceService &m_workspace;
    IntakeFanOut m_intakeFanOut;
};

} // namespace tovrin
