// The sign-in controls of the MCP setup page: the "OAuth" chip, "Sign in" or "Reconnect" and
// "Disconnect" for remote servers.
#include "controllers/mcp_setup/mcp_setup_busy_hold.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "controllers/mcp_setup/mcp_setup_rules.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

// The transport is taken from displayConfig(), so typing a remote transport into the editor shows
// the controls before anything is saved; text that cannot be read as an entry falls back to the
// stored one.
bool McpSetupController::oauthControlsShown() const
{
    if (!m_selectedId) {
        return false;
    }
    const std::optional<McpServerConfig> display = displayConfig();
    return display && isRemoteTransport(display->transport);
}

McpOAuthGrantStatus McpSetupController::selectedOAuthStatus() const
{
    // QMap::value() gives a default-constructed status for an id without an entry, so a server
    // missing from the last reload's results needs no separate case.
    return m_selectedId ? m_oauth.value(*m_selectedId) : McpOAuthGrantStatus{};
}

QString McpSetupController::signInLabel() const
{
    return selectedOAuthStatus().connected ? u"Reconnect"_s : u"Sign in"_s;
}

// The flags belong to the page, not to one server: a restart of server A also disables sign-in for
// server B. Loading the list or the tools, formatting and validating do not block it.
bool McpSetupController::oauthActionsFree() const
{
    return !isBusy(McpSetupBusy::saving) && !isBusy(McpSetupBusy::loadingServer)
           && !isBusy(McpSetupBusy::restarting) && !isBusy(McpSetupBusy::flushing)
           && !isBusy(McpSetupBusy::updating) && !isBusy(McpSetupBusy::signingInOrOut);
}

bool McpSetupController::signInEnabled() const
{
    return oauthControlsShown() && oauthActionsFree();
}

bool McpSetupController::disconnectEnabled() const
{
    return signInEnabled() && selectedOAuthStatus().connected;
}

std::optional<McpSetupChip> McpSetupController::oauthChip(const McpServerConfig &display) const
{
    if (!m_selectedId || !isRemoteTransport(display.transport)) {
        return std::nullopt;
    }
    const McpOAuthGrantStatus status = selectedOAuthStatus();
    McpSetupChip chip;
    chip.kind = McpSetupChip::Kind::oauth;
    chip.label = u"OAuth"_s;
    // The order of the tests matters: connected is checked first, so an expired flag counts only
    // for a connected grant. With connected and expired both true the chip reads "Expired" while
    // its button offers "Reconnect OAuth".
    chip.value = !status.connected ? u"Not signed in"_s
                 : status.expired  ? u"Expired"_s
                                   : u"Signed in"_s;
    chip.buttonIcon = u"login"_s;
    chip.buttonToolTip = status.connected ? u"Reconnect OAuth"_s : u"Sign in with OAuth"_s;
    chip.buttonEnabled = oauthActionsFree();
    return chip;
}

QCoro::Task<> McpSetupController::handleOAuthSignInSelected()
{
    if (m_selectedId) {
        // The id is passed by value, so selecting another server during the sign-in does not
        // redirect it.
        co_await handleOAuthSignIn(*m_selectedId);
    }
}

QCoro::Task<> McpSetupController::handleOAuthDisconnectSelected()
{
    if (m_selectedId) {
        co_await handleOAuthDisconnect(*m_selectedId);
    }
}

