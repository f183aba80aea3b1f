/*
 * Fetches a package manifest from a fake web site and checks what the catalogue makes of it:
 * endpoint URLs, filtering, caching, logged failures and the rule on which URLs may be fetched.
 * The fixture points the build settings at the fake site, and makeCatalog reads them when it is
 * called, so a test must script the site before listing packages but may change the script between
 * calls. Failures reach the caller as an empty list, so the tests tell them apart by the log line
 * that starts with kFailure.
 */
#include "services/mcp/mcp_registry_catalog_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "platform/build_settings.h"
#include "test_environment.h"

#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::FakeResponse;

const QString kManifest = u"/simple/manifest.json"_s;
const QString kFailure = u"Failed to load Tovrinai MCP registry catalog: "_s;

QStringList namesOf(const std::vector<McpRegistryPackageMetadata> &packages)
{
    QStringList names;
    for (const McpRegistryPackageMetadata &package : packages) {
        names.append(package.packageName);
    }
    return names;
}

class McpRegistryCatalogServiceTest : public test::TestEnvironment
{
protected:
    // The base class sets up first, then the settings are overridden. The slash added to the base
    // URL has to be stripped again by the service, or the paths would hold a double slash and miss
    // the scripted manifest.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        platform::BuildSettings::current().webSiteBaseUrl = site.baseUrl() + u"/"_s;
        platform::BuildSettings::current().pythonPackageIndexUrl = u"https://index.test/simple"_s;
    }

    std::unique_ptr<McpRegistryCatalogService>
    makeCatalog(std::chrono::milliseconds limit = McpRegistryCatalogService::kFetchLimit)
    {
        // A new service starts with an empty cache, so tests that count requests make their own.
        return std::make_unique<McpRegistryCatalogService>(
            std::make_unique<QNetworkAccessManager>(),
            McpRegistryCatalogService::Endpoints::fromBuildSettings(), limit);
    }

    test::FakeHttpServer site;
};

TEST_F(McpRegistryCatalogServiceTest, EndpointsFollowTheSettings)
{
    // Surrounding blanks and both trailing slashes have to go before "/simple" is appended.
    platform::BuildSettings::current().webSiteBaseUrl = u" https://site.test// "_s;
    const auto endpoints = McpRegistryCatalogService::Endpoints::fromBuildSettings();
    EXPECT_EQ(endpoints.manifestUrl, u"https://site.test/simple/manifest.json"_s);
    EXPECT_EQ(endpoints.defaultRegistryUrl, u"https://site.test/simple"_s);
    EXPECT_EQ(endpoints.publicIndexUrl, u"https://index.test/simple"_s);
    // A cleared base URL must give an empty manifest URL, not the bare path
    // "/simple/manifest.json"; the empty URL is what later yields the "is not configured" error.
    platform::BuildSettings::current().webSiteBaseUrl.clear();
    EXPECT_EQ(McpRegistryCatalogService::Endpoints::fromBuildSettings().manifestUrl, u""_s);
}

CORO_TEST_F(McpRegistryCatalogServiceTest, ListsTheInstallablePackagesAndCachesThem)
{
    // Three of the six entries survive. The string, the object without a packageName and the one
    // with userInstallable false are dropped without failing the manifest, while the repeated
    // a-mcp is kept.
    site.on("GET", kManifest,
            FakeResponse::json(Json{
                {"registryUrl", " https://r.test/simple/ "},
                {"packages", Json::array({
                                 Json{{"packageName", "a-mcp"}},
                                 "not an object",
                                 Json{{"displayName", "No package name"}},
                                 Json{{"packageName", "hidden"}, {"userInstallable", false}},
                                 Json{{"packageName", "b-mcp"}, {"registryUrl", "https://b.test/"}},
                                 Json{{"packageName", "a-mcp"}, {"displayName", "Second"}},
                             })},
            }));
    auto catalog = makeCatalog();
    const std::vector<McpRegistryPackageMetadata> packages = co_await catalog->listPackages();
    EXPECT_EQ(namesOf(packages), (QStringList{u"a-mcp"_s, u"b-mcp"_s, u"a-mcp"_s}));
    // Ends the test here on a wrong count, since the lines below index into the vector.
    CO_ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].registryUrl, u"https://r.test/simple"_s);
    // Arguments 1 and 3 are the values that follow the --default-index and --index flags. The
    // manifest's own registry URL arrives trimmed and without its final slash.
    EXPECT_EQ(packages[0].args.value(1), u"https://r.test/simple"_s);
    EXPECT_EQ(packages[0].args.value(3), u"https://index.test/simple"_s);
    EXPECT_EQ(packages[1].registryUrl, u"https://b.test"_s);

    const QList<test::RecordedRequest> requests = site.requestsTo(kManifest);
    CO_ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_TRUE(requests[0].header("authorization").isEmpty());

    // The first match by exact name, from the cache; a refresh fetches again.
    std::optional<McpRegistryPackageMetadata> found = co_await catalog->packageByName(u"a-mcp"_s);
    CO_ASSERT_TRUE(found.has_value());
    // The first a-mcp has no displayName and falls back to its package name; "Second" would mean
    // that the later duplicate was returned.
    EXPECT_EQ(found->displayName, u"a-mcp"_s);
    found = co_await catalog->packageByName(u"A-MCP"_s);
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(site.requestsTo(kManifest).size(), 1);
    // The second argument forces a fetch although b-mcp is already cached, so the request count
    // goes from 1 to 2.
    found = co_await catalog->packageByName(u"b-mcp"_s, true);
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(site.requestsTo(kManifest).size(), 2);

    // Without its own registry URL the manifest's packages use the default one.
    site.on("GET", kManifest,
            FakeResponse::json(Json{{"packages", Json::array({Json{{"packageName", "c"}}})}}));
    // The refresh is needed because the cache still holds the earlier manifest, which has no
    // package c.
    found = co_await catalog->packageByName(u"c"_s, true);
    EXPECT_EQ(found ? found->registryUrl : QString(), site.baseUrl() + u"/simple"_s);
}

