#include "services/http_exchange.h"

#include "models/exceptions.h"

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
    EXPECT_THROW(HttpExchange::decodeBody("caf\xe9", "application/json"), FormatException);
}

TEST(HttpExchangeTest, NetworkFailuresNameTheUrlAndKeepTheNetworksText)
{
    const NetworkException failure(u"http://127.0.0.1:1/v1"_s, u"Connection refused"_s);
    EXPECT_EQ(errorText(failure),
              u"Exception: Request to http://127.0.0.1:1/v1 failed: Connection refused"_s);
    EXPECT_EQ(failure.networkError(), u"Connection refused"_s);
}

} // namespace
