#pragma once

#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/http_exchange.h"
#include "services/llm/llm_callbacks.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace tovrin {

// The HTTP side that the model exchanges share: a client of their own per call, compact JSON
// bodies, the whole-exchange deadline, refused bodies read as text and the reading of
// server-sent event streams.
class LlmHttp final
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The failure a refused request (or a stream that reports one) ends in.
    using Refusal = std::function<Exception(int status, const QString &body)>;

    // How one event stream is read.
    struct EventReading
    {
        // Names the provider in the debug line of a skipped event.
        QString provider;
        // Asked before every line, blank ones included, when given.
        LlmCancelPredicate shouldCancel;
        // Event types that end the stream with refusal(status, the event's text).
        QStringList failureTypes;
        Refusal refusal;
        // Acts on each event that is a JSON object; a throw skips that event.
        std::function<void(const Json &event, const QString &type)> onEvent;
    };

    LlmHttp() = delete;

    // Whether the predicate is given and answers true.
    static bool cancelled(const LlmCancelPredicate &shouldCancel);
    // Throws ExecutionCancelledException when the predicate answers true.
    static void throwIfCancelled(const LlmCancelPredicate &shouldCancel);

    static QNetworkRequest request(const QString &url, const Headers &headers);
    // "Content-Type" "application/json" and "Authorization" "Bearer <trimmed key>".
    static Headers bearerHeaders(const QString &apiKey);
    // A refused request's body as it reads; bytes that do not decode still show.
    static QString bodyText(const QByteArray &body, const QByteArray &contentType);

    // POSTs the body as compact JSON and waits for the whole reply, whatever its status. Throws
    // TimeoutException "No reply within <n> seconds" past limit (the request is aborted);
    // transport failures as HttpExchange gives them.
    static QCoro::Task<HttpExchange::Reply> postJson(QNetworkRequest request, Json body,
                                                     std::chrono::milliseconds limit);
    // The reply body as a JSON object. FormatException for text that does not decode or parse,
    // or for a value that is not an object ("The <provider> response is not a JSON object.").
    static Json decodeObject(const HttpExchange::Reply &reply, const QString &provider);

    // POSTs the body as compact JSON and reads the reply as server-sent events: lines beginning
    // "data: " whose trimmed rest is a JSON object. A status outside 200 to 299 throws
    // refusal(status, body text); transport failures and a stream that is not UTF-8 throw as
    // HttpStream and StreamLineReader give them. Ends when the stream does.
    static QCoro::Task<> streamEvents(QNetworkRequest request, Json body, EventReading reading);
};

} // namespace tovrin
