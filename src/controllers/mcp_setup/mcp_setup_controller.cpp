/*
 * Holds the state of the MCP setup page and carries out its actions: the server list, the
 * selection, the editor text of each server and the status line. An action that alters the
 * configuration copies the list, changes the copy and hands it to persistServers, which writes it
 * and then calls loadServers to read everything back. Starting a server goes through
 * startServerAction instead and leaves the file alone. The actions are coroutines, so after an
 * await they check that the controller still exists and the page is open before touching members.
 * The view is told of new state through notify().
 */
#include "controllers/mcp_setup/mcp_setup_controller.h"

#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_setup_busy_hold.h"
#include "controllers/mcp_setup/mcp_setup_rules.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_prerequisite_service.h"
#include "services/mcp/mcp_registry_catalog_service.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"

#include <QPointer>
#include <QSet>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The texts and the flag of one of the three ways of starting a server.
struct StartTexts
{
    // Shown in place of starting the server when it is selected and has unsaved edits.
    QString saveFirst;
    McpSetupBusy flag;
    QString busy;
    QString success;
    // A prefix that ends in ": "; the reason for the failure is appended to it.
    QString failure;
};

bool hasText(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

} // namespace

// Holds one busy flag for the life of an action; lets go even when the action ends early or
// throws, and only while the controller still exists.
McpSetupController::McpSetupController(McpSetupPageInputs inputs, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_tasks(std::make_unique<TaskScope>())
{
}

McpSetupController::~McpSetupController()
{
    // Closing the page's own catalog below ends a fetch under way, whose awaiting action then
    // resumes: it must find the page closed.
    m_open = false;
}

QString McpSetupController::unreadableConfigMessage()
{
    return u"Failed to load MCP config: mcp_config.json could not be read."_s;
}

QCoro::Task<> McpSetupController::open()
{
    co_await loadServers();
}

void McpSetupController::close()
{
    m_open = false;
    // The HTTP client of the page's own catalog ends with the page; a fetch under way ends too.
    if (m_ownCatalog) {
        m_ownCatalog->close();
    }
}

// A closed page emits nothing more, so an action that is still winding down, or a BusyHold being
// released, cannot make the view redraw.
void McpSetupController::notify()
{
    if (m_open) {
        Q_EMIT changed();
    }
}

void McpSetupController::setStatus(const QString &message)
{
    m_status = message;
    notify();
}

std::vector<McpServerConfig> McpSetupController::listedServers() const
{
    return filteredServers(m_servers, m_searchQuery);
}

// Gives the position of the first server with this id, or -1 when there is none, so callers must
// test the sign before they index m_servers.
qsizetype McpSetupController::indexOf(const QString &serverId) const
{
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        if (m_servers[i].serverId == serverId) {
            return qsizetype(i);
        }
    }
    return -1;
}

// The pointer leads into m_servers and is valid until a reload replaces that list. Code that
// awaits must copy what it needs first, as startServerAction does.
const McpServerConfig *McpSetupController::server(const QString &serverId) const
{
    const qsizetype index = indexOf(serverId);
    return index < 0 ? nullptr : &m_servers[std::size_t(index)];
}

const McpServerConfig *McpSetupController::selectedServer() const
{
    return m_selectedId ? server(*m_selectedId) : nullptr;
}

McpPrerequisiteStatus McpSetupController::prerequisiteStatusOf(const QString &serverId) const
{
    return prerequisiteStatus(m_prerequisites, serverId);
}

// The editor text comes before the stored entry, so the chips follow edits that have not been
// saved. While the text does not parse, for instance halfway through typing, the stored entry is
// shown instead.
std::optional<McpServerConfig> McpSetupController::displayConfig() const
{
    if (!m_selectedId) {
        return std::nullopt;
    }
    EditorSnippetParse parsed = parseEditorSnippet(m_editorText);
    if (parsed.ok()) {
        return std::move(parsed.config);
    }
    if (const McpServerConfig *stored = selectedServer()) {
        return *stored;
    }
    return std::nullopt;
}

