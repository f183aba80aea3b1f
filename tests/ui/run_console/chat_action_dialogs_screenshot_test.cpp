/*
 * Opens two modal dialogs over a plain 1000 by 700 window, grabs each into a picture and checks
 * that its title, text and buttons can be seen there. A test starts the prompt as a coroutine task
 * and leaves it pending, so that the dialog stays up while the picture is taken. It then accepts
 * the dialog, by mouse in one test and by keyboard in the other, and waits for the task to hand
 * back the answer. The fixture's lookups match the exact wording, so a changed text turns up as a
 * failed check.
 */
#include "controllers/app_themes.h"
#include "controllers/confirmation_prompt.h"
#include "controllers/run_console/chat_actions.h"
#include "pane_test.h"
#include "ui/run_console/runtime_option_text_dialog.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ChatActionDialogsScreenshotTest : public test::PaneTest
{
protected:
    // The label of the open dialog showing exactly text, null when none does.
    static QWidget *labelShowing(QWidget *window, const QString &text)
    {
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->text() == text) {
                return label;
            }
        }
        // A dialog's text may sit in a TextBlock instead of a QLabel, so both kinds are searched;
        // a label wins when both show the text.
        for (TextBlock *block : window->findChildren<TextBlock *>()) {
            if (block->text() == text) {
                return block;
            }
        }
        return nullptr;
    }

    // Compares the whole caption, case included, and gives the first match or null.
    static QWidget *buttonLabelled(QWidget *window, const QString &text)
    {
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }
};

TEST_F(ChatActionDialogsScreenshotTest, TheLocalRuntimeDialogOverTheWindow)
{
    applyTheme(AppThemes::darkTheme());
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1000, 700));
    ModalConfirmationPrompt prompt(window);
    // The task is kept, not waited for: nothing has answered the dialog yet, so waiting here would
    // never end.
    QCoro::Task<bool> answer = prompt.confirm(
        ChatActions::localRuntimeRequest(u"llama3.2 is not available locally yet."_s));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"local_runtime_required_dark"_s).toStdString());

    EXPECT_TRUE(shot.shows(labelShowing(window, u"Local Runtime Required"_s)));
    // The reason passed in comes first, then a blank line and the request's fixed advice, all in a
    // single widget.
    EXPECT_TRUE(shot.shows(labelShowing(window, u"llama3.2 is not available locally yet.\n\nOpen "
                                                "Settings to finish preparing Ollama before "
                                                "starting this run."_s)));
    EXPECT_TRUE(shot.shows(buttonLabelled(window, u"Cancel"_s)));
    EXPECT_TRUE(shot.shows(buttonLabelled(window, u"Open Settings"_s)));

    QTest::mouseClick(buttonLabelled(window, u"Open Settings"_s), Qt::LeftButton);
    EXPECT_TRUE(QCoro::waitFor(std::move(answer)));
    delete window;
}

TEST_F(ChatActionDialogsScreenshotTest, TheResponseDialogWithTypedText)
{
    applyTheme(AppThemes::lightTheme());
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1000, 700));
    ModalRuntimeOptionTextPrompt prompt(window);
    QCoro::Task<std::optional<QString>> answer =
        prompt.promptForText(u"Custom length"_s, u"Say how many words the summary may take."_s);
    auto *field = window->findChild<ComposerField *>(u"option_text.field"_s);
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, u"About 200 words,"_s);
    // A plain Return breaks the line and leaves the dialog open, which gives the two shown lines
    // checked below.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, u"in plain language."_s);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"runtime_option_text_light"_s).toStdString());

    EXPECT_TRUE(shot.shows(labelShowing(window, u"Custom length"_s)));
    EXPECT_TRUE(shot.shows(labelShowing(window, u"Response"_s)));
    EXPECT_TRUE(shot.shows(labelShowing(window, u"Say how many words the summary may take."_s)));
    EXPECT_TRUE(shot.shows(field));
    EXPECT_EQ(field->shownLines(), 2);
    EXPECT_TRUE(shot.shows(buttonLabelled(window, u"Cancel"_s)));
    EXPECT_TRUE(shot.shows(buttonLabelled(window, u"Continue"_s)));

    // Control with Return submits. The answer keeps the break typed earlier, so the two typed
    // parts come back joined by one newline.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(QCoro::waitFor(std::move(answer)), u"About 200 words,\nin plain language."_s);
    delete window;
}

} // namespace
} // namespace tovrin::ui
