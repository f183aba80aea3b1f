/*
 * Wires the home screen to the service bundle, nesting the chat page's set beside the first-run
 * page's. The views keep references into the bundle, so it must outlive them; shutdown deletes the
 * views first.
 */
#include "app/home_screen_services.h"

#include "app/app_services.h"
#include "services/config/app_paths.h"

namespace tovrin {

ChatPageServices chatPageServicesOf(AppServices &services)
{
    // Values are matched by position, unlike the named fields below, so their order must follow
    // ChatPageServices.
    return ChatPageServices{services.agentService(),
                            services.agentTemplateService(),
                            services.appConfigService(),
                            services.accountAuthService(),
                            services.externalUrlService(),
                            services.llmService(),
                            services.ollamaSetupService(),
                            services.firstTimeSetupService(),
                            services.remoteRunConsoleAccessService(),
                            services.remoteRunConsoleSyncService()};
}

ui::HomeScreenServices homeScreenServicesOf(AppServices &services)
{
    // The lambda defers AppPaths::initialize until the page calls it; assembling the set
    // re-resolves nothing. Work started on backgroundTasks lands in the scope that drain() waits
    // for.
    return ui::HomeScreenServices{
        .chatPage = chatPageServicesOf(services),
        .firstRun =
            FirstTimeSetupPageController::Services{
                .appConfigService = services.appConfigService(),
                .llmService = services.llmService(),
                .llmModelCatalogService = services.llmModelCatalogService(),
                .firstTimeSetupService = services.firstTimeSetupService(),
                .runtime = FirstTimeSetupPageController::RuntimeCalls::through(
                    services.ollamaSetupService()),
                .reinitializeAppPaths = [] { return AppPaths::initialize(); },
                .backgroundTasks = services.tasks(),
            },
    };
}

} // namespace tovrin