CORO_TEST_F(McpRegistryCatalogServiceTest, BrokenManifestsLeaveTheCatalogueEmptyAndUncached)
{
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString error;
    };
    // The last case shows that one malformed entry rejects the whole manifest: the valid package
    // "ok" is not returned either.
    const Case cases[] = {
        {"404", FakeResponse::text("gone", 404),
         u"Exception: Registry catalog request failed: HTTP 404"_s},
        {"not JSON", FakeResponse::text("<html>"),
         u"FormatException: Registry catalog must be a JSON object."_s},
        {"a list", FakeResponse::json(Json::array({Json{{"packageName", "a"}}})),
         u"FormatException: Registry catalog must be a JSON object."_s},
        {"no packages", FakeResponse::json(Json{{"registryUrl", "x"}}),
         u"FormatException: Registry catalog missing packages array."_s},
        {"packages not a list", FakeResponse::json(Json{{"packages", Json::object()}}),
         u"FormatException: Registry catalog missing packages array."_s},
        {"trust a list",
         FakeResponse::json(Json{
             {"packages", Json::array({Json{{"packageName", "ok"}},
                                       Json{{"packageName", "bad"}, {"trust", Json::array()}}})}}),
         u"FormatException: Registry package \"bad\": \"trust\" must be an object."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.on("GET", kManifest, c.response);
        // The server is shared by the cases, so the count of two requests below holds only if each
        // case starts from zero.
        site.clearRequests();
        auto catalog = makeCatalog();
        test::LogCapture logs;
        const std::vector<McpRegistryPackageMetadata> packages = co_await catalog->listPackages();
        EXPECT_TRUE(packages.empty());
        // Compared before the second call, which fails as well and would add its own line to the
        // capture.
        EXPECT_EQ(logs.startingWith(kFailure), QStringList{kFailure + c.error});
        // Nothing was cached: the next call asks again.
        const std::vector<McpRegistryPackageMetadata> again = co_await catalog->listPackages();
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(site.requestsTo(kManifest).size(), 2);
    }

    // A reply that never comes. The limit is cut to 150 ms to keep the test short, and the same
    // figure must appear in the error.
    FakeResponse slow;
    slow.hang = true;
    site.on("GET", kManifest, slow);
    auto catalog = makeCatalog(150ms);
    test::LogCapture logs;
    const std::vector<McpRegistryPackageMetadata> packages = co_await catalog->listPackages();
    EXPECT_TRUE(packages.empty());
    EXPECT_EQ(logs.startingWith(kFailure),
              QStringList{kFailure
                          + u"TimeoutException: Registry catalog request timed out "
                            u"after 150 ms."_s});
}

CORO_TEST_F(McpRegistryCatalogServiceTest, OnlyAnHttpsOrLoopbackManifestIsFetched)
{
    struct Case
    {
        QString manifestUrl;
        QString error;
    };
    // The ftp case shows that a loopback host alone is not enough; the exemption from https is for
    // plain http only.
    const Case cases[] = {
        {u"http://registry.example.invalid/simple/manifest.json"_s,
         u"Bad state: Registry catalog URL must use https: "
         u"http://registry.example.invalid/simple/manifest.json"_s},
        {u"ftp://127.0.0.1/simple/manifest.json"_s,
         u"Bad state: Registry catalog URL must use https: ftp://127.0.0.1/simple/manifest.json"_s},
        {u"file:///etc/manifest.json"_s,
         u"Bad state: Registry catalog URL must use https: file:///etc/manifest.json"_s},
        {u""_s, u"Bad state: TOVRINAI_WEB_SITE_BASE_URL is not configured."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manifestUrl.toStdString());
        // Built directly from endpoints, so the URL under test bypasses the build settings and
        // their clean-up.
        McpRegistryCatalogService catalog(std::make_unique<QNetworkAccessManager>(),
                                          {c.manifestUrl, {}, {}});
        test::LogCapture logs;
        const std::vector<McpRegistryPackageMetadata> packages = co_await catalog.listPackages();
        EXPECT_TRUE(packages.empty());
        EXPECT_EQ(logs.startingWith(kFailure), QStringList{kFailure + c.error});
    }

    // Plain http is fetched from this machine's own loopback names.
    site.on("GET", kManifest,
            FakeResponse::json(Json{{"packages", Json::array({Json{{"packageName", "p"}}})}}));
    // Uses the name localhost instead of the address, so the exemption is also checked for a host
    // name.
    McpRegistryCatalogService local(
        std::make_unique<QNetworkAccessManager>(),
        {u"http://localhost:%1/simple/manifest.json"_s.arg(site.port()), {}, {}});
    const std::vector<McpRegistryPackageMetadata> packages = co_await local.listPackages();
    EXPECT_EQ(namesOf(packages), QStringList{u"p"_s});
}

} // namespace
} // namespace tovrin
