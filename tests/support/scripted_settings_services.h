/*
 * Lets a test steer the settings dialog's collaborators through public fields: answers to return,
 * switches that make a call throw, and switches that hold a call open. ScriptedSettingsServices
 * creates the fakes and services() passes on those same objects, so a field changed later still
 * affects a dialog already using them. Calls are recorded on entry, before a hold or a failure, so
 * a record means that the call was made, not that it succeeded. Configuration loads and saves
 * reach the real AppConfigService; the other fakes answer from their own fields.
 */
#pragma once

#include "controllers/confirmation_prompt.h"
#include "controllers/home/instance_claim.h"
#include "controllers/settings/settings_dialog_services.h"
#include "models/exceptions.h"
#include "services/config/app_config_service.h"
#include "wait.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

// Scripted stand-ins for the settings dialog's collaborators. Each records its calls in a log
// shared by all of them, so a test can see the order across services.
namespace tovrin::test {

using CallLog = std::shared_ptr<QStringList>;

// The real configuration service, with a load that can fail or wait and a record of each save.
class ScriptedConfigStore final : public SettingsConfigStore
{
public:
    explicit ScriptedConfigStore(CallLog log)
        : m_log(std::move(log))
    {
    }

    QCoro::Task<AppConfig> loadOrDefault() override
    {
        m_log->append(QStringLiteral("config.load"));
        if (holdLoads) {
            // The condition reads holdLoads through this, so the store must stay alive until the
            // wait is over.
            std::function<bool()> released = [this] { return !holdLoads; };
            co_await waitUntilAsync(std::move(released), std::chrono::seconds(30));
        }
        // Checked after the hold, so a test can start a load, set failLoad while it waits and then
        // clear holdLoads to make that same load fail.
        if (failLoad) {
            throw Exception(QStringLiteral("config unreadable"));
        }
        AppConfig config = co_await m_service.loadOrDefault();
        co_return config;
    }

    QCoro::Task<> saveConfig(AppConfig config) override
    {
        m_log->append(QStringLiteral("config.save"));
        // Copied before the real save takes the configuration by move, and before anything is
        // written, so the list also holds a configuration whose save then fails.
        saved.append(config);
        co_await m_service.saveConfig(std::move(config));
    }

    bool failLoad = false;
    bool holdLoads = false;
    QList<AppConfig> saved;

private:
    CallLog m_log;
    AppConfigService m_service;
};

class ScriptedTelemetry final : public SettingsTelemetry
{
public:
    explicit ScriptedTelemetry(CallLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<> setEnabled(bool enabled) override
    {
        // The value is part of the entry, so the log alone tells turning on from turning off.
        m_log->append(enabled ? QStringLiteral("telemetry.on") : QStringLiteral("telemetry.off"));
        co_return;
    }
    QCoro::Task<> reloadConfig() override
    {
        m_log->append(QStringLiteral("telemetry.reload"));
        co_return;
    }

private:
    CallLog m_log;
};

// The getters answer from the public fields and leave no log entry. A reload is logged but changes
// none of these fields, so a test that expects other values after it has to set them itself.
class ScriptedGateway final : public SettingsModelGateway
{
public:
    explicit ScriptedGateway(CallLog log)
        : m_log(std::move(log))
    {
    }
    void loadInitialSettings() override { m_log->append(QStringLiteral("gateway.reload")); }
    QString llmProvider() const override { return provider; }
    QString apiKey() const override { return key; }
    QString model() const override { return modelId; }

