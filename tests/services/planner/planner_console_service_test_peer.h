#pragma once

#include "models/json_support.h"
#include "services/planner/planner_console_service.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin {

// Reaches the message building and the lookup helpers behind the planner turn; the service names
// this class its friend, so one definition serves every test of it.
class PlannerConsoleServiceTestPeer
{
public:
    static QCoro::Task<std::vector<Json>> buildMessages(PlannerConsoleService &service,
                                                        PlannerPrompt prompt)
    {
        std::vector<Json> messages = co_await service.buildMessages(std::move(prompt));
        co_return messages;
    }
    static Json decodeArguments(const Json &arguments)
    {
        return PlannerConsoleService::decodeArguments(arguments);
    }
    static QString summarize(const QString &result)
    {
        return PlannerConsoleService::summarizeToolResult(result);
    }
    static QString loadKnowledgebase(const QString &name)
    {
        return PlannerConsoleService::executeLoadKnowledgebase(name);
    }
    static QString tableSchema(const PlannerPrompt &prompt, const QString &name)
    {
        return PlannerConsoleService::executeGetTableSchema(prompt, name);
    }
    static QString toolSchema(const PlannerPrompt &prompt, const QString &name)
    {
        return PlannerConsoleService::executeGetToolSchema(prompt, name);
    }
};

} // namespace tovrin