QCoro::Task<> McpSetupController::handleOAuthSignIn(QString serverId)
{
    const McpServerConfig *found = server(serverId);
    if (!found) {
        co_return;
    }
    // A full copy, because found points to an entry of the page's list, which a reload may replace
    // while this coroutine is suspended.
    const McpServerConfig config = *found;
    const QString name = config.name;
    // The sign-in works with the stored entry, so pending edits would not take part in it.
    // m_unsaved concerns the selected server only; any other server may go on.
    if (m_selectedId == serverId && m_unsaved) {
        setStatus(u"Save this server before signing in."_s);
        co_return;
    }

    // The controller may be destroyed during an await. What the steps up to the liveness check
    // need is therefore copied into locals, and members are read again only after it.
    const QPointer<McpSetupController> self(this);
    McpService *mcp = m_inputs.mcpService;
    const auto authorize = m_inputs.authorize;
    const std::function<void()> invalidate = m_inputs.invalidateToolsCache;
    // Held until the coroutine ends, so the controls stay disabled through the closing reload too.
    const BusyHold hold(*this, McpSetupBusy::signingInOrOut);
    setStatus(u"Opening sign-in for \"%1\"..."_s.arg(name));
    std::optional<QString> error;
    try {
        if (!authorize) {
            // Thrown inside the try so that a missing callback is reported the same way as a
            // failed sign-in.
            throw StateError(u"OAuth sign-in is not available here."_s);
        }
        // An abandoned browser sign-in ends with the OAuth service's own time limit, as a failure.
        QCoro::Task<QString> authorizing = authorize(config, QMap<QString, QString>());
        co_await std::move(authorizing);
        // The grant is stored per server: every agent's session takes the new token with its
        // next message; the page's own session starts afresh with it, running before or not.
        QCoro::Task<> stopping = mcp->stopServer(serverId, QString());
        co_await std::move(stopping);
        QCoro::Task<> starting = mcp->startServer(config, QString());
        co_await std::move(starting);
        if (invalidate) {
            invalidate();
        }
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    // self is tested first because stillOpen() reads a member. Success and failure are both
    // dropped here once the page is gone.
    if (!self || !stillOpen()) {
        co_return;
    }
    if (error) {
        // The name is filled in before the error is appended, so a "%1" within the error text
        // stays as it is.
        const QString message = u"Sign-in failed for \"%1\": "_s.arg(name) + *error;
        setStatus(message);
        if (m_inputs.onError) {
            m_inputs.onError(message);
        }
        co_return;
    }
    // A start that did not throw is not taken as proof of a running session; the service is asked.
    m_active.insert(serverId, mcp->isServerActive(serverId, QString()));
    setStatus(u"Signed in to \"%1\"."_s.arg(name));
    // Passing the id makes the reload select this server if it is still listed, and true keeps the
    // "Signed in" message.
    QCoro::Task<> reloading = loadServers(serverId, true);
    co_await std::move(reloading);
}

QCoro::Task<> McpSetupController::handleOAuthDisconnect(QString serverId)
{
    const McpServerConfig *found = server(serverId);
    if (!found) {
        co_return;
    }
    const QString name = found->name;

    const QPointer<McpSetupController> self(this);
    McpService *mcp = m_inputs.mcpService;
    const auto disconnect = m_inputs.disconnect;
    const std::function<void()> invalidate = m_inputs.invalidateToolsCache;
    const BusyHold hold(*this, McpSetupBusy::signingInOrOut);
    setStatus(u"Disconnecting \"%1\"..."_s.arg(name));
    std::optional<QString> error;
    try {
        if (!disconnect) {
            throw StateError(u"OAuth sign-out is not available here."_s);
        }
        QCoro::Task<> removing = disconnect(serverId);
        // The grant goes first: if its removal throws, the stop is skipped, the sessions keep
        // running and m_active stays unchanged.
        co_await std::move(removing);
        // Every session of the server ends: an HTTP session keeps its last token when the store
        // has none, so an agent's session would go on with the grant just removed.
        QCoro::Task<> stopping = mcp->stopServer(serverId);
        co_await std::move(stopping);
        if (invalidate) {
            invalidate();
        }
    } catch (const std::exception &) {
        error = currentErrorText();
    }
    if (!self || !stillOpen()) {
        co_return;
    }
    if (error) {
        const QString message = u"Failed to disconnect \"%1\": "_s.arg(name) + *error;
        setStatus(message);
        if (m_inputs.onError) {
            m_inputs.onError(message);
        }
        co_return;
    }
    // Set to false without asking the service, since the stop above covered the page's own session
    // as well.
    m_active.insert(serverId, false);
    setStatus(u"Disconnected OAuth for \"%1\"."_s.arg(name));
    QCoro::Task<> reloading = loadServers(serverId, true);
    co_await std::move(reloading);
}

} // namespace tovrin
