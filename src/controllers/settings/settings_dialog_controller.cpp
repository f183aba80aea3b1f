/*
 * Runs the settings dialog: it holds the dialog's state, loads it in sequence on first opening,
 * and writes general settings back through injected services. Changes pass through update, which
 * is followed by the changed signal; the two sub-controllers' signals are passed on as this one's.
 * Edits live in working fields beside their saved counterparts, so a reset or failed toggle save
 * can fall back. Coroutines copy the services and values they need before suspending, then check a
 * guard before touching members again, because the dialog may be closed or destroyed meanwhile.
 * Saves read the stored configuration afresh and change selected fields, leaving the rest as
 * stored.
 */
#include "controllers/settings/settings_dialog_controller.h"

#include "controllers/confirmation_prompt.h"
#include "controllers/controllers_logging.h"
#include "controllers/home/instance_claim.h"
#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"
#include "services/config/feature_flag_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Looked up both in the dialog's working flags and in the flags the initial load returns; both
// must use the same key, or the navigation and the profile loading would disagree.
const QString kAuthProfilesFlag = u"authentication_profiles"_s;

using Guard = QPointer<SettingsDialogController>;

// The controller still exists and its dialog is still open.
bool stillOpen(const Guard &guard)
{
    // The QPointer turns null when the controller is destroyed, and the short circuit then keeps
    // isOpen from being called on it. A coroutine has to ask again after every suspension, since
    // an earlier answer says nothing about the time spent waiting.
    return guard && guard->isOpen();
}

// Turns the ordered list into the keyed form the state and the configuration use. The list's order
// is lost, and a key occurring twice keeps its last value.
AppConfig::FeatureFlags toMap(const FeatureFlagService::OrderedFlags &flags)
{
    AppConfig::FeatureFlags map;
    for (const auto &[key, value] : flags) {
        map.insert(key, value);
    }
    return map;
}

// Decides whether an OAuth status is asked for. Case and surrounding blanks are ignored: " SSE "
// becomes "sse" and counts as remote, while "stdio" or an empty text does not.
bool isRemoteTransport(const QString &transport)
{
    const QString kind = transport.trimmed().toLower();
    return kind == u"streamable-http"_s || kind == u"sse"_s;
}

// The three switches of the General section.
struct GeneralSwitches
{
    // The callers fill these by position as telemetry, timestamps, auto-expand. All three are
    // bools, so reordering the members would still compile and silently swap the settings.
    bool telemetryEnabled = true;
    bool showMessageTimestamps = true;
    bool autoExpandToolEvents = false;
};

// Stores the configuration with the switches, then puts the telemetry switch into force for the
// process.
QCoro::Task<> saveWithSwitches(std::shared_ptr<SettingsConfigStore> config,
                               std::shared_ptr<SettingsTelemetry> telemetry, AppConfig stored,
                               GeneralSwitches switches)
{
    // All parameters are taken by value: the coroutine's frame owns them, so they outlive the
    // controller that started the save. Only these three fields are overwritten here; other
    // changes must already be in the passed configuration.
    stored.telemetryEnabled = switches.telemetryEnabled;
    stored.showMessageTimestamps = switches.showMessageTimestamps;
    stored.autoExpandToolEvents = switches.autoExpandToolEvents;
    // Stored first, so a failing write throws before the telemetry service is touched and the
    // running process keeps its present setting.
    co_await config->saveConfig(std::move(stored));
    co_await telemetry->setEnabled(switches.telemetryEnabled);
    co_await telemetry->reloadConfig();
}

} // namespace