std::vector<McpSetupChip> McpSetupController::editorChips() const
{
    const std::optional<McpServerConfig> display = displayConfig();
    if (!display) {
        return {};
    }
    // m_selectedId has a value here, because displayConfig returns nothing without a selection.
    // The prerequisites come from the last load and belong to the selected id, even if the key in
    // the editor has been changed since.
    const McpPrerequisiteStatus prerequisites = prerequisiteStatusOf(*m_selectedId);
    const auto meta = [](const QString &label, const QString &value) {
        McpSetupChip chip;
        chip.label = label;
        chip.value = value;
        return chip;
    };
    std::vector<McpSetupChip> chips{meta(u"Name"_s, display->name),
                                    meta(u"Transport"_s, display->transport),
                                    meta(u"Source"_s, sourceLabel(*display))};
    if (hasText(display->packageName)) {
        QString package = *display->packageName;
        if (hasText(display->packageVersion)) {
            package += u"=="_s + *display->packageVersion;
        }
        chips.push_back(meta(u"Package"_s, package));
    }
    if (std::optional<McpSetupChip> update = updateChip(*display)) {
        chips.push_back(std::move(*update));
    }
    if (hasText(display->registryUrl)) {
        chips.push_back(meta(u"Registry"_s, *display->registryUrl));
    }
    if (!display->enabled) {
        chips.push_back(meta(u"Enabled"_s, u"No"_s));
    }
    if (!prerequisites.ok) {
        chips.push_back(meta(u"Setup"_s, prerequisites.message));
    }
    const bool active = isActive(*m_selectedId);
    // Missing prerequisites outrank a running session: a server that is active but not ok reads
    // "Setup needed". It gets no play button, since that depends on active alone.
    McpSetupChip status = meta(u"Status"_s, !prerequisites.ok ? u"Setup needed"_s
                                            : active          ? u"Active"_s
                                                              : u"Inactive"_s);
    status.kind = McpSetupChip::Kind::status;
    if (!active) {
        status.buttonIcon = u"play_arrow"_s;
        status.buttonToolTip = prerequisites.ok ? u"Load MCP server"_s : prerequisites.message;
        // Starting is blocked while another action that could alter or restart a server is under
        // way, so two of them do not overlap from this button.
        status.buttonEnabled = prerequisites.ok && !isBusy(McpSetupBusy::saving)
                               && !isBusy(McpSetupBusy::loadingServer)
                               && !isBusy(McpSetupBusy::restarting)
                               && !isBusy(McpSetupBusy::flushing) && !isBusy(McpSetupBusy::updating)
                               && !isBusy(McpSetupBusy::signingInOrOut);
    }
    chips.push_back(std::move(status));
    if (std::optional<McpSetupChip> oauth = oauthChip(*display)) {
        chips.push_back(std::move(*oauth));
    }
    return chips;
}

std::vector<McpServerMenuItem> McpSetupController::serverMenuItems(const QString &serverId) const
{
    const McpServerConfig *config = server(serverId);
    if (!config) {
        return {};
    }
    using Action = McpServerMenuItem::Action;
    // Gates the entries that start a server. Enable/Disable and Delete stay available regardless,
    // so a disabled server can be switched on again and one with missing prerequisites can be
    // removed.
    const bool startable = config->enabled && prerequisiteStatusOf(serverId).ok;
    const bool active = isActive(serverId);
    std::vector<McpServerMenuItem> items;
    items.push_back({active ? Action::restart : Action::load, active ? u"Restart"_s : u"Load"_s,
                     QString(), startable});
    if (config->supportsCacheFlush()) {
        items.push_back({Action::flushCacheAndRestart, u"Flush Cache & Restart"_s,
                         u"Rebuilds from source instead of reusing a cached uv build. Use this if "
                         "a newly added tool isn't showing up after a normal restart. Slower "
                         "than Restart."_s,
                         startable});
    }
    if (std::optional<McpServerMenuItem> update = updateMenuItem(*config)) {
        items.push_back(std::move(*update));
    }
    items.push_back(
        {Action::toggleEnabled, config->enabled ? u"Disable"_s : u"Enable"_s, QString(), true});
    items.push_back({Action::remove, u"Delete"_s, QString(), true});
    return items;
}

bool McpSetupController::serverActionsEnabled() const
{
    return !isBusy(McpSetupBusy::saving) && !isBusy(McpSetupBusy::loadingServer)
           && !isBusy(McpSetupBusy::restarting) && !isBusy(McpSetupBusy::flushing)
           && !isBusy(McpSetupBusy::updating);
}

