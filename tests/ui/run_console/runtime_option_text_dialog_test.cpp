/*
 * Opens the option text dialog through its prompt, acts on it like a user and checks the answer
 * that the coroutine yields. answerWith() carries each round: it starts the prompt, waits for the
 * field to have the focus, lets the test act, then waits for the result. A text means that the
 * user confirmed, an empty optional that the dialog was dismissed.
 */
#include "ui/run_console/runtime_option_text_dialog.h"

#include "pane_test.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class RuntimeOptionTextDialogTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = new QWidget;
        m_window->resize(800, 600);
        m_window->show();
        m_window->activateWindow();
        // The dialog's field can only get the keyboard focus inside an active window, so nothing
        // may start before.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    // Opens the dialog through the prompt, lets act answer it and gives the answer.
    std::optional<QString> answerWith(const QString &helper,
                                      const std::function<void(ComposerField *)> &act)
    {
        ModalRuntimeOptionTextPrompt prompt(m_window);
        // A QCoro task runs at once up to its first suspension, so the dialog can be looked up on
        // the next line. The prompt has to outlive the task, which is why both are locals here.
        QCoro::Task<std::optional<QString>> answer = prompt.promptForText(u"Custom"_s, helper);
        ModalDialog *dialog = ModalDialog::openIn(m_window);
        EXPECT_NE(dialog, nullptr);
        // Without a dialog nobody could answer, and waiting for the task would not end.
        if (!dialog) {
            return std::nullopt;
        }
        auto *field = dialog->findChild<ComposerField *>(u"option_text.field"_s);
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
        m_field = field;
        act(field);
        // Runs an event loop until the task completes. The deferred deletions are flushed
        // afterwards, so callers can check that the dialog is gone.
        std::optional<QString> result = QCoro::waitFor(std::move(answer));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result;
    }

    QWidget *find(const QString &name) const { return m_window->findChild<QWidget *>(name); }

    QWidget *m_window = nullptr;
    // Turns null by itself once the field is deleted, so it can be checked after the dialog has
    // closed.
    QPointer<ComposerField> m_field;
};

TEST_F(RuntimeOptionTextDialogTest, EnterBreaksTheLineAndCtrlEnterOrContinueAnswers)
{
    const std::optional<QString> typed =
        answerWith(u"  Describe it  "_s, [&](ComposerField *field) {
            EXPECT_EQ(field->minimumLines(), 2);
            EXPECT_EQ(field->maximumLines(), 5);
            const auto *helper = qobject_cast<TextBlock *>(find(u"option_text.helper"_s));
            ASSERT_NE(helper, nullptr);
            // The spaces around the helper text given above are trimmed.
            EXPECT_EQ(helper->text(), u"Describe it"_s);
            QTest::keyClicks(field, u"first"_s);
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, u"second"_s);
            QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        });
    EXPECT_EQ(typed, u"first\nsecond"_s);
    // The dialog and its field are gone once it has answered.
    EXPECT_TRUE(m_field.isNull());
    EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);

    const std::optional<QString> clicked = answerWith(QString(), [&](ComposerField *field) {
        // An empty helper creates no label at all, not an empty one.
        EXPECT_EQ(find(u"option_text.helper"_s), nullptr);
        QTest::keyClicks(field, u"ok"_s);
        QTest::mouseClick(find(u"option_text.continue"_s), Qt::LeftButton);
    });
    EXPECT_EQ(clicked, u"ok"_s);
}

TEST_F(RuntimeOptionTextDialogTest, CancelEscapeAndTheScrimGiveNoText)
{
    const std::vector<std::function<void(ComposerField *)>> dismissals = {
        [&](ComposerField *) { QTest::mouseClick(find(u"option_text.cancel"_s), Qt::LeftButton); },
        [&](ComposerField *field) { QTest::keyClick(field, Qt::Key_Escape); },
        [&](ComposerField *) {
            // The point near the corner of the 800 by 600 window lies on the scrim, away from the
            // dialog.
            QTest::mouseClick(find(u"modal.scrim"_s), Qt::LeftButton, {}, QPoint(5, 5));
        },
    };
    for (const auto &dismiss : dismissals) {
        const std::optional<QString> answer = answerWith(u"Why?"_s, [&](ComposerField *field) {
            // Text is typed first, so that each way of dismissal has something to discard.
            QTest::keyClicks(field, u"typed"_s);
            dismiss(field);
        });
        // Tests for a missing value. An empty string would count as an answer and fail here.
        EXPECT_FALSE(answer);
    }
}

} // namespace
} // namespace tovrin::ui
