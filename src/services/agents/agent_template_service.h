#pragma once

#include "models/agent_template_definition.h"
#include "models/timestamp.h"
#include "services/agents/agent_files_service.h"
#include "services/agents/memory_service.h"
#include "services/agents/skill_service.h"
#include "services/workflow/planner_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class AppPaths;
struct Agent;

// What the new-agent dialog returns: the chosen template and the agent's name (the typed name,
// trimmed, or the template's name when the field was left blank).
struct AgentTemplateSelection
{
    AgentTemplateDefinition agentTemplate;
    QString agentName;
};

// Creates agents from the built-in templates: offers the templates the user may see, builds the
// new agent's record and seeds its folder through the stores that own each file. The catalogue
// is rebuilt on every call, so each call draws a fresh themed starter.
class AgentTemplateService final
{
public:
    explicit AgentTemplateService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(AgentTemplateService)

    // The ready templates, followed by the experimental ones when includeExperimental is set.
    QList<AgentTemplateDefinition> visibleTemplates(bool includeExperimental) const;
    // The discoverable ready or experimental templates, in catalogue order.
    QList<AgentTemplateDefinition> defaultTemplates() const;
    QList<AgentTemplateDefinition> experimentalTemplates() const;
    // The whole catalogue with the release visibilities applied and every plan titled.
    QList<AgentTemplateDefinition> allTemplates() const;

    // Retired ghost-writer templates are never offered, whatever their visibility.
    static bool isGhostWriterTemplate(const AgentTemplateDefinition &agentTemplate);

    // A new, unsaved agent made from the template, named by the trimmed override or else by the
    // template; its starting messages carry the creation time.
    static std::shared_ptr<Agent> buildAgent(const QString &agentId, const QString &nameOverride,
                                             const Timestamp &createdAt,
                                             const AgentTemplateDefinition &agentTemplate);

    // Seeds the new agent's folder in order: the "tovrinai" folder, the workflow document, empty
    // memory, the seed files and the seed skills. The first failure ends it and reaches the
    // caller; the steps already done stay done.
    QCoro::Task<> seedWorkspace(QString agentId, AgentTemplateDefinition agentTemplate);

private:
    QList<AgentTemplateDefinition> discoverableTemplates() const;

    PlannerService m_planner;
    MemoryService m_memory;
    AgentFilesService m_files;
    SkillService m_skills;
    AppPaths &m_paths;
};

} // namespace tovrin
