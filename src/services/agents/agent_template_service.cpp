/*
 * Turns the built-in template catalogue into the lists offered for choosing, and a chosen template
 * into an agent. Every list starts from a new copy of the catalogue whose visibility and plan
 * titles are adjusted, loses its hidden and ghost-writer entries, and is then filtered by
 * visibility. Creating an agent has two separate halves: buildAgent fills an Agent in memory and
 * stores nothing, while seedWorkspace hands the plan, memory, files and skills to their services.
 * The halves share only the template and the agent id, so both must be given the same id.
 */
#include "services/agents/agent_template_service.h"

#include "models/agent.h"
#include "models/file_io.h"
#include "models/message.h"
#include "services/agents/template_catalogue.h"
#include "services/config/app_paths.h"

#include <QHash>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The visibility each built-in template is released with, applied over the catalogue.
const QHash<QString, AgentTemplateVisibility> &releaseVisibility()
{
    using enum AgentTemplateVisibility;
    // Built once, on the first call. Keys are compared exactly, including case, with the catalogue
    // ids; an id without an entry here keeps the visibility the catalogue gives it.
    static const QHash<QString, AgentTemplateVisibility> map = {
        {u"blank"_s, ready},
        {u"sci-fi-agent"_s, ready},
        {u"start-of-day"_s, ready},
        {u"visual-report"_s, ready},
        {u"research"_s, experimental},
        {u"file-ops"_s, experimental},
        {u"monitor"_s, experimental},
        {u"finance-watch"_s, experimental},
        {u"inbox-digest"_s, experimental},
        {u"calendar-prep"_s, experimental},
        {u"expense-reviewer"_s, experimental},
        {u"life-admin"_s, experimental},
        {u"personal-finance"_s, experimental},
        {u"health-routine"_s, experimental},
        {u"family-coordinator"_s, experimental},
        {u"home-operations"_s, experimental},
        {u"personal-chief-of-staff"_s, experimental},
        {u"travel-planner"_s, experimental},
        {u"learning-curator"_s, experimental},
        {u"relationship-manager"_s, experimental},
    };
    return map;
}

// Copies the matching templates and keeps their relative order, which the lists built from it rely
// on.
QList<AgentTemplateDefinition> withVisibility(const QList<AgentTemplateDefinition> &templates,
                                              AgentTemplateVisibility visibility)
{
    QList<AgentTemplateDefinition> matching;
    for (const AgentTemplateDefinition &definition : templates) {
        if (definition.visibility == visibility) {
            matching.append(definition);
        }
    }
    return matching;
}

} // namespace

AgentTemplateService::AgentTemplateService(AppPaths &paths)
    : m_planner(paths)
    , m_memory(paths)
    , m_files(paths)
    , m_skills(paths)
    , m_paths(paths)
{
}

QList<AgentTemplateDefinition> AgentTemplateService::allTemplates() const
{
    QList<AgentTemplateDefinition> templates = builtInAgentTemplates();
    for (AgentTemplateDefinition &definition : templates) {
        // The changes go to the local list, so the next call starts from the catalogue's own
        // values again.
        const auto released = releaseVisibility().constFind(definition.id);
        // An entry in the map wins over any catalogue value, even hidden.
        if (released != releaseVisibility().constEnd()) {
            definition.visibility = *released;
        }
        // A plan that already has a workflow title keeps it; only a plan without one takes the
        // template's name as its title.
        if (PlannerService::extractWorkflowTitle(definition.executionPlan).isEmpty()) {
            definition.executionPlan =
                PlannerService::updateWorkflowTitle(definition.executionPlan, definition.name);
        }
    }
    return templates;
}

bool AgentTemplateService::isGhostWriterTemplate(const AgentTemplateDefinition &agentTemplate)
{
    // Either the id or the name is enough for a match, so renaming the template while keeping its
    // id does not bring it back into the lists. Case and outer spaces do not count: " Ghost Writer
    // " as a name matches.
    const QString id = agentTemplate.id.trimmed().toLower();
    const QString name = agentTemplate.name.trimmed().toLower();
    return id == u"ghost-writer"_s || id == u"ghost_writer"_s || id == u"ghostwriter"_s
           || name == u"ghost writer"_s || name == u"ghostwriter"_s;
}

QList<AgentTemplateDefinition> AgentTemplateService::discoverableTemplates() const
{
    QList<AgentTemplateDefinition> templates;
    for (AgentTemplateDefinition &definition : allTemplates()) {
        // The ghost-writer check is separate from visibility, so such a template stays out even
        // when it is marked ready.
        if (definition.visibility != AgentTemplateVisibility::hidden
            && !isGhostWriterTemplate(definition)) {
            templates.append(std::move(definition));
        }
    }
    return templates;
}

