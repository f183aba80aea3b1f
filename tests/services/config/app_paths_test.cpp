/*
 * Checks how the program finds its folders and configuration files, and what happens to those
 * paths when the signed-in account changes. A test sets environment variables, build settings or
 * the bootstrap file, lets AppPaths resolve them again, and compares the resulting paths. The
 * bootstrap file names the active account, and the paths under that account's folder, as well as
 * overridden MCP and auth paths, follow from it. AppPaths keeps what it resolved, so a change
 * takes effect only after initialize() or resetInstance(), and the order of writing, refreshing
 * and reading matters throughout. The remaining tests cover decoding and saving the bootstrap
 * file, the guard that runs during an account switch, and the refusal of agent ids that could
 * leave their folder.
 */
#include "services/config/app_paths.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/agents/agent_files_service.h"
#include "services/agents/execution_session_service.h"
#include "services/agents/memory_service.h"
#include "services/config/account_switch_guard.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_launch_options.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class AppPathsTest : public test::TestEnvironment
{
protected:
    // Writes to the default bootstrap location under the data root. A launch option can name
    // another file, in which case text written here is not the one that is read.
    void writeBootstrap(const QString &text)
    {
        FileIo::writeTextAtomic(dataRoot() + u"/app_config.toml"_s, text);
    }
};

// The order is LOCALAPPDATA, APPDATA, HOME, USERPROFILE, then the working folder. Values are
// trimmed, so " /l " gives /l/TovrinAIStudio.
TEST_F(AppPathsTest, DataRootFollowsTheEnvironmentChain)
{
    const QString cwd = QDir::currentPath();
    struct Case
    {
        const char *name;
        std::optional<QString> localAppData, appData, home, userProfile;
        QString expected;
    };
    // HOME set to blanks still counts as set: the lookup stops there, ignores USERPROFILE=/p and
    // ends at the working folder. Only a HOME that is really unset lets USERPROFILE through.
    const Case cases[] = {
        {"home", std::nullopt, std::nullopt, u"/h"_s, std::nullopt, u"/h/TovrinAIStudio"_s},
        {"local app data first", u" /l "_s, u"/r"_s, u"/h"_s, std::nullopt, u"/l/TovrinAIStudio"_s},
        {"app data", std::nullopt, u"/r"_s, u"/h"_s, std::nullopt, u"/r/TovrinAIStudio"_s},
        {"blank home skips user profile", std::nullopt, std::nullopt, u"   "_s, u"/p"_s,
         cwd + u"/TovrinAIStudio"_s},
        {"user profile when home unset", std::nullopt, std::nullopt, std::nullopt, u"/p"_s,
         u"/p/TovrinAIStudio"_s},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         cwd + u"/TovrinAIStudio"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional removes the variable rather than setting it to an empty string,
        // because the chain treats unset and blank differently. All four are written for each row,
        // so nothing carries over from the row before.
        const auto set = [this](const char *name, const std::optional<QString> &value) {
            value ? setEnv(name, *value) : unsetEnv(name);
        };
        set("LOCALAPPDATA", c.localAppData);
        set("APPDATA", c.appData);
        set("HOME", c.home);
        set("USERPROFILE", c.userProfile);
        EXPECT_EQ(AppBootstrapConfigService::resolveAppDataRootPath(), c.expected);
    }
}

