#pragma once

#include "controllers/mcp_setup/mcp_setup_page_inputs.h"
#include "controllers/mcp_setup/mcp_tools_state.h"
#include "models/mcp_oauth_grant_status.h"
#include "models/mcp_prerequisite_status.h"
#include "models/mcp_server_config.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class TaskScope;

// What the page is busy with. A flag only disables controls; it never queues work.
enum class McpSetupBusy {
    loadingList,
    saving,
    formatting,
    validating,
    loadingServer,
    restarting,
    flushing,
    updating,
    signingInOrOut,
    loadingTools,
};

// One chip of the editor header: a label and a value on one line, and for some chips a small
// button (the "Status" chip's play button).
struct McpSetupChip
{
    enum class Kind { meta, update, status, oauth };

    Kind kind = Kind::meta;
    QString label;
    QString value;
    // The button's icon name and tool tip; no button without them.
    QString buttonIcon;
    QString buttonToolTip;
    bool buttonEnabled = false;

    bool hasButton() const { return !buttonIcon.isEmpty(); }
    bool operator==(const McpSetupChip &) const = default;
};

// One item of a server's "Server actions" menu.
struct McpServerMenuItem
{
    enum class Action { load, restart, flushCacheAndRestart, update, toggleEnabled, remove };

    Action action = Action::load;
    QString label;
    QString toolTip;
    bool enabled = true;

    bool operator==(const McpServerMenuItem &) const = default;
};

// The ways of adding a server that the add menu and the empty editor offer.
enum class McpAddWay { installFromRegistry, newBlankServer, addFromUrl };

// The logic of the MCP setup page: the account's server list as the configuration file holds
// it, the selected server's raw JSON entry in the editor, and the actions that save, add,
// start, restart, switch off and delete servers through the MCP client. Every change of state is
// followed by changed(). After close() (or destruction) the work still running completes in the
// services, but nothing of the page changes any more: no status, no onStatus or onError.
// Actions on different servers may overlap; the busy flags only disable controls.
class McpSetupController final : public QObject
{
    Q_OBJECT

public:
    explicit McpSetupController(McpSetupPageInputs inputs, QObject *parent = nullptr);
    ~McpSetupController() override;
    Q_DISABLE_COPY_MOVE(McpSetupController)

    // The status line's text and the refusal of every write after the file could not be read.
    static QString unreadableConfigMessage();

    const McpSetupPageInputs &inputs() const { return m_inputs; }
    // Where the page starts the actions it does not await.
    TaskScope &tasks() { return *m_tasks; }

    // The first reload; the list shows as loading from construction until it ends.
    QCoro::Task<> open();
    // The page went away: results still to come are dropped.
    void close();
    bool isOpen() const { return m_open; }

    const std::vector<McpServerConfig> &servers() const { return m_servers; }
    // The servers the search leaves, in list order.
    std::vector<McpServerConfig> listedServers() const;
    const McpServerConfig *server(const QString &serverId) const;
    const std::optional<QString> &selectedServerId() const { return m_selectedId; }
    const McpServerConfig *selectedServer() const;
    bool isActive(const QString &serverId) const { return m_active.value(serverId, false); }
    const QMap<QString, bool> &activeServers() const { return m_active; }
    const QMap<QString, McpOAuthGrantStatus> &oauthStatuses() const { return m_oauth; }
    const QMap<QString, McpPrerequisiteStatus> &prerequisiteStatuses() const
    {
        return m_prerequisites;
    }
    McpPrerequisiteStatus prerequisiteStatusOf(const QString &serverId) const;
    // Package name to the registry's latest version.
    const QMap<QString, QString> &latestVersions() const { return m_latestVersions; }
    // Per server id, the text its editor shows: the canonical snippet until edited.
    const QMap<QString, QString> &editorTexts() const { return m_editorTexts; }
    const QString &statusMessage() const { return m_status; }
    // Trimmed and lower-cased.
    const QString &searchQuery() const { return m_searchQuery; }
    bool isBusy(McpSetupBusy flag) const { return m_busy[std::size_t(flag)] > 0; }
    bool hasUnsavedChanges() const { return m_unsaved; }
    // The last reload found "mcp_config.json" but could not read it.
    bool configUnreadable() const { return m_configUnreadable; }

