#pragma once

#include "services/account/account_auth_service.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/config/app_config_service.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_model_catalog_service.h"
#include "services/llm/ollama_setup_service.h"
#include "services/system/external_url_service.h"
#include "services/task_scope.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

class LlmService;

// The long-lived services the screens take instead of building them: one bundle per process,
// built before the paths are initialised and never rebuilt (a change of account re-initialises
// the paths, and every service reads the paths in force when it acts). Holds no logic.
class AppServices final
{
public:
    AppServices();
    ~AppServices();
    Q_DISABLE_COPY_MOVE(AppServices)

    AgentService &agentService() { return m_agentService; }
    AppConfigService &appConfigService() { return m_appConfigService; }
    AccountAuthService &accountAuthService() { return m_accountAuthService; }
    AgentTemplateService &agentTemplateService() { return m_agentTemplateService; }
    // The process-wide gateway.
    LlmService &llmService() { return m_llmService; }
    LlmModelCatalogService &llmModelCatalogService() { return m_llmModelCatalogService; }
    // The instance the screens open links with.
    ExternalUrlService &externalUrlService() { return m_externalUrlService; }
    // Opens links through an external URL service of its own.
    OllamaSetupService &ollamaSetupService() { return m_ollamaSetupService; }
    // Reads the configuration and asks the local server through instances of its own, not the
    // ones above.
    FirstTimeSetupService &firstTimeSetupService() { return m_firstTimeSetupService; }
    RemoteRunConsoleAccessService &remoteRunConsoleAccessService()
    {
        return m_remoteRunConsoleAccessService;
    }
    RemoteRunConsoleSyncService &remoteRunConsoleSyncService()
    {
        return m_remoteRunConsoleSyncService;
    }

    // Work of the application that nobody awaits (telemetry of start-up and of errors).
    TaskScope &tasks() { return m_tasks; }
    // Completes once the work of tasks() has ended.
    QCoro::Task<> drain();

private:
    AgentService m_agentService;
    AppConfigService m_appConfigService;
    AccountAuthService m_accountAuthService;
    AgentTemplateService m_agentTemplateService;
    LlmService &m_llmService;
    LlmModelCatalogService m_llmModelCatalogService;
    ExternalUrlService m_externalUrlService;
    OllamaSetupService m_ollamaSetupService;
    FirstTimeSetupService m_firstTimeSetupService;
    RemoteRunConsoleAccessService m_remoteRunConsoleAccessService;
    RemoteRunConsoleSyncService m_remoteRunConsoleSyncService;
    TaskScope m_tasks;
};

} // namespace tovrin