TEST_F(AppPathsTest, SignedOutDefaults)
{
    // An agents root from the environment would win over the default that this test expects, so it
    // has to go before the paths are first resolved.
    unsetEnv("TOVRINAI_AGENTS_ROOT");
    setEnv("TOVRINAI_MCP_CONFIG_PATH", u"/cfg/mcp.json"_s);
    const AppPaths &paths = AppPaths::instance();
    EXPECT_EQ(paths.appRoot(), appRoot());
    EXPECT_EQ(paths.appDataRoot(), dataRoot());
    EXPECT_EQ(paths.agentsRoot(), dataRoot() + u"/agents"_s);
    EXPECT_EQ(paths.defaultAgentsRoot(), paths.agentsRoot());
    EXPECT_FALSE(paths.agentsRootOverridden());
    EXPECT_FALSE(paths.hasActiveAccount());
    // Without an account these paths are empty strings rather than paths in a shared folder, so
    // callers must test for empty before using them as file names.
    for (const QString &empty :
         {paths.accountDataRoot(), paths.accountConfigPath(), paths.mcpConfigPath(),
          paths.mcpOAuthTokensPath(), paths.authProfilesPath(), paths.feedbackDraftPath(),
          paths.mcpStorageRootPath(), paths.mcpServerStoragePath(u"any"_s)}) {
        EXPECT_TRUE(empty.isEmpty()) << empty.toStdString();
    }
    // The flag reports that the variable is set, even though mcpConfigPath() is empty above: an
    // override is placed in a folder per account, and there is no account here. The flag alone
    // therefore does not mean that a path exists.
    EXPECT_TRUE(paths.mcpConfigOverridden());
    EXPECT_EQ(paths.llmConfigPath(), appRoot() + u"/llm_config.json"_s);
    EXPECT_EQ(paths.plannerKbIndexPath(), appRoot() + u"/planner_kb/index.md"_s);
}

TEST_F(AppPathsTest, AgentsRootOverride)
{
    // A blank override counts as none, so the default folder under the data root stays in use and
    // the overridden flag stays off.
    setEnv("TOVRINAI_AGENTS_ROOT", u"   "_s);
    EXPECT_EQ(AppPaths::instance().agentsRoot(), dataRoot() + u"/agents"_s);
    // The instance has already resolved its paths with the blank value. Dropping it makes the next
    // instance() call read the variable again.
    AppPaths::resetInstance();
    setEnv("TOVRINAI_AGENTS_ROOT", u" /srv/agents "_s);
    EXPECT_EQ(AppPaths::instance().agentsRoot(), u"/srv/agents"_s);
    EXPECT_TRUE(AppPaths::instance().agentsRootOverridden());
    // Paths below the agents root are built from the trimmed override, so the blanks around "
    // /srv/agents " do not reach them.
    EXPECT_EQ(AppPaths::instance().agentDelegationWaitPath(u"42"_s, u"run_1"_s, u"w"_s),
              u"/srv/agents/42/tovrinai/delegation-waits/run_1/w.json"_s);
    EXPECT_EQ(AppPaths::instance().intakeAttachmentDirPath(u"news"_s, u"evt_1"_s),
              u"/srv/agents/intake/news/attachments/evt_1"_s);
    // The application root and the legacy model settings path are taken as set, even when empty.
    setEnv("TOVRINAI_LLM_CONFIG_PATH", u" /x/llm.json"_s);
    AppPaths::resetInstance();
    EXPECT_EQ(AppPaths::instance().llmConfigPath(), u" /x/llm.json"_s);
}

