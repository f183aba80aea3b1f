/*
 * Drives the dialog for adding a remote server by URL with the keyboard alone and compares its
 * answer with what was typed. ask() is started first and left pending while the test fills in the
 * fields, and its result is collected at the end. On the way the test follows how the name and id
 * are derived from the address, and how a rejected id keeps the dialog open.
 */
#include "pane_test.h"
#include "ui/mcp_setup/add_remote_mcp_server_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class McpSetupDialogsTest : public test::PaneTest
{
};

TEST_F(McpSetupDialogsTest, TheUrlDialogFillsItsFieldsAndEnterWalksThemToTheAnswer)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    window.activateWindow();
    // The focus checks below need an active window, since hasFocus() is false for widgets in an
    // inactive one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // "linear" is passed as an id already in use. The task is not waited for yet, because it
    // finishes only when the dialog is answered.
    QCoro::Task<std::optional<RemoteMcpServerDraft>> answer =
        AddRemoteMcpServerDialog::ask(&window, {u"linear"_s});
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(&window) != nullptr; }));
    ModalDialog *dialog = ModalDialog::openIn(&window);
    AddRemoteMcpServerDialog *body = AddRemoteMcpServerDialog::bodyOf(dialog);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(dialog->width(), AddRemoteMcpServerDialog::kWidth);
    ASSERT_TRUE(test::waitUntil([&] { return body->urlField()->hasFocus(); }));
    EXPECT_EQ(body->urlField()->objectName(), u"mcp-url-input"_s);
    EXPECT_EQ(body->urlField()->placeholderText(), u"https://example.com/mcp"_s);

    QTest::keyClicks(body->urlField(), u"https://mcp.linear.app/mcp"_s);
    // The host "mcp.linear.app" gives the name "Linear" and the id "linear"; as that id is taken,
    // it becomes "linear-2".
    EXPECT_EQ(body->displayNameField()->text(), u"Linear"_s);
    EXPECT_EQ(body->serverIdField()->text(), u"linear-2"_s);
    QTest::keyClick(body->urlField(), Qt::Key_Return);
    EXPECT_TRUE(body->displayNameField()->hasFocus());
    body->displayNameField()->selectAll();
    QTest::keyClicks(body->displayNameField(), u"Tracker"_s);
    QTest::keyClick(body->displayNameField(), Qt::Key_Return);
    EXPECT_TRUE(body->serverIdField()->hasFocus());
    // The typed name stays when the address changes; the id follows it.
    QTest::keyClicks(body->urlField(), u"/x"_s);
    EXPECT_EQ(body->displayNameField()->text(), u"Tracker"_s);
    // The added path part makes the id "linear-x", which is free and so needs no number.
    EXPECT_EQ(body->serverIdField()->text(), u"linear-x"_s);

    // A bad id shows its message and keeps the dialog open.
    body->serverIdField()->selectAll();
    // The space is what makes this id invalid.
    QTest::keyClicks(body->serverIdField(), u"my tracker"_s);
    QTest::keyClick(body->serverIdField(), Qt::Key_Return);
    EXPECT_TRUE(body->errorLabel()->isVisible());
    EXPECT_EQ(body->errorLabel()->text(),
              u"Server ID can use letters, numbers, underscores, and hyphens."_s);
    EXPECT_TRUE(dialog->isOpen());

    body->serverIdField()->selectAll();
    QTest::keyClicks(body->serverIdField(), u"tracker"_s);
    QTest::keyClick(body->serverIdField(), Qt::Key_Return);
    // Return on a valid id has answered the dialog, so the task can finish. The address in the
    // draft includes the "/x" typed later.
    const std::optional<RemoteMcpServerDraft> draft = QCoro::waitFor(std::move(answer));
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(*draft, (RemoteMcpServerDraft{u"tracker"_s, u"Tracker"_s,
                                            u"https://mcp.linear.app/mcp/x"_s}));
}

} // namespace
} // namespace tovrin::ui
