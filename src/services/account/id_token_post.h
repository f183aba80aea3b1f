#pragma once

#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/account/account_auth_service.h"
#include "services/json_http_client.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tovrin {

// What an authenticated call to the maker's cloud says when it fails.
struct IdTokenPostMessages
{
    // Without a signed-in account (no token, or a blank one).
    QString signIn;
    // For a reply whose status is outside 200 to 299.
    QString rejected;
};

// POSTs the JSON body to one of the maker's cloud functions with "Authorization" "Bearer <ID
// token>" of the signed-in account and gives the successful reply. Throws E with the sign-in
// message (no status) without a token, and E with the rejection message and the status for a
// failing status, whose body is not read. A failed token refresh, a blank functions base URL
// (StateError), a time-out and transport errors pass through.
template <typename E>
QCoro::Task<HttpReply>
postWithIdToken(AccountAuthService &auth, JsonHttpClient &client, QString functionName, Json body,
                std::chrono::milliseconds limit, IdTokenPostMessages messages)
{
    const std::optional<QString> token = co_await auth.ensureValidIdToken();
    if (!token || token->trimmed().isEmpty()) {
        throw E(messages.signIn);
    }
    const QString url = platform::BuildSettings::cloudFunctionUrl(
        platform::BuildSettings::current().functionsBaseUrl, functionName);
    JsonHttpClient::Headers headers{{"Authorization", "Bearer " + token->toUtf8()}};
    HttpReply reply = co_await client.postJson(url, std::move(body), std::move(headers), limit);
    if (!reply.isSuccess()) {
        throw E(messages.rejected, reply.status);
    }
    co_return reply;
}

} // namespace tovrin