CORO_TEST_F(AppPathsTest, InitializeSwitchesToTheActiveAccount)
{
    unsetEnv("TOVRINAI_AGENTS_ROOT");
    setEnv("TOVRINAI_AUTH_CONFIG_PATH", u"/cfg/profiles.json"_s);
    // Before any bootstrap file, the agents root is the signed-out one.
    EXPECT_EQ(AppPaths::instance().agentsRoot(), dataRoot() + u"/agents"_s);

    writeBootstrap(
        u"# who is signed in\nactive_account_uid = 'abc'\nactive_account_email = 'a@b.c'\n"_s);
    // The synchronous default agents root already follows the bootstrap file.
    EXPECT_EQ(AppPaths::defaultAgentsRootPath(), dataRoot() + u"/a/1a47e90b/agents"_s);

    co_await AppPaths::initialize();
    // This reference is kept across the later initialize() calls, so those must refresh the same
    // object in place. Replacing the instance would leave the reference dangling.
    const AppPaths &paths = AppPaths::instance();
    const QString account = dataRoot() + u"/a/1a47e90b"_s;
    EXPECT_EQ(paths.activeAccountUid(), u"abc"_s);
    EXPECT_EQ(paths.accountDataRoot(), account);
    EXPECT_EQ(paths.accountConfigPath(), account + u"/account_config.toml"_s);
    EXPECT_EQ(paths.agentsRoot(), account + u"/agents"_s);
    EXPECT_EQ(paths.mcpConfigPath(), account + u"/mcp_config.json"_s);
    EXPECT_EQ(paths.mcpOAuthTokensPath(), account + u"/mcp_oauth_tokens.json"_s);
    // An auth override is not used as it stands. The account folder goes between its directory and
    // its file name, so /cfg/profiles.json becomes /cfg/a/1a47e90b/profiles.json and two accounts
    // do not share one file.
    EXPECT_EQ(paths.authProfilesPath(), u"/cfg/a/1a47e90b/profiles.json"_s);
    // A server name is turned into a folder name: "  My Server! " ends up as my_server. A name
    // such as "!!!" that leaves nothing usable gets the fixed name mcp_server, so the path is not
    // the storage root itself.
    EXPECT_EQ(paths.mcpServerStoragePath(u"  My Server! "_s),
              account + u"/mcp_storage/my_server"_s);
    EXPECT_EQ(paths.mcpServerStoragePath(u"!!!"_s), account + u"/mcp_storage/mcp_server"_s);

    // The account's own configuration moves the agents root.
    FileIo::writeTextAtomic(account + u"/account_config.toml"_s,
                            u"agents_root_path = ' /work/agents '\n"_s);
    co_await AppPaths::initialize();
    EXPECT_EQ(paths.agentsRoot(), u"/work/agents"_s);
    // A root saved in the account's configuration moves the folder but is not an override; that
    // flag is kept for the environment and the launch options.
    EXPECT_FALSE(paths.agentsRootOverridden());

    // A broken configuration file falls back silently.
    FileIo::writeBytesAtomic(account + u"/account_config.toml"_s,
                             QByteArray("agents_root_path = '\xff'"));
    // The byte 0xff is not valid UTF-8, so the file cannot be decoded. The root returns to the
    // account's default and does not keep /work/agents from the previous load.
    co_await AppPaths::initialize();
    EXPECT_EQ(paths.agentsRoot(), account + u"/agents"_s);
}

