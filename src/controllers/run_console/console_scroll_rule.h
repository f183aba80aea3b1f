#pragma once

#include <QString>

namespace tovrin {

// When the Run Console goes to its end: a jump at the first build, an animation when another
// agent is shown or the agent's raw message count grew, nothing otherwise (a cleared history
// stays where it is). Every build remembers the agent and its count.
class ConsoleScrollRule final
{
public:
    enum class Action {
        none,
        jump,
        animate,
    };

    Action onBuild(const QString &agentId, qsizetype messageCount);

private:
    bool m_built = false;
    QString m_agentId;
    qsizetype m_messageCount = 0;
};

} // namespace tovrin