bool McpSetupController::canAdd(McpAddWay way) const
{
    if (isBusy(McpSetupBusy::saving)) {
        return false;
    }
    // The registry and URL ways need m_dialogs; without it a blank server is the one way left. The
    // return after the switch covers a value outside the enum.
    switch (way) {
    case McpAddWay::newBlankServer:
        return true;
    case McpAddWay::installFromRegistry:
    case McpAddWay::addFromUrl:
        return m_dialogs != nullptr;
    }
    return false;
}

bool McpSetupController::formatEnabled() const
{
    return !isBusy(McpSetupBusy::formatting) && !isBusy(McpSetupBusy::saving)
           && !isBusy(McpSetupBusy::updating);
}

bool McpSetupController::validateEnabled() const
{
    return !isBusy(McpSetupBusy::validating) && !isBusy(McpSetupBusy::saving)
           && !isBusy(McpSetupBusy::updating);
}

bool McpSetupController::saveEnabled() const
{
    return !isBusy(McpSetupBusy::saving) && !isBusy(McpSetupBusy::updating);
}

QString McpSetupController::saveLabel() const
{
    return m_unsaved ? u"Save *"_s : u"Save"_s;
}

// Validating and formatting are left out: handleValidate and handleFormat raise and lower their
// counts within a single call, so there is no waiting to show.
bool McpSetupController::statusBusy() const
{
    return isBusy(McpSetupBusy::loadingList) || isBusy(McpSetupBusy::saving)
           || isBusy(McpSetupBusy::loadingServer) || isBusy(McpSetupBusy::restarting)
           || isBusy(McpSetupBusy::flushing) || isBusy(McpSetupBusy::updating)
           || isBusy(McpSetupBusy::signingInOrOut);
}

std::optional<QString>
McpSetupController::pickSelectionId(const std::vector<McpServerConfig> &servers,
                                    const std::optional<QString> &preferredId,
                                    const std::optional<QString> &currentId)
{
    if (servers.empty()) {
        return std::nullopt;
    }
    // A preferred id replaces the current one altogether; the current one is not tried as a second
    // choice. With servers a and b, preferred "x" and current "b", the result is "a", the first in
    // the list.
    const std::optional<QString> wanted = preferredId ? preferredId : currentId;
    if (wanted) {
        for (const McpServerConfig &config : servers) {
            if (config.serverId == *wanted) {
                return wanted;
            }
        }
    }
    return servers.front().serverId;
}

QString McpSetupController::newBlankServerId(const std::vector<McpServerConfig> &servers)
{
    QSet<QString> used;
    for (const McpServerConfig &config : servers) {
        used.insert(config.serverId);
    }
    // Starts at one more than the number of servers and counts up past taken ids. With server_1
    // and server_3 the start is 3, which is taken, so the result is server_4; the gap at server_2
    // is not filled.
    qsizetype number = qsizetype(servers.size()) + 1;
    while (used.contains(u"server_"_s + QString::number(number))) {
        ++number;
    }
    return u"server_"_s + QString::number(number);
}

McpServerConfig McpSetupController::blankServer(const QString &serverId)
{
    McpServerConfig config;
    config.serverId = serverId;
    config.name = serverId;
    config.transport = u"stdio"_s;
    config.command = QString();
    config.enabled = true;
    config.timeoutSeconds = 20;
    config.source = u"custom"_s;
    return config;
}

