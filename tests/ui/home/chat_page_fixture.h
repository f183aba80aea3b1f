#pragma once

#include "app/app_services.h"
#include "app/home_screen_services.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/theme_notifier.h"
#include "dev_cloud_process.h"
#include "pane_test.h"
#include "services/account/account_auth_service.h"
#include "test_paths.h"
#include "ui/home/chat_page.h"
#include "ui/settings/account_sign_in_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tovrin::ui::test_support {

using namespace Qt::StringLiterals;

// The home screen in a window of its own, over the program's real service bundle.
class ChatPageFixture : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // The account service reads the cloud's address when the bundle makes it.
        m_cloud = std::make_unique<test::DevCloudProcess>(
            QString::fromUtf8(TOVRIN_DEVCLOUD_PATH), tempFolder(u"cloud"_s) + u"/state.json"_s);
        m_cloudReady = QCoro::waitFor(m_cloud->waitUntilReady());
        m_cloud->useInSettings();
        m_services.emplace();
        m_window = new QWidget;
        m_window->resize(1200, 800);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_themes.emplace();
        m_page = new ChatPage(homeScreenServicesOf(*m_services), *m_themes, std::move(m_extensions),
                              m_window);
        layout->addWidget(m_page);
    }

    void TearDown() override
    {
        ChatPageState &state = m_page->state();
        state.dispose();
        QCoro::waitFor(state.waitForClosingWork());
        test::waitUntil([&] { return state.tasks().runningCount() == 0; });
        delete m_window;
        m_themes.reset();
        m_services.reset();
        m_cloud.reset();
        PaneTest::TearDown();
    }

    // An earlier run of the program signed the account in at the cloud: the session is stored
    // for the start-up to restore. Runs use OpenAI.
    bool signInEarlier()
    {
        if (!m_cloudReady) {
            return false;
        }
        const AccountSession session =
            QCoro::waitFor(m_cloud->signIn(m_services->accountAuthService(), u"ana@example.com"_s));
        useOpenAiForRuns();
        return !session.uid.isEmpty();
    }

    AccountSignInDialog *openSignInDialog() const
    {
        ModalDialog *modal = nullptr;
        test::waitUntil([&] {
            modal = ModalDialog::openIn(m_window);
            return modal != nullptr;
        });
        return modal ? qobject_cast<AccountSignInDialog *>(modal->content()) : nullptr;
    }

    // What a derived fixture gives the page, set before SetUp.
    ChatPageExtensions m_extensions;
    std::optional<AppServices> m_services;
    std::optional<ThemeNotifier> m_themes;
    QWidget *m_window = nullptr;
    ChatPage *m_page = nullptr;
    std::unique_ptr<test::DevCloudProcess> m_cloud;
    bool m_cloudReady = false;
};

} // namespace tovrin::ui::test_support