    // The editor field's text, and a count of the times the page put text into it (the field
    // takes the text, the caret at its end, only when the count moved).
    const QString &editorText() const { return m_editorText; }
    quint64 editorRevision() const { return m_editorRevision; }

    // The editor text read as an entry, else the stored selected server; none without one.
    std::optional<McpServerConfig> displayConfig() const;
    // The header chips of the selected server, in the order shown.
    std::vector<McpSetupChip> editorChips() const;
    // The "Server actions" items of a server, in menu order; empty for an unknown id.
    std::vector<McpServerMenuItem> serverMenuItems(const QString &serverId) const;
    // The "Server actions" buttons.
    bool serverActionsEnabled() const;
    // Whether a way of adding is on offer now.
    bool canAdd(McpAddWay way) const;
    bool formatEnabled() const;
    bool validateEnabled() const;
    bool saveEnabled() const;
    // "Save", or "Save *" while the selected server has unsaved edits.
    QString saveLabel() const;
    // The status line's progress indicator.
    bool statusBusy() const;

    // Sign-in of remote servers: the controls are shown while the editor's entry has a remote
    // transport, and act on the selected server as stored.
    bool oauthControlsShown() const;
    // The selected server's sign-in state at the last reload (not connected without one).
    McpOAuthGrantStatus selectedOAuthStatus() const;
    // "Sign in", or "Reconnect" while connected.
    QString signInLabel() const;
    // The chip's button, "Sign in" and "Disconnect" (this one only while connected).
    bool signInEnabled() const;
    bool disconnectEnabled() const;
    // Signs in through the browser (or takes the stored grant), then restarts the page's session
    // of the server and reloads. Refused while the selected server has unsaved edits.
    QCoro::Task<> handleOAuthSignIn(QString serverId);
    QCoro::Task<> handleOAuthDisconnect(QString serverId);
    // The sign-in controls' actions on the selected server.
    QCoro::Task<> handleOAuthSignInSelected();
    QCoro::Task<> handleOAuthDisconnectSelected();

    // The tools area: what it shows, its header line ("No server selected", "<n> available" or
    // "Server inactive"), its body and that body's empty state.
    const McpToolsState &toolsState() const { return m_toolsState; }
    // Moves at every change of the tools state.
    quint64 toolsRevision() const { return m_toolsRevision; }
    QString toolsHeaderLine() const;
    McpToolsBody toolsBody() const;
    std::optional<McpToolsEmptyState> toolsEmptyState() const;
    // The refresh button: a selected, active server whose tools are not loading.
    bool refreshToolsEnabled() const;
    // Lists the selected server's tools again (refresh, "Retry" and "Refresh").
    void refreshTools();

    // Reads the list again and picks the selection: the preferred id, else the current one,
    // else the first server. The status is cleared unless preserveStatus.
    QCoro::Task<> loadServers(std::optional<QString> preferredId = std::nullopt,
                              bool preserveStatus = false);
    // Puts the selected server's editor text into the editor without marking it edited.
    void syncEditorFromSelection();
    void handleSelectServer(const QString &serverId);
    // A change of the editor's text made by the user.
    void handleEditorChanged(const QString &text);
    void handleSearchChanged(const QString &text);
    void handleValidate();
    void handleFormat();
    QCoro::Task<> handleSave();
    // Writes the list; on success shows and reports successMessage and reloads with the
    // selection and the status kept. False when nothing was written.
    QCoro::Task<bool> persistServers(std::vector<McpServerConfig> servers, QString busyMessage,
                                     std::optional<QString> selectionId, QString successMessage);
    QCoro::Task<> handleAddServer();
    QCoro::Task<> handleLoadServer(QString serverId);
    QCoro::Task<> handleLoadSelectedServer();
    QCoro::Task<> handleRestartServer(QString serverId);
    QCoro::Task<> handleFlushCacheAndRestart(QString serverId);
    QCoro::Task<> handleToggleEnabled(QString serverId);
    QCoro::Task<> handleDeleteServer(QString serverId);
    // The action of a "Server actions" item.
    QCoro::Task<> runServerAction(McpServerMenuItem::Action action, QString serverId);
    // The action of an add menu item or an empty-editor button.
    QCoro::Task<> runAddWay(McpAddWay way);

