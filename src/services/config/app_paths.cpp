/*
 * Works out where the program's files live and hands out those paths, for the application, the
 * active account and its agents. The constructor fills in paths without an account; initialize()
 * reads the bootstrap record and the account's configuration, builds a complete new set, lets the
 * previous account's work end and then swaps the set in. The path methods afterwards just join
 * names to the stored roots and create nothing on disk. Account paths are empty while no account
 * is active, and agent paths throw for an id that is not a plain folder name.
 */
#include "services/config/app_paths.h"

#include "models/account_path_key.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "platform/path_style.h"
#include "platform/running_program.h"
#include "services/config/account_config_file.h"
#include "services/config/account_switch_guard.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_launch_options.h"
#include "services/config/config_logging.h"
#include "services/instance_holder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

// Defined outside the anonymous namespace because account_switch_guard.cpp logs through the same
// category.
Q_LOGGING_CATEGORY(lcConfig, "tovrin.config")

struct AppPaths::Defaults
{
    QString appRoot;
    QString appDataRoot;
    QString bootstrapConfigPath;
    QString accountConfigPath;
    QString agentsRoot;
    QString defaultAgentsRoot;
    bool agentsRootOverridden = false;
    QString llmConfigPath;
    QString mcpConfigPath;
    bool mcpConfigOverridden = false;
    QString mcpOAuthTokensPath;
    QString authProfilesPath;
    QString activeAccountUid;
    // Empty without an account, as are accountConfigPath and the MCP configuration, OAuth token
    // and auth profile paths.
    QString accountDataRoot;
};

