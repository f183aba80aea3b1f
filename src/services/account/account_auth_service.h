#pragma once

#include "models/account_session.h"
#include "models/desktop_email_sign_in_challenge.h"
#include "platform/process_launcher.h"
#include "platform/shell_opener.h"
#include "services/account/mcp_config_seeder.h"
#include "services/system/windows_credential_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Signs the user in to the maker's cloud account (browser sign-in with Google, or a code sent by
// e-mail), keeps the session in the credential store, hands out a valid ID token, reconciles the
// account at start-up and signs out. Keeps no session in memory: every operation reads the
// credential store again, so any number of instances agree. Sign-in failures throw with the text
// the sign-in dialog shows.
class AccountAuthService final
{
public:
    // The remote hosts and the identity service's key.
    struct Endpoints
    {
        QString functionsBaseUrl;
        QString webSiteBaseUrl;
        QString identityBaseUrl;
        QString secureTokenBaseUrl;
        QString identityWebKey;

        static Endpoints fromBuildSettings();
    };

    struct Options
    {
        // Taken from the build settings when the service is made, unless given.
        std::optional<Endpoints> endpoints;
        // The browser sign-in polls at once, then after every interval, until the limit passes.
        std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
        std::chrono::milliseconds browserSignInLimit = std::chrono::seconds(600);
    };

    // Collaborators left empty are the product ones: the system's browser opener and the MCP
    // configuration seeder of this build. Telemetry goes to the process-wide TelemetryService.
    struct Collaborators
    {
        WindowsCredentialService credentials;
        std::unique_ptr<platform::ShellOpener> browser;
        std::unique_ptr<McpConfigSeeder> mcpConfig;
    };

    AccountAuthService();
    explicit AccountAuthService(Collaborators collaborators);
    AccountAuthService(Collaborators collaborators, Options options);
    ~AccountAuthService();
    Q_DISABLE_COPY_MOVE(AccountAuthService)

    // Told, on the UI thread, that the browser could not be opened: the message gives the
    // reason and the address to open by hand.
    using BrowserFailureReport = std::function<void(const QString &message)>;

    // Browser sign-in: starts a session at the maker's cloud, opens the web sign-in page and polls
    // until the session completes (TimeoutException after the limit), then exchanges the custom
    // token and persists the session. A browser that cannot be opened does not stop the polling
    // (the user can open the address by hand); it is logged and reported to onBrowserFailed.
    QCoro::Task<AccountSession> signInWithGoogle(BrowserFailureReport onBrowserFailed = {});
    // Asks the maker's cloud to e-mail a code to the trimmed, lower-cased address.
    QCoro::Task<DesktopEmailSignInChallenge> startEmailSignIn(QString email);
    // Completes the e-mail sign-in with the typed code.
    QCoro::Task<AccountSession> verifyEmailCode(QString challengeId, QString code, QString email);

    // The stored session; an incomplete one is deleted and gives none. Credential-store errors
    // propagate and leave the credential as it is.
    QCoro::Task<std::optional<AccountSession>> currentSession();
    QCoro::Task<bool> isSignedIn();
    // The stored ID token, refreshed and re-persisted first when it expires within 60 seconds;
    // none when signed out. A failed refresh throws and leaves the stored session as it was.
    QCoro::Task<std::optional<QString>> ensureValidIdToken();

    // The sign-in gate at start-up: brings "app_config.toml" and the paths in line with the
    // stored session and gives it. A stored session that cannot be decoded is deleted (signed
    // out) instead of failing every start.
    QCoro::Task<std::optional<AccountSession>> ensureStartupAccountState();

    // Removes the session and clears the active account; the account's files stay. Telemetry
    // cleanup follows in the background.
    QCoro::Task<> signOut();

    // The web sign-in page for a browser sign-in session.
    QString buildDesktopGoogleAuthUrl(const QString &sessionId) const;
    // Starts the browser on url and completes without waiting for it.
    QCoro::Task<> launchDesktopGoogleAuthUrl(QString url);
    // The program and arguments that open url in the browser; a blank URL throws ArgumentError
    // "URL cannot be empty.".
    static platform::LaunchCommand desktopAuthBrowserLaunchCommand(const QString &url);

    // Completes once the work started without being awaited (telemetry, cleanup, browser
    // launch) has ended.
    QCoro::Task<> waitForBackgroundWork();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace tovrin
