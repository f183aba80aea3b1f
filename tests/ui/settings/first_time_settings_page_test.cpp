#include "ui/settings/first_time_settings_page.h"

#include "first_time_settings_page_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using FirstTimeSettingsPageTest = test_support::FirstTimeSettingsPageFixture;

TEST_F(FirstTimeSettingsPageTest, TheCloseControlAndEscGiveFalseWhileOffered)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    FirstTimeSettingsPage *page = openPage();
    EXPECT_EQ(page->geometry(), window->rect());
    EXPECT_TRUE(page->closeControl()->isVisible());
    EXPECT_FALSE(page->loadingBar()->isVisible());
    EXPECT_EQ(page->providerChoice()->count(), 3);
    EXPECT_EQ(page->providerChoice()->itemText(1), u"Ollama (Local)"_s);
    EXPECT_FALSE(page->apiKeyField()->isVisible());

    // Choosing OpenAI shows the masked key field with its hint.
    page->providerChoice()->setCurrentIndex(0);
    Q_EMIT page->providerChoice()->activated(0);
    EXPECT_TRUE(page->apiKeyField()->isVisible());
    EXPECT_EQ(page->apiKeyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->apiKeyField()->placeholderText(), u"sk-..."_s);
    EXPECT_TRUE(page->openAiModelChoice()->isVisible());
    EXPECT_FALSE(page->installationCard()->isVisible());
    EXPECT_FALSE(page->saveButton()->isEnabled());

    QPointer<FirstTimeSettingsPage> alive(page);
    QTest::keyClick(page->apiKeyField(), Qt::Key_Escape);
    EXPECT_FALSE(page->controller().isShown());
    EXPECT_FALSE(page->controller().result());
    EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }));

    FirstTimeSettingsPage *second = openPage();
    QTest::mouseClick(second->closeControl(), Qt::LeftButton);
    EXPECT_FALSE(second->controller().isShown());
    EXPECT_FALSE(second->controller().result());
}

TEST_F(FirstTimeSettingsPageTest, AfterRefreshingTheModelsTheFocusIsOnTheModelNotOnCancel)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    FirstTimeSettingsPage *page = openPage();
    page->providerChoice()->setCurrentIndex(0);
    Q_EMIT page->providerChoice()->activated(0);
    QTest::keyClicks(page->apiKeyField(), u"sk-test"_s);
    ASSERT_TRUE(page->refreshModelsButton()->isEnabled());

    // The check (refused at once: no OpenAI address in tests) disables the focused button.
    page->refreshModelsButton()->setFocus();
    QTest::keyClick(page->refreshModelsButton(), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return !page->controller().state().checkingOpenAiModels; }));
    QWidget *focused = QApplication::focusWidget();
    EXPECT_NE(focused, page->cancelButton());
    EXPECT_EQ(focused, page->openAiModelChoice());
}

} // namespace
} // namespace tovrin::ui
