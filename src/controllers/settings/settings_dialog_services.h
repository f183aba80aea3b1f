#pragma once

#include "models/app_config.h"
#include "models/auth_profile.h"
#include "models/mcp_oauth_grant_status.h"
#include "models/mcp_server_config.h"
#include "models/ollama_setup_status.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class ConfirmationPrompt;
class FeatureFlagService;
class LentInstanceClaim;
class OllamaSetupService;

// The account configuration as the settings dialog reads and writes it.
class SettingsConfigStore
{
public:
    virtual ~SettingsConfigStore() = default;
    // Never fails.
    virtual QCoro::Task<AppConfig> loadOrDefault() = 0;
    // Throws what the store refuses (no signed-in account, a failing write).
    virtual QCoro::Task<> saveConfig(AppConfig config) = 0;
};

// The process-wide telemetry switch.
class SettingsTelemetry
{
public:
    virtual ~SettingsTelemetry() = default;
    virtual QCoro::Task<> setEnabled(bool enabled) = 0;
    virtual QCoro::Task<> reloadConfig() = 0;
};

// The provider gateway's current run model.
class SettingsModelGateway
{
public:
    virtual ~SettingsModelGateway() = default;
    // Re-reads the model settings of the account configuration, synchronously; never fails.
    virtual void loadInitialSettings() = 0;
    virtual QString llmProvider() const = 0;
    // The API key of llmProvider().
    virtual QString apiKey() const = 0;
    virtual QString model() const = 0;
};

// The MCP client's view for callers without an agent.
class SettingsMcpClient
{
public:
    virtual ~SettingsMcpClient() = default;
    virtual QCoro::Task<QList<McpServerConfig>> loadConfigs() = 0;
    // Whether the agent-less session of the server has a process.
    virtual bool isServerActive(const QString &serverId) const = 0;
    // The number of tools the server lists to the agent-less session.
    virtual QCoro::Task<int> countTools(McpServerConfig config) = 0;
    virtual QCoro::Task<McpOAuthGrantStatus> oauthStatusForServer(QString serverId) = 0;
};

// The folder picker of the agents directory: (initial folder) → the chosen folder, or none when
// the user cancelled. A failing picker throws.
class AgentsFolderPicker
{
public:
    virtual ~AgentsFolderPicker() = default;
    virtual QCoro::Task<std::optional<QString>>
    chooseDirectory(std::optional<QString> initialDirectory) = 0;
};

// Starts the program anew and ends this process; on success it never completes.
class ApplicationRestarter
{
public:
    virtual ~ApplicationRestarter() = default;
    virtual QCoro::Task<> restartApplication() = 0;
};

// The account's authentication profiles.
class SettingsAuthProfileStore
{
public:
    virtual ~SettingsAuthProfileStore() = default;
    // Never fails: an unreadable file gives none.
    virtual QCoro::Task<QList<AuthProfile>> loadProfiles() = 0;
    // Throws without a signed-in account or when the write fails.
    virtual QCoro::Task<> saveProfiles(QList<AuthProfile> profiles) = 0;
};

// The local model runtime: its check, its set-up and the manual download page.
class SettingsLocalRuntime
{
public:
    using StatusCallback = std::function<void(const OllamaSetupStatus &)>;

    virtual ~SettingsLocalRuntime() = default;
    // Never throws: a failed check is the state failed.
    virtual QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) = 0;
    // Reports every status on the way; throws when the installer, the start or the download
    // fails.
    virtual QCoro::Task<OllamaSetupStatus> ensureReady(QString model, StatusCallback onStatus) = 0;
    // Throws when the page cannot be opened.
    virtual QCoro::Task<> openManualInstall() = 0;
};

// What one opening of the settings dialog works with. Shared pointers: work still running after
// the dialog has closed keeps the service it awaits alive.
struct SettingsDialogServices
{
    // Made for the opening, in this order.
    std::shared_ptr<SettingsConfigStore> config;
    std::shared_ptr<FeatureFlagService> featureFlags;
    std::shared_ptr<ApplicationRestarter> restarter;
    std::shared_ptr<AgentsFolderPicker> folderPicker;
    std::shared_ptr<SettingsLocalRuntime> localRuntime;
    // The process-wide ones.
    std::shared_ptr<SettingsTelemetry> telemetry;
    std::shared_ptr<SettingsModelGateway> gateway;
    std::shared_ptr<SettingsMcpClient> mcp;
    std::shared_ptr<SettingsAuthProfileStore> authProfiles;
    // The "Restart Required" question: confirming means "Restart Now".
    std::shared_ptr<ConfirmationPrompt> restartPrompt;
    // Null when the program lends none.
    LentInstanceClaim *instanceClaim = nullptr;

    // The real services: a new AppConfigService, FeatureFlagService, AppRestartService, the given
    // picker and a new OllamaSetupService, then the process-wide telemetry, gateway, MCP client,
    // OAuth grant store and profile service and the program's instance claim.
    static SettingsDialogServices product(std::shared_ptr<AgentsFolderPicker> folderPicker,
                                          std::shared_ptr<ConfirmationPrompt> restartPrompt);
    // The process-wide profile service.
    static std::shared_ptr<SettingsAuthProfileStore> productAuthProfiles();
    // The process-wide provider gateway.
    static std::shared_ptr<SettingsModelGateway> productGateway();
    // The local runtime through the given service, or a new one with its default collaborators.
    static std::shared_ptr<SettingsLocalRuntime>
    productLocalRuntime(std::unique_ptr<OllamaSetupService> service = nullptr);
};

} // namespace tovrin
