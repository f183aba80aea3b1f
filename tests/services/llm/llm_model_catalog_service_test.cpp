/*
 * Checks how the OpenAI model list is fetched, filtered and reported on failure, using a fake HTTP
 * server in place of the real host. SetUp points the global build settings at that server, and
 * each test registers a route, calls fetch and compares the model names or the error text. The
 * catalogue object is built before SetUp runs, so these tests rely on the service reading the base
 * URL when it fetches, not when it is constructed.
 */
#include "services/llm/llm_model_catalog_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "platform/build_settings.h"
#include "test_environment.h"

#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using tovrin::test::FakeHttpServer;
using tovrin::test::FakeResponse;

namespace {

class LlmModelCatalogServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base class sets up first, so that the URL override below is applied on top of its
        // environment.
        test::TestEnvironment::SetUp();
        // The trailing slash is deliberate: the request path must still come out as /v1/models,
        // without a doubled slash.
        platform::BuildSettings::current().openAiBaseUrl = server.baseUrl() + u"/"_s;
    }

    QCoro::Task<QStringList> fetch(const QString &key) { return catalog.fetchOpenAiModels(key); }

    FakeHttpServer server;
    LlmModelCatalogService catalog{std::make_unique<QNetworkAccessManager>()};
};

CORO_TEST_F(LlmModelCatalogServiceTest, KeepsTheRecommendedModelsInTheirOrder)
{
    // The reply mixes usable entries with ones to skip. The plain text "gpt-5.4", the entry with
    // only a name and gpt-4o are dropped, the padded id is trimmed, and gpt-5.5 is kept once
    // although it comes twice.
    const Json reply = {{"object", "list"},
                        {"data", Json::array({{{"id", "gpt-5-nano"}},
                                              {{"id", "gpt-5.5"}},
                                              {{"id", "gpt-4o"}},
                                              "gpt-5.4",
                                              {{"id", " gpt-5.4-mini "}},
                                              {{"id", "gpt-5.5"}},
                                              {{"name", "gpt-5.4-nano"}}})}};
    server.on("GET", u"/v1/models"_s, FakeResponse::json(reply));

    const QStringList models = co_await fetch(u"  sk-test  "_s);
    // The order is the service's own: gpt-5-nano comes first in the reply but last here.
    EXPECT_EQ(models, (QStringList{u"gpt-5.5"_s, u"gpt-5.4-mini"_s, u"gpt-5-nano"_s}));
    CO_ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, u"/v1/models"_s);
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");

    // An empty list is a valid answer and must give no models, not an error.
    server.on("GET", u"/v1/models"_s, FakeResponse::json({{"data", Json::array()}}));
    const QStringList none = co_await fetch(u"sk-test"_s);
    EXPECT_TRUE(none.isEmpty());
}

CORO_TEST_F(LlmModelCatalogServiceTest, FailedReplies)
{
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString error;
    };
    // The provider's message is added, trimmed, only when error is an object with a message that
    // is not blank; otherwise the text ends after the status. With status 200 the shape is checked
    // in steps: first that the body is an object, then that data is a list, where missing and
    // mistyped data share one error.
    const Case cases[] = {
        {"refusal with a message",
         FakeResponse::json({{"error", {{"message", " Incorrect API key provided. "}}}}, 401),
         u"Bad state: OpenAI returned HTTP 401: Incorrect API key provided."_s},
        {"refusal that is not JSON", FakeResponse::text("<html>bad gateway</html>", 502),
         u"Bad state: OpenAI returned HTTP 502."_s},
        {"refusal whose error is a text", FakeResponse::json({{"error", "denied"}}, 403),
         u"Bad state: OpenAI returned HTTP 403."_s},
        {"refusal with a blank message", FakeResponse::json({{"error", {{"message", " "}}}}, 429),
         u"Bad state: OpenAI returned HTTP 429."_s},
        {"a list", FakeResponse::json(Json::array({{{"id", "gpt-5.5"}}})),
         u"FormatException: OpenAI models response was not an object."_s},
        {"no data", FakeResponse::json({{"object", "list"}}),
         u"FormatException: OpenAI models response did not include data."_s},
        {"data that is no list", FakeResponse::json({{"data", {{"id", "gpt-5.5"}}}}),
         u"FormatException: OpenAI models response did not include data."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", u"/v1/models"_s, c.response);
        const QString error = co_await test::errorTextOf(fetch(u"sk-test"_s));
        EXPECT_EQ(error, c.error);
    }

    // A body that is not JSON fails with the decoder's own error.
    server.on("GET", u"/v1/models"_s, FakeResponse::text("not json"));
    const QString decoding = co_await test::errorTextOf(fetch(u"sk-test"_s));
    EXPECT_TRUE(decoding.startsWith(u"FormatException: "_s)) << decoding.toStdString();
    EXPECT_FALSE(decoding.contains(u"sk-test"_s));
}

CORO_TEST_F(LlmModelCatalogServiceTest, BlankKeyOrHostFailsAtOnce)
{
    const QString blankKey = co_await test::errorTextOf(fetch(u" \t "_s));
    EXPECT_EQ(blankKey, u"Invalid argument(s): OpenAI API key cannot be empty."_s);
    EXPECT_TRUE(server.requests().isEmpty());

    // Cleared after SetUp has filled it in, so the request has no host to go to and fails before
    // anything reaches the server.
    platform::BuildSettings::current().openAiBaseUrl.clear();
    const QString blankHost = co_await test::errorTextOf(fetch(u"sk-test"_s));
    EXPECT_TRUE(blankHost.startsWith(u"Exception: Request to /v1/models failed: "_s))
        << blankHost.toStdString();
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
