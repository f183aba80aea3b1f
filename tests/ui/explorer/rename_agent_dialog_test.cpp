/*
 * Opens the rename and delete dialogs in a live window and tries their ways out: keys, buttons
 * and, for renaming, a click on the scrim. Both helpers take the same path: start the task, find
 * the dialog, let the test's function act on it and wait for the answer. That function must close
 * the dialog, or the wait would not end. Deferred deletions are then carried out, so that the next
 * round does not meet remains of the last one.
 */
#include "ui/explorer/rename_agent_dialog.h"

#include "controllers/home/chat_page_state.h"
#include "pane_test.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AgentManagementDialogsTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = new QWidget;
        m_window->resize(800, 600);
        m_window->show();
        m_window->activateWindow();
        // The focus checks below compare with QApplication::focusWidget(), which is null without
        // an active window, so no test starts before the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
        m_dialogs = modalAgentManagementDialogs(m_window);
    }

    // Opens the rename dialog for "Researcher", acts on it and gives its answer.
    std::optional<QString> renameWith(const std::function<void(QLineEdit *)> &act)
    {
        QCoro::Task<std::optional<QString>> answer =
            m_dialogs.showRenameAgentDialog(u"Researcher"_s);
        // The lookup follows the call without a wait, so it relies on the dialog being open by the
        // time the task first suspends.
        ModalDialog *dialog = ModalDialog::openIn(m_window);
        EXPECT_NE(dialog, nullptr);
        auto *field = dialog->findChild<QLineEdit *>(u"rename_agent.field"_s);
        // act() runs only once the field has the focus, so the keys it sends meet the dialog in
        // its settled state.
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == field; }));
        act(field);
        std::optional<QString> result = QCoro::waitFor(std::move(answer));
        // An object passed to deleteLater() stays until its event is handled. Sending those events
        // now keeps a closed dialog from being found by name in the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }

    // Opens the delete confirmation, acts on it and gives its answer.
    bool deleteWith(const std::function<void(ModalDialog *)> &act)
    {
        QCoro::Task<bool> answer =
            m_dialogs.confirm(ChatPageState::deleteAgentConfirmation(u"Researcher"_s));
        ModalDialog *dialog = ModalDialog::openIn(m_window);
        EXPECT_NE(dialog, nullptr);
        act(dialog);
        const bool confirmed = QCoro::waitFor(std::move(answer));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return confirmed;
    }

    // Looks through labels at any depth and needs the exact text, so a label that merely contains
    // it does not count.
    static bool hasLabel(QWidget *dialog, const QString &text)
    {
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](const QLabel *label) { return label->text() == text; });
    }

    QWidget *m_window = nullptr;
    AgentManagementDialogs m_dialogs;
};

TEST_F(AgentManagementDialogsTest, RenameOpensWithTheNameSelectedAndAnswersItsActions)
{
    EXPECT_EQ(renameWith([](QLineEdit *field) {
                  // openIn() gets the field here and not the window, so it must also find the
                  // dialog from a widget inside it.
                  ModalDialog *dialog = ModalDialog::openIn(field);
                  EXPECT_TRUE(hasLabel(dialog, u"Rename Agent"_s));
                  EXPECT_TRUE(hasLabel(dialog, u"New Name"_s));
                  EXPECT_EQ(field->text(), u"Researcher"_s);
                  EXPECT_EQ(field->selectedText(), u"Researcher"_s);
                  // Typing replaces the selected name; Enter renames.
                  QTest::keyClicks(field, u"Editor"_s);
                  QTest::keyClick(field, Qt::Key_Return);
              }),
              u"Editor"_s);
    EXPECT_EQ(
        renameWith([](QLineEdit *field) {
            // The spaces come back unchanged: " Writer " is the answer. The dialog does not trim,
            // so a caller that wants a trimmed name has to do that itself.
            field->setText(u" Writer "_s);
            ModalDialog::openIn(field)->findChild<QPushButton *>(u"rename_agent.rename"_s)->click();
        }),
        u" Writer "_s);
    EXPECT_EQ(
        renameWith([](QLineEdit *field) {
            ModalDialog::openIn(field)->findChild<QPushButton *>(u"rename_agent.cancel"_s)->click();
        }),
        std::nullopt);
    EXPECT_EQ(renameWith([](QLineEdit *field) { QTest::keyClick(field, Qt::Key_Escape); }),
              std::nullopt);
    EXPECT_EQ(renameWith([this](QLineEdit *) {
                  // The point (5, 5) lies in the scrim's corner, away from the dialog. A click
                  // there gives no name, just like Cancel and Escape.
                  QTest::mouseClick(m_window->findChild<QWidget *>(u"modal.scrim"_s),
                                    Qt::LeftButton, {}, QPoint(5, 5));
              }),
              std::nullopt);
    EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);
}

TEST_F(AgentManagementDialogsTest, DeleteStartsOnCancelAndOnlyDeleteConfirms)
{
    EXPECT_FALSE(deleteWith([](ModalDialog *dialog) {
        EXPECT_TRUE(hasLabel(dialog, u"Delete Agent"_s));
        auto *cancel = dialog->findChild<QPushButton *>(u"confirm.cancel"_s);
        // The focus must start on Cancel, so that a key pressed too soon does not delete the
        // agent.
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == cancel; }));
        EXPECT_EQ(dialog->findChild<QPushButton *>(u"confirm.ok"_s)->text(), u"Delete"_s);
        EXPECT_EQ(dialog->findChild<TextBlock *>(u"confirm.text"_s)->text(),
                  u"Are you sure you want to delete Researcher?"_s);
        // Space on the focused action cancels.
        QTest::keyClick(cancel, Qt::Key_Space);
    }));
    EXPECT_FALSE(deleteWith([](ModalDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }));
    // The click on "Delete" is the one round that gives true; Space on Cancel and Escape both gave
    // false.
    EXPECT_TRUE(deleteWith([](ModalDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"confirm.ok"_s), Qt::LeftButton);
    }));
}

} // namespace
} // namespace tovrin::ui
