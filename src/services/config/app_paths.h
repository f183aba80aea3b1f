#pragma once

#include "models/app_bootstrap_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The one place that knows every root folder and file path: application root, data root, the
// active account's folder and files, the agents root and the layout of each agent folder.
// A process-wide singleton that starts with synchronous defaults and is re-initialised whenever
// the account situation changes, replacing every path in one synchronous step.
class AppPaths final
{
public:
    static AppPaths &instance();
    static void resetInstance();

    // Resolves every path anew from the bootstrap file, the active account's configuration, the
    // environment and the launch options, and applies them all at once. Never fails on bad files.
    static QCoro::Task<> initialize();

    // The agents root given to default account configurations: <data root>/a/<account key>/agents
    // when the bootstrap file names an account, else <data root>/agents.
    static QString defaultAgentsRootPath();

    // The common join of two path texts (see PathStyle::join).
    static QString join(const QString &left, const QString &right);

    const QString &appRoot() const { return m_appRoot; }
    const QString &appDataRoot() const { return m_appDataRoot; }
    const QString &accountConfigPath() const { return m_accountConfigPath; }
    const QString &agentsRoot() const { return m_agentsRoot; }
    const QString &defaultAgentsRoot() const { return m_defaultAgentsRoot; }
    bool agentsRootOverridden() const { return m_agentsRootOverridden; }
    const QString &llmConfigPath() const { return m_llmConfigPath; }
    const QString &mcpConfigPath() const { return m_mcpConfigPath; }
    bool mcpConfigOverridden() const { return m_mcpConfigOverridden; }
    const QString &mcpOAuthTokensPath() const { return m_mcpOAuthTokensPath; }
    const QString &authProfilesPath() const { return m_authProfilesPath; }
    const QString &activeAccountUid() const { return m_activeAccountUid; }
    const QString &accountDataRoot() const { return m_accountDataRoot; }
    bool hasActiveAccount() const;

    // Throws ArgumentError unless agentId is one plain folder name (not empty, ".", ".." or
    // holding "/" or "\\"), so no agent path ever leads outside the agents root.
    static void requireAgentFolderName(const QString &agentId);
    // The same test for any id that becomes one file or folder name below an agent folder (item,
    // run, wait and chain ids); what names the kind of id in the message.
    static void requirePlainName(const QString &name, const QString &what);

    // Builders: they only join texts and create nothing. Every agent path starts at
    // agentRootPath, which refuses an id that is not a plain folder name (ArgumentError); the
    // item, chain, run and wait ids of the exchange paths are refused the same way.
    QString agentRootPath(const QString &agentId) const;
    // "agent.json" and "output.jsonl" of an agent, by id or inside a given agent folder.
    QString agentRecordPath(const QString &agentId) const;
    QString agentOutputPath(const QString &agentId) const;
    static QString agentRecordPathIn(const QString &agentFolder);
    static QString agentOutputPathIn(const QString &agentFolder);
    // Where messages wait while "output.jsonl" cannot be read, to be joined to it later.
    static QString agentPendingOutputPathIn(const QString &agentFolder);
    QString agentInstructionsPath(const QString &agentId) const;
    QString agentProfilePath(const QString &agentId) const;
    QString agentWorkflowPath(const QString &agentId) const;
    QString agentSchedulePath(const QString &agentId) const;
    QString agentMemoryPath(const QString &agentId) const;
    QString agentMemoryKeyValuePath(const QString &agentId) const;
    QString agentMemoryFreeformPath(const QString &agentId) const;
    QString agentActivityPath(const QString &agentId) const;
    QString agentActivityLogPath(const QString &agentId) const;
    QString agentUsagePath(const QString &agentId) const;
    QString agentUsageLogPath(const QString &agentId) const;
    QString agentCodegenPath(const QString &agentId) const;
    QString agentCodegenScriptPath(const QString &agentId) const;
    QString agentCodegenSchemaPath(const QString &agentId) const;
    QString agentCodegenServersPath(const QString &agentId) const;
    QString agentCodegenMetaPath(const QString &agentId) const;
    QString agentCodegenChatPath(const QString &agentId) const;
    QString agentCodegenChatSessionPath(const QString &agentId) const;
    QString agentPlannerHistoryPath(const QString &agentId) const;
    QString agentPlannerLlmStatePath(const QString &agentId) const;
    QString agentTovrinaiPath(const QString &agentId) const;
    QString agentIncomingPath(const QString &agentId) const;
    QString agentIncomingItemsPath(const QString &agentId) const;
    QString agentIncomingItemPath(const QString &agentId, const QString &itemId) const;
    QString agentIncomingIndexPath(const QString &agentId) const;
    QString agentChatChainsPath(const QString &agentId) const;
    QString agentChatChainPath(const QString &agentId, const QString &chainId) const;
    QString agentDelegationWaitsPath(const QString &agentId) const;
    QString agentDelegationRunWaitPath(const QString &agentId, const QString &runId) const;
    QString agentDelegationWaitPath(const QString &agentId, const QString &runId,
                                    const QString &waitId) const;
    // Whether a folder directly below the agents root is one of the shared folders ("kb",
    // "mcpdata", "intake") rather than an agent's.
    static bool isSharedAgentsRootFolder(const QString &name);
    QString kbRootPath() const;
    QString kbIncomingEventLogPath(const QString &name) const;
    QString kbCuratedEventLogPath(const QString &name) const;
    QString intakeRootPath() const;
    QString intakeEventLogPath(const QString &intakeNamespace) const;
    QString intakeAttachmentDirPath(const QString &intakeNamespace, const QString &eventId) const;
    QString plannerKbPath() const;
    QString plannerKbIndexPath() const;
    QString codegenKbPath() const;
    QString codegenKbIndexPath() const;
    // The folder of the helper module that compiled scripts import, shipped beside the program.
    QString codegenRuntimePath() const;
    QString legacyMcpConfigPath() const;
    // Empty without an active account.
    QString feedbackDraftPath() const;
    QString mcpStorageRootPath() const;
    QString mcpServerStoragePath(const QString &serverId) const;

    // Lower-cased server id with every run of other characters than a-z, 0-9, ".", "_" and "-"
    // made one "_", without leading or trailing "_"; "mcp_server" when nothing is left.
    static QString safePathSegment(const QString &serverId);

private:
    struct Defaults;

    AppPaths();
    static Defaults buildDefaults(const QString &configuredAgentsRoot,
                                  const AppBootstrapConfig &bootstrap);
    static QString buildAccountScopedFilePath(const QString &accountDataRoot,
                                              const QString &accountId, const QString &fileName,
                                              const std::optional<QString> &overridePath);
    static QString loadAccountAgentsRoot(const QString &appDataRoot,
                                         const AppBootstrapConfig &bootstrap);
    void applyResolvedDefaults(const Defaults &defaults);

    QString m_appRoot;
    QString m_appDataRoot;
    QString m_accountConfigPath;
    QString m_agentsRoot;
    QString m_defaultAgentsRoot;
    bool m_agentsRootOverridden = false;
    QString m_llmConfigPath;
    QString m_mcpConfigPath;
    bool m_mcpConfigOverridden = false;
    QString m_mcpOAuthTokensPath;
    QString m_authProfilesPath;
    QString m_activeAccountUid;
    QString m_accountDataRoot;
};

} // namespace tovrin
