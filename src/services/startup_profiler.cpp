#include "services/startup_profiler.h"

#include "models/singletons.h"

#include <memory>

namespace tovrin {

namespace {

std::unique_ptr<StartupProfiler> &holder()
{
    static std::unique_ptr<StartupProfiler> instance;
    return instance;
}

} // namespace

StartupProfiler &StartupProfiler::instance()
{
    auto &instance = holder();
    if (!instance) {
        instance.reset(new StartupProfiler);
        Singletons::registerReset(&StartupProfiler::resetInstance);
    }
    return *instance;
}

void StartupProfiler::resetInstance()
{
    holder().reset();
}

} // namespace tovrin
