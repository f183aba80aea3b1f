/*
 * Builds the services a chat page needs with their default members and hands them out together as
 * one ChatPageServices value. Nine belong to the bundle and live as long as it does. The language
 * model service is the process-wide instance, so settings loaded into it outlast a bundle and are
 * seen by the next test.
 */
#pragma once

#include "controllers/chat_page_state.h"
#include "services/account/account_auth_service.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_setup_service.h"
#include "services/system/external_url_service.h"

#include <memory>

namespace tovrin::test {

// The long-lived services the program's bundle holds, made for one test.
struct ServiceBundle
{
    AgentService agentService{AppPaths::instance()};
    AgentTemplateService agentTemplateService{AppPaths::instance()};
    AppConfigService appConfigService;
    AccountAuthService accountAuthService;
    ExternalUrlService externalUrlService;
    OllamaSetupService ollamaSetupService{std::make_unique<ExternalUrlService>()};
    // Gets a config service and an Ollama setup service of its own, not the members above.
    FirstTimeSetupService firstTimeSetupService{
        AppConfigService(),
        std::make_unique<OllamaSetupService>(std::make_unique<ExternalUrlService>())};
    RemoteRunConsoleAccessService remoteRunConsoleAccessService;
    RemoteRunConsoleSyncService remoteRunConsoleSyncService;

    ChatPageServices references()
    {
        // The values are matched by position, so their order must follow that of ChatPageServices.
        return {agentService,
                agentTemplateService,
                appConfigService,
                accountAuthService,
                externalUrlService,
                LlmService::instance(),
                ollamaSetupService,
                firstTimeSetupService,
                remoteRunConsoleAccessService,
                remoteRunConsoleSyncService};
    }
};

} // namespace tovrin::test
