#pragma once

#include "models/exceptions.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QStringConverter>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

// One HTTP request and its whole reply, awaited. A reply that carries an HTTP status is returned
// whatever the status; a request that ends without one (refused connection, unknown host) or
// whose connection fails before the body's end throws NetworkException
// "Request to <url> failed: <network error>".
class HttpExchange final
{
public:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        // The response's headers as received, in order.
        QList<QPair<QByteArray, QByteArray>> headers;

        bool ok() const { return status >= 200 && status <= 299; }
        // The first header of that name, compared without letter case; empty when absent.
        QByteArray header(const QByteArray &name) const;
        // The body decoded as decodeBody does.
        QString text() const { return decodeBody(body, contentType); }
    };

    HttpExchange() = delete;

    // Whether a document fetched from url can be trusted as the maker's own: https, or plain
    // http to this machine's loopback address ("localhost", 127.0.0.0/8, ::1).
    static bool isSecureTransport(const QUrl &url);

    // Waits as long as the reply takes. The network manager is used only to start the request.
    static QCoro::Task<Reply> send(QNetworkAccessManager &network, QNetworkRequest request,
                                   QByteArray verb, QByteArray body = {});
    // The same within limit: none, with the request aborted, when the limit passes first.
    static QCoro::Task<std::optional<Reply>> send(QNetworkAccessManager &network,
                                                  QNetworkRequest request, QByteArray verb,
                                                  QByteArray body,
                                                  std::optional<std::chrono::milliseconds> limit);

    // A text in form encoding ("application/x-www-form-urlencoded"): spaces as "+", every
    // other character but the unreserved ones percent-encoded.
    static QString formValue(const QString &text);
    // name=value pairs in form encoding, in the order given, joined by "&".
    static QByteArray formEncode(const QList<QPair<QString, QString>> &fields);

    // A body as text in the character set its content type names: UTF-8 (strict, throwing
    // FormatException for bytes that are not UTF-8) for a JSON type without one, Latin-1 when
    // none is named or the name is unknown.
    static QString decodeBody(const QByteArray &body, const QByteArray &contentType);
    // A body as text in the character set its content type names, or in fallback when it names
    // none or one unknown here; UTF-8 is decoded strictly either way.
    static QString decodeBody(const QByteArray &body, const QByteArray &contentType,
                              QStringConverter::Encoding fallback);
};

} // namespace tovrin