QList<AgentTemplateDefinition> AgentTemplateService::defaultTemplates() const
{
    return withVisibility(discoverableTemplates(), AgentTemplateVisibility::ready);
}

QList<AgentTemplateDefinition> AgentTemplateService::experimentalTemplates() const
{
    return withVisibility(discoverableTemplates(), AgentTemplateVisibility::experimental);
}

QList<AgentTemplateDefinition>
AgentTemplateService::visibleTemplates(bool includeExperimental) const
{
    // One catalogue for both lists, so the themed starter is drawn once per call.
    const QList<AgentTemplateDefinition> discoverable = discoverableTemplates();
    // Ready templates come first and experimental ones after them, so the result is not in plain
    // catalogue order when both are present.
    QList<AgentTemplateDefinition> templates =
        withVisibility(discoverable, AgentTemplateVisibility::ready);
    if (includeExperimental) {
        templates += withVisibility(discoverable, AgentTemplateVisibility::experimental);
    }
    return templates;
}

std::shared_ptr<Agent>
AgentTemplateService::buildAgent(const QString &agentId, const QString &nameOverride,
                                 const Timestamp &createdAt,
                                 const AgentTemplateDefinition &agentTemplate)
{
    // A blank override such as "  " falls back to the template's name; " Ada " is stored as "Ada".
    const QString trimmedName = nameOverride.trimmed();
    auto agent = std::make_shared<Agent>(
        agentId, trimmedName.isEmpty() ? agentTemplate.name : trimmedName, createdAt);
    // The ready message is only a fallback: a template with two initial messages and a ready
    // message gives an agent with two messages, not three.
    if (!agentTemplate.initialMessages.isEmpty()) {
        for (const AgentTemplateInitialMessage &initial : agentTemplate.initialMessages) {
            Message message;
            message.text = initial.text;
            message.kind = initial.kind;
            message.payload = initial.payload;
            // Each opening message carries the same creation time, so only the position in the
            // list tells their order.
            message.timestamp = createdAt;
            agent->messages.append(message);
        }
    } else if (!agentTemplate.readyMessage.trimmed().isEmpty()) {
        Message message;
        // Trimming serves only the blank test; the text is stored with its original spacing.
        message.text = agentTemplate.readyMessage;
        message.timestamp = createdAt;
        agent->messages.append(message);
    }
    agent->instructions = agentTemplate.instructions;
    agent->useWebSearch = agentTemplate.useWebSearch;
    agent->useCodegen = agentTemplate.useCodegen;
    agent->codegenVerbosity = u"normal"_s;
    agent->executionStatus = u"idle"_s;
    agent->templateId = agentTemplate.id;
    agent->templateName = agentTemplate.name;
    agent->onboardingSteps = agentTemplate.onboardingSteps;
    agent->expectedDeliverables = agentTemplate.expectedDeliverables;
    return agent;
}

// Both parameters are taken by value so that the coroutine owns them while it is suspended, even
// if the caller's objects are gone. The steps run strictly one after another; one that throws ends
// the seeding, and what earlier steps stored is not undone here.
QCoro::Task<> AgentTemplateService::seedWorkspace(QString agentId,
                                                  AgentTemplateDefinition agentTemplate)
{
    FileIo::ensureDirectory(m_paths.agentTovrinaiPath(agentId));
    co_await m_planner.savePlan(agentId, agentTemplate.executionPlan);
    // An explicit empty object, since a default-constructed Json would be null rather than {}.
    const Json emptyMap = Json::object();
    co_await m_memory.writeKeyValueMemory(agentId, emptyMap);
    const QString emptyText;
    co_await m_memory.writeFreeformMemory(agentId, emptyText);
    for (qsizetype i = 0; i < agentTemplate.seedFiles.size(); ++i) {
        // These references point into the coroutine's own template copy, which nothing here
        // modifies, so they stay valid across the co_await.
        const QString &name = agentTemplate.seedFiles.at(i).first;
        const QString &content = agentTemplate.seedFiles.at(i).second;
        co_await m_files.saveFile(agentId, name, content);
    }
    for (qsizetype i = 0; i < agentTemplate.seedSkills.size(); ++i) {
        const QString &name = agentTemplate.seedSkills.at(i).first;
        const QString &content = agentTemplate.seedSkills.at(i).second;
        co_await m_skills.saveSkill(agentId, name, content);
    }
}

} // namespace tovrin
