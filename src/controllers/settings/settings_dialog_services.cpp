/*
 * Binds the settings dialog's service interfaces to the program's real services through thin
 * adapters in the anonymous namespace. Some adapters own their service, so each product() call
 * gets a fresh one, while others reach a process-wide instance() at every call and hold no state.
 * product() fills one SettingsDialogServices from them, adding the caller's folder picker and
 * restart prompt and the lent instance claim. Calls mostly pass straight through, so errors reach
 * whoever awaits the dialog's interface; only the MCP adapter reshapes results.
 */
#include "controllers/settings/settings_dialog_services.h"

#include "controllers/confirmation_prompt.h"
#include "controllers/home/instance_claim.h"
#include "services/command_runner.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_config_service.h"
#include "services/config/auth_service.h"
#include "services/config/feature_flag_service.h"
#include "services/llm/llm_service.h"
#include "services/llm/ollama_installer.h"
#include "services/llm/ollama_setup_service.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/system/app_restart_service.h"
#include "services/system/external_url_service.h"
#include "services/telemetry/telemetry_service.h"

namespace tovrin {

namespace {

class ProductConfigStore final : public SettingsConfigStore
{
public:
    QCoro::Task<AppConfig> loadOrDefault() override { return m_service.loadOrDefault(); }
    QCoro::Task<> saveConfig(AppConfig config) override
    {
        // Not a coroutine itself: the configuration is moved on and the service's own task is
        // returned, so a refused save throws at the caller's await.
        return m_service.saveConfig(std::move(config));
    }

private:
    // The configuration service reads the bootstrap file through a reader of its own.
    AppBootstrapConfigService m_bootstrap;
    AppConfigService m_service;
};

class ProductTelemetry final : public SettingsTelemetry
{
public:
    QCoro::Task<> setEnabled(bool enabled) override
    {
        // The instance is looked up at each call instead of being kept, so the adapter has nothing
        // to tie to the lifetime of one dialog opening.
        return TelemetryService::instance().setEnabled(enabled);
    }
    QCoro::Task<> reloadConfig() override { return TelemetryService::instance().reloadConfig(); }
};

class ProductModelGateway final : public SettingsModelGateway
{
public:
    // The getters below read the gateway at the moment of the call, so values fetched before a
    // reload are not updated by it.
    void loadInitialSettings() override { LlmService::instance().loadInitialSettings(); }
    QString llmProvider() const override { return LlmService::instance().llmProvider(); }
    QString apiKey() const override { return LlmService::instance().apiKey(); }
    QString model() const override { return LlmService::instance().model(); }
};

class ProductMcpClient final : public SettingsMcpClient
{
public:
    QCoro::Task<QList<McpServerConfig>> loadConfigs() override
    {
        // Awaited here, unlike the calls that hand their task on, because the service gives a
        // std::vector and the interface promises a QList; the order of the servers is kept.
        const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
        co_return QList<McpServerConfig>(configs.begin(), configs.end());
    }

    bool isServerActive(const QString &serverId) const override
    {
        // Passes the same agent argument as countTools(), so both ask about the same session of a
        // server.
        return McpService::instance().isServerActive(serverId, QString());
    }

    QCoro::Task<int> countTools(McpServerConfig config) override
    {
        // Only the number of tools is kept. A server that lists none counts as 0, whereas a failed
        // listing throws to the awaiting caller and gives no count.
        const std::vector<Json> tools =
            co_await McpService::instance().listTools(std::move(config), QString());
        co_return int(tools.size());
    }

    QCoro::Task<McpOAuthGrantStatus> oauthStatusForServer(QString serverId) override
    {
        return McpOAuthService::instance().statusForServer(std::move(serverId));
    }
};

class ProductAuthProfileStore final : public SettingsAuthProfileStore
{
public:
    QCoro::Task<QList<AuthProfile>> loadProfiles() override
    {
        return AuthService::instance().loadProfiles();
    }
    QCoro::Task<> saveProfiles(QList<AuthProfile> profiles) override
    {
        return AuthService::instance().saveProfiles(std::move(profiles));
    }
};

// Owns its set-up service and calls it without a null check, so it must be constructed with a real
// one; productLocalRuntime() sees to that.
class ProductLocalRuntime final : public SettingsLocalRuntime
{
public:
    explicit ProductLocalRuntime(std::unique_ptr<OllamaSetupService> service)
        : m_service(std::move(service))
    {
    }

    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        return m_service->checkReadiness(std::move(model));
    }
    QCoro::Task<OllamaSetupStatus> ensureReady(QString model, StatusCallback onStatus) override
    {
        // The callback is handed to the service, which reports the statuses to it directly;
        // nothing is filtered or stored on the way.
        return m_service->ensureReady(std::move(model), std::move(onStatus));
    }
    QCoro::Task<> openManualInstall() override { return m_service->openManualInstall(); }

private:
    std::unique_ptr<OllamaSetupService> m_service;
};

class ProductRestarter final : public ApplicationRestarter
{
public:
    QCoro::Task<> restartApplication() override { return m_service.restartApplication(); }

private:
    AppRestartService m_service;
};

} // namespace

SettingsDialogServices
SettingsDialogServices::product(std::shared_ptr<AgentsFolderPicker> folderPicker,
                                std::shared_ptr<ConfirmationPrompt> restartPrompt)
{
    SettingsDialogServices services;
    services.config = std::make_shared<ProductConfigStore>();
    services.featureFlags = std::make_shared<FeatureFlagService>();
    services.restarter = std::make_shared<ProductRestarter>();
    services.folderPicker = std::move(folderPicker);
    // Called without an argument, so this opening gets a set-up service of its own, not shared
    // with an earlier one.
    services.localRuntime = productLocalRuntime();
    services.telemetry = std::make_shared<ProductTelemetry>();
    services.gateway = productGateway();
    services.mcp = std::make_shared<ProductMcpClient>();
    services.authProfiles = productAuthProfiles();
    services.restartPrompt = std::move(restartPrompt);
    // A plain pointer that the struct does not own, read once here; it may be null, so users have
    // to test it first.
    services.instanceClaim = LentInstanceClaim::current();
    return services;
}

std::shared_ptr<SettingsAuthProfileStore> SettingsDialogServices::productAuthProfiles()
{
    // The adapter is stateless, so several of them are interchangeable and all work on the same
    // profile service.
    return std::make_shared<ProductAuthProfileStore>();
}

std::shared_ptr<SettingsModelGateway> SettingsDialogServices::productGateway()
{
    return std::make_shared<ProductModelGateway>();
}

std::shared_ptr<SettingsLocalRuntime>
SettingsDialogServices::productLocalRuntime(std::unique_ptr<OllamaSetupService> service)
{
    // A caller may supply a service built with its own collaborators; null, the default argument,
    // means a new standard one. Either way the runtime becomes its sole owner.
    if (!service) {
        service = std::make_unique<OllamaSetupService>();
    }
    return std::make_shared<ProductLocalRuntime>(std::move(service));
}

} // namespace tovrin
