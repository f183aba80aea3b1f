/*
 * Stores a run's launch options beside shared ownership of its service bundle, which must not be
 * null.
 */
#include "app/app_environment.h"

#include "app/app_services.h"

namespace tovrin {

AppEnvironment::AppEnvironment(AppLaunchOptions launchOptions,
                               std::shared_ptr<AppServices> services)
    : m_launchOptions(std::move(launchOptions))
    , m_services(std::move(services))
{
}

} // namespace tovrin
