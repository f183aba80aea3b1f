#pragma once

#include "devcloud/dev_cloud_state.h"
#include "devcloud/http_request.h"

#include <QByteArray>
#include <QString>

class QTcpSocket;

#include <chrono>
#include <functional>
#include <map>

namespace tovrin::devcloud {

// One answer of the cloud.
struct DevCloudReply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// The routes of the local development cloud: the maker's cloud functions for sign-in, telemetry
// status and feedback, the web site's sign-in page and update manifest, and the identity and
// secure-token services and the MCP registry's manifest, all answered from one address. Sessions,
// codes and custom tokens live in memory; accounts and their tokens in the state file. Time comes
// from Clock.
class DevCloud final
{
public:
    struct Options
    {
        // The cloud's own address, which the manifest's installer address starts with.
        QString baseUrl;
        // The key the identity routes ask for.
        QString webKey;
        QString stateFile;
        std::chrono::seconds idTokenLifetime{3600};
        // How long an e-mail code and a browser sign-in session wait.
        std::chrono::seconds codeLifetime{600};
        std::chrono::seconds customTokenLifetime{300};
        // The version the manifest names; empty for this build's own.
        QString manifestVersion;
        // Lines for the person running the cloud: requests, codes, feedback, state-file trouble.
        std::function<void(const QString &)> output;
    };

    // The largest request body the cloud reads; a larger one gets 413.
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;

    explicit DevCloud(Options options);
    Q_DISABLE_COPY_MOVE(DevCloud)

    DevCloudReply handle(const HttpRequest &request);
    // Handles the request, writes the reply on the socket and prints the request's line: its
    // method, path and status, never its query or body (they carry keys, tokens and codes).
    void answer(const HttpRequest &request, QTcpSocket *socket);

    // "local-" and 16 hexadecimal digits of the SHA-256 of the trimmed, lower-cased address.
    static QString uidForEmail(const QString &email);

private:
    struct BrowserSession
    {
        QString verifier;
        qint64 expiresAt = 0;
        QString email;
        QString uid;
        QString customToken;
    };
    struct EmailChallenge
    {
        QString email;
        QString code;
        qint64 expiresAt = 0;
        int wrongCodes = 0;
    };
    struct CustomToken
    {
        DevCloudState::Account account;
        qint64 expiresAt = 0;
        bool used = false;
    };

    DevCloudReply startGoogleSignIn(const Json &body);
    DevCloudReply authPage(const HttpRequest &request);
    DevCloudReply completeBrowserSignIn(const HttpRequest &request);
    DevCloudReply pollGoogleSignIn(const Json &body);
    DevCloudReply startEmailSignIn(const Json &body);
    DevCloudReply verifyEmailCode(const Json &body);
    DevCloudReply signInWithCustomToken(const Json &body);
    DevCloudReply refreshIdToken(const HttpRequest &request);
    DevCloudReply telemetryAccountStatus(const HttpRequest &request);
    DevCloudReply submitFeedback(const HttpRequest &request, const Json &body);
    DevCloudReply manifest() const;
    // The MCP registry's package manifest ("/simple/manifest.json").
    DevCloudReply registryManifest() const;

    // The waiting browser session named id, none when unknown, completed or expired.
    BrowserSession *waitingSession(const QString &id);
    QString issueCustomToken(const DevCloudState::Account &account);
    std::optional<DevCloudState::Account> bearerAccount(const HttpRequest &request) const;
    qint64 micros(std::chrono::seconds lifetime) const;
    void say(const QString &line) const;

    Options m_options;
    DevCloudState m_state;
    std::map<QString, BrowserSession> m_sessions;
    std::map<QString, EmailChallenge> m_challenges;
    std::map<QString, CustomToken> m_customTokens;
    int m_feedbackCount = 0;
    QString m_startedAt;
};

} // namespace tovrin::devcloud
