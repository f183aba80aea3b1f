/*
 * Photographs the feedback page in both themes and three window sizes, then checks the pictures
 * for parts that are missing, scrolled away, cut short or overlapping. One test fills a bug
 * report, lets the fake server refuse it and takes two pictures, of the form's top and of its end;
 * the other photographs the discard dialog and then the confirmation. Both apply the theme before
 * building the page and take a new picture after each change, before checking it.
 */
#include "controllers/app_themes.h"
#include "feedback/feedback_page_fixture.h"
#include "ui/feedback/feedback_page.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/message_banner.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::FakeResponse;

struct Look
{
    const char *name;
    bool dark;
    QSize size;
};

// Three sizes times two themes give six runs of each test. The name ends up in picture names and
// in test names, so it must be unique and hold just letters, digits and underscores.
const Look kLooks[] = {
    {"dark_1024x700", true, {1024, 700}},   {"light_1024x700", false, {1024, 700}},
    {"dark_1400x900", true, {1400, 900}},   {"light_1400x900", false, {1400, 900}},
    {"dark_1920x1080", true, {1920, 1080}}, {"light_1920x1080", false, {1920, 1080}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Look.
// Failure output then shows light_1400x900, say, instead of the raw bytes of the struct.
void PrintTo(const Look &look, std::ostream *out)
{
    *out << look.name;
}

// The controls a reader sees: what shows text or takes input.
bool isControl(const QWidget *widget)
{
    // The casts also match subclasses, so push buttons and tool buttons both count as
    // QAbstractButton. Plain containers and inner parts such as a text edit's viewport match none
    // and are not measured.
    return qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
           || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QPlainTextEdit *>(widget)
           || qobject_cast<const QComboBox *>(widget);
}

class FeedbackPageScreenshotTest : public test_support::FeedbackPageFixture,
                                   public ::testing::WithParamInterface<Look>
{
protected:
    // A filled bug report whose sending failed.
    FeedbackPage *openFailedReport()
    {
        // The session is stored first so that sending gets as far as the server; signed out, it
        // would end with another warning and the 500 reply would never be used.
        storeSession();
        cloud->on("POST", u"/fn/submitFeedback"_s,
                  FakeResponse::json(Json{{"error", "unavailable"}}, 500));
        FeedbackPage *page = openPage();
        FeedbackPageController &controller = page->controller();
        controller.setText(FeedbackText::title, u"Notes server stays on Starting"_s);
        controller.setText(
            FeedbackText::bugActual,
            u"I clicked Load on the Notes MCP server. The row said Starting and never changed, "
            u"also after a minute."_s);
        controller.setText(FeedbackText::bugExpected, u"The server loads and lists its tools."_s);
        controller.setText(FeedbackText::bugSteps,
                           u"1. Open MCP Servers\n2. Click Load on Notes\n3. Wait"_s);
        controller.chooseArea(u"MCP Servers"_s);
        controller.chooseSeverity(u"High"_s);
        QTest::mouseClick(page->submitButton(), Qt::LeftButton);
        // The reply arrives through the event loop, so the warning is waited for; a picture taken
        // right after the click would lack the banner.
        EXPECT_TRUE(
            test::waitUntil([page] { return !page->controller().state().warning.isEmpty(); }));
        return page;
    }

    // Visible in the photograph: shown, inside the window, and inside the form's visible part
    // when it lies in the form.
    static ::testing::AssertionResult seen(const test::WidgetScreenshot &shot, FeedbackPage *page,
                                           const QWidget *widget)
    {
        const ::testing::AssertionResult shown = shot.shows(widget);
        if (!shown) {
            return shown;
        }
        const QWidget *viewport = page->formView()->viewport();
        // Header and footer parts lie outside the viewport and need no more than to be shown. A
        // form part must lie in the viewport as a whole: with the visible part at y 100 to 600, a
        // field from 580 to 620 fails.
        if (viewport->isAncestorOf(widget)
            && !shot.rectOf(viewport).contains(shot.rectOf(widget))) {
            return ::testing::AssertionFailure()
                   << widget->objectName().toStdString() << " is scrolled out of view";
        }
        return ::testing::AssertionSuccess();
    }

    // No text cut short, no two controls over each other, in what the photograph shows.
    static void expectTidy(const test::WidgetScreenshot &shot, QWidget *root, QWidget *viewport)
    {
        const QRect viewRect = shot.rectOf(viewport);
        QList<QWidget *> controls;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if (!widget->isVisible() || !isControl(widget)) {
                continue;
            }
            QRect rect = shot.rectOf(widget);
            // Controls in the form count with their visible part alone: a label at y 650 to 670
            // under a viewport ending at 600 gives an empty rectangle and is skipped, while one
            // cut by the edge is still measured.
            if (viewport->isAncestorOf(widget)) {
                rect = rect.intersected(viewRect);
            }
            if (rect.isEmpty()) {
                continue;
            }
            controls.append(widget);
            const auto *label = qobject_cast<const QLabel *>(widget);
            // Text that does not wrap needs at least the width of its size hint: a button with a
            // hint of 120 laid out at 100 fails. A wrapped label can be narrow, so it is judged by
            // the height its text takes at its actual width.
            if ((label && !label->wordWrap()) || qobject_cast<const QAbstractButton *>(widget)) {
                EXPECT_GE(widget->width(), widget->sizeHint().width())
                    << widget->objectName().toStdString() << " cuts its text";
            }
            if (label && label->wordWrap()) {
                EXPECT_GE(widget->height(), label->heightForWidth(label->width()))
                    << widget->objectName().toStdString() << " cuts its lines";
            }
        }
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                QWidget *a = controls[i];
                QWidget *b = controls[j];
                // A control inside another, such as a label within a button, overlaps it by
                // design.
                if (a->isAncestorOf(b) || b->isAncestorOf(a)) {
                    continue;
                }
                EXPECT_FALSE(shot.rectOf(a).intersects(shot.rectOf(b)))
                    << a->objectName().toStdString() << " overlaps "
                    << b->objectName().toStdString();
            }
        }
    }
};

