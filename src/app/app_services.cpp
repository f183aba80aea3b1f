#include "app/app_services.h"

#include "models/exceptions.h"
#include "services/command_runner.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/mcp/mcp_service.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcApp, "tovrin.app")

QCoro::Task<> initializeMcpServices()
{
    try {
        co_await McpService::instance().init();
    } catch (const std::exception &) {
        qCWarning(lcApp).noquote()
            << u"Failed to initialize MCP services during startup: "_s + currentErrorText();
    }
}

} // namespace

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

AppServices::~AppServices() = default;

void AppServices::startMcpServers()
{
    m_tasks.start(u"Starting the MCP servers"_s, initializeMcpServices());
}

QCoro::Task<> AppServices::drain()
{
    co_await m_tasks.waitForAll();
}

} // namespace tovrin
