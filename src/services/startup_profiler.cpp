/*
 * Keeps one StartupProfiler, built on the first instance() call, which also registers
 * resetInstance() with Singletons; after a reset the next call builds and registers afresh.
 */
#include "services/startup_profiler.h"

#include "models/singletons.h"
#include "services/instance_holder.h"

#include <memory>

namespace tovrin {

StartupProfiler &StartupProfiler::instance()
{
    auto &instance = instanceHolder<StartupProfiler>();
    if (!instance) {
        instance.reset(new StartupProfiler);
        Singletons::registerReset(&StartupProfiler::resetInstance);
    }
    return *instance;
}

void StartupProfiler::resetInstance()
{
    instanceHolder<StartupProfiler>().reset();
}

} // namespace tovrin
