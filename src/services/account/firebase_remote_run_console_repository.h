#pragma once

#include "services/account/remote_run_console_repository.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace tovrin {

class AccountAuthService;

// Posts mirrored messages to the maker's cloud function "publishRemoteRunConsoleMessage" and
// access changes to "setRemoteRunConsoleAccess", with the signed-in account's ID token. Both
// throw RemoteRunConsolePublishException without an account ("Sign in with your TovrinAI account
// before syncing Run Console output to Brisko.") and for a rejected post ("Could not sync Run
// Console output to Brisko." with the status); a failed token refresh, a time-out and transport
// errors pass through.
class FirebaseRemoteRunConsoleRepository final : public RemoteRunConsoleRepository
{
public:
    struct Options
    {
        std::chrono::milliseconds timeout = std::chrono::seconds(15);
    };

    // Without an account service it makes its own.
    FirebaseRemoteRunConsoleRepository();
    FirebaseRemoteRunConsoleRepository(std::unique_ptr<AccountAuthService> auth, Options options);
    ~FirebaseRemoteRunConsoleRepository() override;
    Q_DISABLE_COPY_MOVE(FirebaseRemoteRunConsoleRepository)

    QCoro::Task<> publishRunMessage(RemoteRunConsolePublishRequest request) override;
    QCoro::Task<> publishAgentAccess(RemoteRunConsoleAccessRecord record) override;

private:
    QCoro::Task<> postAuthenticated(QString functionName, Json body);

    std::unique_ptr<AccountAuthService> m_auth;
    std::unique_ptr<QNetworkAccessManager> m_network;
    Options m_options;
};

} // namespace tovrin
