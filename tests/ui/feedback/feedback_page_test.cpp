/*
 * Drives the feedback page with key and mouse events and checks both what the widgets show and
 * what the controller's state holds. The tests on FeedbackPageFixture cover the form, the locked
 * inputs during sending, the discard question, the confirmation and the theme change, with the
 * session and the loopback server's reply deciding how sending ends. The last test opens the page
 * in the whole home screen and follows one report from the draft file to the local cloud's record.
 * Sending, loading and dialogs finish in the event loop, so the tests wait for a state or a widget
 * before checking their results.
 */
#include "ui/feedback/feedback_page.h"

#include "controllers/app_themes.h"
#include "feedback/feedback_page_fixture.h"
#include "home/chat_page_fixture.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/message_banner.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::FakeResponse;
using test::waitUntil;

using FeedbackPageTest = test_support::FeedbackPageFixture;

const QString kSubmitPath = u"/fn/submitFeedback"_s;

// Waits for a modal dialog in the window and looks a button up by object name. Null comes back
// both when no dialog opens in time and when the dialog has no such button, so callers must check
// before clicking.
QPushButton *dialogButton(QWidget *window, const QString &name)
{
    ModalDialog *dialog = nullptr;
    waitUntil([&] {
        dialog = ModalDialog::openIn(window);
        return dialog != nullptr;
    });
    return dialog ? dialog->findChild<QPushButton *>(name) : nullptr;
}

TEST_F(FeedbackPageTest, TheFormShowsItsStateAndForwardsTypingAndChoices)
{
    // No session is stored here, so the page is signed out; the sending at the end relies on that.
    FeedbackPage *page = openPage();
    window->show();
    // isVisible() is false while the window is hidden, so the checks below need it on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const FeedbackPageState &state = page->controller().state();

    EXPECT_EQ(page->title()->text(), u"Feedback"_s);
    EXPECT_EQ(page->closeButton()->toolTip(), u"Back to workspace"_s);
    EXPECT_TRUE(page->formView()->isVisible());
    EXPECT_TRUE(page->footer()->isVisible());
    EXPECT_EQ(page->headerStatus()->text(), u"Draft saved"_s);
    EXPECT_EQ(page->footerStatus()->text(), u"Draft saved"_s);
    EXPECT_EQ(page->contactField()->text(), u"ana@example.com"_s);
    EXPECT_EQ(page->typeChoice()->selectedIndex(), 0);
    EXPECT_EQ(page->typeChoice()->segment(0)->text(), u"Report a bug"_s);
    EXPECT_EQ(page->typeChoice()->segment(1)->text(), u"Suggest a feature"_s);
    EXPECT_TRUE(page->textField(FeedbackText::bugActual)->isVisible());
    EXPECT_FALSE(page->textField(FeedbackText::featureProblem)->isVisible());
    EXPECT_EQ(page->textField(FeedbackText::bugActual)->placeholderText(),
              u"Example: I clicked Load on the Notes MCP server and it stayed on Starting."_s);
    EXPECT_EQ(page->textField(FeedbackText::bugActual)->minimumLines(), 4);
    EXPECT_EQ(page->textField(FeedbackText::bugExpected)->minimumLines(), 3);
    EXPECT_EQ(page->textField(FeedbackText::bugSteps)->maximumLines(), 8);
    EXPECT_EQ(page->areaChoice()->count(), 9);
    EXPECT_EQ(page->areaChoice()->currentText(), u"Agent run"_s);
    EXPECT_TRUE(page->severityChoice()->isVisible());
    // Index 2 is "Medium", the value a report carries when the choice is left alone; index 0,
    // clicked further down, is "Blocking".
    EXPECT_EQ(page->severityChoice()->selectedIndex(), 2);
    EXPECT_FALSE(page->priorityChoice()->isVisible());
    EXPECT_FALSE(page->errorBanner()->isVisible());
    EXPECT_FALSE(page->warningBanner()->isVisible());

    QTest::keyClicks(page->titleField(), u"Crash"_s);
    EXPECT_EQ(state.form.title, u"Crash"_s);
    // The status turns within the key event, so no wait is needed.
    EXPECT_EQ(page->headerStatus()->text(), u"Saving draft..."_s);
    QTest::mouseClick(page->severityChoice()->segment(0), Qt::LeftButton);
    EXPECT_EQ(state.form.bugSeverity, u"Blocking"_s);
    page->areaChoice()->setFocus();
    // Down moves the combo box one entry on, from "Agent run" to "Planner", without opening its
    // list.
    QTest::keyClick(page->areaChoice(), Qt::Key_Down);
    EXPECT_EQ(state.form.area, u"Planner"_s);

    // A feature: its three texts and the priority.
    QTest::mouseClick(page->typeChoice()->segment(1), Qt::LeftButton);
    EXPECT_EQ(state.form.type, FeedbackType::feature);
    ComposerField *problem = page->textField(FeedbackText::featureProblem);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_FALSE(page->textField(FeedbackText::bugActual)->isVisible());
    EXPECT_TRUE(page->priorityChoice()->isVisible());
    EXPECT_FALSE(page->severityChoice()->isVisible());
    EXPECT_EQ(page->labelOf(problem)->text(), u"What workflow should this improve?"_s);

    // Ctrl+Enter submits from any field: here it is refused.
    QTest::keyClick(page->titleField(), Qt::Key_Return, Qt::ControlModifier);
    // The title is filled, yet the problem text is still empty, so the form is refused with the
    // message for that field.
    ASSERT_TRUE(waitUntil([&] { return page->errorBanner()->isVisible(); }));
    EXPECT_EQ(page->errorBanner()->text(),
              u"Describe the workflow this should improve before submitting a feature "
              u"suggestion."_s);

    // Enter breaks the line in a long text; Ctrl+Enter sends. Signed out, sending fails with
    // the service's own message, and "Retry" stays on offer.
    QTest::keyClicks(problem, u"Comparing"_s);
    EXPECT_FALSE(page->errorBanner()->isVisible());
    QTest::keyClick(problem, Qt::Key_Return);
    QTest::keyClicks(problem, u"runs"_s);
    // Enter put one line break between the two typed words and did not submit.
    EXPECT_EQ(state.form.featureProblem, u"Comparing\nruns"_s);
    QTest::keyClick(problem, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return page->warningBanner()->isVisible(); }));
    EXPECT_EQ(page->warningBanner()->text(),
              u"Sign in with your TovrinAI account before sending feedback."_s);
    EXPECT_TRUE(page->retryButton()->isVisible());
    EXPECT_TRUE(page->retryButton()->isEnabled());
    // Exactly one entry: the sending failure went to onError, whereas the refusal above showed in
    // its banner alone.
    EXPECT_EQ(errors,
              QStringList{u"Sign in with your TovrinAI account before sending feedback."_s});
    // The missing session stops the sending before any request leaves.
    EXPECT_TRUE(cloud->requests().isEmpty());

    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

