#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tovrin {

// One HTTP request whose reply body is read as it arrives, on a network manager of its own, so
// that concurrent streams never wait for each other's connections. Keep it alive while any of
// its operations is awaited; destroying it aborts a reply still running.
class HttpStream final
{
public:
    ~HttpStream();
    Q_DISABLE_COPY_MOVE(HttpStream)

    // Sends the request and waits for the reply's status. A request that ends without one
    // throws NetworkException.
    static QCoro::Task<std::unique_ptr<HttpStream>> open(QNetworkRequest request, QByteArray verb,
                                                         QByteArray body);
    // The same on the caller's network manager, which must outlive the stream, with one limit
    // over the whole exchange (status and body): once it passes the reply is aborted, and open,
    // next and readRest throw TimeoutException. (Qt's transfer time-out restarts with every byte
    // received, so it cannot bound a reply that keeps sending.)
    static QCoro::Task<std::unique_ptr<HttpStream>> open(QNetworkAccessManager &network,
                                                         QNetworkRequest request, QByteArray verb,
                                                         QByteArray body,
                                                         std::chrono::milliseconds limit);

    int status() const { return m_status; }
    bool ok() const { return m_status >= 200 && m_status <= 299; }
    const QString &url() const { return m_url; }
    QByteArray contentType() const;
    // The response's headers as received, in order.
    QList<QPair<QByteArray, QByteArray>> headers() const;

    // The body bytes that arrived since the last call, waiting for some; none once the body has
    // ended normally. A reply with a success status that breaks off (the connection lost before
    // the end of the body) throws NetworkException.
    QCoro::Task<std::optional<QByteArray>> next();
    // Everything that is still to come of the body, whatever the transfer's outcome.
    QCoro::Task<QByteArray> readRest();
    // Stops the transfer; later reads give none.
    void abort();

private:
    HttpStream(std::unique_ptr<QNetworkAccessManager> network, QNetworkReply *reply, QString url);

    static QCoro::Task<std::unique_ptr<HttpStream>> awaitStatus(std::unique_ptr<HttpStream> stream);
    QCoro::Task<> waitForActivity();
    void throwIfTimedOut() const;

    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QString m_url;
    int m_status = 0;
    bool m_aborted = false;
    std::unique_ptr<QTimer> m_deadline;
    bool m_timedOut = false;
};

} // namespace tovrin
