/*
 * Builds one label for an agent. Trimming happens before the emptiness checks, so " Ada " with
 * alias "  " gives "Ada", and an absent alias counts like a blank one.
 */
#include "controllers/panes/agent_snapshot_text.h"

#include "models/agent_display_snapshot.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QString agentSnapshotText(const AgentDisplaySnapshot &snapshot)
{
    const QString name = snapshot.displayName.trimmed();
    const QString alias = snapshot.alias.value_or(QString()).trimmed();
    if (!name.isEmpty() && !alias.isEmpty()) {
        return name + u" ("_s + alias + u')';
    }
    if (!name.isEmpty()) {
        return name;
    }
    if (!alias.isEmpty()) {
        return alias;
    }
    return u"unknown agent"_s;
}

} // namespace tovrin