TEST_F(FeedbackPageTest, WhileSendingEveryInputWaits)
{
    storeSession();
    // A reply that never comes keeps the page in its sending state, so the checks below cannot
    // race with its end.
    FakeResponse hang;
    hang.hang = true;
    cloud->on("POST", kSubmitPath, hang);
    FeedbackPage *page = openPage();
    window->show();
    QTest::keyClicks(page->titleField(), u"Slow"_s);
    QTest::keyClicks(page->textField(FeedbackText::bugActual), u"It waits"_s);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->controller().state().submitting; }));
    EXPECT_TRUE(page->submitButton()->isBusy());
    EXPECT_EQ(page->submitButton()->text(), u"Sending..."_s);
    EXPECT_FALSE(page->submitButton()->isEnabled());
    EXPECT_FALSE(page->discardButton()->isEnabled());
    EXPECT_FALSE(page->retryButton()->isEnabled());
    // The casts give the braced list one element type, which deduction needs as the widgets differ
    // in class. The name in the failure message tells which input stayed enabled.
    for (QWidget *input :
         {static_cast<QWidget *>(page->typeChoice()), static_cast<QWidget *>(page->titleField()),
          static_cast<QWidget *>(page->textField(FeedbackText::bugActual)),
          static_cast<QWidget *>(page->areaChoice()),
          static_cast<QWidget *>(page->severityChoice()),
          static_cast<QWidget *>(page->contactField())}) {
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    }
    // The close button always works.
    EXPECT_TRUE(page->closeButton()->isEnabled());
}

