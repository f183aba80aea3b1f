/*
 * Compares each build with the remembered one before overwriting it, so a count that fell becomes
 * the new baseline: after 8 and then 0 messages, a build with 1 animates.
 */
#include "controllers/run_console/console_scroll_rule.h"

namespace tovrin {

ConsoleScrollRule::Action ConsoleScrollRule::onBuild(const QString &agentId, qsizetype messageCount)
{
    Action action = Action::none;
    if (!m_built) {
        action = Action::jump;
    } else if (agentId != m_agentId || messageCount > m_messageCount) {
        action = Action::animate;
    }
    m_built = true;
    m_agentId = agentId;
    m_messageCount = messageCount;
    return action;
}

} // namespace tovrin
