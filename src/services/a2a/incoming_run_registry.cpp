/*
 * Keeps a set of agent and item id pairs behind one shared instance, which the first call of
 * instance() creates and resetInstance drops together with its pairs. Each registerRun needs an
 * unregisterRun when the run is over, or isInProgress goes on answering true.
 */
#include "services/a2a/incoming_run_registry.h"

#include "models/singletons.h"
#include "services/instance_holder.h"

#include <memory>

namespace tovrin {

IncomingRunRegistry &IncomingRunRegistry::instance()
{
    auto &instance = instanceHolder<IncomingRunRegistry>();
    if (!instance) {
        instance.reset(new IncomingRunRegistry);
        Singletons::registerReset(&IncomingRunRegistry::resetInstance);
    }
    return *instance;
}

void IncomingRunRegistry::resetInstance()
{
    instanceHolder<IncomingRunRegistry>().reset();
}

void IncomingRunRegistry::registerRun(const QString &agentId, const QString &itemId)
{
    // The set keeps no count: a pair registered twice is gone after one unregisterRun.
    m_items.insert({agentId, itemId});
}

void IncomingRunRegistry::unregisterRun(const QString &agentId, const QString &itemId)
{
    m_items.remove({agentId, itemId});
}

bool IncomingRunRegistry::isInProgress(const QString &agentId, const QString &itemId) const
{
    return m_items.contains({agentId, itemId});
}

} // namespace tovrin
