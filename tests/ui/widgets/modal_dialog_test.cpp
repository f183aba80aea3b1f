/*
 * Drives modal dialogs, and the confirmation prompt that opens one, with simulated mouse and key
 * events in a shown, active window, and checks what the awaiting side receives. Each test starts
 * the coroutine first, acts on the open dialog while the task is pending, and only then waits for
 * the task; waiting earlier would block with nothing left to answer the question. The dialog and
 * its scrim live under the fixture's window, so one lookup by object name reaches their widgets.
 */
#include "ui/widgets/modal_dialog.h"

#include "coro_test.h"
#include "pane_test.h"
#include "ui/widgets/confirmation_dialog.h"
#include "wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class ModalDialogTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = new QWidget;
        m_window->resize(800, 600);
        m_behind = new QPushButton(u"Behind"_s, m_window);
        m_behind->setGeometry(10, 10, 100, 30);
        m_window->show();
        m_window->activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // the tests send keys to it. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    // Opens a confirmation and answers it with act; gives the prompt's answer.
    bool confirmWith(const ConfirmationRequest &request, const std::function<void()> &act)
    {
        ModalConfirmationPrompt prompt(m_window);
        QCoro::Task<bool> answer = prompt.confirm(request);
        // The coroutine has already run to its first suspension when confirm returns, so the
        // dialog must be open before act looks for its buttons.
        EXPECT_NE(ModalDialog::openIn(m_window), nullptr);
        act();
        const bool confirmed = QCoro::waitFor(std::move(answer));
        // Deferred deletions wait for the event loop, so they are flushed here. Otherwise the next
        // call could find the previous dialog's widgets, which carry the same object names.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return confirmed;
    }

    // Searches all descendants at the time of the call and gives null when none matches, so call
    // it only once the dialog is open.
    QWidget *find(const QString &name) const { return m_window->findChild<QWidget *>(name); }

    QWidget *m_window = nullptr;
    QPushButton *m_behind = nullptr;
};

TEST_F(ModalDialogTest, TheConfirmationAnswersItsActionsEscAndTheScrim)
{
    const ConfirmationRequest request{.title = u"Delete agent?"_s, .text = u"It goes."_s};
    EXPECT_TRUE(
        confirmWith(request, [&] { QTest::mouseClick(find(u"confirm.ok"_s), Qt::LeftButton); }));
    EXPECT_FALSE(confirmWith(
        request, [&] { QTest::mouseClick(find(u"confirm.cancel"_s), Qt::LeftButton); }));
    EXPECT_FALSE(confirmWith(
        request, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }));
    EXPECT_FALSE(confirmWith(request, [&] {
        // The point is local to the scrim, near its top left corner; without one QTest would click
        // the centre.
        QTest::mouseClick(find(u"modal.scrim"_s), Qt::LeftButton, {}, QPoint(5, 5));
    }));
    // Each answer took its dialog and scrim away.
    EXPECT_EQ(find(u"modal.scrim"_s), nullptr);
    EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);
}

TEST_F(ModalDialogTest, AScrimThatTakesClicksAndAForbiddenEscDoNothing)
{
    auto *dialog = new ModalDialog(u"Sign in"_s, nullptr, ModalDialog::ScrimMode::ignoreClicks);
    dialog->setEscapeCancels(false);
    QPushButton *done = dialog->addButton(u"Done"_s, ModalDialog::ButtonKind::filled);
    QObject::connect(done, &QPushButton::clicked, dialog, [dialog] { dialog->finish(u"in"_s); });
    QCoro::Task<std::optional<QVariant>> answer = ModalDialog::run(m_window, dialog);

    QTest::mouseClick(find(u"modal.scrim"_s), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isOpen());
    QTest::mouseClick(done, Qt::LeftButton);
    const std::optional<QVariant> result = QCoro::waitFor(std::move(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toString(), u"in"_s);
}

TEST_F(ModalDialogTest, AModalHoldingATextFieldAnswersItsTextAndKeepsFocusInside)
{
    auto *field = new QLineEdit;
    field->setObjectName(u"prompt.field"_s);
    auto *dialog = new ModalDialog(u"Rename"_s, field);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    QPushButton *ok = dialog->addButton(u"Rename"_s, ModalDialog::ButtonKind::filled);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    // The lambda copies the pointers but reads the text on the click, so what is typed later is
    // included.
    QObject::connect(ok, &QPushButton::clicked, dialog, [=] { dialog->finish(field->text()); });
    dialog->setInitialFocus(field);
    QCoro::Task<std::optional<QVariant>> answer = ModalDialog::run(m_window, dialog);

    // The window's own controls are under the scrim; Tab cycles inside the dialog.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    // The field and two buttons are the stops, so three Tabs make one full round back to the
    // field.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_EQ(QApplication::focusWidget(), field);
    m_behind->setFocus();
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    // The point lies inside the button behind, which spans x 10 to 109 and y 10 to 39, so getting
    // the scrim shows that it covers the button.
    EXPECT_EQ(m_window->childAt(50, 20)->objectName(), u"modal.scrim"_s);

    QTest::keyClicks(field, u"notes"_s);
    QTest::mouseClick(ok, Qt::LeftButton);
    const std::optional<QVariant> result = QCoro::waitFor(std::move(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toString(), u"notes"_s);
}

TEST_F(ModalDialogTest, DestructiveConfirmationsStartOnCancelAndAClosedWindowAnswersNone)
{
    ModalConfirmationPrompt prompt(m_window);
    QCoro::Task<bool> answer =
        prompt.confirm({.title = u"Delete?"_s, .confirmLabel = u"Delete"_s, .destructive = true});
    EXPECT_EQ(QApplication::focusWidget(), find(u"confirm.cancel"_s));
    // The window goes while the question is open: the awaiting side gets "no".
    delete m_window;
    m_window = nullptr;
    EXPECT_FALSE(QCoro::waitFor(std::move(answer)));
}

} // namespace
} // namespace tovrin::ui
