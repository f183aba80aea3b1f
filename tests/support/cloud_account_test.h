#pragma once

#include "fake_http_server.h"
#include "models/account_session.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/system/windows_credential_service.h"
#include "test_environment.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace tovrin::test {

// A test environment whose maker's cloud functions ("/fn/<name>") and secure-token service
// ("/st") are a loopback fake, with helpers that store the account's session.
class CloudAccountTest : public TestEnvironment
{
protected:
    static constexpr const char *kIdToken = "id-token-1";

    void SetUp() override
    {
        TestEnvironment::SetUp();
        cloud = std::make_unique<FakeHttpServer>();
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.functionsBaseUrl = cloud->baseUrl() + QStringLiteral("/fn");
        settings.secureTokenBaseUrl = cloud->baseUrl() + QStringLiteral("/st");
        settings.identityWebKey = QStringLiteral("web-key");
    }

    void TearDown() override
    {
        TestEnvironment::TearDown();
        cloud.reset();
    }

    // Stores a session whose ID token is fresh for an hour, or one that has expired.
    static QCoro::Task<> storeSession(bool fresh = true)
    {
        const Timestamp expiry = Timestamp::nowUtc().addSecs(fresh ? 3600 : -3600);
        const AccountSession session{QStringLiteral("uid-1"), QStringLiteral("ana@example.com"),
                                     QString::fromLatin1(kIdToken), QStringLiteral("refresh-1"),
                                     expiry.toIso8601()};
        co_await WindowsCredentialService().writeJson(session.toJson());
    }

    static QString functionPath(const QString &name) { return QStringLiteral("/fn/") + name; }

    std::unique_ptr<FakeHttpServer> cloud;
};

} // namespace tovrin::test
