/*
 * Hosts one feedback page in a bare window and points the account and feedback services at a
 * loopback HTTP server whose replies a test can script. SetUp makes the server, the settings and
 * the window; openPage adds the page, and its callbacks record statuses, errors and back presses
 * in members that tests compare afterwards. A test that needs a signed-in account calls
 * storeSession before openPage, since without it sending ends in the sign-in message.
 */
#pragma once

#include "controllers/feedback/feedback_page_controller.h"
#include "fake_http_server.h"
#include "models/account_session.h"
#include "models/timestamp.h"
#include "pane_test.h"
#include "platform/build_settings.h"
#include "services/account/account_auth_service.h"
#include "services/account/feedback_service.h"
#include "services/system/windows_credential_service.h"
#include "ui/feedback/feedback_page.h"
#include "wait.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tovrin::ui::test_support {

using namespace Qt::StringLiterals;

// A feedback page in a window of its own, signed in, its feedback function a loopback fake at
// "/fn/submitFeedback".
class FeedbackPageFixture : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        cloud = std::make_unique<test::FakeHttpServer>();
        // current() hands out a reference, so these writes change the shared settings in place.
        // They come before the account service is made, which can then read the loopback addresses
        // at any time.
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.functionsBaseUrl = cloud->baseUrl() + u"/fn"_s;
        settings.secureTokenBaseUrl = cloud->baseUrl() + u"/st"_s;
        settings.identityWebKey = u"web-key"_s;
        auth = std::make_unique<AccountAuthService>();
        window = new QWidget;
        window->resize(1024, 700);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override
    {
        // The window takes the page with it. Tasks the page started in home are then awaited while
        // auth and the server, which they may still use, are alive.
        delete window;
        window = nullptr;
        QCoro::waitFor(home.waitForAll());
        auth.reset();
        cloud.reset();
        PaneTest::TearDown();
    }

    // A session whose ID token is fresh for an hour, as a signed-in account has.
    static void storeSession()
    {
        const AccountSession session{u"uid-1"_s, u"ana@example.com"_s, u"id-token-1"_s,
                                     u"refresh-1"_s, Timestamp::nowUtc().addSecs(3600).toIso8601()};
        QCoro::waitFor(WindowsCredentialService().writeJson(session.toJson()));
    }

    // The page as the home screen builds it, shown and loaded.
    FeedbackPage *openPage()
    {
        FeedbackPageInputs inputs;
        inputs.contactEmail = u"ana@example.com"_s;
        inputs.feedbackService = std::make_shared<FeedbackService>(*auth);
        inputs.onBack = [this] { ++backs; };
        inputs.onStatus = [this](const QString &message) { statuses.append(message); };
        inputs.onError = [this](const QString &message) { errors.append(message); };
        inputs.tasks = &home;
        auto *page = new FeedbackPage(std::move(inputs), window);
        window->layout()->addWidget(page);
        // A timeout is only recorded as a failure here, and the page is returned all the same.
        EXPECT_TRUE(test::waitUntil([page] { return !page->controller().state().loading; }));
        return page;
    }

    std::unique_ptr<test::FakeHttpServer> cloud;
    std::unique_ptr<AccountAuthService> auth;
    TaskScope home;
    QWidget *window = nullptr;
    QStringList statuses;
    QStringList errors;
    int backs = 0;
};

} // namespace tovrin::ui::test_support
