/*
 * Builds the service bundle and lets shutdown wait for its background work before releasing it.
 */
#include "app/app_services.h"

#include "services/command_runner.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace tovrin {

// First-time setup gets its own configuration and Ollama services, so it depends on no sibling
// member; m_llmService merely refers to the process-wide instance.
AppServices::AppServices()
    : m_agentService(AppPaths::instance())
    , m_appConfigService()
    , m_accountAuthService()
    , m_agentTemplateService(AppPaths::instance())
    , m_llmService(LlmService::instance())
    , m_llmModelCatalogService(std::make_unique<QNetworkAccessManager>())
    , m_externalUrlService()
    , m_ollamaSetupService(std::make_unique<ExternalUrlService>())
    , m_firstTimeSetupService(AppConfigService(), std::make_unique<OllamaSetupService>(
                                                      std::make_unique<ExternalUrlService>()))
{
}

// m_tasks is declared last and so destroyed first, while the services still exist.
AppServices::~AppServices() = default;

QCoro::Task<> AppServices::drain()
{
    co_await m_tasks.waitForAll();
}

} // namespace tovrin
