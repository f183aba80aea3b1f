/*
 * Finds agents by alias or id in a freshly loaded list and decides whether one may receive work.
 * validateRecipient builds on resolveByAlias and then applies its refusals in a fixed order, so
 * the first reason that fits is the one reported. Refusals come back as values with a code and a
 * message, not as exceptions.
 */
#include "services/agents/agent_directory_service.h"

#include "models/a2a/agent2agent_failures.h"
#include "services/agents/agent_service.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A missing alias gives an empty key. resolveByAlias rejects an empty key before searching, so
// agents without an alias are never matched.
QString aliasKey(const std::optional<QString> &alias)
{
    return alias ? alias->trimmed().toLower() : QString();
}

AgentDirectoryValidationResult refusal(const QString &code, const QString &message)
{
    return {nullptr, code, message};
}

} // namespace

AgentDirectoryService::AgentDirectoryService(AgentService &agents)
    : m_agents(agents)
{
}

bool AgentDirectoryService::isValidAlias(const QString &text)
{
    // The shortest alias is "@ab", as "@a" lacks the second character; the longest has 64
    // characters with the "@". The hyphen rules are tested apart: "@a-b" passes, "@ab-" and
    // "@a--b" do not.
    static const QRegularExpression pattern(uR"(\A@[a-z][a-z0-9-]{1,62}\z)"_s);
    const QString alias = text.trimmed();
    return pattern.match(alias).hasMatch() && !alias.endsWith(u'-') && !alias.contains(u"--"_s);
}

QCoro::Task<std::shared_ptr<Agent>> AgentDirectoryService::resolveByAlias(QString alias)
{
    // Lower-casing before the check lets "@Writer" find "@writer", although isValidAlias alone
    // refuses capitals.
    const QString key = aliasKey(alias);
    if (!isValidAlias(key)) {
        co_return std::shared_ptr<Agent>();
    }
    const QList<std::shared_ptr<Agent>> agents = co_await m_agents.loadAgents();
    for (const std::shared_ptr<Agent> &agent : agents) {
        if (aliasKey(agent->alias) == key) {
            co_return agent;
        }
    }
    co_return std::shared_ptr<Agent>();
}

QCoro::Task<AgentDirectoryValidationResult>
AgentDirectoryService::validateRecipient(QString alias, QString senderAgentId)
{
    const std::shared_ptr<Agent> agent = co_await resolveByAlias(alias);
    if (!agent) {
        co_return refusal(Agent2AgentFailures::kRecipientNotFound,
                          Agent2AgentFailures::noAgentMatches(alias));
    }
    // Tested before the archived and accepting checks, so a sender naming itself gets this answer
    // whatever its own state.
    if (agent->id == senderAgentId) {
        co_return refusal(Agent2AgentFailures::kRecipientNotAcceptingWork,
                          Agent2AgentFailures::cannotMessageThemselves());
    }
    if (agent->archived) {
        co_return refusal(Agent2AgentFailures::kRecipientDeletedOrUnavailable,
                          Agent2AgentFailures::isNotAvailable(agent->name));
    }
    // The stored alias is checked as written, without lower-casing.
    if (agent->acceptsIncomingWork && isValidAlias(agent->alias.value_or(QString()))) {
        co_return AgentDirectoryValidationResult{agent, std::nullopt, std::nullopt};
    }
    co_return refusal(Agent2AgentFailures::kRecipientNotAcceptingWork,
                      Agent2AgentFailures::doesNotAcceptIncomingWork(agent->name));
}

QCoro::Task<AgentDisplaySnapshot> AgentDirectoryService::snapshotFor(QString agentId)
{
    const QList<std::shared_ptr<Agent>> agents = co_await m_agents.loadAgents();
    for (const std::shared_ptr<Agent> &agent : agents) {
        // The archived flag plays no part, so work records can still show an archived agent's
        // name.
        if (agent->id == agentId) {
            co_return AgentDisplaySnapshot{agent->name, agent->alias};
        }
    }
    co_return AgentDisplaySnapshot::deletedAgent();
}

} // namespace tovrin
