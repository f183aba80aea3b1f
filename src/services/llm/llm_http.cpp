/*
 * Sends JSON POSTs to the model providers and reads the answer either whole or as an event stream.
 * A whole reply comes from postJson, which leaves judging the status to the caller, and can then
 * go through decodeObject. A stream runs through streamEvents, which hands its lines to readLine,
 * and that calls back into the caller's EventReading. The class holds no state, so calls do not
 * affect one another.
 */
#include "services/llm/llm_http.h"

#include "services/http_stream.h"
#include "services/llm/llm_logging.h"
#include "services/stream_line_reader.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Hands one line of a stream to the reading: only "data: " lines whose rest is a JSON object.
void readLine(const QString &line, const HttpStream &stream, const LlmHttp::EventReading &reading)
{
    if (!line.startsWith(u"data: "_s)) {
        return;
    }
    // The 6 is the length of "data: ", so the payload starts right at the JSON text.
    const QString payload = line.mid(6).trimmed();
    if (payload.isEmpty()) {
        return;
    }
    // Payloads that are not JSON objects, such as the "[DONE]" end mark of OpenAI-style streams,
    // are dropped silently.
    const std::optional<Json> event = tryParseJson(payload.toUtf8());
    if (!event || !event->is_object()) {
        return;
    }
    const QString type = textFormOf(*event, "type");
    // A reply that fails part-way must not pass for a complete one.
    if (reading.failureTypes.contains(type)) {
        // Thrown outside the try below, so it ends the stream instead of being logged as a skipped
        // event. The status is a successful one here, since streamEvents has already turned the
        // others away.
        throw reading.refusal(stream.status(), payload);
    }
    // A handler cannot end the stream by throwing a std::exception; that takes a failure type or
    // the cancel predicate.
    try {
        reading.onEvent(*event, type);
    } catch (const std::exception &error) {
        qCDebug(lcLlm).noquote() << u"Skipped %1 stream event %2: %3"_s.arg(reading.provider, type,
                                                                            errorText(error));
    }
}

} // namespace

bool LlmHttp::cancelled(const LlmCancelPredicate &shouldCancel)
{
    return shouldCancel && shouldCancel();
}

void LlmHttp::throwIfCancelled(const LlmCancelPredicate &shouldCancel)
{
    if (cancelled(shouldCancel)) {
        throw ExecutionCancelledException();
    }
}

QNetworkRequest LlmHttp::request(const QString &url, const Headers &headers)
{
    QNetworkRequest made{QUrl(url)};
    for (const auto &[name, value] : headers) {
        made.setRawHeader(name, value);
    }
    return made;
}

LlmHttp::Headers LlmHttp::bearerHeaders(const QString &apiKey)
{
    return {{"Content-Type", "application/json"},
            {"Authorization", "Bearer " + apiKey.trimmed().toUtf8()}};
}

QString LlmHttp::bodyText(const QByteArray &body, const QByteArray &contentType)
{
    try {
        // The content type guides the first attempt. The fallback puts replacement characters for
        // invalid bytes, so a refusal keeps its text and is not hidden by a decoding error.
        return HttpExchange::decodeBody(body, contentType);
    } catch (const FormatException &) {
        return QString::fromUtf8(body);
    }
}

QCoro::Task<HttpExchange::Reply> LlmHttp::postJson(QNetworkRequest request, Json body,
                                                   std::chrono::milliseconds limit)
{
    // A client of its own per call, as every exchange opens one.
    auto network = std::make_unique<QNetworkAccessManager>();
    // The manager is passed by reference and lives in this coroutine's frame, so it outlasts the
    // exchange.
    QCoro::Task<std::optional<HttpExchange::Reply>> sending =
        HttpExchange::send(*network, std::move(request), "POST", dumpCompactUtf8(body), limit);
    std::optional<HttpExchange::Reply> reply = co_await std::move(sending);
    // An empty result means the limit passed. Dividing by 1000.0 keeps fractions: 1500 ms reads
    // "1.5 seconds", 30000 ms "30 seconds".
    if (!reply) {
        throw TimeoutException(
            u"No reply within %1 seconds"_s.arg(QString::number(limit.count() / 1000.0)));
    }
    co_return std::move(*reply);
}

Json LlmHttp::decodeObject(const HttpExchange::Reply &reply, const QString &provider)
{
    Json decoded = parseJson(reply.text());
    if (!decoded.is_object()) {
        throw FormatException(u"The %1 response is not a JSON object."_s.arg(provider));
    }
    return decoded;
}

QCoro::Task<> LlmHttp::streamEvents(QNetworkRequest request, Json body, EventReading reading)
{
    QCoro::Task<std::unique_ptr<HttpStream>> opening =
        HttpStream::open(std::move(request), "POST", dumpCompactUtf8(body));
    // Destroying the stream aborts the reply, whatever way this call ends.
    const std::unique_ptr<HttpStream> stream = co_await std::move(opening);
    if (!stream->ok()) {
        const QByteArray rest = co_await stream->readRest();
        throw reading.refusal(stream->status(), bodyText(rest, stream->contentType()));
    }

    StreamLineReader reader;
    bool ended = false;
    while (!ended) {
        const std::optional<QByteArray> piece = co_await stream->next();
        QStringList lines;
        if (piece) {
            lines = reader.feed(*piece);
        } else {
            // Finishing the reader can still yield lines, so the inner loop runs once more before
            // ended stops the outer one.
            lines = reader.finish();
            ended = true;
        }
        for (const QString &line : std::as_const(lines)) {
            // Checked per line, not per piece, so a cancel raised while one event is handled stops
            // the next one of the same piece.
            throwIfCancelled(reading.shouldCancel);
            readLine(line, *stream, reading);
        }
    }
}

} // namespace tovrin
