/*
 * Runs the scripted server against a real QNetworkAccessManager and checks both ends of the
 * exchange: what the client receives and what the server recorded. Each test creates its own
 * server, registers its routes before sending, and waits for a reply with co_await instead of
 * blocking. Statuses are read from the finished replies, and recorded requests are compared
 * afterwards.
 */
#include "fake_http_server.h"

#include "coro_test.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tovrin;
using tovrin::test::FakeHttpServer;
using tovrin::test::FakeResponse;

CORO_TEST(FakeHttpServerTest, AnswersRoutesAndRecordsRequests)
{
    FakeHttpServer server;
    server.on("POST", u"/v1/echo"_s, [](const test::RecordedRequest &request) {
        return FakeResponse::json(Json{{"got", request.json()["name"]}}, 201);
    });

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.baseUrl() + u"/v1/echo?key=abc%20d"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("Authorization", "Bearer t0k");
    QNetworkReply *reply = network.post(request, QByteArray(R"({"name":"ada"})"));
    co_await reply;
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(parseJson(reply->readAll())["got"], "ada");
    reply->deleteLater();

    QNetworkReply *missing = network.get(QNetworkRequest(QUrl(server.baseUrl() + u"/nothing"_s)));
    co_await missing;
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    missing->deleteLater();

    // The request that got the 404 is recorded too, hence two. The check comes before first(),
    // which must not be called on an empty list.
    CO_ASSERT_EQ(server.requests().size(), 2);
    const test::RecordedRequest recorded = server.requests().first();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, u"/v1/echo"_s);
    // The URL carried abc%20d, so full decoding has to turn %20 into a space.
    EXPECT_EQ(recorded.query.queryItemValue(u"key"_s, QUrl::FullyDecoded), u"abc d"_s);
    // Sent as "Authorization" and looked up in lower case: the case of a header's name must not
    // matter.
    EXPECT_EQ(recorded.header("authorization"), "Bearer t0k");
    EXPECT_EQ(recorded.body, R"({"name":"ada"})");
}

CORO_TEST(FakeHttpServerTest, StreamedRepliesArriveInPieces)
{
    FakeHttpServer server;
    // The 60 ms before each event keep the events apart, so that the client sees separate
    // readyRead signals.
    server.on("GET", u"/stream"_s,
              FakeResponse::eventStream({"{\"n\":1}", "{\"n\":2}", "[DONE]"}, 60ms));

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + u"/stream"_s)));
    QList<QByteArray> pieces;
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        pieces.append(reply->readAll());
        arrivals.append(clock.elapsed());
    });
    co_await reply;
    // Takes what the readyRead handler has not read yet; an empty rest adds nothing to the joined
    // text.
    pieces.append(reply->readAll());

    const QByteArray whole = pieces.join();
    EXPECT_EQ(whole, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
    // Each event was delivered on its own, not as one body at the end.
    EXPECT_GE(arrivals.size(), 3);
    EXPECT_EQ(reply->rawHeader("Content-Type"), "text/event-stream");
    reply->deleteLater();
}

CORO_TEST(FakeHttpServerTest, SequencesAndDroppedConnections)
{
    FakeHttpServer server;
    FakeResponse dropped;
    dropped.dropConnection = true;
    server.on("GET", u"/gone"_s, dropped);
    server.onSequence("GET", u"/flaky"_s,
                      {FakeResponse::text("busy", 503), FakeResponse::text("ok")});

    QNetworkAccessManager network;
    QNetworkReply *gone = network.get(QNetworkRequest(QUrl(server.baseUrl() + u"/gone"_s)));
    co_await gone;
    EXPECT_EQ(gone->error(), QNetworkReply::RemoteHostClosedError);
    gone->deleteLater();

    // Three requests for two scripted replies: 503, then 200, then the last one again, so 200.
    QList<int> statuses;
    for (int i = 0; i < 3; ++i) {
        QNetworkReply *next = network.get(QNetworkRequest(QUrl(server.baseUrl() + u"/flaky"_s)));
        co_await next;
        statuses.append(next->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        next->deleteLater();
    }
    EXPECT_EQ(statuses, (QList<int>{503, 200, 200}));
    // Counts by path, so the request to /gone is left out.
    EXPECT_EQ(server.requestsTo(u"/flaky"_s).size(), 3);
}
