/*
 * Publishes run messages and access records through one shared authenticated POST. The two public
 * methods only choose the function name and serialise their argument; postAuthenticated sends it
 * and turns a missing account or a rejecting status into an exception. The body of an accepted
 * reply is ignored, so finishing without a throw is the sign of success.
 */
#include "services/account/firebase_remote_run_console_repository.h"

#include "models/exceptions.h"
#include "services/account/account_auth_service.h"
#include "services/account/id_token_post.h"

#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

FirebaseRemoteRunConsoleRepository::FirebaseRemoteRunConsoleRepository()
    : FirebaseRemoteRunConsoleRepository(nullptr, Options())
{
}

// A null auth is replaced by a new service, so m_auth is set from here on and postAuthenticated
// dereferences it without a check.
FirebaseRemoteRunConsoleRepository::FirebaseRemoteRunConsoleRepository(
    std::unique_ptr<AccountAuthService> auth, Options options)
    : m_auth(auth ? std::move(auth) : std::make_unique<AccountAuthService>())
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_options(options)
{
}

FirebaseRemoteRunConsoleRepository::~FirebaseRemoteRunConsoleRepository() = default;

QCoro::Task<>
FirebaseRemoteRunConsoleRepository::publishRunMessage(RemoteRunConsolePublishRequest request)
{
    co_await postAuthenticated(u"publishRemoteRunConsoleMessage"_s, request.toJson());
}

QCoro::Task<>
FirebaseRemoteRunConsoleRepository::publishAgentAccess(RemoteRunConsoleAccessRecord record)
{
    co_await postAuthenticated(u"setRemoteRunConsoleAccess"_s, record.toJson());
}

QCoro::Task<> FirebaseRemoteRunConsoleRepository::postAuthenticated(QString functionName, Json body)
{
    // The service and the network manager go in by reference, so this object must outlive the
    // pending task.
    const std::optional<HttpExchange::Reply> reply = co_await postWithIdToken(
        *m_auth, *m_network, std::move(functionName), std::move(body), m_options.timeout);
    if (!reply) {
        throw RemoteRunConsolePublishException(
            u"Sign in with your TovrinAI account before syncing Run Console output to Brisko."_s);
    }
    if (!reply->ok()) {
        throw RemoteRunConsolePublishException(u"Could not sync Run Console output to Brisko."_s,
                                               reply->status);
    }
}

} // namespace tovrin