// Reads the configuration and gathers what goes with it (activity, prerequisites, sign-in grants,
// latest versions) in local variables, then puts it all into the members after the last await.
// Leaving early because the page has closed therefore changes no list. preserveStatus keeps the
// message already shown, which persistServers uses for its success text.
QCoro::Task<> McpSetupController::loadServers(std::optional<QString> preferredId,
                                              bool preserveStatus)
{
    const QPointer<McpSetupController> self(this);
    McpService *mcp = m_inputs.mcpService;
    // If the pending flag was set, the count for this load is taken as already present and is not
    // raised again; the hold still lowers it at the end. The exchange clears the flag, so later
    // loads count themselves.
    const BusyHold hold(*this, McpSetupBusy::loadingList,
                        std::exchange(m_initialLoadPending, false));
    if (!preserveStatus) {
        m_status.clear();
    }
    notify();

    std::optional<QString> error;
    try {
        // A file that exists but cannot be read gives none; the list is then not known, and
        // nothing may be written over the file until a reload reads it.
        QCoro::Task<std::optional<std::vector<McpServerConfig>>> reading = mcp->tryLoadConfigs();
        std::optional<std::vector<McpServerConfig>> read = co_await std::move(reading);
        // The controller may have been destroyed during the await, so self must be tested before
        // stillOpen() or anything else that uses this object. The same test follows the other
        // awaits below.
        if (!self || !stillOpen()) {
            co_return;
        }
        if (!read) {
            // From here refuseWhileUnreadable() turns away changes. m_editorTexts is left as it
            // is, so typed text is still there if a later reload finds the same ids.
            m_configUnreadable = true;
            m_servers.clear();
            m_active.clear();
            m_prerequisites.clear();
            m_oauth.clear();
            m_latestVersions.clear();
            m_selectedId.reset();
            m_unsaved = false;
            m_status = unreadableConfigMessage();
            syncEditorFromSelection();
            loadToolsForSelectedServer(true);
            notify();
            co_return;
        }
        std::vector<McpServerConfig> servers = std::move(*read);

        QMap<QString, bool> active;
        for (const McpServerConfig &config : servers) {
            active.insert(config.serverId, mcp->isServerActive(config.serverId, QString()));
        }

        // Declared outside the if so that a checker made here lives in the coroutine's frame
        // through the awaits of the loop below.
        std::optional<McpPrerequisiteService> ownChecker;
        McpPrerequisiteService *checker = m_inputs.prerequisiteService;
        if (!checker) {
            checker = &ownChecker.emplace();
        }
        // A copy, so the function stays alive while its task is awaited even if the controller and
        // its m_inputs are destroyed meanwhile.
        const auto oauthStatusFor = m_inputs.oauthStatusFor;
        QMap<QString, McpPrerequisiteStatus> prerequisites;
        QMap<QString, McpOAuthGrantStatus> oauth;
        for (const McpServerConfig &config : servers) {
            QCoro::Task<McpPrerequisiteStatus> checking = checker->statusForServer(config);
            const McpPrerequisiteStatus status = co_await std::move(checking);
            if (!self || !stillOpen()) {
                co_return;
            }
            prerequisites.insert(config.serverId, status);
            // Servers with a local transport, or a page without the status function, get no entry
            // in the grant map.
            if (isRemoteTransport(config.transport) && oauthStatusFor) {
                QCoro::Task<McpOAuthGrantStatus> asking = oauthStatusFor(config.serverId);
                const McpOAuthGrantStatus grant = co_await std::move(asking);
                if (!self || !stillOpen()) {
                    co_return;
                }
                oauth.insert(config.serverId, grant);
            }
        }

        QCoro::Task<QMap<QString, QString>> versions = loadLatestVersions(servers);
        QMap<QString, QString> latest = co_await std::move(versions);
        if (!self || !stillOpen()) {
            co_return;
        }

        // m_selectedId is read after the awaits, so a server selected while the list was loading
        // stays selected, unless the caller asked for another one.
        const std::optional<QString> selection =
            pickSelectionId(servers, preferredId, m_selectedId);
        QSet<QString> ids;
        for (const McpServerConfig &config : servers) {
            ids.insert(config.serverId);
            // An existing text is not overwritten, so edits to other servers survive the reload
            // that follows a save. Callers that change an entry must therefore update its text
            // themselves before they reload.
            if (!m_editorTexts.contains(config.serverId)) {
                m_editorTexts.insert(config.serverId, encodeServerSnippet(config.serverId, config));
            }
        }
        for (auto it = m_editorTexts.begin(); it != m_editorTexts.end();) {
            // erase() returns the iterator after the removed element, which is why the loop header
            // has no increment. This drops the texts of servers that are no longer listed.
            it = ids.contains(it.key()) ? std::next(it) : m_editorTexts.erase(it);
        }
        // There is no await between these assignments, so the view cannot see the new list beside
        // the old activity or prerequisite maps. The selection has to be set before the editor and
        // the tools are refreshed from it.
        m_servers = std::move(servers);
        m_active = std::move(active);
        m_prerequisites = std::move(prerequisites);
        m_oauth = std::move(oauth);
        m_latestVersions = std::move(latest);
        m_selectedId = selection;
        m_configUnreadable = false;
        m_unsaved = false;
        syncEditorFromSelection();
        loadToolsForSelectedServer(true);
        notify();
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    // The exception may have come out of an await, so the controller is checked here as well. If
    // reading or checking failed, the members were not yet replaced and the previous list stays in
    // view.
    if (error && self && stillOpen()) {
        setStatus(u"Failed to load MCP servers: "_s + *error);
    }
}

void McpSetupController::syncEditorFromSelection()
{
    QString text;
    if (m_selectedId) {
        // The kept text comes first, so going back to a server brings up what was typed there. The
        // stored entry is encoded when no text has been kept, and without a selection the editor
        // is emptied.
        if (const auto kept = m_editorTexts.constFind(*m_selectedId);
            kept != m_editorTexts.cend()) {
            text = *kept;
        } else if (const McpServerConfig *stored = selectedServer()) {
            text = encodeServerSnippet(stored->serverId, *stored);
        }
    }
    m_editorText = text;
    // Goes up when the controller itself replaces the text, here and in handleFormat, but not when
    // the user types. This lets a view tell a replacement from an echo of its own input and leave
    // the cursor alone.
    ++m_editorRevision;
    notify();
}

void McpSetupController::handleSelectServer(const QString &serverId)
{
    m_selectedId = serverId;
    m_unsaved = false;
    m_status.clear();
    syncEditorFromSelection();
    loadToolsForSelectedServer(false);
    notify();
}

void McpSetupController::handleEditorChanged(const QString &text)
{
    m_editorText = text;
    if (!m_selectedId) {
        return;
    }
    // Kept under the selected id even if the key inside the text has been renamed; the new id
    // takes effect in handleSave.
    m_editorTexts.insert(*m_selectedId, text);
    m_unsaved = true;
    notify();
}

void McpSetupController::handleSearchChanged(const QString &text)
{
    // Normalised once here, so listedServers() passes on a query that is already trimmed and
    // lower-cased.
    m_searchQuery = text.trimmed().toLower();
    notify();
}

void McpSetupController::handleValidate()
{
    ++m_busy[std::size_t(McpSetupBusy::validating)];
    m_status.clear();
    const EditorSnippetParse parsed = parseEditorSnippet(m_editorText);
    m_status = parsed.ok() ? u"JSON is valid."_s : u"Invalid JSON: "_s + parsed.error;
    --m_busy[std::size_t(McpSetupBusy::validating)];
    notify();
}

void McpSetupController::handleFormat()
{
    if (!m_selectedId) {
        return;
    }
    ++m_busy[std::size_t(McpSetupBusy::formatting)];
    m_status.clear();
    const EditorSnippetParse parsed = parseEditorSnippet(m_editorText);
    if (parsed.ok()) {
        // The text is rebuilt from the parsed configuration, not just re-indented, so members
        // beside the server entry that are not objects disappear. The result counts as an unsaved
        // edit because nothing is written to the file here.
        m_editorText = encodeServerSnippet(parsed.config->serverId, *parsed.config);
        ++m_editorRevision;
        m_editorTexts.insert(*m_selectedId, m_editorText);
        m_unsaved = true;
        m_status = u"JSON formatted."_s;
    } else {
        m_status = u"Invalid JSON: "_s + parsed.error;
    }
    --m_busy[std::size_t(McpSetupBusy::formatting)];
    notify();
}

// Saves the editor text as the selected server's entry, which may rename the server, since the id
// is the key in the text. All checks come before anything is changed, so invalid text or a taken
// id leaves the list and the kept texts alone.
QCoro::Task<> McpSetupController::handleSave()
{
    if (!m_selectedId) {
        co_return;
    }
    const QString oldId = *m_selectedId;
    const qsizetype index = indexOf(oldId);
    if (index < 0) {
        co_return;
    }
    const EditorSnippetParse parsed = parseEditorSnippet(m_editorText);
    if (!parsed.ok()) {
        setStatus(u"Invalid JSON: "_s + parsed.error);
        co_return;
    }
    const McpServerConfig config = *parsed.config;
    const QString newId = config.serverId;
    // The server's own id is naturally in the list, so the clash test applies to a rename only:
    // changing "a" to "b" is refused when "b" exists, while saving "a" as "a" passes.
    if (newId != oldId && indexOf(newId) >= 0) {
        setStatus(u"A server with id \"%1\" already exists."_s.arg(newId));
        co_return;
    }
    std::vector<McpServerConfig> servers = m_servers;
    // Replaced in place, so the server keeps its position even under a new id.
    servers[std::size_t(index)] = config;
    // Taken before the texts are swapped, so it can be put back if the write fails. The swap has
    // to come before persistServers, because the reload inside it keeps an existing text and drops
    // those of unlisted ids.
    const QString edited = m_editorTexts.value(oldId, m_editorText);
    m_editorTexts.remove(oldId);
    m_editorTexts.insert(newId, encodeServerSnippet(newId, config));

    const QPointer<McpSetupController> self(this);
    QCoro::Task<bool> persisting = persistServers(std::move(servers), u"Saving MCP server..."_s,
                                                  newId, u"Saved MCP server."_s);
    const bool saved = co_await std::move(persisting);
    if (!saved && self && stillOpen()) {
        // Nothing was written: the edited text stays the old id's, as typed.
        m_editorTexts.remove(newId);
        m_editorTexts.insert(oldId, edited);
        notify();
    }
}

// The gate in front of changes to the configuration: returns true when the caller must stop, after
// reporting the reason through the status line and onError. Writing now would replace a file whose
// contents are unknown with an empty or partial list.
bool McpSetupController::refuseWhileUnreadable()
{
    if (!m_configUnreadable) {
        return false;
    }
    const QString message = unreadableConfigMessage();
    setStatus(message);
    if (m_inputs.onError) {
        m_inputs.onError(message);
    }
    return true;
}

// Writes the whole list and then reloads it. The result says whether the file was written: it is
// false after a refusal or a failed write, and true even if the reload afterwards reports an
// error. The members are not changed from the list passed in; they follow from the reload.
QCoro::Task<bool> McpSetupController::persistServers(std::vector<McpServerConfig> servers,
                                                     QString busyMessage,
                                                     std::optional<QString> selectionId,
                                                     QString successMessage)
{
    if (refuseWhileUnreadable()) {
        co_return false;
    }
    const QPointer<McpSetupController> self(this);
    McpService *mcp = m_inputs.mcpService;
    // Lives until the coroutine ends, so the page counts as saving throughout the reload too.
    const BusyHold hold(*this, McpSetupBusy::saving);
    setStatus(busyMessage);
    std::optional<QString> error;
    try {
        QCoro::Task<> writing = mcp->saveConfigs(std::move(servers));
        co_await std::move(writing);
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    if (!self || !stillOpen()) {
        // With the page gone there is nobody to tell, but the caller still learns whether the
        // write succeeded.
        co_return !error;
    }
    if (error) {
        const QString message = u"Failed to save MCP config: "_s + *error;
        setStatus(message);
        if (m_inputs.onError) {
            m_inputs.onError(message);
        }
        co_return false;
    }
    setStatus(successMessage);
    if (m_inputs.onStatus) {
        m_inputs.onStatus(successMessage);
    }
    // The selection is passed on so that a new or renamed server ends up selected, and true keeps
    // the success message from being cleared.
    QCoro::Task<> reloading = loadServers(selectionId, true);
    co_await std::move(reloading);
    co_return true;
}

QCoro::Task<> McpSetupController::handleAddServer()
{
    if (refuseWhileUnreadable()) {
        co_return;
    }
    const QString serverId = newBlankServerId(m_servers);
    const McpServerConfig config = blankServer(serverId);
    std::vector<McpServerConfig> servers = m_servers;
    servers.push_back(config);
    // Stored before the save, so the reload finds a text for the new server.
    m_editorTexts.insert(serverId, encodeServerSnippet(serverId, config));
    QCoro::Task<bool> persisting = persistServers(std::move(servers), u"Adding MCP server..."_s,
                                                  serverId, u"Added MCP server."_s);
    co_await std::move(persisting);
}

QCoro::Task<> McpSetupController::handleLoadServer(QString serverId)
{
    co_await startServerAction(std::move(serverId), StartKind::load);
}

QCoro::Task<> McpSetupController::handleLoadSelectedServer()
{
    if (m_selectedId) {
        co_await startServerAction(*m_selectedId, StartKind::load);
    }
}

QCoro::Task<> McpSetupController::handleRestartServer(QString serverId)
{
    co_await startServerAction(std::move(serverId), StartKind::restart);
}

QCoro::Task<> McpSetupController::handleFlushCacheAndRestart(QString serverId)
{
    co_await startServerAction(std::move(serverId), StartKind::flush);
}

// The common path of load, restart and flush. It refuses unsaved edits and missing prerequisites,
// ends the running sessions unless this is a plain load, starts the server, and then judges the
// outcome by whether a session is active rather than by the absence of an exception.
QCoro::Task<> McpSetupController::startServerAction(QString serverId, StartKind kind)
{
    const McpServerConfig *found = server(serverId);
    if (!found) {
        co_return;
    }
    // Copied because found points into m_servers, which a reload can replace while this action
    // waits.
    const McpServerConfig config = *found;
    const QString name = config.name;
    const StartTexts texts = [&]() -> StartTexts {
        switch (kind) {
        case StartKind::restart:
            return {u"Save this server before restarting it."_s, McpSetupBusy::restarting,
                    u"Restarting \"%1\"..."_s.arg(name), u"Restarted \"%1\"."_s.arg(name),
                    u"Failed to restart \"%1\": "_s.arg(name)};
        case StartKind::flush:
            return {u"Save this server before flushing its cache."_s, McpSetupBusy::flushing,
                    u"Flushing cache and restarting \"%1\" (rebuilds from source, may take "
                    "longer than a normal restart)..."_s.arg(name),
                    u"Flushed cache and restarted \"%1\"."_s.arg(name),
                    u"Failed to flush cache for \"%1\": "_s.arg(name)};
        case StartKind::load:
            break;
        }
        return {u"Save this server before loading it."_s, McpSetupBusy::loadingServer,
                u"Loading \"%1\"..."_s.arg(name), u"Loaded \"%1\"."_s.arg(name),
                u"Failed to load \"%1\": "_s.arg(name)};
    }();
    // The start uses the stored entry, so edits still in the editor would have no effect.
    // m_unsaved describes the selected server, hence the comparison of ids.
    if (m_selectedId == serverId && m_unsaved) {
        setStatus(texts.saveFirst);
        co_return;
    }
    // This is the result of the last load, not a fresh check; a tool installed since then counts
    // after a reload.
    const McpPrerequisiteStatus prerequisites = prerequisiteStatusOf(serverId);
    if (!prerequisites.ok) {
        setStatus(u"Setup needed for \"%1\": %2"_s.arg(name, prerequisites.message));
        co_return;
    }

    const QPointer<McpSetupController> self(this);
    // The service pointer and the callback are copied out of m_inputs because both are used after
    // awaits at a point where the controller may no longer exist.
    McpService *mcp = m_inputs.mcpService;
    const std::function<void()> invalidate = m_inputs.invalidateToolsCache;
    const BusyHold hold(*this, texts.flag);
    setStatus(texts.busy);
    std::optional<QString> error;
    try {
        if (kind != StartKind::load) {
            // Every session of the server ends, so agents start theirs afresh with the stored
            // entry; then the page's own session starts.
            QCoro::Task<> stopping = mcp->stopServer(serverId);
            co_await std::move(stopping);
        }
        QCoro::Task<> starting = mcp->startServer(config, QString(), kind == StartKind::flush);
        co_await std::move(starting);
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    // Runs after a failure too, and before the check for a closed page: the sessions may have been
    // stopped already, so cached tool lists could be out of date whatever became of the page.
    if (invalidate) {
        invalidate();
    }
    if (!self || !stillOpen()) {
        co_return;
    }
    // The client completes a start that it skipped or that failed like one that worked: the
    // session tells which it was.
    const bool active = mcp->isServerActive(serverId, QString());
    m_active.insert(serverId, active);
    if (error) {
        setStatus(texts.failure + *error);
    } else if (!active) {
        setStatus(texts.failure + startFailureReason(serverId));
    } else {
        setStatus(texts.success);
        if (m_selectedId == serverId) {
            // Reached for the selected server after a successful start, so its tools are loaded
            // afresh from the new session.
            loadToolsForSelectedServer(true);
        }
    }
}

QString McpSetupController::startFailureReason(const QString &serverId) const
{
    return m_inputs.mcpService->lastStartProblem(serverId, QString())
        .value_or(u"the server did not start"_s);
}

void McpSetupController::invalidateToolsCache()
{
    if (m_inputs.invalidateToolsCache) {
        m_inputs.invalidateToolsCache();
    }
}

QCoro::Task<> McpSetupController::handleToggleEnabled(QString serverId)
{
    const McpServerConfig *found = server(serverId);
    if (!found) {
        co_return;
    }
    if (refuseWhileUnreadable()) {
        co_return;
    }
    // The new state and the name are read before the await below, after which found may point into
    // a list that has been replaced.
    const bool enabling = !found->enabled;
    const QString name = found->name;
    if (!enabling) {
        const QPointer<McpSetupController> self(this);
        McpService *mcp = m_inputs.mcpService;
        // Every session of the server ends, so no agent goes on using a switched-off server.
        QCoro::Task<> stopping = mcp->stopServer(serverId);
        co_await std::move(stopping);
        if (!self || !stillOpen()) {
            co_return;
        }
        m_active.insert(serverId, false);
        invalidateToolsCache();
    }
    // Looked up after the await, since servers may have been added or removed while the sessions
    // were stopping. If this one has gone, there is nothing left to change.
    const qsizetype index = indexOf(serverId);
    if (index < 0) {
        co_return;
    }
    std::vector<McpServerConfig> servers = m_servers;
    McpServerConfig &changed = servers[std::size_t(index)];
    changed.enabled = enabling;
    // loadServers does not replace an existing text, so without this the editor would go on
    // showing the old enabled value.
    m_editorTexts.insert(serverId, encodeServerSnippet(serverId, changed));
    QCoro::Task<bool> persisting = persistServers(
        std::move(servers),
        (enabling ? u"Enabling \"%1\"..."_s : u"Disabling \"%1\"..."_s).arg(name), serverId,
        (enabling ? u"Enabled \"%1\"."_s : u"Disabled \"%1\"."_s).arg(name));
    co_await std::move(persisting);
}

QCoro::Task<> McpSetupController::handleDeleteServer(QString serverId)
{
    const qsizetype index = indexOf(serverId);
    if (index < 0) {
        co_return;
    }
    if (refuseWhileUnreadable()) {
        co_return;
    }
    const QString name = m_servers[std::size_t(index)].name;
    // The server is erased from a copy; m_servers still lists it until the file has been written
    // and read back.
    std::vector<McpServerConfig> servers = m_servers;
    servers.erase(servers.begin() + index);
    m_editorTexts.remove(serverId);
    // The first remaining server is selected after the deletion, or none when the list is now
    // empty.
    const std::optional<QString> selection =
        servers.empty() ? std::nullopt : std::optional<QString>(servers.front().serverId);
    // A running server is left running: its tools leave the next runs' lists all the same.
    invalidateToolsCache();
    QCoro::Task<bool> persisting =
        persistServers(std::move(servers), u"Deleting \"%1\"..."_s.arg(name), selection,
                       u"Deleted \"%1\"."_s.arg(name));
    co_await std::move(persisting);
}

// Maps a menu entry to its handler. The handler is awaited, so the returned task ends when the
// action does and not as soon as it has been started.
QCoro::Task<> McpSetupController::runServerAction(McpServerMenuItem::Action action,
                                                  QString serverId)
{
    using Action = McpServerMenuItem::Action;
    switch (action) {
    case Action::load:
        co_await handleLoadServer(std::move(serverId));
        break;
    case Action::restart:
        co_await handleRestartServer(std::move(serverId));
        break;
    case Action::flushCacheAndRestart:
        co_await handleFlushCacheAndRestart(std::move(serverId));
        break;
    case Action::update:
        co_await handleUpdateRegistryServer(std::move(serverId));
        break;
    case Action::toggleEnabled:
        co_await handleToggleEnabled(std::move(serverId));
        break;
    case Action::remove:
        co_await handleDeleteServer(std::move(serverId));
        break;
    }
}

// The counterpart of runServerAction for the ways of adding a server. It does not ask canAdd()
// itself, so the caller has to offer only the ways that are allowed.
QCoro::Task<> McpSetupController::runAddWay(McpAddWay way)
{
    switch (way) {
    case McpAddWay::newBlankServer:
        co_await handleAddServer();
        break;
    case McpAddWay::installFromRegistry:
        co_await handleInstallFromRegistry();
        break;
    case McpAddWay::addFromUrl:
        co_await handleAddServerFromUrl();
        break;
    }
}

} // namespace tovrin