CORO_TEST_F(AppPathsTest, EnvironmentOverridesWhileSignedIn)
{
    writeBootstrap(u"active_account_uid = 'abc'\n"_s);
    const QString cwd = QDir::currentPath();
    const QString account = dataRoot() + u"/a/1a47e90b"_s;
    using Getter = std::function<QString(const AppPaths &)>;
    const Getter appRootOf = [](const AppPaths &p) { return p.appRoot(); };
    // The flag is appended to the path as text, so one string comparison in the loop checks both
    // the location and whether it counts as overridden.
    const Getter agentsRootOf = [](const AppPaths &p) {
        return p.agentsRoot() + (p.agentsRootOverridden() ? u" (overridden)"_s : QString());
    };
    const Getter llmOf = [](const AppPaths &p) { return p.llmConfigPath(); };
    const Getter mcpOf = [](const AppPaths &p) {
        return p.mcpConfigPath() + (p.mcpConfigOverridden() ? u" (overridden)"_s : QString());
    };
    const Getter authOf = [](const AppPaths &p) { return p.authProfilesPath(); };
    struct Case
    {
        const char *variable;
        std::optional<QString> value;
        Getter getter;
        QString expected;
    };
    // Two rules show up here. The application root and the model settings path are taken exactly
    // as set, blanks and empty strings included, while the other variables are trimmed and ignored
    // when blank. An MCP or auth override is split into directory and last name with the account
    // folder put between: /cfg/folder// gives /cfg/a/1a47e90b/folder, a bare mcp.json is resolved
    // against the working folder, and /mcp.json gives /a/1a47e90b/mcp.json without a doubled
    // slash.
    const Case cases[] = {
        // Never the working folder: the folder of the running program.
        {"TOVRINAI_APP_ROOT", std::nullopt, appRootOf, QCoreApplication::applicationDirPath()},
        {"TOVRINAI_APP_ROOT", u""_s, appRootOf, u""_s},
        {"TOVRINAI_APP_ROOT", u" /opt/app "_s, appRootOf, u" /opt/app "_s},
        {"TOVRINAI_AGENTS_ROOT", std::nullopt, agentsRootOf, account + u"/agents"_s},
        {"TOVRINAI_AGENTS_ROOT", u"  "_s, agentsRootOf, account + u"/agents"_s},
        {"TOVRINAI_AGENTS_ROOT", u" /srv/agents "_s, agentsRootOf, u"/srv/agents (overridden)"_s},
        {"TOVRINAI_LLM_CONFIG_PATH", std::nullopt, llmOf, appRoot() + u"/llm_config.json"_s},
        {"TOVRINAI_LLM_CONFIG_PATH", u""_s, llmOf, u""_s},
        {"TOVRINAI_MCP_CONFIG_PATH", std::nullopt, mcpOf, account + u"/mcp_config.json"_s},
        {"TOVRINAI_MCP_CONFIG_PATH", u" "_s, mcpOf, account + u"/mcp_config.json"_s},
        {"TOVRINAI_MCP_CONFIG_PATH", u" /cfg/my_mcp.json "_s, mcpOf,
         u"/cfg/a/1a47e90b/my_mcp.json (overridden)"_s},
        {"TOVRINAI_MCP_CONFIG_PATH", u"/cfg/folder//"_s, mcpOf,
         u"/cfg/a/1a47e90b/folder (overridden)"_s},
        {"TOVRINAI_MCP_CONFIG_PATH", u"mcp.json"_s, mcpOf,
         cwd + u"/a/1a47e90b/mcp.json (overridden)"_s},
        {"TOVRINAI_MCP_CONFIG_PATH", u"/mcp.json"_s, mcpOf, u"/a/1a47e90b/mcp.json (overridden)"_s},
        {"TOVRINAI_AUTH_CONFIG_PATH", std::nullopt, authOf, account + u"/auth_profiles.json"_s},
        {"TOVRINAI_AUTH_CONFIG_PATH", u"\t"_s, authOf, account + u"/auth_profiles.json"_s},
        {"TOVRINAI_AUTH_CONFIG_PATH", u"/cfg/profiles.json"_s, authOf,
         u"/cfg/a/1a47e90b/profiles.json"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " = "
                     + (c.value ? c.value->toStdString() : "<unset>"));
        // The baseline comes before the row's own variable, since the row may set one of these two
        // itself. The application root is set again each time because the clean-up at the end of
        // an earlier row may have removed it.
        unsetEnv("TOVRINAI_AGENTS_ROOT");
        setEnv("TOVRINAI_APP_ROOT", appRoot());
        c.value ? setEnv(c.variable, *c.value) : unsetEnv(c.variable);
        // Here initialize() alone is enough to pick up a changed environment; the instance does
        // not have to be dropped first.
        co_await AppPaths::initialize();
        EXPECT_EQ(c.getter(AppPaths::instance()), c.expected);
        // Rows for other variables follow, and a leftover override would still be in force while
        // they are checked.
        unsetEnv(c.variable);
    }
}