TEST_P(FeedbackPageScreenshotTest, AFilledBugReportWithTheWarning)
{
    const Look &look = GetParam();
    applyTheme(look.dark ? AppThemes::darkTheme() : AppThemes::lightTheme());
    FeedbackPage *page = openFailedReport();
    test::WidgetScreenshot shot(window, look.size);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"feedback_page_%1"_s.arg(QLatin1StringView(look.name))).toStdString());

    // The top of the form and the footer.
    for (const QWidget *part : std::initializer_list<const QWidget *>{
             page->title(), page->closeButton(), page->headerStatus(), page->typeChoice(),
             page->warningBanner(), page->retryButton(), page->titleField(),
             page->labelOf(page->titleField()), page->textField(FeedbackText::bugActual),
             page->footerStatus(), page->discardButton(), page->submitButton()}) {
        EXPECT_TRUE(seen(shot, page, part)) << part->objectName().toStdString();
    }
    EXPECT_EQ(page->warningBanner()->text(),
              u"Could not send feedback. Check your connection and try again."_s);
    EXPECT_EQ(page->retryButton()->text(), u"Retry"_s);
    EXPECT_EQ(page->submitButton()->text(), u"Submit feedback"_s);
    EXPECT_EQ(page->headerStatus()->text(), u"Draft saved"_s);
    // The banner is tinted with the error colour.
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect banner = shot.rectOf(page->warningBanner());
    // Counts pixels near the error colour instead of asking for an exact match, since antialiased
    // edges give in-between shades. More than 100 must be closer than 40, so a stray pixel or two
    // is not enough.
    EXPECT_GT(shot.countPixels(banner,
                               [&](QColor c) { return test::colorDistance(c, roles.error) < 40; }),
              100);
    expectTidy(shot, page, page->formView()->viewport());

    // The rest of the form, scrolled to its end where it does not fit.
    QScrollBar *scroll = page->formView()->verticalScrollBar();
    // A form 900 high in a viewport of 500 has a maximum of 400 and then shows its last field;
    // where all fits, the maximum is 0 and nothing moves. The first picture predates the scroll,
    // so a second is taken.
    scroll->setValue(scroll->maximum());
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(
        shot.save(u"feedback_page_%1_end"_s.arg(QLatin1StringView(look.name))).toStdString());
    for (const QWidget *part : std::initializer_list<const QWidget *>{
             page->textField(FeedbackText::bugExpected), page->textField(FeedbackText::bugSteps),
             page->areaLabel(), page->areaChoice(), page->severityLabel(), page->severityChoice(),
             page->labelOf(page->contactField()), page->contactField()}) {
        EXPECT_TRUE(seen(shot, page, part)) << part->objectName().toStdString();
    }
    EXPECT_EQ(page->areaLabel()->text(), u"Affected area"_s);
    EXPECT_EQ(page->severityLabel()->text(), u"Severity"_s);
    EXPECT_EQ(page->labelOf(page->contactField())->text(), u"Contact email"_s);
    EXPECT_EQ(page->labelOf(page->textField(FeedbackText::bugSteps))->text(),
              u"Steps to reproduce"_s);
    expectTidy(shot, page, page->formView()->viewport());
}

