#pragma once

#include "models/agent.h"
#include "models/json_support.h"
#include "services/runs/workflow_handoff_steps.h"
#include "services/tools/tools_service.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace tovrin {

class SkillService;

// Decides the tool schemas a run offers the model: the agent's capabilities, the workspace
// actions it may use, the tools its required skills declare (with load_skill), its MCP tools,
// and after them the hand-over tools its workflow authorises.
class RunToolResolver final
{
public:
    // The schemas of one run keyed by their trimmed, lower-cased name, in insertion order. The
    // first schema of a key wins; a schema whose "function" is no map, or whose name is blank,
    // is never added. Every added schema is a copy, so callers may change it freely.
    class SchemaMap
    {
    public:
        // The trimmed, lower-cased name of the schema; "" when it cannot be added.
        static QString keyOf(const Json &schema);
        // Adds a copy of the schema unless its key is empty or present; true when added.
        bool add(const Json &schema);
        bool contains(const QString &key) const { return m_indexByKey.contains(key); }
        const QStringList &keys() const { return m_keys; }
        const std::vector<Json> &schemas() const { return m_schemas; }
        std::vector<Json> takeSchemas() { return std::move(m_schemas); }

    private:
        QStringList m_keys;
        std::vector<Json> m_schemas;
        QHash<QString, qsizetype> m_indexByKey;
    };

    // The named options of a resolution, with their defaults.
    struct Request
    {
        // Where skill-declared tools and load_skill are looked up; null asks getAvailableTools.
        ToolsService::SharedToolList availableTools;
        // Skill file names the run's workflow requires; a chat turn has none.
        QStringList requiredSkills;
        bool allowRunAgentWorkflowTool = true;
        bool allowUserInputTool = true;
    };

    // Both services must outlive the resolver.
    RunToolResolver(ToolsService &toolsService, SkillService &skillService);
    Q_DISABLE_COPY_MOVE(RunToolResolver)

    // The schemas for the agent's next model call. Errors of the page, scalar, table and tool
    // services propagate; a skill that cannot be read adds nothing.
    QCoro::Task<std::vector<Json>> resolveToolsForLlmCall(std::shared_ptr<Agent> agent,
                                                          Request request);
    // The same with every option at its default, as a chat turn asks.
    QCoro::Task<std::vector<Json>> resolveToolsForLlmCall(std::shared_ptr<Agent> agent);
    // The trimmed, non-empty tool names the skills declare, first mention first; a skill that
    // cannot be read is skipped.
    QCoro::Task<QStringList> toolNamesDeclaredBySkills(QString agentId, QStringList requiredSkills);

    // Appends send_message, delegate_work and chat_message, in that order, for the steps
    // present, without looking at what the list already holds.
    static void appendHandoffDefinitions(std::vector<Json> &tools,
                                         const WorkflowHandoffSteps &steps);

private:
    ToolsService &m_toolsService;
    SkillService &m_skillService;
};

} // namespace tovrin