TEST_F(FeedbackPageTest, DiscardingAsksFirst)
{
    FeedbackPage *page = openPage();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClicks(page->titleField(), u"Not needed"_s);
    const FeedbackPageState &state = page->controller().state();

    // Esc and "Keep editing" keep the page as it is.
    QTest::mouseClick(page->discardButton(), Qt::LeftButton);
    ModalDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = ModalDialog::openIn(window)) != nullptr; }));
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
        return label->text() == u"Discard feedback draft?"_s;
    }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The first dialog must be gone before Discard is clicked again, or dialogButton could find
    // the closing one.
    ASSERT_TRUE(waitUntil([&] { return ModalDialog::openIn(window) == nullptr; }));
    QTest::mouseClick(page->discardButton(), Qt::LeftButton);
    QPushButton *keep = dialogButton(window, u"confirm.cancel"_s);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->text(), u"Keep editing"_s);
    QTest::mouseClick(keep, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ModalDialog::openIn(window) == nullptr; }));
    EXPECT_EQ(state.form.title, u"Not needed"_s);
    // No status yet: the two closed dialogs reported nothing, so the list at the end has to hold
    // exactly one message.
    EXPECT_TRUE(statuses.isEmpty());

    QTest::mouseClick(page->discardButton(), Qt::LeftButton);
    QPushButton *discard = dialogButton(window, u"confirm.ok"_s);
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(discard->text(), u"Discard draft"_s);
    QTest::mouseClick(discard, Qt::LeftButton);
    // The discard may finish after the click returns, so its effect on the state is waited for
    // before field and status are compared.
    ASSERT_TRUE(waitUntil([&] { return state.form.title.isEmpty(); }));
    EXPECT_EQ(page->titleField()->text(), u""_s);
    EXPECT_EQ(statuses, QStringList{u"Feedback draft discarded."_s});
}

TEST_F(FeedbackPageTest, TheConfirmationAndSendingAnother)
{
    storeSession();
    // Signed in, the request reaches the fake, whose referenceId "FB-3" comes back in the label as
    // "Reference: FB-3".
    cloud->on("POST", kSubmitPath, FakeResponse::json(Json{{"referenceId", "FB-3"}}));
    FeedbackPage *page = openPage();
    window->show();
    QTest::keyClicks(page->titleField(), u"Sent"_s);
    QTest::keyClicks(page->textField(FeedbackText::bugActual), u"It works"_s);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->confirmationView()->isVisible(); }));
    EXPECT_FALSE(page->footer()->isVisible());
    EXPECT_FALSE(page->headerStatus()->isVisible());
    EXPECT_TRUE(page->referenceLabel()->isVisible());
    EXPECT_EQ(page->referenceLabel()->text(), u"Reference: FB-3"_s);
    EXPECT_EQ(page->sendAnotherButton()->text(), u"Send another"_s);
    EXPECT_EQ(statuses, QStringList{u"Feedback sent."_s});

    // The back callback only adds to backs here and leaves the page up, so "Send another" can
    // still be clicked on the same page.
    QTest::mouseClick(page->confirmationBackButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    // Starting over clears title and text but keeps the contact email, and the emptied form counts
    // as a change, so the draft is being saved again.
    QTest::mouseClick(page->sendAnotherButton(), Qt::LeftButton);
    EXPECT_TRUE(page->formView()->isVisible());
    EXPECT_EQ(page->titleField()->text(), u""_s);
    EXPECT_EQ(page->textField(FeedbackText::bugActual)->toPlainText(), u""_s);
    EXPECT_EQ(page->contactField()->text(), u"ana@example.com"_s);
    EXPECT_EQ(page->headerStatus()->text(), u"Saving draft..."_s);
}

