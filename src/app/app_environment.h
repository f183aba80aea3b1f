#pragma once

#include "services/config/app_launch_options.h"

#include <memory>

namespace tovrin {

class AppServices;

// The launch options of the run and its service bundle, as the root view hands them to the
// main window. Immutable; copies share the one bundle.
class AppEnvironment final
{
public:
    AppEnvironment(AppLaunchOptions launchOptions, std::shared_ptr<AppServices> services);

    const AppLaunchOptions &launchOptions() const { return m_launchOptions; }
    AppServices &services() const { return *m_services; }

private:
    AppLaunchOptions m_launchOptions;
    std::shared_ptr<AppServices> m_services;
};

} // namespace tovrin
