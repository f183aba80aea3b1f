/*
 * Checks how the telemetry exclusion flag travels from a cloud endpoint into the account's saved
 * configuration. A fake HTTP server plays the cloud, and each test sets the cached flag, calls the
 * service, then reads the flag back through a separate configuration service. The answers covered
 * are a usable reply, no token, no account, and several failures, which must leave the cached
 * value alone. The last test damages the configuration file first and expects a copy of it to be
 * kept.
 */
#include "services/telemetry/telemetry_account_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeHttpServer;
using test::FakeResponse;

namespace {

const QString kStatusPath = u"/getTelemetryAccountStatus"_s;

class TelemetryAccountServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        test::TestEnvironment::SetUp();
        server = std::make_unique<FakeHttpServer>();
        // The service finds its endpoint through this process-wide setting, so it must point to
        // the fake server before a test makes a call.
        platform::BuildSettings::current().functionsBaseUrl = server->baseUrl();
    }

    void TearDown() override
    {
        test::TestEnvironment::TearDown();
        // The server goes last, in the reverse order of SetUp.
        server.reset();
    }

    // Signs an account in and caches the given exclusion in its configuration.
    QCoro::Task<> signInWithCachedExclusion(bool excluded)
    {
        // The account must exist before the configuration is saved, because the flag is kept in
        // that account's own file.
        co_await signIn(u"uid-1"_s);
        AppConfig config = AppConfig::freeLocalDefaults(agentsRoot());
        config.excludeFromTelemetry = excluded;
        co_await AppConfigService().saveConfig(config);
    }

    // Loads through a new AppConfigService, so the result does not depend on anything the tested
    // service object holds.
    QCoro::Task<bool> cachedExclusion()
    {
        const AppConfig config = co_await AppConfigService().loadOrDefault();
        co_return config.excludeFromTelemetry;
    }

    std::unique_ptr<FakeHttpServer> server;
};