    // The selection a reload picks: none for an empty list; the preferred id, else the current
    // one, when a server has it; otherwise the first server's id.
    static std::optional<QString> pickSelectionId(const std::vector<McpServerConfig> &servers,
                                                  const std::optional<QString> &preferredId,
                                                  const std::optional<QString> &currentId);
    // "server_<n+1>", "server_<n+2>", … (n the number of servers): the first id not used.
    static QString newBlankServerId(const std::vector<McpServerConfig> &servers);
    // A stdio server of that id and name with an empty command, enabled, 20 seconds, "custom".
    static McpServerConfig blankServer(const QString &serverId);

Q_SIGNALS:
    void changed();

private:
    class BusyHold;
    enum class StartKind { load, restart, flush };

    bool stillOpen() const { return m_open; }
    void notify();
    void setStatus(const QString &message);
    // Refuses a write while the file is unreadable: shows and reports the message.
    bool refuseWhileUnreadable();
    QCoro::Task<> startServerAction(QString serverId, StartKind kind);
    // Why the page's session of the server is not running after a start.
    QString startFailureReason(const QString &serverId) const;
    void invalidateToolsCache();
    qsizetype indexOf(const QString &serverId) const;

    // Extension points of the registry and sign-in flows.
    // Reload step: package name to latest version for the registry-backed servers.
    QCoro::Task<QMap<QString, QString>> loadLatestVersions(std::vector<McpServerConfig> servers);
    // The tools area: lists the selected server's tools (always when force).
    void loadToolsForSelectedServer(bool force);
    // Header chips of the registry update and of the sign-in state.
    std::optional<McpSetupChip> updateChip(const McpServerConfig &display) const;
    std::optional<McpSetupChip> oauthChip(const McpServerConfig &display) const;
    // The "Update" item of a registry-backed server's menu.
    std::optional<McpServerMenuItem> updateMenuItem(const McpServerConfig &config) const;

    McpSetupPageInputs m_inputs;
    std::unique_ptr<TaskScope> m_tasks;
    bool m_open = true;
    // The first reload takes over the loading flag set at construction.
    bool m_initialLoadPending = true;

    std::vector<McpServerConfig> m_servers;
    std::optional<QString> m_selectedId;
    QMap<QString, bool> m_active;
    QMap<QString, McpOAuthGrantStatus> m_oauth;
    QMap<QString, McpPrerequisiteStatus> m_prerequisites;
    QMap<QString, QString> m_latestVersions;
    QMap<QString, QString> m_editorTexts;
    QString m_status;
    QString m_searchQuery;
    std::array<int, 10> m_busy{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool m_unsaved = false;
    bool m_configUnreadable = false;
    QString m_editorText;
    quint64 m_editorRevision = 0;

    // Sign-in and the tools area.
    QCoro::Task<> listTools(McpServerConfig config, quint64 generation);
    void setToolsState(McpToolsState state);
    bool oauthActionsFree() const;
    McpToolsState m_toolsState;
    // Counts the listings started: only the latest one's result is taken.
    quint64 m_toolsGeneration = 0;
    quint64 m_toolsRevision = 0;
};

} // namespace tovrin
