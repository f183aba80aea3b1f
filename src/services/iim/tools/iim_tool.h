#pragma once

#include "models/json_support.h"
#include "models/tool_execution_result.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin::iim {

class IimService;

// The five function tools of the Incremental Intelligence Module: their definitions for models,
// and a call turned into a request to the service.
class IimTool final
{
public:
    explicit IimTool(IimService &service);

    static Json initDefinition();
    static Json observeDefinition();
    static Json qaDefinition();
    static Json getStateDefinition();
    static Json getInformationNeedsDefinition();
    // All five, in the order above.
    static std::vector<Json> definitions();

    // Runs one call. Raises an ArgumentError for a missing required argument or an unknown
    // tool name, and lets the module's own errors through.
    QCoro::Task<ToolExecutionResult> execute(QString agentId, Json arguments, qint64 durationMs,
                                             QString toolName);

private:
    IimService &m_service;
};

} // namespace tovrin::iim