SettingsDialogController::SettingsDialogController(SettingsDialogServices services,
                                                   QString currentThemeName,
                                                   ThemeCallback onThemeChanged, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_onThemeChanged(std::move(onThemeChanged))
{
    m_state.selectedThemeName = std::move(currentThemeName);
    m_state.agentsRootOverridden = AppPaths::instance().agentsRootOverridden();
    // Signal to signal: a change in either section reaches the view as a change of the whole
    // dialog, so the view needs one connection.
    connect(&m_authProfiles, &AuthProfilesSectionController::changed, this,
            &SettingsDialogController::changed);
    connect(&m_providerModel, &ProviderModelSectionController::changed, this,
            &SettingsDialogController::changed);
}

SettingsDialogController::~SettingsDialogController() = default;

// Gives the size to show for a window and refreshes the limits resizeDialog works with, so it has
// to run before any resize. It writes the state without emitting changed. The first call picks
// three quarters of the window: 1600 by 1000 gives 1200 by 750, before clamping.
QSizeF SettingsDialogController::layoutFor(QSizeF windowSize)
{
    m_limits = settingsDialogLimits(windowSize);
    if (!m_state.dialogSizeInitialised) {
        m_state.dialogWidth = 0.75 * windowSize.width();
        m_state.dialogHeight = 0.75 * windowSize.height();
        m_state.dialogSizeInitialised = true;
        m_state.initialLoadStarted = true;
    }
    // The clamped size is returned but not stored. A window made smaller shrinks the dialog only
    // while it is small; once it grows again, the stored size is back in effect.
    return m_limits.clamp({m_state.dialogWidth, m_state.dialogHeight});
}

void SettingsDialogController::resizeDialog(qreal deltaWidth, qreal deltaHeight)
{
    update([&](SettingsDialogState &state) {
        // The clamped result is stored, so dragging past a limit does not pile up. With a width
        // limit of 1000, going from 950 by +200 stores 1000, and a following -10 gives 990 at
        // once.
        const QSizeF size =
            m_limits.clamp({state.dialogWidth + deltaWidth, state.dialogHeight + deltaHeight});
        state.dialogWidth = size.width();
        state.dialogHeight = size.height();
    });
}

bool SettingsDialogController::authenticationProfilesEnabled() const
{
    // Searches for the entry instead of reading a value with a fallback, so that a flag stored as
    // false stays false and the definition's default applies only when the key is absent. This
    // reads the working flags, so an unsaved edit already shows or hides the section.
    const auto stored = m_state.featureFlags.constFind(kAuthProfilesFlag);
    if (stored != m_state.featureFlags.constEnd()) {
        return stored.value();
    }
    const FeatureFlagDefinition *definition = FeatureFlagService::definitionFor(kAuthProfilesFlag);
    return definition && definition->defaultValue;
}

QList<SettingsSection> SettingsDialogController::navigationSections() const
{
    QList<SettingsSection> sections{SettingsSection::general, SettingsSection::mcp,
                                    SettingsSection::llm};
    if (authenticationProfilesEnabled()) {
        sections.append(SettingsSection::auth);
    }
    sections.append(SettingsSection::about);
    return sections;
}

SettingsSection SettingsDialogController::bodySection() const
{
    // Covers the flag being switched off while its section is selected. The selection itself is
    // left alone, so switching the flag on again brings the user back to that section.
    if (m_state.selectedSection == SettingsSection::auth && !authenticationProfilesEnabled()) {
        return SettingsSection::about;
    }
    return m_state.selectedSection;
}

void SettingsDialogController::selectSection(SettingsSection section)
{
    update([&](SettingsDialogState &state) { state.selectedSection = section; });
}

void SettingsDialogController::close()
{
    // A second close emits no signal. Once dialogOpen is false, stillOpen fails for every
    // coroutine under way, and their late results are dropped.
    if (!m_state.dialogOpen) {
        return;
    }
    update([](SettingsDialogState &state) { state.dialogOpen = false; });
}

void SettingsDialogController::startInitialLoad()
{
    // Runs at most once per controller, and not after closing. The mark is set before any work
    // begins, so a repeated call while the load is still running starts nothing.
    if (m_initialLoadRan || !m_state.dialogOpen) {
        return;
    }
    m_initialLoadRan = true;
    m_services.gateway->loadInitialSettings();
    m_tasks.start(u"Loading the settings"_s, runInitialLoad());
}

// The steps run one after another, with the guard checked between them because each next step uses
// members. The provider configuration is applied before the local runtime check, which depends on
// the saved provider.
QCoro::Task<> SettingsDialogController::runInitialLoad()
{
    const Guard guard(this);
    const std::shared_ptr<SettingsConfigStore> config = m_services.config;
    std::optional<AppConfig> loaded;
    try {
        loaded = co_await config->loadOrDefault();
    } catch (...) {
        // The General load below reports the failure in its status line.
        qCWarning(lcControllers).noquote()
            << "Failed to load the account configuration:" << currentErrorText();
    }
    if (!stillOpen(guard)) {
        co_return;
    }
    // A failed load leaves the provider section as it was and does not end the sequence; the
    // general load makes its own attempt.
    if (loaded) {
        m_providerModel.applyLoadedConfig(*loaded);
    }

    const AppConfig::FeatureFlags flags = co_await loadGeneralSettings();
    if (!stillOpen(guard)) {
        co_return;
    }
    co_await loadMcpServers();
    if (!stillOpen(guard)) {
        co_return;
    }
    co_await m_providerModel.checkLocalRuntime();
    if (!stillOpen(guard)) {
        co_return;
    }
    // Uses the flags the load returned. After a failed general load they are empty, so the
    // fallback false skips the profiles.
    if (flags.value(kAuthProfilesFlag, false)) {
        co_await m_authProfiles.loadAuthProfiles();
    }
}

// Fills the saved and the working values from the stored configuration, so unsaved edits are
// replaced. The flags are also returned, merged with their defaults, or empty after a failure;
// they are a local copy and remain valid even if the controller is gone.
QCoro::Task<AppConfig::FeatureFlags> SettingsDialogController::loadGeneralSettings()
{
    const Guard guard(this);
    update([](SettingsDialogState &state) {
        state.generalBusy = true;
        state.generalStatus.clear();
    });
    const std::shared_ptr<SettingsConfigStore> config = m_services.config;
    AppConfig::FeatureFlags flags;
    std::optional<QString> error;
    try {
        const AppConfig loaded = co_await config->loadOrDefault();
        flags = toMap(FeatureFlagService::mergeWithDefaults(loaded.featureFlags));
        if (stillOpen(guard)) {
            // Set only after a successful load that reached the open dialog. saveGeneralSettings
            // writes the flags only when this is set.
            m_generalLoaded = true;
            update([&](SettingsDialogState &state) {
                state.savedAgentsRootPath = loaded.agentsRootPath;
                state.agentsDirectoryText = loaded.agentsRootPath;
                state.savedFeatureFlags = flags;
                state.featureFlags = flags;
                state.savedTelemetryEnabled = state.pendingTelemetryEnabled =
                    loaded.telemetryEnabled;
                state.savedShowMessageTimestamps = state.pendingShowMessageTimestamps =
                    loaded.showMessageTimestamps;
                state.savedAutoExpandToolEvents = state.pendingAutoExpandToolEvents =
                    loaded.autoExpandToolEvents;
                state.agentsRootOverridden = AppPaths::instance().agentsRootOverridden();
            });
        }
    } catch (...) {
        // The text is kept in a local and reported after the handler. Clearing the flags makes the
        // caller see none at all instead of a partial result.
        error = currentErrorText();
        flags.clear();
    }
    if (stillOpen(guard)) {
        if (error) {
            update([&](SettingsDialogState &state) {
                state.generalStatus = u"Failed to load general settings: "_s + *error;
            });
        }
        update([](SettingsDialogState &state) { state.generalBusy = false; });
    }
    co_return flags;
}

QCoro::Task<> SettingsDialogController::changeTelemetryEnabled(bool enabled)
{
    // The new value shows at once, before anything is stored; saveGeneralToggles puts it back to
    // the saved one if storing fails.
    update([&](SettingsDialogState &state) { state.pendingTelemetryEnabled = enabled; });
    co_await saveGeneralToggles(u"Saving telemetry setting..."_s);
}

QCoro::Task<> SettingsDialogController::changeShowMessageTimestamps(bool shown)
{
    update([&](SettingsDialogState &state) { state.pendingShowMessageTimestamps = shown; });
    co_await saveGeneralToggles(u"Saving timestamp visibility..."_s);
}

QCoro::Task<> SettingsDialogController::changeAutoExpandToolEvents(bool expanded)
{
    update([&](SettingsDialogState &state) { state.pendingAutoExpandToolEvents = expanded; });
    co_await saveGeneralToggles(u"Saving tool event visibility..."_s);
}

// Shared by the three switches: it stores all of them together, whichever one changed. An edited
// directory or feature flag is not written, because the rest comes from the configuration loaded
// here.
QCoro::Task<> SettingsDialogController::saveGeneralToggles(QString statusMessage)
{
    const Guard guard(this);
    update([&](SettingsDialogState &state) {
        state.generalBusy = true;
        state.generalStatus = statusMessage;
    });
    // Read before the first suspension, so that what is stored and what is later recorded as saved
    // are the same values, even if a switch is flipped while the save runs.
    const bool telemetryEnabled = m_state.pendingTelemetryEnabled;
    const bool showTimestamps = m_state.pendingShowMessageTimestamps;
    const bool autoExpand = m_state.pendingAutoExpandToolEvents;
    const GeneralSwitches switches{telemetryEnabled, showTimestamps, autoExpand};
    const std::shared_ptr<SettingsConfigStore> config = m_services.config;
    const std::shared_ptr<SettingsTelemetry> telemetry = m_services.telemetry;
    std::optional<QString> error;
    try {
        AppConfig stored = co_await config->loadOrDefault();
        co_await saveWithSwitches(config, telemetry, stored, switches);
    } catch (...) {
        error = currentErrorText();
    }
    // Closing the dialog does not cancel the save; only its outcome goes unreported.
    if (!stillOpen(guard)) {
        co_return;
    }
    update([&](SettingsDialogState &state) {
        // On failure all three switches go back to their last saved values, so the view does not
        // show a setting that was not recorded as saved. On success the values taken at the start
        // become the saved ones, and the working ones stay as they are.
        if (error) {
            state.pendingTelemetryEnabled = state.savedTelemetryEnabled;
            state.pendingShowMessageTimestamps = state.savedShowMessageTimestamps;
            state.pendingAutoExpandToolEvents = state.savedAutoExpandToolEvents;
            state.generalStatus = u"Failed to save general settings: "_s + *error;
        } else {
            state.savedTelemetryEnabled = telemetryEnabled;
            state.savedShowMessageTimestamps = showTimestamps;
            state.savedAutoExpandToolEvents = autoExpand;
            state.generalStatus = u"Saved general display settings."_s;
        }
    });
    update([](SettingsDialogState &state) { state.generalBusy = false; });
}

// Stores the directory, the flags, the switches and the gateway's current provider and model, then
// offers a restart. An empty or blank directory is refused before anything is marked busy or
// written.
QCoro::Task<> SettingsDialogController::saveGeneralSettings()
{
    const Guard guard(this);
    QString path = m_state.agentsDirectoryText.trimmed();
    if (path.isEmpty()) {
        update([](SettingsDialogState &state) {
            state.generalStatus = u"Agents directory cannot be empty."_s;
        });
        co_return;
    }
    update([](SettingsDialogState &state) {
        state.generalBusy = true;
        state.generalStatus = u"Saving agents directory..."_s;
    });
    // Converted before the save, so the stored path, the saved value and the field afterwards all
    // carry the same native form.
    path = platform::PathStyle::toNative(path);
    // Everything the save writes is taken now: the controller may be gone when the load returns.
    const AppConfig::FeatureFlags flags = m_state.featureFlags;
    const bool flagsLoaded = m_generalLoaded;
    const bool telemetryEnabled = m_state.pendingTelemetryEnabled;
    const bool showTimestamps = m_state.pendingShowMessageTimestamps;
    const bool autoExpand = m_state.pendingAutoExpandToolEvents;
    const GeneralSwitches switches{telemetryEnabled, showTimestamps, autoExpand};
    const std::shared_ptr<SettingsConfigStore> config = m_services.config;
    const std::shared_ptr<SettingsTelemetry> telemetry = m_services.telemetry;
    const std::shared_ptr<SettingsModelGateway> gateway = m_services.gateway;
    std::optional<QString> error;
    try {
        AppConfig stored = co_await config->loadOrDefault();
        stored.agentsRootPath = path;
        stored.llmProvider = gateway->llmProvider();
        stored.defaultModel = gateway->model();
        // The gateway's key belongs to its provider; only an OpenAI key may become the stored
        // OpenAI key, or another vendor's secret would be sent to OpenAI.
        if (gateway->llmProvider() == u"openai"_s) {
            stored.openAiApiKey = gateway->apiKey();
        }
        // Without a successful load the dialog's flags are empty; writing them would wipe the
        // account's flags.
        if (flagsLoaded) {
            stored.featureFlags = flags;
        }
        co_await saveWithSwitches(config, telemetry, stored, switches);
    } catch (...) {
        error = currentErrorText();
    }
    if (!stillOpen(guard)) {
        co_return;
    }
    if (error) {
        update([&](SettingsDialogState &state) {
            state.generalStatus = u"Failed to save agents directory: "_s + *error;
        });
    } else {
        update([&](SettingsDialogState &state) {
            state.savedAgentsRootPath = path;
            state.savedFeatureFlags = state.featureFlags;
            state.savedTelemetryEnabled = telemetryEnabled;
            state.savedShowMessageTimestamps = showTimestamps;
            state.savedAutoExpandToolEvents = autoExpand;
            state.agentsDirectoryText = path;
            state.generalStatus = u"Saved general settings. Restart Tovrin AI Studio to apply the "
                                  "updated workspace location."_s;
        });
        ConfirmationRequest request;
        request.title = u"Restart Required"_s;
        request.text = u"The general settings were saved successfully. Restart Tovrin AI Studio "
                       "to apply the new workspace location."_s;
        request.cancelLabel = u"Restart Later"_s;
        request.confirmLabel = u"Restart Now"_s;
        request.filled = true;
        const std::shared_ptr<ConfirmationPrompt> prompt = m_services.restartPrompt;
        const bool restartNow = co_await prompt->confirm(request);
        // Checks only that the controller exists, not that the dialog is open: a "Restart Now"
        // still counts if the dialog was closed while the question was up. The section stays busy
        // until the question is answered.
        if (!guard) {
            co_return;
        }
        if (restartNow) {
            co_await restartApplication();
        }
    }
    if (stillOpen(guard)) {
        update([](SettingsDialogState &state) { state.generalBusy = false; });
    }
}

// Releases the single-instance claim, then asks for the restart. A failure has to undo the
// release, since this copy goes on running. Without a claim, both steps are skipped.
QCoro::Task<> SettingsDialogController::restartApplication()
{
    const Guard guard(this);
    LentInstanceClaim *claim = m_services.instanceClaim;
    const std::shared_ptr<ApplicationRestarter> restarter = m_services.restarter;
    // The new copy must find no running copy to hand its start to, or it would exit at once
    // while this one ends.
    if (claim) {
        claim->release();
    }
    std::optional<QString> error;
    try {
        co_await restarter->restartApplication();
    } catch (...) {
        error = currentErrorText();
    }
    if (!error) {
        co_return;
    }
    if (claim) {
        // A failure to take the claim back is only logged, so that it neither escapes the
        // coroutine nor hides the restart error, which is what the user gets to read.
        try {
            claim->retake();
        } catch (...) {
            qCWarning(lcControllers).noquote()
                << "Failed to take the single-instance claim again:" << currentErrorText();
        }
    }
    if (stillOpen(guard)) {
        update([&](SettingsDialogState &state) {
            state.generalStatus = u"Failed to restart application automatically: "_s + *error;
        });
    }
}

QCoro::Task<> SettingsDialogController::chooseAgentsDirectory()
{
    const Guard guard(this);
    // The starting folder is the field's trimmed text, else the saved path, else none at all. A
    // blank field with "/data/agents" saved opens there; with both empty the picker receives no
    // value instead of an empty path.
    std::optional<QString> initial = m_state.agentsDirectoryText.trimmed();
    if (initial->isEmpty()) {
        initial = m_state.savedAgentsRootPath;
    }
    if (initial->isEmpty()) {
        initial.reset();
    }
    const std::shared_ptr<AgentsFolderPicker> picker = m_services.folderPicker;
    std::optional<QString> chosen;
    try {
        chosen = co_await picker->chooseDirectory(initial);
    } catch (...) {
        const QString error = currentErrorText();
        if (stillOpen(guard)) {
            update([&](SettingsDialogState &state) {
                state.generalStatus = u"Failed to open directory picker: "_s + error;
            });
        }
        co_return;
    }
    // A dismissed picker or a blank result leaves the field and the status untouched. A chosen
    // folder goes only into the field; saveGeneralSettings is what stores it.
    if (!stillOpen(guard) || !chosen || chosen->trimmed().isEmpty()) {
        co_return;
    }
    update([&](SettingsDialogState &state) {
        state.agentsDirectoryText = platform::PathStyle::toNative(*chosen);
        state.generalStatus.clear();
    });
}

// Drops unsaved edits by copying the saved values held in memory over the working ones. The store
// is not read, so a change made there since the last load does not appear.
void SettingsDialogController::resetGeneralSettings()
{
    update([](SettingsDialogState &state) {
        state.agentsDirectoryText = state.savedAgentsRootPath;
        state.featureFlags = state.savedFeatureFlags;
        state.pendingTelemetryEnabled = state.savedTelemetryEnabled;
        state.pendingShowMessageTimestamps = state.savedShowMessageTimestamps;
        state.pendingAutoExpandToolEvents = state.savedAutoExpandToolEvents;
        state.generalStatus = u"Reset to the saved general settings."_s;
    });
}

void SettingsDialogController::selectTheme(const QString &themeName)
{
    // The selection is updated and signalled before the callback runs, so code called from it
    // already finds the new name in the state. The callback is optional.
    update([&](SettingsDialogState &state) { state.selectedThemeName = themeName; });
    if (m_onThemeChanged) {
        m_onThemeChanged(themeName);
    }
}

// Gathers everything in local maps and publishes it in one update, so the view does not see a list
// whose statuses are still missing. A failure at any server discards the whole round: the previous
// list stays and the error goes to the log.
QCoro::Task<> SettingsDialogController::loadMcpServers()
{
    const Guard guard(this);
    update([](SettingsDialogState &state) { state.mcpBusy = true; });
    const std::shared_ptr<SettingsMcpClient> mcp = m_services.mcp;
    try {
        const QList<McpServerConfig> servers = co_await mcp->loadConfigs();
        QMap<QString, bool> running;
        QMap<QString, std::optional<int>> toolCounts;
        QMap<QString, McpOAuthGrantStatus> oauthStatus;
        for (const McpServerConfig &server : servers) {
            // Checked for each server because the queries below may suspend; a closed dialog stops
            // the remaining ones.
            if (!stillOpen(guard)) {
                co_return;
            }
            const bool active = mcp->isServerActive(server.serverId);
            running.insert(server.serverId, active);
            if (isRemoteTransport(server.transport)) {
                const McpOAuthGrantStatus status =
                    co_await mcp->oauthStatusForServer(server.serverId);
                oauthStatus.insert(server.serverId, status);
            }
            // An inactive server keeps an empty count, which differs from 0, the count of a
            // running server without tools. Either way it gets an entry in the map.
            std::optional<int> count;
            if (active) {
                count = co_await mcp->countTools(server);
            }
            toolCounts.insert(server.serverId, count);
        }
        if (stillOpen(guard)) {
            update([&](SettingsDialogState &state) {
                state.loadedMcpServers = servers;
                state.mcpServerRunning = running;
                state.mcpToolCounts = toolCounts;
                state.mcpOAuthStatus = oauthStatus;
            });
        }
    } catch (...) {
        qCWarning(lcControllers).noquote()
            << "Failed to load MCP servers for the settings:" << currentErrorText();
    }
    if (stillOpen(guard)) {
        update([](SettingsDialogState &state) { state.mcpBusy = false; });
    }
}

QString SettingsDialogController::aboutVersionLine()
{
    const platform::BuildSettings &build = platform::BuildSettings::current();
    const QString version = build.appVersion.trimmed();
    const QString buildNumber = build.buildNumber.trimmed();
    // Both parts are required; a version without a build number, or the reverse, counts as
    // unavailable.
    if (version.isEmpty() || buildNumber.isEmpty()) {
        return u"Version unavailable"_s;
    }
    // Version "1.4.2" and build "87" give "Version 1.4.2 (build 87)". Passing both to one arg call
    // fills the places in a single pass, so a percent sign in the version cannot be taken for a
    // placeholder.
    return u"Version %1 (build %2)"_s.arg(version, buildNumber);
}

} // namespace tovrin
