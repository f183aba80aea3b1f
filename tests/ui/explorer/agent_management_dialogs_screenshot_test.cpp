/*
 * Renders the rename and delete dialogs over a plain window and checks colours as well as
 * visibility. Each test applies its theme, builds the window, starts the dialog's task without
 * waiting for it and takes the picture. Escape then lets the pending task finish with the
 * cancelled answer. The window is deleted last, once the task that uses it has ended.
 */
#include "controllers/app_themes.h"
#include "controllers/home/chat_page_state.h"
#include "pane_test.h"
#include "ui/explorer/rename_agent_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AgentManagementDialogsScreenshotTest : public test::PaneTest
{
protected:
    // A window with something behind the scrim.
    static QWidget *makeWindow()
    {
        auto *window = new QWidget;
        auto *behind = new QLabel(u"Agents"_s, window);
        behind->setGeometry(20, 20, 200, 30);
        return window;
    }
};

TEST_F(AgentManagementDialogsScreenshotTest, TheRenameDialogWithTheNameSelected)
{
    applyTheme(AppThemes::darkTheme());
    QWidget *window = makeWindow();
    test::WidgetScreenshot shot(window, QSize(900, 600));
    AgentManagementDialogs dialogs = modalAgentManagementDialogs(window);
    // The task stays pending in this variable while the picture is taken. Waiting for it here
    // would block, since the key that ends it is sent further down.
    QCoro::Task<std::optional<QString>> answer =
        dialogs.showRenameAgentDialog(u"Market Researcher"_s);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"rename_agent_dialog_dark"_s).toStdString());

    ModalDialog *dialog = ModalDialog::openIn(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(shot.shows(dialog));
    for (const QString &name :
         {u"rename_agent.field"_s, u"rename_agent.cancel"_s, u"rename_agent.rename"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(shot.shows(window->findChild<QWidget *>(name)));
    }
    // "Rename" is the filled action in the primary colour.
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect rename = shot.rectOf(window->findChild<QWidget *>(u"rename_agent.rename"_s));
    // The fill must cover more than a quarter of the button: at 80 by 36 pixels that is over 720
    // of 2880, more than thin lettering in that colour would give.
    EXPECT_GT(shot.countPixels(
                  rename, [&](QColor c) { return test::colorDistance(c, roles.primary) <= 30; }),
              rename.width() * rename.height() / 4);

    QTest::keyClick(window->findChild<QLineEdit *>(u"rename_agent.field"_s), Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(std::move(answer)), std::nullopt);
    delete window;
}

TEST_F(AgentManagementDialogsScreenshotTest, TheDeleteDialogWithItsActionInTheErrorColour)
{
    applyTheme(AppThemes::lightTheme());
    QWidget *window = makeWindow();
    test::WidgetScreenshot shot(window, QSize(900, 600));
    AgentManagementDialogs dialogs = modalAgentManagementDialogs(window);
    QCoro::Task<bool> answer =
        dialogs.confirm(ChatPageState::deleteAgentConfirmation(u"Market Researcher"_s));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"delete_agent_dialog_light"_s).toStdString());

    ModalDialog *dialog = ModalDialog::openIn(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(shot.shows(dialog));
    EXPECT_TRUE(shot.shows(window->findChild<QWidget *>(u"confirm.text"_s)));
    EXPECT_TRUE(shot.shows(window->findChild<QWidget *>(u"confirm.cancel"_s)));
    // "Delete" is written in the error colour.
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect remove = shot.rectOf(window->findChild<QWidget *>(u"confirm.ok"_s));
    // A single pixel close to the error colour is enough here, because thin antialiased letters
    // leave few pixels at full strength, unlike a filled button.
    EXPECT_GT(shot.countPixels(remove,
                               [&](QColor c) { return test::colorDistance(c, roles.error) <= 40; }),
              0);

    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(std::move(answer)));
    delete window;
}

} // namespace
} // namespace tovrin::ui
