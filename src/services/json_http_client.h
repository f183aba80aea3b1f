#pragma once

#include "models/json_support.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;

namespace tovrin {

// The status and body of an HTTP reply.
struct HttpReply
{
    int status = 0;
    QByteArray body;

    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// Posts JSON documents to remote services over one network access manager of its own.
class JsonHttpClient final
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    JsonHttpClient();
    ~JsonHttpClient();
    Q_DISABLE_COPY_MOVE(JsonHttpClient)

    // POSTs the compact JSON body with "Content-Type" "application/json" and the given headers
    // and gives the reply, whatever its status. Throws TimeoutException when the reply has not
    // completed within the limit (the request is aborted), and Exception when no HTTP reply came
    // (refused connection, broken transfer).
    QCoro::Task<HttpReply> postJson(QString url, Json body, Headers headers,
                                    std::chrono::milliseconds limit);

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace tovrin