CORO_TEST_F(AppPathsTest, LaunchOptionsComeFromTheBuildAndWin)
{
    platform::BuildSettings &settings = platform::BuildSettings::current();
    // A blank launch value becomes an empty optional, which leaves the choice to the environment
    // and the defaults. Other values are trimmed, as the manifest address shows.
    settings.launchAgentsRoot = u"  "_s;
    settings.launchUpdateManifestUrl = u" https://example.test/m.json "_s;
    AppLaunchOptions options = AppLaunchOptions::fromEnvironment();
    EXPECT_FALSE(options.agentsRoot.has_value());
    EXPECT_EQ(options.updateManifestUrl, u"https://example.test/m.json"_s);

    const QString base = tempRoot() + u"/launch"_s;
    settings.launchAppRoot = base + u"/app"_s;
    settings.launchAppDataRoot = u" "_s + base + u"/data "_s;
    settings.launchBootstrapConfigPath = base + u"/boot.toml"_s;
    settings.launchAgentsRoot = base + u"/agents"_s;
    settings.launchLlmConfigPath = base + u"/llm.json"_s;
    settings.launchMcpConfigPath = base + u"/cfg/mcp.json"_s;
    settings.launchAuthConfigPath = base + u"/cfg/auth.json"_s;
    // The current options are kept once they have been read. Without this reset the lookups below
    // could still work with options taken before the settings above were filled in.
    AppLaunchOptions::resetCurrent();
    // A competing value: the MCP path expected below lies under the launch base and not under
    // /env, which shows that the launch option wins over the environment.
    setEnv("TOVRINAI_MCP_CONFIG_PATH", u"/env/mcp.json"_s);
    FileIo::writeTextAtomic(base + u"/boot.toml"_s, u"active_account_uid = 'abc'\n"_s);

    EXPECT_EQ(AppBootstrapConfigService::configPath(), base + u"/boot.toml"_s);
    co_await AppPaths::initialize();
    const AppPaths &paths = AppPaths::instance();
    EXPECT_EQ(paths.appRoot(), base + u"/app"_s);
    EXPECT_EQ(paths.appDataRoot(), base + u"/data"_s);
    // The account folder hangs off the launch data root, and the account itself comes from
    // boot.toml, so both launch values must be in effect before initialize() runs.
    EXPECT_EQ(paths.accountDataRoot(), base + u"/data/a/1a47e90b"_s);
    EXPECT_EQ(paths.agentsRoot(), base + u"/agents"_s);
    EXPECT_TRUE(paths.agentsRootOverridden());
    EXPECT_EQ(paths.llmConfigPath(), base + u"/llm.json"_s);
    // A launch path is handled like an override from the environment: the account folder is still
    // inserted before the file name.
    EXPECT_EQ(paths.mcpConfigPath(), base + u"/cfg/a/1a47e90b/mcp.json"_s);
    EXPECT_EQ(paths.authProfilesPath(), base + u"/cfg/a/1a47e90b/auth.json"_s);
}

CORO_TEST_F(AppPathsTest, SigningOutEmptiesEveryAccountPathAtOnce)
{
    unsetEnv("TOVRINAI_AGENTS_ROOT");
    writeBootstrap(u"active_account_uid = 'abc'\n"_s);
    co_await AppPaths::initialize();
    const AppPaths &paths = AppPaths::instance();
    EXPECT_TRUE(paths.hasActiveAccount());
    EXPECT_FALSE(paths.feedbackDraftPath().isEmpty());

    // Signing out writes empty values; the file stays.
    AppBootstrapConfigService bootstrap;
    // A default record has an empty uid, and an empty uid means signed out. The paths change only
    // with the initialize() that follows, not with the save.
    co_await bootstrap.saveConfig(AppBootstrapConfig{});
    co_await AppPaths::initialize();
    EXPECT_FALSE(paths.hasActiveAccount());
    for (const QString &empty :
         {paths.activeAccountUid(), paths.accountDataRoot(), paths.accountConfigPath(),
          paths.mcpConfigPath(), paths.mcpOAuthTokensPath(), paths.authProfilesPath(),
          paths.feedbackDraftPath(), paths.mcpStorageRootPath()}) {
        EXPECT_TRUE(empty.isEmpty()) << empty.toStdString();
    }
    // With no account the agents root is not empty like the others; it goes back to the signed-out
    // folder under the data root.
    EXPECT_EQ(paths.agentsRoot(), dataRoot() + u"/agents"_s);

    // The override wins over the account's saved agents root without changing it.
    writeBootstrap(u"active_account_uid = 'abc'\n"_s);
    const QString config = dataRoot() + u"/a/1a47e90b/account_config.toml"_s;
    FileIo::writeTextAtomic(config, u"agents_root_path = '/saved'\n"_s);
    setEnv("TOVRINAI_AGENTS_ROOT", u"/override"_s);
    co_await AppPaths::initialize();
    EXPECT_EQ(paths.agentsRoot(), u"/override"_s);
    // With an override in place, the default agents root reports the override as well, not the
    // account's own folder.
    EXPECT_EQ(paths.defaultAgentsRoot(), u"/override"_s);
    EXPECT_EQ(FileIo::readUtf8Strict(config), u"agents_root_path = '/saved'\n"_s);
}

// Reads the paths at the moment the guard runs, which shows whose paths are in force then. The
// caller owns the list and must keep it alive until the task has finished.
QCoro::Task<> recordAccountRoot(QStringList *seen)
{
    seen->append(AppPaths::instance().accountDataRoot());
    co_return;
}

