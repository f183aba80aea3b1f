// The tools area of the MCP setup page: the tools the selected server lists in the page's own
// session.
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"

#include <QPointer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Replaces the whole state and keeps the loadingTools busy flag equal to its loading field. The
// flag is read from m_toolsState because state has already been moved from.
void McpSetupController::setToolsState(McpToolsState state)
{
    m_toolsState = std::move(state);
    ++m_toolsRevision;
    m_busy[std::size_t(McpSetupBusy::loadingTools)] = m_toolsState.loading ? 1 : 0;
    notify();
}

void McpSetupController::loadToolsForSelectedServer(bool force)
{
    const McpServerConfig *selected = selectedServer();
    if (!selected) {
        // Raising the generation without starting a listing makes listTools drop an answer still
        // on its way.
        ++m_toolsGeneration;
        setToolsState({});
        return;
    }
    const QString serverId = selected->serverId;
    if (!isActive(serverId)) {
        ++m_toolsGeneration;
        setToolsState({serverId, QString(), {}, false});
        return;
    }
    // A finished list for the same server is kept, even an empty one. A listing still running is
    // replaced: if generation 4 is on its way, this call starts 5 and the answer to 4 is dropped.
    const bool load = force || m_toolsState.serverId != serverId || m_toolsState.loading
                      || !m_toolsState.error.isEmpty();
    if (!load) {
        return;
    }
    const quint64 generation = ++m_toolsGeneration;
    // Set before the task starts, so the tools of the previous server disappear at once.
    setToolsState({serverId, QString(), {}, true});
    m_tasks->start(u"Listing the tools of an MCP server"_s, listTools(*selected, generation));
}

void McpSetupController::refreshTools()
{
    loadToolsForSelectedServer(true);
}

QCoro::Task<> McpSetupController::listTools(McpServerConfig config, quint64 generation)
{
    const QPointer<McpSetupController> self(this);
    // Copied before config is moved into the listing call, because the id is still needed after
    // the wait.
    const QString serverId = config.serverId;
    std::vector<Json> tools;
    std::optional<QString> error;
    try {
        QCoro::Task<std::vector<Json>> listing =
            m_inputs.listTools ? m_inputs.listTools(std::move(config))
                               : m_inputs.mcpService->listTools(std::move(config), QString());
        tools = co_await std::move(listing);
    } catch (const std::exception &) {
        // The error is only kept here; whether it is shown depends on the same lateness check that
        // a successful answer has to pass.
        error = currentErrorText();
    }
    // A late answer for a selection the user has left, or one a newer listing replaced, is
    // dropped.
    if (!self || !stillOpen() || generation != m_toolsGeneration || m_selectedId != serverId) {
        co_return;
    }
    if (error) {
        setToolsState({serverId, u"Failed to load tools: "_s + *error, {}, false});
    } else {
        setToolsState({serverId, QString(), std::move(tools), false});
    }
}

// The loading and failed states carry no tools, so an active server reads "0 available" in both.
QString McpSetupController::toolsHeaderLine() const
{
    if (!m_selectedId) {
        return u"No server selected"_s;
    }
    if (!isActive(*m_selectedId)) {
        return u"Server inactive"_s;
    }
    return u"%1 available"_s.arg(m_toolsState.tools.size());
}

// The order of the checks matters. Loading and failed states also have an empty tool list, so
// testing for emptiness earlier would show them as noTools.
McpToolsBody McpSetupController::toolsBody() const
{
    if (!m_selectedId) {
        return McpToolsBody::noSelection;
    }
    if (!isActive(*m_selectedId)) {
        return McpToolsBody::serverInactive;
    }
    if (m_toolsState.loading) {
        return McpToolsBody::loading;
    }
    if (!m_toolsState.error.isEmpty()) {
        return McpToolsBody::unavailable;
    }
    return m_toolsState.tools.empty() ? McpToolsBody::noTools : McpToolsBody::listed;
}

// Gives none while tools are loading or listed; the other bodies each get a text, and all but
// noSelection a button.
std::optional<McpToolsEmptyState> McpSetupController::toolsEmptyState() const
{
    using Action = McpToolsEmptyState::Action;
    switch (toolsBody()) {
    case McpToolsBody::noSelection:
        return McpToolsEmptyState{u"build"_s, u"Select a server"_s,
                                  u"Tools appear here when a configured MCP server is selected."_s};
    case McpToolsBody::serverInactive:
        // Loading is also blocked by unsaved edits, not just by the busy states that touch the
        // server's session.
        return McpToolsEmptyState{u"power_settings_new"_s,
                                  u"Server not loaded"_s,
                                  u"Load this server to inspect its available tools."_s,
                                  false,
                                  Action::loadServer,
                                  u"Load Server"_s,
                                  u"play_arrow"_s,
                                  !isBusy(McpSetupBusy::loadingServer)
                                      && !isBusy(McpSetupBusy::restarting)
                                      && !isBusy(McpSetupBusy::flushing)
                                      && !isBusy(McpSetupBusy::updating) && !m_unsaved};
    case McpToolsBody::unavailable:
        return McpToolsEmptyState{u"error_outline"_s, u"Tools unavailable"_s,
                                  m_toolsState.error, true,
                                  Action::refresh,    u"Retry"_s,
                                  u"refresh"_s,       true};
    case McpToolsBody::noTools:
        return McpToolsEmptyState{u"handyman"_s,
                                  u"No tools reported"_s,
                                  u"This server did not return any tools."_s,
                                  false,
                                  Action::refresh,
                                  u"Refresh"_s,
                                  u"refresh"_s,
                                  true};
    // Named instead of covered by a default, so a compiler that checks enum switches can point out
    // a body added later.
    case McpToolsBody::loading:
    case McpToolsBody::listed:
        break;
    }
    return std::nullopt;
}

// Only tells whether the button is usable. refreshTools doesn't consult it, so a direct call
// during a listing starts a newer one that replaces it.
bool McpSetupController::refreshToolsEnabled() const
{
    return m_selectedId && isActive(*m_selectedId) && !m_toolsState.loading;
}

} // namespace tovrin