TEST_F(FeedbackPageTest, AThemeChangeRestylesThePage)
{
    FeedbackPage *page = openPage();
    window->show();
    // The theme is applied after the page is built, so the page has to react to the change and
    // cannot just pick the colours up at construction.
    applyTheme(AppThemes::lightTheme());
    const ThemeRoles &light = ThemeRoles::current();
    EXPECT_TRUE(page->title()->styleSheet().contains(cssRgba(light.onSurface)));
    EXPECT_TRUE(page->headerStatus()->styleSheet().contains(cssRgba(light.onSurfaceVariant)));
    EXPECT_TRUE(page->labelOf(page->titleField())->styleSheet().contains(cssRgba(light.onSurface)));
    EXPECT_TRUE(page->submitButton()->styleSheet().contains(cssRgba(light.primary)));
    EXPECT_TRUE(page->retryButton()->styleSheet().contains(cssRgba(light.error)));
    const QImage picture = page->grab().toImage();
    // Two pixels in from the left edge at half height lies the page's bare background: in a
    // picture 700 high, the pixel (2, 350). rgb() leaves transparency out of the comparison.
    EXPECT_EQ(picture.pixelColor(2, picture.height() / 2).rgb(), light.surface.rgb());
}

// The page in the home screen, sending to the local development cloud.
using FeedbackPageInHomeScreenTest = test_support::ChatPageFixture;

TEST_F(FeedbackPageInHomeScreenTest, AReportReachesTheLocalCloudAndLeavingKeepsTheDraft)
{
    // False also covers a cloud that never became ready, so the test ends here and not in a later
    // timeout.
    ASSERT_TRUE(signInEarlier());
    m_window->show();
    ChatPageState &state = m_page->state();
    ASSERT_TRUE(waitUntil([&] { return state.agentsLoaded(); }, 30s));
    // Gives the feedback page once its draft is loaded, or null when the primary view is something
    // else or loading does not end in time. It asks m_page afresh each time, as the view may
    // change between calls.
    const auto shownPage = [&]() -> FeedbackPage * {
        auto *page = qobject_cast<FeedbackPage *>(m_page->primaryView());
        return page && waitUntil([page] { return !page->controller().state().loading; }) ? page
                                                                                         : nullptr;
    };

    state.showFeedback();
    FeedbackPage *page = shownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->contactField()->text(), u"ana@example.com"_s);
    QTest::keyClicks(page->titleField(), u"Notes server stays on Starting"_s);

    // Another primary view within the wait: what was typed is kept all the same.
    state.showMcpSetup();
    const QString draftPath = AppPaths::instance().feedbackDraftPath();
    // The draft is written in the background, so the file is polled; while it does not exist the
    // text counts as empty and the wait goes on.
    ASSERT_TRUE(waitUntil([&] {
        return FileIo::readUtf8IfExists(draftPath).value_or(QString()).contains(
            u"Notes server stays on Starting"_s);
    }));

    state.showFeedback();
    page = shownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->titleField()->text(), u"Notes server stays on Starting"_s);
    QTest::keyClicks(page->textField(FeedbackText::bugActual), u"Load never finishes."_s);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->confirmationView()->isVisible(); }, 20s));
    EXPECT_EQ(page->referenceLabel()->text(), u"Reference: local-1"_s);
    EXPECT_EQ(state.appStatusMessage(), u"Feedback sent."_s);
    EXPECT_EQ(state.appStatusTone(), ChatPageState::AppStatusTone::success);
    // A sent report must leave no draft file, or the next visit would offer it again.
    EXPECT_FALSE(QFileInfo::exists(draftPath));

    const std::vector<Json> received =
        FileIo::readJsonLines(tempFolder(u"cloud"_s) + u"/feedback.jsonl"_s);
    ASSERT_EQ(received.size(), 1);
    const Json &feedback = received[0]["feedback"];
    // value() gives the fallback "" for a missing key, so a field left out shows up as a failed
    // comparison.
    EXPECT_EQ(received[0].value("email", ""), "ana@example.com");
    EXPECT_EQ(feedback.value("type", ""), "bug");
    EXPECT_EQ(feedback.value("title", ""), "Notes server stays on Starting");
    EXPECT_EQ(feedback["body"].value("actual", ""), "Load never finishes.");
    // The severity was never touched and comes from the form's default; type and contact email
    // were not set by the test either.
    EXPECT_EQ(feedback.value("severity", ""), "Medium");
    EXPECT_EQ(feedback.value("contactEmail", ""), "ana@example.com");

    // In the home screen the back callback really changes the primary view, to the workspace.
    QTest::mouseClick(page->confirmationBackButton(), Qt::LeftButton);
    EXPECT_EQ(state.primaryView(), ChatPageState::PrimaryView::workspace);
}

} // namespace
} // namespace tovrin::ui
