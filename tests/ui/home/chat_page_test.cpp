#include "ui/home/chat_page.h"

#include "app/app_services.h"
#include "chat_page_fixture.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/theme_notifier.h"
#include "dev_cloud_process.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "pane_test.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "services/runs/agent_execution_ui_bindings.h"
#include "ui/home/startup_splash.h"
#include "ui/settings/account_sign_in_dialog.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

using ChatPageTest = test_support::ChatPageFixture;

TEST_F(ChatPageTest, SignsInAtTheCloudAnswersTheFirstRunPageAndLoadsTheAgents)
{
    ASSERT_TRUE(m_cloudReady);
    AgentService store(AppPaths::instance());
    QCoro::waitFor(
        store.saveAgents({std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now()),
                          std::make_shared<Agent>(u"a2"_s, u"Writer"_s, Timestamp::now())}));
    EXPECT_EQ(m_page->shownArea(), m_page->splash());

    m_window->show();
    // No stored session: only the blank (no status bar) with the dialog over it.
    AccountSignInDialog *dialog = openSignInDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(m_page->shownArea(), m_page->signedOutBlank());
    EXPECT_FALSE(m_page->statusBarSlot()->isVisible());
    EXPECT_TRUE(m_page->titleBarSlot()->isVisibleTo(m_page));

    QTest::keyClicks(dialog->emailField(), u"ana@example.com"_s);
    QTest::mouseClick(dialog->emailButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog->codeField()->isVisible(); }, 30s));
    const QString code = QCoro::waitFor(m_cloud->codeFor(u"ana@example.com"_s));
    ASSERT_FALSE(code.isEmpty());
    QTest::keyClicks(dialog->codeField(), code);
    QTest::keyClick(dialog->codeField(), Qt::Key_Return);

    // A new account has no model yet: the first-run page lies over the splash.
    FirstTimeSettingsPage *firstRun = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            firstRun = m_window->findChild<FirstTimeSettingsPage *>();
            return firstRun && !firstRun->controller().state().loading;
        },
        30s));
    EXPECT_EQ(m_page->shownArea(), m_page->splash());
    FirstTimeSetupPageController &answers = firstRun->controller();
    answers.changeProvider(u"anthropic"_s);
    answers.setApiKeyText(u"sk-ant-test"_s);
    answers.setRemoteModelText(u"claude-sonnet-4-5"_s);
    ASSERT_TRUE(waitUntil([&] { return firstRun->saveButton()->isEnabled(); }));
    QTest::mouseClick(firstRun->saveButton(), Qt::LeftButton);

    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return m_page->shownArea() == m_page->loadedArea(); }, 30s));
    EXPECT_TRUE(m_page->statusBarSlot()->isVisible());
    ASSERT_EQ(state.agents().size(), 2);
    EXPECT_EQ(state.selectedAgentId(), u"a1"_s);
    EXPECT_TRUE(state.isSignedIn());
    EXPECT_EQ(state.accountEmail(), u"ana@example.com"_s);
    EXPECT_FALSE(state.selectedRunLlmId().isEmpty());
    EXPECT_TRUE(m_window->isVisible());

    // The run host writes the shared agents through the bindings it hands to runs.
    const AgentExecutionUiBindings bindings = state.runHost().executionUiBindings();
    std::shared_ptr<Agent> writer = bindings.trackedAgentById(u"a2"_s);
    ASSERT_NE(writer, nullptr);
    bindings.updateUi([&] { writer->name = u"Editor"_s; });
    QCoro::waitFor(bindings.flushAgentSave(writer));
    EXPECT_TRUE(FileIo::readUtf8IfExists(AppPaths::instance().agentRecordPath(u"a2"_s))
                    .value_or(QString())
                    .contains(u"Editor"_s));
}

TEST_F(ChatPageTest, CancellingTheSignInDialogClosesTheWindow)
{
    m_window->show();
    AccountSignInDialog *dialog = openSignInDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !m_window->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return m_page->state().tasks().runningCount() == 0; }));
    EXPECT_FALSE(m_page->state().agentsLoaded());
}

} // namespace
} // namespace tovrin::ui