TEST_P(FeedbackPageScreenshotTest, TheConfirmationAndTheDiscardDialog)
{
    const Look &look = GetParam();
    applyTheme(look.dark ? AppThemes::darkTheme() : AppThemes::lightTheme());
    storeSession();
    cloud->on("POST", u"/fn/submitFeedback"_s, FakeResponse::json(Json{{"referenceId", "FB-42"}}));
    FeedbackPage *page = openPage();
    page->controller().setText(FeedbackText::title, u"Thanks"_s);
    page->controller().setText(FeedbackText::bugActual, u"All good"_s);

    test::WidgetScreenshot shot(window, look.size);
    QTest::mouseClick(page->discardButton(), Qt::LeftButton);
    ModalDialog *dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = ModalDialog::openIn(window)) != nullptr; }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(
        shot.save(u"feedback_discard_dialog_%1"_s.arg(QLatin1StringView(look.name))).toStdString());
    auto *keep = dialog->findChild<QPushButton *>(u"confirm.cancel"_s);
    auto *discard = dialog->findChild<QPushButton *>(u"confirm.ok"_s);
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(discard, nullptr);
    EXPECT_TRUE(shot.shows(dialog));
    EXPECT_TRUE(shot.shows(keep));
    EXPECT_TRUE(shot.shows(discard));
    // The dialog serves as both root and clipping area, so the page behind it, whose controls it
    // covers, stays out of the overlap check.
    expectTidy(shot, dialog, dialog);
    // Keeping the draft leaves the texts in place for the submit below; the dialog must be gone
    // first, as it would still cover the page.
    QTest::mouseClick(keep, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(window) == nullptr; }));

    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return page->confirmationView()->isVisible(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"feedback_sent_%1"_s.arg(QLatin1StringView(look.name))).toStdString());
    for (const QWidget *part : std::initializer_list<const QWidget *>{
             page->referenceLabel(), page->sendAnotherButton(), page->confirmationBackButton(),
             page->closeButton()}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    EXPECT_FALSE(page->footer()->isVisible());
    // The hidden form's controls are skipped as not visible, so the confirmation view takes the
    // viewport's place.
    expectTidy(shot, page, page->confirmationView());
}

INSTANTIATE_TEST_SUITE_P(ThemesAndSizes, FeedbackPageScreenshotTest, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<Look> &info) {
                             // Names each run after its look, as in
                             // ThemesAndSizes/FeedbackPageScreenshotTest.TheConfirmationAndTheDiscardDialog/dark_1024x700,
                             // where the default would be a bare index.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tovrin::ui
