#include "services/a2a/incoming_run_registry.h"

#include "models/singletons.h"

#include <memory>

namespace tovrin {

namespace {

std::unique_ptr<IncomingRunRegistry> &holder()
{
    static std::unique_ptr<IncomingRunRegistry> instance;
    return instance;
}

} // namespace

IncomingRunRegistry &IncomingRunRegistry::instance()
{
    auto &instance = holder();
    if (!instance) {
        instance.reset(new IncomingRunRegistry);
        Singletons::registerReset(&IncomingRunRegistry::resetInstance);
    }
    return *instance;
}

void IncomingRunRegistry::resetInstance()
{
    holder().reset();
}

void IncomingRunRegistry::registerRun(const QString &agentId, const QString &itemId)
{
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
