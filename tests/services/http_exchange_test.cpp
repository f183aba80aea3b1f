/*
 * Checks how response bytes become text and how a reply is told from a failure. decodeBody chooses
 * the character set from the content type, while send returns a reply for a response that arrives
 * whole and throws NetworkException for one that breaks off. The sending test talks to a fake
 * server of its own.
 */
#include "services/http_exchange.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "models/exceptions.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(HttpExchangeTest, BodiesAreReadInTheCharacterSetTheirTypeNames)
{
    struct Case
    {
        QByteArray body;
        QByteArray contentType;
    };
    // In UTF-8 the letter é is the bytes C3 A9, in ISO-8859-1 the single byte E9. JSON without a
    // charset is read as UTF-8, whatever the letter case of its type, but a named charset wins
    // over that. Other types with no charset or an unknown one are read as ISO-8859-1.
    const Case cases[] = {
        {"caf\xc3\xa9", "application/json"},
        {"caf\xc3\xa9", "Application/JSON"},
        {"caf\xc3\xa9", "text/plain; charset=\"UTF-8\""},
        {"caf\xe9", "application/json; charset=iso-8859-1"},
        {"caf\xe9", "text/plain"},
        {"caf\xe9", ""},
        {"caf\xe9", "text/html; charset=no-such-set"},
    };
    for (const Case &each : cases) {
        EXPECT_EQ(HttpExchange::decodeBody(each.body, each.contentType), u"café"_s)
            << each.contentType.constData();
    }
    // A lone E9 is not valid UTF-8, and JSON is decoded strictly: it throws instead of putting in
    // a replacement character.
    EXPECT_THROW(HttpExchange::decodeBody("caf\xe9", "application/json"), FormatException);
}

TEST(HttpExchangeTest, NetworkFailuresNameTheUrlAndKeepTheNetworksText)
{
    const NetworkException failure(u"http://127.0.0.1:1/v1"_s, u"Connection refused"_s);
    EXPECT_EQ(errorText(failure),
              u"Exception: Request to http://127.0.0.1:1/v1 failed: Connection refused"_s);
    EXPECT_EQ(failure.networkError(), u"Connection refused"_s);
}

CORO_TEST(HttpExchangeTest, BodyCutShortByTheConnectionIsANetworkFailure)
{
    test::FakeHttpServer server;
    test::FakeResponse cut = test::FakeResponse::pieces("{\"partial\":", 4, {}, "application/json");
    cut.cutBeforeEnd = true;
    server.on("GET", u"/cut"_s, cut);
    server.on("GET", u"/whole"_s, test::FakeResponse::text("fine", 503));
    QNetworkAccessManager network;

    QCoro::Task<HttpExchange::Reply> cutSending = HttpExchange::send(
        network, QNetworkRequest(QUrl(server.baseUrl() + u"/cut"_s)), "GET", QByteArray());
    // throwsA awaits the task and gives the exception it caught, so an empty result would mean
    // that the partial body was accepted as a reply.
    const std::optional<NetworkException> failure =
        co_await test::throwsA<NetworkException>(std::move(cutSending));
    EXPECT_TRUE(failure.has_value());
    // A refusal that arrives whole is a reply, whatever its status.
    QCoro::Task<HttpExchange::Reply> wholeSending = HttpExchange::send(
        network, QNetworkRequest(QUrl(server.baseUrl() + u"/whole"_s)), "GET", QByteArray());
    const HttpExchange::Reply refused = co_await std::move(wholeSending);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "fine");
}

} // namespace
