#include "controllers/settings/settings_dialog_controller.h"

#include "coro_test.h"
#include "platform/build_settings.h"
#include "scripted_settings_services.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

class SettingsDialogControllerTest : public test::TestEnvironment
{
protected:
    std::unique_ptr<SettingsDialogController> makeController()
    {
        auto controller = std::make_unique<SettingsDialogController>(
            fakes.services(), u"Dark"_s, [this](const QString &name) { themes.append(name); });
        QObject::connect(controller.get(), &SettingsDialogController::changed,
                         [this] { ++changes; });
        return controller;
    }

    static QCoro::Task<AppConfig> stored()
    {
        AppConfigService service;
        const AppConfig config = co_await service.loadOrDefault();
        co_return config;
    }

    static QCoro::Task<> store(AppConfig config)
    {
        AppConfigService service;
        co_await service.saveConfig(std::move(config));
    }

    test::ScriptedSettingsServices fakes;
    QStringList themes;
    int changes = 0;
};

TEST(SettingsDialogLimitsTest, FollowTheWindowWithinFixedBounds)
{
    const struct
    {
        QSizeF window;
        SettingsDialogLimits limits;
    } cases[] = {
        {{1400, 900}, {820, 1352, 520, 780}},
        // A small window: the least size gives way to the most.
        {{700, 560}, {652, 652, 440, 440}},
        {{300, 200}, {420, 420, 420, 420}},
        {{4000, 3000}, {820, 1800, 520, 1400}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        const SettingsDialogLimits limits = settingsDialogLimits(c.window);
        EXPECT_EQ(limits.minWidth, c.limits.minWidth);
        EXPECT_EQ(limits.maxWidth, c.limits.maxWidth);
        EXPECT_EQ(limits.minHeight, c.limits.minHeight);
        EXPECT_EQ(limits.maxHeight, c.limits.maxHeight);
    }
}

TEST_F(SettingsDialogControllerTest, StartsAtThreeQuartersAndDragsWithinTheLimits)
{
    auto controller = makeController();
    EXPECT_FALSE(controller->state().dialogSizeInitialised);
    EXPECT_EQ(controller->layoutFor({1400, 900}), QSizeF(1050, 675));
    EXPECT_TRUE(controller->state().initialLoadStarted);
    // Building schedules the loading but runs none of it.
    EXPECT_TRUE(fakes.log->isEmpty());

    controller->resizeDialog(1000, 1000);
    EXPECT_EQ(controller->layoutFor({1400, 900}), QSizeF(1352, 780));
    controller->resizeDialog(-2000, -2000);
    EXPECT_EQ(controller->layoutFor({1400, 900}), QSizeF(820, 520));
    controller->resizeDialog(100, 60);
    EXPECT_EQ(changes, 3);

    // A shrunk window lays the dialog out at its new most while the wanted size stays; a later
    // build in a larger window gives it back.
    EXPECT_EQ(controller->layoutFor({860, 600}), QSizeF(812, 480));
    EXPECT_EQ(controller->state().dialogWidth, 920);
    EXPECT_EQ(controller->layoutFor({1400, 900}), QSizeF(920, 580));
    // A drag clamps to the limits of the last build.
    controller->layoutFor({1000, 700});
    controller->resizeDialog(500, 0);
    EXPECT_EQ(controller->state().dialogWidth, 952);
    EXPECT_EQ(controller->layoutFor({1400, 900}), QSizeF(952, 580));

    // Every opening starts again at 75 %.
    auto next = makeController();
    EXPECT_EQ(next->layoutFor({1200, 800}), QSizeF(900, 600));
}

CORO_TEST_F(SettingsDialogControllerTest, AuthEntryFollowsTheFlagOnceItIsRead)
{
    co_await signIn();
    const QList<SettingsSection> withoutAuth{SettingsSection::general, SettingsSection::mcp,
                                             SettingsSection::llm, SettingsSection::about};
    QList<SettingsSection> withAuth = withoutAuth;
    withAuth.insert(3, SettingsSection::auth);

    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    config.featureFlags.insert(u"authentication_profiles"_s, true);
    co_await store(config);

    auto controller = makeController();
    // Before the flags are read the built-in default (off) decides.
    EXPECT_EQ(controller->navigationSections(), withoutAuth);
    EXPECT_FALSE(controller->authenticationProfilesEnabled());
    controller->selectSection(SettingsSection::auth);
    EXPECT_EQ(controller->bodySection(), SettingsSection::about);

    const AppConfig::FeatureFlags flags = co_await controller->loadGeneralSettings();
    EXPECT_TRUE(flags.value(u"authentication_profiles"_s));
    EXPECT_EQ(flags.size(), 8);
    EXPECT_EQ(controller->navigationSections(), withAuth);
    EXPECT_EQ(controller->bodySection(), SettingsSection::auth);
    controller->selectSection(SettingsSection::mcp);
    EXPECT_EQ(controller->bodySection(), SettingsSection::mcp);

    config.featureFlags.insert(u"authentication_profiles"_s, false);
    co_await store(config);
    auto off = makeController();
    co_await off->loadGeneralSettings();
    EXPECT_EQ(off->navigationSections(), withoutAuth);
}

CORO_TEST_F(SettingsDialogControllerTest, LoadsAtOpeningInOrder)
{
    co_await signIn();
    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    config.telemetryEnabled = false;
    config.autoExpandToolEvents = true;
    co_await store(config);
    McpServerConfig local;
    local.serverId = u"local"_s;
    McpServerConfig remote;
    remote.serverId = u"remote"_s;
    remote.transport = u" SSE "_s;
    McpServerConfig web;
    web.serverId = u"web"_s;
    web.transport = u"streamable-http"_s;
    fakes.mcp->servers = {local, remote, web};
    fakes.mcp->running = {u"local"_s, u"web"_s};
    fakes.mcp->toolCounts = {{u"local"_s, 3}, {u"web"_s, 5}};

    auto controller = makeController();
    controller->layoutFor({1400, 900});
    controller->startInitialLoad();
    co_await controller->tasks().waitForAll();
    EXPECT_EQ(*fakes.log, (QStringList{u"gateway.reload"_s, u"config.load"_s, u"config.load"_s,
                                       u"mcp.load"_s, u"mcp.tools local"_s, u"mcp.oauth remote"_s,
                                       u"mcp.oauth web"_s, u"mcp.tools web"_s}));
    const SettingsDialogState &state = controller->state();
    EXPECT_EQ(state.savedAgentsRootPath, agentsRoot());
    EXPECT_EQ(state.agentsDirectoryText, agentsRoot());
    EXPECT_FALSE(state.savedTelemetryEnabled);
    EXPECT_FALSE(state.pendingTelemetryEnabled);
    EXPECT_TRUE(state.pendingShowMessageTimestamps);
    EXPECT_TRUE(state.pendingAutoExpandToolEvents);
    EXPECT_EQ(state.featureFlags, state.savedFeatureFlags);
    EXPECT_FALSE(state.generalBusy);
    EXPECT_FALSE(state.mcpBusy);
    EXPECT_EQ(state.loadedMcpServers.size(), 3);
    EXPECT_EQ(state.mcpServerRunning.value(u"remote"_s, true), false);
    EXPECT_EQ(state.mcpToolCounts.value(u"local"_s), std::optional<int>(3));
    EXPECT_EQ(state.mcpToolCounts.value(u"remote"_s, 1), std::nullopt);
    EXPECT_EQ(state.mcpOAuthStatus.keys(), (QList<QString>{u"remote"_s, u"web"_s}));

    // A second start does nothing.
    controller->startInitialLoad();
    EXPECT_EQ(controller->tasks().runningCount(), 0);
}

CORO_TEST_F(SettingsDialogControllerTest, AClosedDialogTakesNoLateResults)
{
    co_await signIn();
    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    co_await store(config);
    fakes.config->holdLoads = true;

    auto controller = makeController();
    controller->startInitialLoad();
    co_await test::waitUntilAsync([&] { return fakes.log->size() == 2; });
    controller->close();
    EXPECT_FALSE(controller->state().dialogOpen);
    const int changesAtClose = changes;
    fakes.config->holdLoads = false;
    co_await controller->tasks().waitForAll();
    EXPECT_EQ(changes, changesAtClose);
    EXPECT_EQ(controller->state().savedAgentsRootPath, QString());
    EXPECT_EQ(*fakes.log, (QStringList{u"gateway.reload"_s, u"config.load"_s}));
    // A closed dialog starts no loading.
    auto closed = makeController();
    closed->close();
    closed->startInitialLoad();
    EXPECT_EQ(fakes.log->size(), 2);

    // A save still running when the controller goes away finishes its write and touches nothing.
    auto saving = makeController();
    co_await saving->loadGeneralSettings();
    saving->setAgentsDirectoryText(tempFolder(u"later"_s));
    fakes.config->holdLoads = true;
    auto save = saving->saveGeneralSettings();
    saving.reset();
    fakes.config->holdLoads = false;
    co_await std::move(save);
    const AppConfig after = co_await stored();
    EXPECT_EQ(after.agentsRootPath, tempFolder(u"later"_s));
    EXPECT_TRUE(fakes.prompt->requests.isEmpty());
}

CORO_TEST_F(SettingsDialogControllerTest, EachSwitchSavesAllThree)
{
    co_await signIn();
    auto controller = makeController();
    co_await controller->loadGeneralSettings();
    QStringList statuses;
    QList<bool> unsaved;
    QObject::connect(controller.get(), &SettingsDialogController::changed, [&] {
        statuses.append(controller->state().generalStatus);
        unsaved.append(controller->telemetryChangeUnsaved());
    });

    co_await controller->changeTelemetryEnabled(false);
    EXPECT_TRUE(statuses.contains(u"Saving telemetry setting..."_s));
    EXPECT_EQ(controller->state().generalStatus, u"Saved general display settings."_s);
    // The note shows while the save runs and goes once it is stored.
    EXPECT_TRUE(unsaved.contains(true));
    EXPECT_FALSE(controller->telemetryChangeUnsaved());
    AppConfig config = co_await stored();
    EXPECT_FALSE(config.telemetryEnabled);
    EXPECT_TRUE(config.showMessageTimestamps);
    EXPECT_FALSE(config.autoExpandToolEvents);

    co_await controller->changeAutoExpandToolEvents(true);
    co_await controller->changeShowMessageTimestamps(false);
    EXPECT_TRUE(statuses.contains(u"Saving tool event visibility..."_s));
    EXPECT_TRUE(statuses.contains(u"Saving timestamp visibility..."_s));
    config = co_await stored();
    EXPECT_FALSE(config.telemetryEnabled);
    EXPECT_FALSE(config.showMessageTimestamps);
    EXPECT_TRUE(config.autoExpandToolEvents);
    EXPECT_EQ(fakes.log->count(u"telemetry.off"_s), 3);
    EXPECT_EQ(fakes.log->count(u"telemetry.reload"_s), 3);
    EXPECT_FALSE(controller->state().generalBusy);
}

CORO_TEST_F(SettingsDialogControllerTest, AFailedSwitchSaveSnapsAllThreeBack)
{
    // Nobody is signed in: the store refuses every save.
    auto controller = makeController();
    co_await controller->loadGeneralSettings();
    co_await controller->changeAutoExpandToolEvents(true);
    const SettingsDialogState &state = controller->state();
    EXPECT_EQ(state.generalStatus, u"Failed to save general settings: Bad state: Cannot save "
                                   "account config before a user is signed in."_s);
    EXPECT_FALSE(state.pendingAutoExpandToolEvents);
    EXPECT_TRUE(state.pendingTelemetryEnabled);
    EXPECT_TRUE(state.pendingShowMessageTimestamps);
    EXPECT_FALSE(state.generalBusy);
    EXPECT_FALSE(fakes.log->contains(u"telemetry.on"_s));

    // Save says the same in its own words, offers no restart and Reset brings the saved field
    // back.
    controller->setAgentsDirectoryText(tempFolder(u"x"_s));
    co_await controller->saveGeneralSettings();
    EXPECT_EQ(state.generalStatus, u"Failed to save agents directory: Bad state: Cannot save "
                                   "account config before a user is signed in."_s);
    EXPECT_TRUE(fakes.prompt->requests.isEmpty());
}

CORO_TEST_F(SettingsDialogControllerTest, SaveStoresThePathAndOffersARestart)
{
    co_await signIn();
    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    co_await store(config);
    const QString configPath = AppPaths::instance().accountConfigPath();
    QFile file(configPath);
    CO_ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    auto controller = makeController();
    co_await controller->loadGeneralSettings();
    controller->setAgentsDirectoryText(u"  \t "_s);
    co_await controller->saveGeneralSettings();
    EXPECT_EQ(controller->state().generalStatus, u"Agents directory cannot be empty."_s);
    EXPECT_FALSE(fakes.log->contains(u"config.save"_s));
    CO_ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();

    // Restart Later: stored, said, and the process goes on.
    const QString moved = tempFolder(u"moved agents"_s);
    controller->setAgentsDirectoryText(u"  "_s + moved + u" "_s);
    co_await controller->saveGeneralSettings();
    config = co_await stored();
    EXPECT_EQ(config.agentsRootPath, moved);
    const SettingsDialogState &state = controller->state();
    EXPECT_EQ(state.savedAgentsRootPath, moved);
    EXPECT_EQ(state.agentsDirectoryText, moved);
    EXPECT_EQ(state.generalStatus, u"Saved general settings. Restart Tovrin AI Studio to apply the "
                                   "updated workspace location."_s);
    EXPECT_FALSE(state.generalBusy);
    CO_ASSERT_EQ(fakes.prompt->requests.size(), 1);
    const ConfirmationRequest &request = fakes.prompt->requests.first();
    EXPECT_EQ(request.title, u"Restart Required"_s);
    EXPECT_EQ(request.text, u"The general settings were saved successfully. Restart Tovrin AI "
                            "Studio to apply the new workspace location."_s);
    EXPECT_EQ(request.confirmLabel, u"Restart Now"_s);
    EXPECT_EQ(request.cancelLabel, u"Restart Later"_s);
    EXPECT_FALSE(fakes.log->contains(u"restart"_s));
    // The running process keeps the agents root it resolved.
    EXPECT_EQ(AppPaths::instance().agentsRoot(), agentsRoot());

    // Restart Now: the claim is given up before the new copy starts, once.
    fakes.log->clear();
    fakes.prompt->answer = true;
    co_await controller->saveGeneralSettings();
    EXPECT_EQ(fakes.log->mid(fakes.log->indexOf(u"prompt Restart Required"_s)),
              (QStringList{u"prompt Restart Required"_s, u"claim.release"_s, u"restart"_s}));

    // A failed restart takes the claim back (a failed retake is only logged) and says why.
    fakes.log->clear();
    fakes.restarter->fail = true;
    fakes.claim->failRetake = true;
    co_await controller->saveGeneralSettings();
    EXPECT_EQ(fakes.log->mid(fakes.log->indexOf(u"prompt Restart Required"_s)),
              (QStringList{u"prompt Restart Required"_s, u"claim.release"_s, u"restart"_s,
                           u"claim.retake"_s}));
    EXPECT_EQ(state.generalStatus, u"Failed to restart application automatically: Bad state: "
                                   "Executable not found at /gone/tovrinaistudio"_s);
    EXPECT_FALSE(state.generalBusy);
}

CORO_TEST_F(SettingsDialogControllerTest, SaveKeepsOtherVendorsKeysAndTheStoredFlags)
{
    co_await signIn();
    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    config.openAiApiKey = u"sk-openai-stored"_s;
    config.featureFlags = {{u"planner_improve_agent"_s, true}, {u"custom_flag"_s, true}};
    co_await store(config);

    auto controller = makeController();
    co_await controller->loadGeneralSettings();
    fakes.gateway->provider = u"anthropic"_s;
    fakes.gateway->key = u"sk-ant-secret"_s;
    fakes.gateway->modelId = u"claude-sonnet"_s;
    co_await controller->saveGeneralSettings();
    CO_ASSERT_EQ(fakes.config->saved.size(), 1);
    EXPECT_EQ(fakes.config->saved.last().openAiApiKey, u"sk-openai-stored"_s);
    EXPECT_EQ(fakes.config->saved.last().llmProvider, u"anthropic"_s);
    EXPECT_EQ(fakes.config->saved.last().defaultModel, u"claude-sonnet"_s);
    // The first save writes every built-in flag, keeping the unknown one.
    EXPECT_EQ(fakes.config->saved.last().featureFlags.size(), 9);
    EXPECT_TRUE(fakes.config->saved.last().featureFlags.value(u"custom_flag"_s));

    fakes.gateway->provider = u"openai"_s;
    fakes.gateway->key = u"sk-openai-new"_s;
    co_await controller->saveGeneralSettings();
    EXPECT_EQ(fakes.config->saved.last().openAiApiKey, u"sk-openai-new"_s);

    // After a failed General load the dialog holds no flags; Save keeps the stored ones.
    auto failed = makeController();
    fakes.config->failLoad = true;
    const AppConfig::FeatureFlags flags = co_await failed->loadGeneralSettings();
    EXPECT_TRUE(flags.isEmpty());
    EXPECT_EQ(failed->state().generalStatus,
              u"Failed to load general settings: Exception: config unreadable"_s);
    EXPECT_FALSE(failed->state().generalBusy);
    fakes.config->failLoad = false;
    failed->setAgentsDirectoryText(agentsRoot());
    co_await failed->saveGeneralSettings();
    const AppConfig after = co_await stored();
    EXPECT_TRUE(after.featureFlags.value(u"planner_improve_agent"_s));
    EXPECT_TRUE(after.featureFlags.value(u"custom_flag"_s));
}

CORO_TEST_F(SettingsDialogControllerTest, ResetAfterAFailedSaveRestoresTheSavedPath)
{
    co_await signIn();
    AppConfig config = co_await stored();
    config.agentsRootPath = agentsRoot();
    co_await store(config);
    auto controller = makeController();
    co_await controller->loadGeneralSettings();

    // A file where the agents folder would be made.
    const QString blocked = tempFolder(u"files"_s) + u"/agents-file"_s;
    QFile file(blocked);
    CO_ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    controller->setAgentsDirectoryText(blocked);
    co_await controller->saveGeneralSettings();
    EXPECT_TRUE(
        controller->state().generalStatus.startsWith(u"Failed to save agents directory: "_s));
    EXPECT_EQ(controller->state().agentsDirectoryText, blocked);
    EXPECT_TRUE(fakes.prompt->requests.isEmpty());

    controller->resetGeneralSettings();
    EXPECT_EQ(controller->state().agentsDirectoryText, agentsRoot());
    EXPECT_EQ(controller->state().generalStatus, u"Reset to the saved general settings."_s);
    const AppConfig after = co_await stored();
    EXPECT_EQ(after.agentsRootPath, agentsRoot());
}

CORO_TEST_F(SettingsDialogControllerTest, BrowseOnlyChangesTheFieldWhenAFolderIsChosen)
{
    auto controller = makeController();
    const SettingsDialogState &state = controller->state();

    // Nothing to start from: the picker opens nowhere in particular; a cancel changes nothing.
    co_await controller->chooseAgentsDirectory();
    EXPECT_EQ(fakes.log->last(), u"picker <none>"_s);
    EXPECT_EQ(state.agentsDirectoryText, QString());

    controller->setAgentsDirectoryText(u" /srv/agents "_s);
    fakes.picker->answer = u"   "_s;
    co_await controller->chooseAgentsDirectory();
    EXPECT_EQ(fakes.log->last(), u"picker /srv/agents"_s);
    EXPECT_EQ(state.agentsDirectoryText, u" /srv/agents "_s);

    fakes.picker->answer = u"/data/agents"_s;
    co_await controller->chooseAgentsDirectory();
    EXPECT_EQ(state.agentsDirectoryText, u"/data/agents"_s);
    EXPECT_EQ(state.generalStatus, QString());
    EXPECT_TRUE(fakes.config->saved.isEmpty());

    fakes.picker->fail = true;
    co_await controller->chooseAgentsDirectory();
    EXPECT_EQ(state.generalStatus, u"Failed to open directory picker: Bad state: no portal"_s);
    EXPECT_EQ(state.agentsDirectoryText, u"/data/agents"_s);
}

CORO_TEST_F(SettingsDialogControllerTest, OverrideNoteAndThemeAndAboutLine)
{
    unsetEnv("TOVRINAI_AGENTS_ROOT");
    co_await signIn();
    auto plain = makeController();
    co_await plain->loadGeneralSettings();
    EXPECT_FALSE(plain->state().agentsRootOverridden);

    setEnv("TOVRINAI_AGENTS_ROOT", agentsRoot());
    co_await AppPaths::initialize();
    auto overridden = makeController();
    co_await overridden->loadGeneralSettings();
    EXPECT_TRUE(overridden->state().agentsRootOverridden);
    // Save still stores the path.
    overridden->setAgentsDirectoryText(tempFolder(u"kept"_s));
    co_await overridden->saveGeneralSettings();
    const AppConfig after = co_await stored();
    EXPECT_EQ(after.agentsRootPath, tempFolder(u"kept"_s));

    // The theme applies through the callback and is stored nowhere.
    overridden->selectTheme(u"Light"_s);
    EXPECT_EQ(overridden->state().selectedThemeName, u"Light"_s);
    EXPECT_EQ(themes, QStringList{u"Light"_s});
    const AppConfig unchanged = co_await stored();
    EXPECT_EQ(unchanged, after);

    platform::BuildSettings &build = platform::BuildSettings::current();
    build.appVersion = u"1.4.2"_s;
    build.buildNumber = u"57"_s;
    EXPECT_EQ(SettingsDialogController::aboutVersionLine(), u"Version 1.4.2 (build 57)"_s);
    build.buildNumber = u" "_s;
    EXPECT_EQ(SettingsDialogController::aboutVersionLine(), u"Version unavailable"_s);
    build.appVersion.clear();
    EXPECT_EQ(SettingsDialogController::aboutVersionLine(), u"Version unavailable"_s);
}

} // namespace
} // namespace tovrin