    QString provider = QStringLiteral("openai");
    QString key;
    QString modelId = QStringLiteral("gpt-5.5");

private:
    CallLog m_log;
};

class ScriptedMcpClient final : public SettingsMcpClient
{
public:
    explicit ScriptedMcpClient(CallLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<QList<McpServerConfig>> loadConfigs() override
    {
        m_log->append(QStringLiteral("mcp.load"));
        co_return servers;
    }
    // Leaves no log entry, so a test can't count these queries. The answer depends on running
    // alone: an id counts as active there even if servers doesn't list it.
    bool isServerActive(const QString &serverId) const override
    {
        return running.contains(serverId);
    }
    QCoro::Task<int> countTools(McpServerConfig config) override
    {
        m_log->append(QStringLiteral("mcp.tools ") + config.serverId);
        // A server without an entry in toolCounts gets 0, the default that QMap::value falls back
        // to, rather than a failure.
        co_return toolCounts.value(config.serverId);
    }
    QCoro::Task<McpOAuthGrantStatus> oauthStatusForServer(QString serverId) override
    {
        m_log->append(QStringLiteral("mcp.oauth ") + serverId);
        // Every server gets this same status, whatever its id; the id shows up in the log entry
        // only.
        co_return McpOAuthGrantStatus{true, false, std::nullopt};
    }

    QList<McpServerConfig> servers;
    QStringList running;
    QMap<QString, int> toolCounts;

private:
    CallLog m_log;
};

// Profiles kept in memory.
class ScriptedAuthProfileStore final : public SettingsAuthProfileStore
{
public:
    explicit ScriptedAuthProfileStore(CallLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<QList<AuthProfile>> loadProfiles() override
    {
        m_log->append(QStringLiteral("auth.load"));
        co_return profiles;
    }
    QCoro::Task<> saveProfiles(QList<AuthProfile> saved) override
    {
        m_log->append(QStringLiteral("auth.save"));
        // Replaces the whole list, so the next loadProfiles returns exactly what was saved and a
        // profile left out of the save is gone.
        profiles = std::move(saved);
        co_return;
    }

    QList<AuthProfile> profiles;

private:
    CallLog m_log;
};

// Answers with the folder given, none, or a failure.
class ScriptedFolderPicker final : public AgentsFolderPicker
{
public:
    explicit ScriptedFolderPicker(CallLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<std::optional<QString>>
    chooseDirectory(std::optional<QString> initialDirectory) override
    {
        m_log->append(QStringLiteral("picker ")
                      + initialDirectory.value_or(QStringLiteral("<none>")));
        // A failure wins over answer, even when both are set. With neither set, the picker returns
        // no folder.
        if (fail) {
            throw StateError(QStringLiteral("no portal"));
        }
        co_return answer;
    }

    std::optional<QString> answer;
    bool fail = false;

private:
    CallLog m_log;
};

class ScriptedRestarter final : public ApplicationRestarter
{
public:
    explicit ScriptedRestarter(CallLog log)
        : m_log(std::move(log))
    {
    }
    // On success this leaves only a log entry: the process lives on and the caller's code after
    // the await runs.
    QCoro::Task<> restartApplication() override
    {
        m_log->append(QStringLiteral("restart"));
        if (fail) {
            throw StateError(QStringLiteral("Executable not found at /gone/tovrinaistudio"));
        }
        co_return;
    }

    bool fail = false;

private:
    CallLog m_log;
};

class ScriptedPrompt final : public ConfirmationPrompt
{
public:
    explicit ScriptedPrompt(CallLog log)
        : m_log(std::move(log))
    {
    }
    // The log gets the title alone, while requests keeps the whole request for closer checks.
    // Unless a test sets answer, each confirmation is declined.
    QCoro::Task<bool> confirm(ConfirmationRequest request) override
    {
        m_log->append(QStringLiteral("prompt ") + request.title);
        requests.append(request);
        co_return answer;
    }

    bool answer = false;
    QList<ConfirmationRequest> requests;

private:
    CallLog m_log;
};

class RecordingClaim final : public LentInstanceClaim
{
public:
    explicit RecordingClaim(CallLog log)
        : m_log(std::move(log))
    {
    }
    void release() override { m_log->append(QStringLiteral("claim.release")); }
    void retake() override
    {
        // Logged before the possible throw, so a failed attempt to take the claim back appears in
        // the log just like a successful one.
        m_log->append(QStringLiteral("claim.retake"));
        if (failRetake) {
            throw StateError(QStringLiteral("lock held"));
        }
    }

