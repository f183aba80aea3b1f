#include "app/app_services.h"

#include "services/config/app_paths.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"

#include <QNetworkAccessManager>

namespace tovrin {

AppServices::AppServices()
    : m_agentService(AppPaths::instance())
    , m_appConfigService()
    , m_accountAuthService()
    , m_agentTemplateService(AppPaths::instance())
    , m_llmService(LlmService::instance())
    , m_llmModelCatalogService(std::make_unique<QNetworkAccessManager>())
    , m_externalUrlService()
    , m_firstTimeSetupService(AppConfigService(), LocalRuntimeReadiness::createDefault())
{
}

AppServices::~AppServices() = default;

QCoro::Task<> AppServices::drain()
{
    co_await m_tasks.waitForAll();
}

} // namespace tovrin
