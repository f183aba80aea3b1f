#pragma once

#include "models/json_support.h"
#include "services/http_exchange.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

class AccountAuthService;

// POSTs the JSON body to one of the maker's cloud functions with "Authorization" "Bearer <ID
// token>" of the signed-in account and gives the reply, whatever its status; none, without a
// request, when no account is signed in (no token, or a blank one). Throws TimeoutException when
// no reply comes within the limit; a failed token refresh, a blank functions base URL
// (StateError) and transport errors pass through.
QCoro::Task<std::optional<HttpExchange::Reply>> postWithIdToken(AccountAuthService &auth,
                                                                QNetworkAccessManager &network,
                                                                QString functionName, Json body,
                                                                std::chrono::milliseconds limit);

} // namespace tovrin