namespace {

// A launch option when present, else the trimmed environment variable; empty counts as absent.
std::optional<QString> trimmedOverride(const std::optional<QString> &option, const char *variable)
{
    if (option && !option->trimmed().isEmpty()) {
        return option->trimmed();
    }
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

// A launch option when present, else the environment variable exactly as set (set but empty
// counts).
std::optional<QString> untrimmedOverride(const std::optional<QString> &option, const char *variable)
{
    if (option) {
        return option;
    }
    // The separate test tells a variable set to nothing from one that is not set;
    // qEnvironmentVariable() returns empty text for both.
    if (qEnvironmentVariableIsSet(variable)) {
        return qEnvironmentVariable(variable);
    }
    return std::nullopt;
}

QString currentFolder()
{
    return QDir::toNativeSeparators(QDir::currentPath());
}

// The folder holding the running program and its "data" folder: the application root unless
// overridden. Never the working folder, which is wherever the user started the program.
QString programFolder()
{
    try {
        return QFileInfo(platform::RunningProgram::executablePath()).absolutePath();
    } catch (const std::exception &error) {
        qCWarning(lcConfig).noquote() << "Cannot resolve the program's folder:" << errorText(error);
        // A failed lookup costs a warning instead of an exception. Qt's answer needs a
        // QCoreApplication to exist already.
        return QCoreApplication::applicationDirPath();
    }
}

} // namespace

// The first use creates the object with the constructor's paths, which have no account. Code that
// needs account paths has to wait for initialize() to finish.
AppPaths &AppPaths::instance()
{
    auto &instance = instanceHolder<AppPaths>();
    if (!instance) {
        instance.reset(new AppPaths);
        Singletons::registerReset(&AppPaths::resetInstance);
    }
    return *instance;
}

void AppPaths::resetInstance()
{
    instanceHolder<AppPaths>().reset();
}

AppPaths::AppPaths()
{
    // The empty bootstrap record leaves the account paths blank, yet defaultAgentsRootPath() reads
    // the bootstrap file itself, so the agents root may already lie in an account's folder.
    applyResolvedDefaults(buildDefaults(defaultAgentsRootPath(), AppBootstrapConfig{}));
}

// Run again after the bootstrap file names another account; until then the stored paths stay as
// they are. The steps depend on their order: record, configured agents root, full set of paths,
// guard, swap.
QCoro::Task<> AppPaths::initialize()
{
    AppBootstrapConfigService bootstrapService;
    const AppBootstrapConfig bootstrap = co_await bootstrapService.loadOrDefault();
    const QString appDataRoot = AppBootstrapConfigService::resolveAppDataRootPath();
    QString configuredAgentsRoot = loadAccountAgentsRoot(appDataRoot, bootstrap);
    if (configuredAgentsRoot.isEmpty()) {
        configuredAgentsRoot = defaultAgentsRootPath();
    }
    // The whole set is built before anything is replaced, so an exception here leaves the paths in
    // force untouched.
    const Defaults next = buildDefaults(configuredAgentsRoot, bootstrap);
    // The folders are compared, not the ids, so a moved data root counts as a switch too, and a
    // repeated call for the same account runs no guard. The first call that finds an account also
    // differs, since the constructor left this root empty.
    if (next.accountDataRoot != instance().accountDataRoot()) {
        // Another account (or none): its work ends under the paths it was started with.
        co_await AccountSwitchGuard::run();
    }
    // Looked up again after the awaits: a reference taken before them would dangle if
    // resetInstance() ran in between.
    instance().applyResolvedDefaults(next);
}

QString AppPaths::loadAccountAgentsRoot(const QString &appDataRoot,
                                        const AppBootstrapConfig &bootstrap)
{
    const QString accountId = bootstrap.activeAccountUid.trimmed();
    if (accountId.isEmpty()) {
        return {};
    }
    // Must stay the same layout as accountConfigPath in buildDefaults(), or the agents root would
    // be read from a different file than the one saved.
    const QString path = join(join(join(appDataRoot, u"a"_s), AccountPathKey::forUid(accountId)),
                              u"account_config.toml"_s);
    try {
        const std::optional<QString> text = FileIo::readUtf8IfExists(path);
        if (!text) {
            return {};
        }
        // Decoded directly instead of through AppConfigService, which takes its path from
        // instance() and so would still look at the account being left.
        const std::optional<AppConfig> config = AccountConfigFile::decode(*text);
        return config ? config->agentsRootPath.trimmed() : QString();
    } catch (const std::exception &) {
        // Any failure silently falls back to the default agents root.
        return {};
    }
}

// Reads the bootstrap file on each call, so the answer follows what is on disk and can be ahead of
// m_activeAccountUid until initialize() has run.
QString AppPaths::defaultAgentsRootPath()
{
    const QString dataRoot = AppBootstrapConfigService::resolveAppDataRootPath();
    const QString accountId = AppBootstrapConfigService::loadActiveAccountUidSync();
    if (accountId.isEmpty()) {
        return join(dataRoot, u"agents"_s);
    }
    return join(join(join(dataRoot, u"a"_s), AccountPathKey::forUid(accountId)), u"agents"_s);
}

QString AppPaths::join(const QString &left, const QString &right)
{
    return PathStyle::join(left, right);
}

AppPaths::Defaults AppPaths::buildDefaults(const QString &configuredAgentsRoot,
                                           const AppBootstrapConfig &bootstrap)
{
    const AppLaunchOptions &options = AppLaunchOptions::current();
    Defaults d;

    // value_or() receives a finished value, so programFolder() runs, and may log its warning, even
    // when an override is present.
    d.appRoot = PathStyle::toNative(
        untrimmedOverride(options.appRoot, "TOVRINAI_APP_ROOT").value_or(programFolder()));
    d.appDataRoot = PathStyle::toNative(AppBootstrapConfigService::resolveAppDataRootPath());
    d.bootstrapConfigPath = PathStyle::toNative(AppBootstrapConfigService::configPath());

    const QString configured =
        configuredAgentsRoot.trimmed().isEmpty() ? defaultAgentsRootPath() : configuredAgentsRoot;

    d.activeAccountUid = bootstrap.activeAccountUid.trimmed();
    // Comes before the account-scoped files below, which are built from accountDataRoot and the
    // trimmed id.
    if (!d.activeAccountUid.isEmpty()) {
        d.accountDataRoot =
            join(join(d.appDataRoot, u"a"_s), AccountPathKey::forUid(d.activeAccountUid));
        d.accountConfigPath = join(d.accountDataRoot, u"account_config.toml"_s);
    }

    // An override beats the folder named in the account's configuration. It is used as given,
    // without an account folder below it, so accounts share it, unlike the overridden files
    // further down.
    if (const auto agentsOverride = trimmedOverride(options.agentsRoot, "TOVRINAI_AGENTS_ROOT")) {
        d.agentsRoot = PathStyle::toNative(*agentsOverride);
        d.agentsRootOverridden = true;
    } else {
        d.agentsRoot = PathStyle::toNative(configured);
        d.agentsRootOverridden = false;
    }
    // Follows the root chosen above, so it holds the override or the configured folder when there
    // is one, not the result of defaultAgentsRootPath().
    d.defaultAgentsRoot = d.agentsRoot;

    d.llmConfigPath =
        PathStyle::toNative(untrimmedOverride(options.llmConfigPath, "TOVRINAI_LLM_CONFIG_PATH")
                                .value_or(join(d.appRoot, u"llm_config.json"_s)));

    const auto mcpOverride = trimmedOverride(options.mcpConfigPath, "TOVRINAI_MCP_CONFIG_PATH");
    d.mcpConfigOverridden = mcpOverride.has_value();
    // The override flag is set from the option or variable alone, so it can be true while this
    // path is empty for want of an account.
    d.mcpConfigPath = buildAccountScopedFilePath(d.accountDataRoot, d.activeAccountUid,
                                                 u"mcp_config.json"_s, mcpOverride);
    // Takes no override: the tokens stay in the account's own folder even when the MCP
    // configuration is moved elsewhere.
    d.mcpOAuthTokensPath = buildAccountScopedFilePath(d.accountDataRoot, d.activeAccountUid,
                                                      u"mcp_oauth_tokens.json"_s, std::nullopt);
    d.authProfilesPath = buildAccountScopedFilePath(
        d.accountDataRoot, d.activeAccountUid, u"auth_profiles.json"_s,
        trimmedOverride(options.authConfigPath, "TOVRINAI_AUTH_CONFIG_PATH"));
    return d;
}

// Gives each account its own file even under one shared override, by placing an account folder
// between the override's folder and its file name. With "/" as separator, "/srv/conf/mcp.json"
// becomes "/srv/conf/a/<account key>/mcp.json", and a bare "mcp.json" becomes "<working
// folder>/a/<account key>/mcp.json". Without an account the result is empty, override or not.
QString AppPaths::buildAccountScopedFilePath(const QString &accountDataRoot,
                                             const QString &accountId, const QString &fileName,
                                             const std::optional<QString> &overridePath)
{
    if (accountId.trimmed().isEmpty()) {
        return {};
    }
    if (!overridePath) {
        return join(accountDataRoot, fileName);
    }
    QString path = PathStyle::toNative(*overridePath);
    const QChar separator = PathStyle::separator();
    QString trimmed = path;
    // Trailing separators go first, or the name after the last one would be empty: "/srv/conf/" is
    // split into "/srv" and "conf". The size test keeps a lone separator from vanishing.
    while (trimmed.size() > 1 && trimmed.endsWith(separator)) {
        trimmed.chop(1);
    }
    const qsizetype cut = trimmed.lastIndexOf(separator);
    // A bare file name lives in the working folder; "/name" lives in the file-system root.
    const QString folder = cut < 0 ? currentFolder() : trimmed.left(cut);
    const QString name = cut < 0 ? trimmed : trimmed.mid(cut + 1);
    return join(join(join(folder, u"a"_s), AccountPathKey::forUid(accountId)), name);
}

// Nothing suspends between these copies, so other coroutines on the same thread see either the old
// set or the new one, never a mix of two accounts.
void AppPaths::applyResolvedDefaults(const Defaults &d)
{
    m_appRoot = d.appRoot;
    m_appDataRoot = d.appDataRoot;
    m_accountConfigPath = d.accountConfigPath;
    m_agentsRoot = d.agentsRoot;
    m_defaultAgentsRoot = d.defaultAgentsRoot;
    m_agentsRootOverridden = d.agentsRootOverridden;
    m_llmConfigPath = d.llmConfigPath;
    m_mcpConfigPath = d.mcpConfigPath;
    m_mcpConfigOverridden = d.mcpConfigOverridden;
    m_mcpOAuthTokensPath = d.mcpOAuthTokensPath;
    m_authProfilesPath = d.authProfilesPath;
    m_activeAccountUid = d.activeAccountUid;
    m_accountDataRoot = d.accountDataRoot;
}

bool AppPaths::hasActiveAccount() const
{
    return !m_activeAccountUid.trimmed().isEmpty();
}

// Turns a server id into a folder name of lower-case letters, digits, dots, underscores and
// hyphens. " My Server!! " is trimmed and lowered to "my server!!", becomes "my_server_" and ends
// as "my_server".
QString AppPaths::safePathSegment(const QString &serverId)
{
    static const QRegularExpression others(u"[^a-z0-9._-]+"_s);
    static const QRegularExpression underscores(u"_+"_s);
    QString segment = serverId.trimmed().toLower();
    segment.replace(others, u"_"_s);
    // The first replacement can put an underscore next to one already there: "a_!b" becomes
    // "a__b", and this pass makes it "a_b". It also leaves at most one underscore at either end,
    // so removing a single character is enough below.
    segment.replace(underscores, u"_"_s);
    if (segment.startsWith(u'_')) {
        segment.remove(0, 1);
    }
    if (segment.endsWith(u'_')) {
        segment.chop(1);
    }
    // An id with nothing usable, such as "!!!", shrinks to "_" and then to empty text, and so gets
    // the fixed name.
    return segment.isEmpty() ? u"mcp_server"_s : segment;
}

void AppPaths::requirePlainName(const QString &name, const QString &what)
{
    // Both slashes are refused whatever the platform's separator is, so "a/b" and "a\b" throw
    // alike. The names "." and ".." would point at the parent folder itself or above it, and an
    // empty name would add no folder of its own.
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/')
        || name.contains(u'\\')) {
        throw ArgumentError(what + u" is not a valid folder name: \""_s + name + u'"');
    }
}
void AppPaths::requireAgentFolderName(const QString &agentId)
{
    requirePlainName(agentId, u"Agent id"_s);
}
// The other methods taking an agent id build on this one, directly or through a parent folder, so
// its name check covers them. The variants ending in "In" start from a folder the caller already
// has and check nothing.
QString AppPaths::agentRootPath(const QString &agentId) const
{
    requireAgentFolderName(agentId);
    return join(m_agentsRoot, agentId);
}
QString AppPaths::agentRecordPath(const QString &agentId) const
{
    return agentRecordPathIn(agentRootPath(agentId));
}
QString AppPaths::agentOutputPath(const QString &agentId) const
{
    return agentOutputPathIn(agentRootPath(agentId));
}
QString AppPaths::agentRecordPathIn(const QString &agentFolder)
{
    return join(agentFolder, u"agent.json"_s);
}
QString AppPaths::agentOutputPathIn(const QString &agentFolder)
{
    return join(agentFolder, u"output.jsonl"_s);
}
QString AppPaths::agentPendingOutputPathIn(const QString &agentFolder)
{
    return join(agentFolder, u"output.pending.jsonl"_s);
}
QString AppPaths::agentInstructionsPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"instructions"_s);
}
QString AppPaths::agentProfilePath(const QString &agentId) const
{
    return join(agentInstructionsPath(agentId), u"agent_profile.md"_s);
}
QString AppPaths::agentWorkflowPath(const QString &agentId) const
{
    return join(agentInstructionsPath(agentId), u"agent_workflow.md"_s);
}
QString AppPaths::agentSchedulePath(const QString &agentId) const
{
    return join(agentInstructionsPath(agentId), u"schedule.json"_s);
}
QString AppPaths::agentMemoryPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"memory"_s);
}
QString AppPaths::agentMemoryKeyValuePath(const QString &agentId) const
{
    return join(agentMemoryPath(agentId), u"memory_key_value.json"_s);
}
QString AppPaths::agentMemoryFreeformPath(const QString &agentId) const
{
    return join(agentMemoryPath(agentId), u"memory_freeform.md"_s);
}
QString AppPaths::agentActivityPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"activity"_s);
}
QString AppPaths::agentActivityLogPath(const QString &agentId) const
{
    return join(agentActivityPath(agentId), u"activity.jsonl"_s);
}
QString AppPaths::agentUsagePath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"usage"_s);
}
QString AppPaths::agentUsageLogPath(const QString &agentId) const
{
    return join(agentUsagePath(agentId), u"usage.jsonl"_s);
}
QString AppPaths::agentCodegenPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"codegen"_s);
}
QString AppPaths::agentCodegenScriptPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"workflow.py"_s);
}
QString AppPaths::agentCodegenSchemaPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"tool_schema.json"_s);
}
QString AppPaths::agentCodegenServersPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"mcp_servers.json"_s);
}
QString AppPaths::agentCodegenMetaPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"meta.json"_s);
}
QString AppPaths::agentCodegenChatPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"chat.json"_s);
}
QString AppPaths::agentCodegenChatSessionPath(const QString &agentId) const
{
    return join(agentCodegenPath(agentId), u"chat_session.json"_s);
}
QString AppPaths::agentPlannerHistoryPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"planner_history.json"_s);
}
QString AppPaths::agentPlannerLlmStatePath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"planner_llm_state.json"_s);
}
// Parent of the incoming, chat-chains and delegation-waits trees, so renaming this folder moves
// all three.
QString AppPaths::agentTovrinaiPath(const QString &agentId) const
{
    return join(agentRootPath(agentId), u"tovrinai"_s);
}
QString AppPaths::agentIncomingPath(const QString &agentId) const
{
    return join(agentTovrinaiPath(agentId), u"incoming"_s);
}
QString AppPaths::agentIncomingItemsPath(const QString &agentId) const
{
    return join(agentIncomingPath(agentId), u"items"_s);
}
QString AppPaths::agentIncomingItemPath(const QString &agentId, const QString &itemId) const
{
    requirePlainName(itemId, u"Item id"_s);
    return join(agentIncomingItemsPath(agentId), itemId);
}
QString AppPaths::agentIncomingIndexPath(const QString &agentId) const
{
    return join(agentIncomingPath(agentId), u"index.json"_s);
}
QString AppPaths::agentChatChainsPath(const QString &agentId) const
{
    return join(agentTovrinaiPath(agentId), u"chat-chains"_s);
}
QString AppPaths::agentChatChainPath(const QString &agentId, const QString &chainId) const
{
    // The bare id is checked before the suffix is added; afterwards an empty id would pass as
    // ".json" and ".." as "...json".
    requirePlainName(chainId, u"Chain id"_s);
    return join(agentChatChainsPath(agentId), chainId + u".json"_s);
}
QString AppPaths::agentDelegationWaitsPath(const QString &agentId) const
{
    return join(agentTovrinaiPath(agentId), u"delegation-waits"_s);
}
QString AppPaths::agentDelegationRunWaitPath(const QString &agentId, const QString &runId) const
{
    requirePlainName(runId, u"Run id"_s);
    return join(agentDelegationWaitsPath(agentId), runId);
}
QString AppPaths::agentDelegationWaitPath(const QString &agentId, const QString &runId,
                                          const QString &waitId) const
{
    // Each of the three ids is checked once: the wait id here, the run id and the agent id in the
    // calls below. The result is "<agents root>/<agent id>/tovrinai/delegation-waits/<run
    // id>/<wait id>.json".
    requirePlainName(waitId, u"Wait id"_s);
    return join(agentDelegationRunWaitPath(agentId, runId), waitId + u".json"_s);
}
// Tells the shared folders from the agent folders they lie beside under the agents root. A further
// shared folder has to be added here, or it will pass for an agent.
bool AppPaths::isSharedAgentsRootFolder(const QString &name)
{
    const QString key = PathStyle::comparisonKey(name);
    return key == u"kb"_s || key == u"mcpdata"_s || key == u"intake"_s;
}
QString AppPaths::kbRootPath() const
{
    return join(m_agentsRoot, u"kb"_s);
}
// For the name "mail" this gives "kb/incoming/mail_events.jsonl" under the agents root;
// kbCuratedEventLogPath() gives the same file name under "kb/curated".
QString AppPaths::kbIncomingEventLogPath(const QString &name) const
{
    return join(join(kbRootPath(), u"incoming"_s), name + u"_events.jsonl"_s);
}
QString AppPaths::kbCuratedEventLogPath(const QString &name) const
{
    return join(join(kbRootPath(), u"curated"_s), name + u"_events.jsonl"_s);
}
QString AppPaths::intakeRootPath() const
{
    return join(m_agentsRoot, u"intake"_s);
}
QString AppPaths::intakeEventLogPath(const QString &intakeNamespace) const
{
    return join(intakeRootPath(), intakeNamespace + u"_events.jsonl"_s);
}
// Attachments sit in a folder named after the namespace, beside that namespace's event log:
// "intake/mail_events.jsonl" goes with "intake/mail/attachments/<event id>".
QString AppPaths::intakeAttachmentDirPath(const QString &intakeNamespace,
                                          const QString &eventId) const
{
    return join(join(join(intakeRootPath(), intakeNamespace), u"attachments"_s), eventId);
}
// The planner and codegen folders hang from the application root and do not change with the
// account, whereas kbRootPath() follows the agents root.
QString AppPaths::plannerKbPath() const
{
    return join(m_appRoot, u"planner_kb"_s);
}
QString AppPaths::plannerKbIndexPath() const
{
    return join(plannerKbPath(), u"index.md"_s);
}
QString AppPaths::codegenKbPath() const
{
    return join(m_appRoot, u"codegen_kb"_s);
}
QString AppPaths::codegenKbIndexPath() const
{
    return join(codegenKbPath(), u"index.md"_s);
}
QString AppPaths::codegenRuntimePath() const
{
    return join(m_appRoot, u"codegen_runtime"_s);
}
// One file in the application root for all accounts, in contrast to the account-scoped path that
// buildDefaults() works out.
QString AppPaths::legacyMcpConfigPath() const
{
    return join(m_appRoot, u"mcp_config.json"_s);
}

QString AppPaths::feedbackDraftPath() const
{
    // Without this test the file name would be joined to an empty root, giving a path that belongs
    // to no account.
    return hasActiveAccount() ? join(m_accountDataRoot, u"feedback_draft.json"_s) : QString();
}

QString AppPaths::mcpStorageRootPath() const
{
    return hasActiveAccount() ? join(m_accountDataRoot, u"mcp_storage"_s) : QString();
}

QString AppPaths::mcpServerStoragePath(const QString &serverId) const
{
    // Tested here as well, because the empty result of mcpStorageRootPath() would still get the
    // server's segment joined to it. The id "My Server" ends in "mcp_storage/my_server" under the
    // account's data root.
    return hasActiveAccount() ? join(mcpStorageRootPath(), safePathSegment(serverId)) : QString();
}

} // namespace tovrin