// The co_return after the throw is not reached, but it makes this function a coroutine. The
// exception is therefore stored in the task and appears when the task is awaited, not when the
// guard is called.
QCoro::Task<> failToEndWork()
{
    throw Exception(u"disk full"_s);
    co_return;
}

CORO_TEST_F(AppPathsTest, TheSwitchGuardRunsUnderTheLeavingAccountsPaths)
{
    unsetEnv("TOVRINAI_AGENTS_ROOT");
    writeBootstrap(u"active_account_uid = 'abc'\n"_s);
    co_await AppPaths::initialize();
    // A copy, not a reference, because the switch below changes what accountDataRoot() returns.
    const QString abcRoot = AppPaths::instance().accountDataRoot();

    QStringList seen;
    AccountSwitchGuard::set([&seen] { return recordAccountRoot(&seen); });
    // The guard is static state that would outlive this test while holding a reference to the
    // local list. Since this object is declared after the list, it is destroyed first and clears
    // the guard while the list still exists.
    const auto removeGuard = qScopeGuard([] { AccountSwitchGuard::set({}); });
    // The same account again: nothing to end.
    co_await AppPaths::initialize();
    EXPECT_TRUE(seen.isEmpty());

    writeBootstrap(u"active_account_uid = 'xyz'\n"_s);
    co_await AppPaths::initialize();
    // One entry means the guard ran once, and its value means it ran before the paths moved on:
    // work that is being ended can still find its files under the leaving account.
    EXPECT_EQ(seen, QStringList{abcRoot});
    const QString xyzRoot = AppPaths::instance().accountDataRoot();
    EXPECT_NE(xyzRoot, abcRoot);

    // Signing out is a switch too; a guard that fails does not hold the switch up.
    AccountSwitchGuard::set([] { return failToEndWork(); });
    // The temporary service lives until the end of the full expression, so it outlasts the awaited
    // save.
    co_await AppBootstrapConfigService().saveConfig(AppBootstrapConfig{});
    co_await AppPaths::initialize();
    EXPECT_FALSE(AppPaths::instance().hasActiveAccount());
}

TEST_F(AppPathsTest, BootstrapDecoding)
{
    struct Case
    {
        QString text;
        std::optional<AppBootstrapConfig> expected;
    };
    // Only a text with no usable entry gives no record at all; a missing email alone becomes an
    // empty string. Other spellings of the uid key are accepted, '' inside single quotes stands
    // for one quote, and CRLF line ends are allowed. A bare true is read as text, but the number
    // 12 is not taken, so the earlier value stays. When a key is repeated the last one wins, here
    // 'later'.
    const Case cases[] = {
        {u"# only a comment\n\n"_s, std::nullopt},
        {u"accountUid = 'x'"_s, AppBootstrapConfig{u"x"_s, u""_s}},
        {u"active_account_uid = 'o''brien'\r\nactive_account_email = \"q\\\"uote\"\r\n"_s,
         AppBootstrapConfig{u"o'brien"_s, u"q\"uote"_s}},
        {u"account_uid = true\nactive_account_uid = 12\n"_s, AppBootstrapConfig{u"true"_s, u""_s}},
        {u"active_account_uid = '  spaced  '\nactive_account_uid = 'later'"_s,
         AppBootstrapConfig{u"later"_s, u""_s}},
        {u"no equals here\n= 'x'\nkey =\n"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AppBootstrapConfigService::decodeToml(c.text), c.expected);
    }
}

