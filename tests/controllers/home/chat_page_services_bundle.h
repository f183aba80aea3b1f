#pragma once

#include "controllers/home/chat_page_state.h"
#include "dev_cloud_process.h"
#include "services/account/account_auth_service.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_repository.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/command_runner.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/system/external_url_service.h"
#include "test_paths.h"
#include "wait.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::test {

// The long-lived services the program's bundle holds, made for one home-screen test. Without a
// repository the companion mirror posts to the configured cloud.
struct ChatPageServicesBundle
{
    explicit ChatPageServicesBundle(std::unique_ptr<RemoteRunConsoleRepository> repository = {})
        : remoteRunConsoleSyncService(std::move(repository))
    {
    }

    AgentService agentService{AppPaths::instance()};
    AgentTemplateService agentTemplateService{AppPaths::instance()};
    AppConfigService appConfigService;
    AccountAuthService accountAuthService;
    ExternalUrlService externalUrlService;
    OllamaSetupService ollamaSetupService{std::make_unique<ExternalUrlService>()};
    FirstTimeSetupService firstTimeSetupService{
        AppConfigService(),
        std::make_unique<OllamaSetupService>(std::make_unique<ExternalUrlService>())};
    RemoteRunConsoleAccessService remoteRunConsoleAccessService;
    RemoteRunConsoleSyncService remoteRunConsoleSyncService;

    ChatPageServices references()
    {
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

// Starts the local development cloud of this build with its state in the folder and points the
// settings at it; the account service reads the address when it is made, so this comes first.
inline std::unique_ptr<DevCloudProcess> startDevCloudInSettings(const QString &folder, bool &ready)
{
    auto cloud = std::make_unique<DevCloudProcess>(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH),
                                                   folder + QStringLiteral("/state.json"));
    ready = QCoro::waitFor(cloud->waitUntilReady());
    cloud->useInSettings();
    return cloud;
}

// The screen goes as the window closes: disposed, its closing work and running tasks waited for.
inline void closeChatPageState(std::unique_ptr<ChatPageState> &state)
{
    if (!state) {
        return;
    }
    state->dispose();
    QCoro::waitFor(state->waitForClosingWork());
    waitUntil([&] { return state->tasks().runningCount() == 0; });
    state.reset();
}

} // namespace tovrin::test