CORO_TEST_F(TelemetryAccountServiceTest, AsksTheCloudAndCachesTheAnswer)
{
    struct Case
    {
        const char *name;
        Json reply;
        bool excluded;
    };
    // Text counts as true after trimming and without regard to case, so "  TRUE " excludes the
    // account. Other text such as "yes" and a reply without the key both mean not excluded.
    const Case cases[] = {
        {"boolean true", Json{{"excludeFromTelemetry", true}}, true},
        {"text true in capitals with blanks", Json{{"excludeFromTelemetry", "  TRUE "}}, true},
        {"boolean false", Json{{"excludeFromTelemetry", false}}, false},
        {"other text", Json{{"excludeFromTelemetry", "yes"}}, false},
        {"missing key", Json{{"uid", "uid-1"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cache starts opposite to the answer, so the write is seen.
        co_await signInWithCachedExclusion(!c.excluded);
        // All cases share one server, so without this the second case would count two requests
        // instead of one.
        server->clearRequests();
        server->on("POST", kStatusPath, FakeResponse::json(c.reply));

        TelemetryAccountService service;
        const bool excluded = co_await service.refreshAndPersistExcludeFlag(u"id-token-1"_s);
        EXPECT_EQ(excluded, c.excluded);
        const bool cached = co_await cachedExclusion();
        EXPECT_EQ(cached, c.excluded);

        const QList<test::RecordedRequest> requests = server->requestsTo(kStatusPath);
        // The plain ASSERT macros of GoogleTest use a return statement, which a coroutine does not
        // allow. This form leaves the test before an empty list is indexed.
        CO_ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("authorization"), "Bearer id-token-1");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        EXPECT_EQ(requests[0].body, "{}");
    }
}

CORO_TEST_F(TelemetryAccountServiceTest, NoTokenMeansNotExcludedWithoutARequest)
{
    // A missing token and one made of blanks are treated alike. The cache is set to true each
    // time, so reading false afterwards proves that the flag was written.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional(u" "_s)}) {
        co_await signInWithCachedExclusion(true);
        TelemetryAccountService service;
        const bool excluded = co_await service.refreshAndPersistExcludeFlag(token);
        EXPECT_FALSE(excluded);
        const bool cached = co_await cachedExclusion();
        EXPECT_FALSE(cached);
    }
    // Nothing clears the recorded requests in between, so this covers both rounds of the loop.
    EXPECT_TRUE(server->requests().isEmpty());

    co_await signInWithCachedExclusion(true);
    TelemetryAccountService service;
    co_await service.clearCachedExcludeFlag();
    const bool cleared = co_await cachedExclusion();
    EXPECT_FALSE(cleared);
}

CORO_TEST_F(TelemetryAccountServiceTest, WithoutAnAccountNothingIsWritten)
{
    // The cloud answers true, so the call has a value to return even though there is no account to
    // cache it for.
    server->on("POST", kStatusPath, FakeResponse::json(Json{{"excludeFromTelemetry", true}}));
    TelemetryAccountService service;
    const bool excluded = co_await service.refreshAndPersistExcludeFlag(u"tok"_s);
    EXPECT_TRUE(excluded);
    co_await service.clearCachedExcludeFlag();
    EXPECT_EQ(FileIo::listEntries(dataRoot() + u"/a"_s), QStringList());
    EXPECT_FALSE(FileIo::exists(dataRoot() + u"/app_config.toml"_s));
}

CORO_TEST_F(TelemetryAccountServiceTest, FailuresThrowAndKeepTheCache)
{
    FakeResponse dropped;
    dropped.dropConnection = true;
    struct Case
    {
        const char *name;
        FakeResponse response;
        // A single blank is not empty, so it passes through to the service and stands for an unset
        // URL.
        QString functionsBaseUrl; // empty: the fake server
        QString expected;         // the error's text form, or its beginning when it ends in "*"
    };
    const Case cases[] = {
        {"failing status",
         FakeResponse::text("denied", 403),
         {},
         u"Exception: Failed to refresh telemetry account status: 403 denied"_s},
        {"reply not an object",
         FakeResponse::json(Json::array({1})),
         {},
         u"FormatException: Telemetry account status reply is not a JSON object."_s},
        {"reply not JSON", FakeResponse::text("<html>"), {}, u"FormatException: *"_s},
        {"connection closed",
         dropped,
         {},
         u"Exception: Failed to refresh telemetry account status: *"_s},
        {"no functions base URL", FakeResponse::json(Json::object()), u" "_s,
         u"Bad state: TOVRINAI_FUNCTIONS_BASE_URL is not configured."_s},
    };
    // Set once for all cases: a failure that overwrote the flag would show in its own case and in
    // the ones after it.
    co_await signInWithCachedExclusion(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->on("POST", kStatusPath, c.response);
        platform::BuildSettings::current().functionsBaseUrl =
            c.functionsBaseUrl.isEmpty() ? server->baseUrl() : c.functionsBaseUrl;

        TelemetryAccountService service;
        // Stays empty when nothing is thrown, and an empty text matches none of the expected
        // values, so a missing exception fails the case.
        QString error;
        try {
            co_await service.refreshAndPersistExcludeFlag(u"tok"_s);
        } catch (const std::exception &e) {
            error = errorText(e);
        }
        // "FormatException: *" is cut to "FormatException: " and compared as a beginning, since
        // the rest of the message comes from a parser or the network layer.
        if (c.expected.endsWith(u'*')) {
            EXPECT_TRUE(error.startsWith(c.expected.chopped(1))) << error.toStdString();
        } else {
            EXPECT_EQ(error, c.expected);
        }
        const bool cached = co_await cachedExclusion();
        EXPECT_TRUE(cached);
    }
}

CORO_TEST_F(TelemetryAccountServiceTest, AnUndecodableAccountFileIsKeptBeforeTheFlagIsSaved)
{
    co_await signInWithCachedExclusion(false);
    const QString path = AppPaths::instance().accountConfigPath();
    // The byte 0xff cannot occur in UTF-8, and the last key has no value, so the file can be
    // neither decoded nor parsed.
    const QByteArray damaged = "agents_root_path = '/home/ana/agents\xff'\nllm_provider = ";
    FileIo::writeBytesAtomic(path, damaged);
    // Fixes the mode at 0600, so the comparison below has a known value and shows that the copy is
    // no more readable than the original.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    TelemetryAccountService service;
    // Without a token the flag is saved as false and no request is made, which is enough to bring
    // about a write over the damaged file.
    const bool excluded = co_await service.refreshAndPersistExcludeFlag(std::nullopt);
    EXPECT_FALSE(excluded);

    const QStringList copies =
        QDir(QFileInfo(path).path())
            .entryList({u"account_config.toml.corrupt-*"_s}, QDir::Files | QDir::Hidden);
    CO_ASSERT_EQ(copies.size(), 1);
    const QString copy = QFileInfo(path).path() + u'/' + copies[0];
    // The copy must match byte for byte, including the undecodable byte, so that no setting of the
    // user is lost.
    EXPECT_EQ(FileIo::readBytes(copy), damaged);
    EXPECT_EQ(test::modeOf(copy), test::modeOf(path));
    EXPECT_EQ(test::modeOf(copy), mode_t(0600));
}

} // namespace