CORO_TEST_F(AppPathsTest, BootstrapSaveAndLoad)
{
    AppBootstrapConfigService service;
    const AppBootstrapConfig missing = co_await service.loadOrDefault();
    EXPECT_EQ(missing, AppBootstrapConfig{});

    // Values are trimmed before they are written and each single quote is doubled: " o'neil " is
    // stored as 'o''neil' and is read back as o'neil.
    co_await service.saveConfig(AppBootstrapConfig{u" o'neil "_s, u"o'neil@example.com"_s});
    EXPECT_EQ(FileIo::readUtf8Strict(dataRoot() + u"/app_config.toml"_s),
              u"active_account_uid = 'o''neil'\nactive_account_email = 'o''neil@example.com'\n"_s);
    const AppBootstrapConfig loaded = co_await service.loadOrDefault();
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(loaded, (AppBootstrapConfig{u"o'neil"_s, u"o'neil@example.com"_s}));

    // A line break in a value would let its tail be read as a line of its own (here: another
    // account); the save is refused and the file stays as it was.
    bool refused = false;
    try {
        // Only ArgumentError sets the flag. Reading the file back afterwards shows that the check
        // comes before the write, since a refusal after writing would have lost the o'neil record.
        co_await service.saveConfig(
            AppBootstrapConfig{u"x\nactive_account_uid = 'victim'"_s, u"x@example.com"_s});
    } catch (const ArgumentError &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    const AppBootstrapConfig unchanged = co_await service.loadOrDefault();
    EXPECT_EQ(unchanged, (AppBootstrapConfig{u"o'neil"_s, u"o'neil@example.com"_s}));

    // An undecodable file gives the empty record.
    writeBootstrap(QString());
    // These bytes are not valid UTF-8. Loading does not throw on them; the result equals that of a
    // missing file, so the program starts as signed out.
    FileIo::writeBytesAtomic(dataRoot() + u"/app_config.toml"_s, QByteArray("\xff\xfe"));
    const AppBootstrapConfig broken = co_await service.loadOrDefault();
    EXPECT_EQ(broken, AppBootstrapConfig{});
}

CORO_TEST_F(AppPathsTest, AgentIdsThatAreNoFolderNameAreRefusedByEveryStore)
{
    AppPaths &paths = AppPaths::instance();
    PlannerService plans(paths);
    MemoryService memory(paths);
    AgentFilesService files(paths);
    ExecutionSessionService sessions(paths);
    AgentWorkspaceService workspace(paths);
    // An id becomes one folder name below the agents root. These could name a parent, the root
    // itself or a nested folder; both kinds of slash are refused whatever the platform, and so is
    // an empty id.
    for (const QString &id : {u"../x"_s, u".."_s, u"."_s, QString(), u"a/b"_s, u"a\\b"_s}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(paths.agentRootPath(id), ArgumentError);
        EXPECT_THROW(paths.agentWorkflowPath(id), ArgumentError);
        // Ids named inside an agent folder by the work exchange are held to the same rule.
        EXPECT_THROW(paths.agentIncomingItemPath(u"1"_s, id), ArgumentError);
        EXPECT_THROW(paths.agentChatChainPath(u"1"_s, id), ArgumentError);
        EXPECT_THROW(paths.agentDelegationRunWaitPath(u"1"_s, id), ArgumentError);
        EXPECT_THROW(paths.agentDelegationWaitPath(u"1"_s, u"exec_1"_s, id), ArgumentError);
        EXPECT_THROW(workspace.agentFilesPath(id), ArgumentError);
        // The stores report the refusal through their task. The call itself must not throw,
        // because its argument is evaluated before throwsA gets to await anything.
        const auto planError =
            co_await test::throwsA<ArgumentError>(plans.savePlan(id, u"1. Step"_s));
        EXPECT_TRUE(planError);
        const auto memoryError =
            co_await test::throwsA<ArgumentError>(memory.setMemoryValue(id, u"k"_s, Json(1)));
        EXPECT_TRUE(memoryError);
        const auto fileError =
            co_await test::throwsA<ArgumentError>(files.saveFile(id, u"a.md"_s, u"x"_s));
        EXPECT_TRUE(fileError);
        QCoro::Task<ExecutionSession> creating = sessions.createSession(
            id, std::nullopt, JsonObjectList(), JsonObjectList(), std::nullopt);
        // A QCoro task can be moved but not copied, so the named task is handed over and must not
        // be used afterwards.
        const auto sessionError = co_await test::throwsA<ArgumentError>(std::move(creating));
        EXPECT_TRUE(sessionError);
    }
    // Nothing was written beside the agents root.
    EXPECT_FALSE(FileIo::exists(tempRoot() + u"/x"_s));
}

} // namespace