    bool failRetake = false;

private:
    CallLog m_log;
};

// The local runtime: a check answers `next` (or throws while failCheck is set); a set-up reports
// `reports`, then answers `result` or fails with `failure`. Either can be held until released.
// Records the models it was asked about apart from the shared log.
class ScriptedLocalRuntime final : public SettingsLocalRuntime
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        checks.append(model);
        if (holdChecks) {
            std::function<bool()> released = [this] { return !holdChecks; };
            co_await waitUntilAsync(std::move(released), std::chrono::seconds(30));
        }
        if (failCheck) {
            throw StateError(QStringLiteral("check broke"));
        }
        // Read after the hold, so a test can still change next while a check waits. The copy's
        // model is overwritten with the one asked about, so whatever next.model holds never
        // reaches the caller.
        OllamaSetupStatus answer = next;
        answer.model = model;
        co_return answer;
    }

    QCoro::Task<OllamaSetupStatus> ensureReady(QString model, StatusCallback onStatus) override
    {
        setUps.append(model);
        // onStatus runs the caller's code, which might lead to a change of reports; looping over a
        // copy keeps the iteration valid.
        const QList<OllamaSetupStatus> steps = reports;
        for (const OllamaSetupStatus &step : steps) {
            onStatus(step);
        }
        // The hold comes after the reports, so while it lasts a test can look at the state that
        // the last reported step produced.
        if (holdSetUps) {
            std::function<bool()> released = [this] { return !holdSetUps; };
            co_await waitUntilAsync(std::move(released), std::chrono::seconds(30));
        }
        if (failure) {
            throw Exception(*failure);
        }
        // Unlike a check, a set-up returns its status as it stands: a test that needs the model in
        // it must put it in result.
        OllamaSetupStatus answer = result;
        co_return answer;
    }

    QCoro::Task<> openManualInstall() override
    {
        // Counted before the failure, so failed attempts are included.
        ++manualInstalls;
        if (failManualInstall) {
            throw Exception(QStringLiteral("no browser"));
        }
        co_return;
    }

    // By default a check finds the runtime ready, so a test about setting it up has to replace
    // this first.
    OllamaSetupStatus next{
        QString(),   true, true, true, OllamaSetupState::ready, QStringLiteral("Ollama is ready."),
        std::nullopt};
    bool failCheck = false;
    bool holdChecks = false;
    QList<OllamaSetupStatus> reports;
    OllamaSetupStatus result;
    std::optional<QString> failure;
    bool holdSetUps = false;
    bool failManualInstall = false;

    QStringList checks;
    QStringList setUps;
    int manualInstalls = 0;
};

// Every collaborator scripted, all writing to one log.
struct ScriptedSettingsServices
{
    // Must stay the first member: members are initialised in order of declaration, and the fakes
    // below copy this pointer as they are built.
    CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<ScriptedConfigStore> config = std::make_shared<ScriptedConfigStore>(log);
    std::shared_ptr<ScriptedTelemetry> telemetry = std::make_shared<ScriptedTelemetry>(log);
    std::shared_ptr<ScriptedGateway> gateway = std::make_shared<ScriptedGateway>(log);
    std::shared_ptr<ScriptedMcpClient> mcp = std::make_shared<ScriptedMcpClient>(log);
    std::shared_ptr<ScriptedAuthProfileStore> authProfiles =
        std::make_shared<ScriptedAuthProfileStore>(log);
    std::shared_ptr<ScriptedFolderPicker> picker = std::make_shared<ScriptedFolderPicker>(log);
    std::shared_ptr<ScriptedRestarter> restarter = std::make_shared<ScriptedRestarter>(log);
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>(log);
    std::shared_ptr<RecordingClaim> claim = std::make_shared<RecordingClaim>(log);
    std::shared_ptr<ScriptedLocalRuntime> localRuntime = std::make_shared<ScriptedLocalRuntime>();

    SettingsDialogServices services() const
    {
        SettingsDialogServices s;
        s.config = config;
        s.restarter = restarter;
        s.folderPicker = picker;
        s.localRuntime = localRuntime;
        s.telemetry = telemetry;
        s.gateway = gateway;
        s.mcp = mcp;
        s.authProfiles = authProfiles;
        s.restartPrompt = prompt;
        // A plain pointer keeps nothing alive, so this struct, or another holder of claim, must
        // outlast whatever uses the returned services.
        s.instanceClaim = claim.get();
        return s;
    }
};

} // namespace tovrin::test
