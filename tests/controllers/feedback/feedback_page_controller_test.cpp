/*
 * Runs the feedback page controller against a fake cloud and a real draft file, checking loading,
 * delayed saving, validation, submission, discarding and leaving. The fixture signs in and builds
 * pages whose callbacks record into its own lists, and it gives each page a task scope that
 * outlives it, so work left behind by a closed page can still be awaited. Tests open a page,
 * change the form, let pending writes settle, then compare page state, recorded callbacks and
 * stored JSON. The recorded lists keep growing across pages within one test, so stages that count
 * entries clear them first.
 */
#include "controllers/feedback/feedback_page_controller.h"

#include "answering_prompt.h"
#include "cloud_account_test.h"
#include "coro_test.h"
#include "log_capture.h"
#include "models/feedback_submission.h"
#include "models/file_io.h"
#include "services/account/account_auth_service.h"
#include "services/account/feedback_service.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_paths.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::FakeResponse;

const QString kSubmit = u"submitFeedback"_s;
const QString kProposedEmail = u"  ana@example.com "_s;

class FeedbackPageControllerTest : public test::CloudAccountTest
{
protected:
    // Signing in gives drafts an account to be stored under. It is separate from storeSession(),
    // which tests that expect a report to be accepted call themselves. waitFor() blocks on each
    // coroutine because SetUp() cannot be one.
    void SetUp() override
    {
        CloudAccountTest::SetUp();
        QCoro::waitFor(signIn(u"abc"_s, u"ana@example.com"_s));
        auth = std::make_unique<AccountAuthService>();
    }

    void TearDown() override
    {
        // The order matters. Destroying a page with an unsaved change starts a last write in home,
        // so the page goes first and home is awaited next. The feedback service was built from
        // *auth, so auth may go only after both. The explicit reset also ends the page before the
        // lists its callbacks append to, which are declared after it and would otherwise be
        // destroyed earlier.
        page.reset();
        QCoro::waitFor(home.waitForAll());
        auth.reset();
        CloudAccountTest::TearDown();
    }

    // A page as the home screen builds it, opened and loaded.
    QCoro::Task<> openPage(QString proposedEmail = kProposedEmail)
    {
        FeedbackPageInputs inputs;
        inputs.contactEmail = proposedEmail;
        inputs.feedbackService = std::make_shared<FeedbackService>(*auth);
        inputs.onBack = [this] { ++backs; };
        inputs.onStatus = [this](const QString &message) { statuses.append(message); };
        inputs.onError = [this](const QString &message) { errors.append(message); };
        inputs.tasks = &home;
        page = std::make_unique<FeedbackPageController>(std::move(inputs), prompt);
        // open() only starts the loading, so the wait below is what makes the form usable. A test
        // that set a field earlier would race with the stored draft being read.
        page->open();
        co_await test::waitUntilAsync([this] { return !page->state().loading; });
    }

    // Waits until no write is scheduled or running.
    QCoro::Task<> settle()
    {
        // Both conditions have to hold in the same check: a save may still be waiting out its
        // delay, or may have left the delay and be running as a task.
        co_await test::waitUntilAsync(
            [this] { return !page->isSavePending() && page->tasks().runningCount() == 0; });
    }

    // Fills the fields of a bug but leaves the type alone, so it relies on the form being set to
    // bug already. The blanks around the title and the first answer let tests tell the draft, kept
    // as typed, from the request, which is trimmed.
    void typeBugReport()
    {
        page->setText(FeedbackText::title, u"  Run hangs  "_s);
        page->setText(FeedbackText::bugActual, u" It stayed on Starting. "_s);
        page->setText(FeedbackText::bugExpected, u"It loads"_s);
        page->setText(FeedbackText::bugSteps, u"1. Click Load"_s);
        page->chooseSeverity(u"High"_s);
        page->chooseArea(u"MCP Servers"_s);
    }

    static QString draftPath() { return AppPaths::instance().feedbackDraftPath(); }
    // True for a folder at that path as well, so after blockDraftFile() it does not show that a
    // draft is stored.
    static bool draftExists() { return QFileInfo::exists(draftPath()); }
    static void storeDraftFile(const QByteArray &bytes)
    {
        // The account's folder may not exist yet when a test stores a draft before any page has
        // saved one.
        FileIo::ensureDirectory(QFileInfo(draftPath()).absolutePath());
        FileIo::writeTextAtomic(draftPath(), QString::fromUtf8(bytes));
    }
    static Json storedDraft()
    {
        // A missing file parses as JSON null. Calling value() on that throws, so a test that
        // expects a draft fails instead of reading defaults.
        return Json::parse(FileIo::readUtf8IfExists(draftPath()).value_or(u"null"_s).toStdString());
    }
    // A folder where the draft file should be: every write and delete of it fails.
    static void blockDraftFile()
    {
        // The file has to go first, since mkpath() cannot create a folder where a file stands. The
        // inner folder keeps the outer one from being empty, so it cannot simply be deleted or
        // replaced.
        QFile::remove(draftPath());
        QDir().mkpath(draftPath() + u"/in-the-way"_s);
    }

    QList<test::RecordedRequest> submissions() const
    {
        return cloud->requestsTo(functionPath(kSubmit));
    }

    std::unique_ptr<AccountAuthService> auth;
    TaskScope home;
    test::AnsweringPrompt prompt;
    std::unique_ptr<FeedbackPageController> page;
    QStringList statuses;
    QStringList errors;
    int backs = 0;
};

// What counts as empty is decided by the text fields after trimming. Blanks in title and contact
// still take the proposed address, while the title "Crash" or the steps "x" make it a real draft
// whose contact is kept, even when that contact is "".
CORO_TEST_F(FeedbackPageControllerTest, TheContactEmailProposedOnlyForAnEmptyDraft)
{
    struct Case
    {
        const char *name;
        QByteArray stored; // empty: no file
        QString proposed;
        QString contactEmail;
    };
    const Case cases[] = {
        {"no draft", {}, kProposedEmail, u"ana@example.com"_s},
        {"a draft of blanks", R"({"title": "  ", "contactEmail": " "})", kProposedEmail,
         u"ana@example.com"_s},
        {"a draft with an empty contact", R"({"title": "Crash", "contactEmail": ""})",
         kProposedEmail, u""_s},
        {"a draft with its own contact", R"({"bugSteps": "x", "contactEmail": "bo@example.com"})",
         kProposedEmail, u"bo@example.com"_s},
        {"no account e-mail", {}, u"   "_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(draftPath());
        if (!c.stored.isEmpty()) {
            storeDraftFile(c.stored);
        }
        co_await openPage(c.proposed);
        EXPECT_EQ(page->state().form.contactEmail, c.contactEmail);
        // Filling in the proposed address is not treated as a change by the user, so the page
        // opens as already saved.
        EXPECT_FALSE(page->state().unsaved);
        EXPECT_EQ(page->draftStatus(), u"Draft saved"_s);
        // Loading writes nothing.
        EXPECT_FALSE(page->isSavePending());
        page.reset();
    }
}

// The type is read leniently, so "FEATURE " becomes feature, but the choices must match exactly:
// "planner" is not "Planner" and falls back to "Agent run". A value of the wrong JSON type falls
// back in the same way.
CORO_TEST_F(FeedbackPageControllerTest, StoredValuesTheFormDoesNotOfferAndUnreadableDrafts)
{
    struct Case
    {
        const char *name;
        QByteArray stored;
        QString title;
        QString area;
        QString severity;
        QString priority;
        FeedbackType type;
    };
    const Case cases[] = {
        {"unknown choices",
         R"({"type": "FEATURE ", "title": "t", "area": "Kitchen", "bugSeverity": "Critical",
             "featurePriority": "Someday"})",
         u"t"_s, u"Agent run"_s, u"Medium"_s, u"Useful soon"_s, FeedbackType::feature},
        {"choices in another case",
         R"({"title": "t", "area": "planner", "bugSeverity": "high", "featurePriority": "nice"})",
         u"t"_s, u"Agent run"_s, u"Medium"_s, u"Useful soon"_s, FeedbackType::bug},
        {"known choices kept",
         R"({"title": "t", "area": "Visual output", "bugSeverity": "Blocking",
             "featurePriority": "Important now"})",
         u"t"_s, u"Visual output"_s, u"Blocking"_s, u"Important now"_s, FeedbackType::bug},
        {"wrong types", R"({"type": 3, "title": null, "area": ["Planner"], "bugSeverity": 1})",
         u""_s, u"Agent run"_s, u"Medium"_s, u"Useful soon"_s, FeedbackType::bug},
        {"not JSON", "{\"title\": ", u""_s, u"Agent run"_s, u"Medium"_s, u"Useful soon"_s,
         FeedbackType::bug},
        {"not an object", R"(["title"])", u""_s, u"Agent run"_s, u"Medium"_s, u"Useful soon"_s,
         FeedbackType::bug},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeDraftFile(c.stored);
        co_await openPage();
        const FeedbackDraft &form = page->state().form;
        EXPECT_EQ(form.title, c.title);
        EXPECT_EQ(form.area, c.area);
        EXPECT_EQ(form.bugSeverity, c.severity);
        EXPECT_EQ(form.featurePriority, c.priority);
        EXPECT_EQ(form.type, c.type);
        // An unreadable draft opens as a blank form without a warning, and the check after the
        // loop confirms that nothing reached the error callback either.
        EXPECT_EQ(page->state().warning, u""_s);
        page.reset();
    }
    EXPECT_TRUE(errors.isEmpty());
}

CORO_TEST_F(FeedbackPageControllerTest, TheDraftIsWrittenAsTyped450msAfterTheLastChange)
{
    co_await openPage();
    EXPECT_EQ(page->saveDelay(), 450ms);
    page->setText(FeedbackText::title, u"  Run"_s);
    EXPECT_EQ(page->draftStatus(), u"Saving draft..."_s);
    EXPECT_TRUE(page->state().unsaved);
    // 150 ms is well inside the 450 ms delay, so a file found here would mean the save did not
    // wait.
    co_await QCoro::sleepFor(150ms);
    EXPECT_FALSE(draftExists());

    // The next change starts the wait again.
    page->setText(FeedbackText::title, u"  Run hangs "_s);
    // Started before the last change, not after it. The measured time then includes the whole
    // delay, and a write that waited exactly 450 ms cannot appear to be early.
    QElapsedTimer sinceLastChange;
    sinceLastChange.start();
    page->choosePriority(u"Nice to have"_s);
    EXPECT_FALSE(draftExists());
    co_await test::waitUntilAsync([] { return draftExists(); });
    EXPECT_GE(sinceLastChange.elapsed(), 450);
    // The file can exist before the page has handled the end of the write, so the status and the
    // unsaved flag are read only after settling.
    co_await settle();

    const Json stored = storedDraft();
    EXPECT_EQ(stored.value("title", ""), "  Run hangs ");
    EXPECT_EQ(stored.value("contactEmail", ""), "ana@example.com");
    EXPECT_EQ(stored.value("featurePriority", ""), "Nice to have");
    EXPECT_TRUE(stored.contains("updatedAt"));
    EXPECT_EQ(page->draftStatus(), u"Draft saved"_s);
    EXPECT_FALSE(page->state().unsaved);

    // Choosing what is chosen already is no change.
    page->choosePriority(u"Nice to have"_s);
    page->setText(FeedbackText::title, u"  Run hangs "_s);
    EXPECT_FALSE(page->isSavePending());
}

// The title is checked first, then the one required answer of the chosen type. Text made only of
// whitespace, such as "   " or a line break, counts as missing.
CORO_TEST_F(FeedbackPageControllerTest, ValidationInOrderForABugAndAFeature)
{
    co_await openPage();
    page->setText(FeedbackText::bugActual, u"It hangs"_s);
    page->setText(FeedbackText::featureProblem, u"Comparing runs"_s);
    co_await page->submit();
    EXPECT_EQ(page->state().validationError, u"Add a title before submitting feedback."_s);

    page->setText(FeedbackText::title, u"Title"_s);
    page->setText(FeedbackText::bugActual, u"   "_s);
    EXPECT_EQ(page->state().validationError, u""_s); // a change clears the banners
    co_await page->submit();
    EXPECT_EQ(page->state().validationError,
              u"Describe what happened before submitting a bug report."_s);

    // bugActual is still blank here, so getting the feature message shows that only the fields of
    // the chosen type are validated.
    page->chooseType(FeedbackType::feature);
    page->setText(FeedbackText::featureProblem, u"\n"_s);
    co_await page->submit();
    EXPECT_EQ(page->state().validationError,
              u"Describe the workflow this should improve before submitting a feature "
              u"suggestion."_s);
    // A validation failure is reported through validationError alone: no warning, no callback and
    // no request.
    EXPECT_EQ(page->state().warning, u""_s);
    EXPECT_FALSE(page->state().submitting);
    EXPECT_TRUE(submissions().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(statuses.isEmpty());
}

CORO_TEST_F(FeedbackPageControllerTest, TheBodiesSentForABugAndAFeature)
{
    co_await storeSession();
    cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"referenceId", " FB-7 "}}));
    co_await openPage();
    typeBugReport();
    // The form holds the answers for both types at once, and only those of the chosen type may end
    // up in the body.
    page->setText(FeedbackText::featureProblem, u"Not sent with a bug"_s);
    co_await page->submit();
    EXPECT_EQ(page->state().sentReference, u"FB-7"_s);

    // Needed before the second report, because submit() does nothing while the confirmation is
    // showing.
    page->sendAnother();
    page->chooseType(FeedbackType::feature);
    page->setText(FeedbackText::title, u"Compare runs"_s);
    page->setText(FeedbackText::featureProblem, u" Two runs side by side "_s);
    page->setText(FeedbackText::featureRequestedBehavior, u"A diff"_s);
    page->setText(FeedbackText::bugActual, u"Not sent with a feature"_s);
    page->setText(FeedbackText::contactEmail, u"   "_s);
    page->chooseSeverity(u"Blocking"_s);
    co_await page->submit();

    const QList<test::RecordedRequest> sent = submissions();
    // Stops the test here if a request is missing, since the lines below index both entries.
    CO_ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(sent[0].header("Content-Type"), QByteArray("application/json"));
    // Compared byte for byte, so the order of the keys is part of the check. Title and answers are
    // trimmed, and a bug carries a severity but no priority.
    EXPECT_EQ(sent[0].body,
              QByteArray(R"({"type":"bug","title":"Run hangs","body":{"actual":"It stayed on )"
                         R"(Starting.","expected":"It loads","steps":"1. Click Load"},"area":)"
                         R"("MCP Servers","severity":"High","contactEmail":"ana@example.com"})"));
    // An optional answer left empty is still sent, as "whyItMatters":"", while a blank contact
    // address drops its key entirely. The chosen severity "Blocking" is left out because a feature
    // carries a priority instead.
    EXPECT_EQ(sent[1].body,
              QByteArray(R"({"type":"feature","title":"Compare runs","body":{"problem":"Two runs )"
                         R"(side by side","requestedBehavior":"A diff","whyItMatters":""},)"
                         R"("area":"Agent run","priority":"Useful soon"})"));
    EXPECT_EQ(statuses, QStringList({u"Feedback sent."_s, u"Feedback sent."_s}));
}

CORO_TEST_F(FeedbackPageControllerTest,
            TheConfirmationClearsTheDraftAndShowsAReferenceOnlyWhenGiven)
{
    co_await storeSession();
    cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"referenceId", "  "}}));
    co_await openPage();
    typeBugReport();
    co_await page->submit();
    co_await settle();
    // A reference of blanks is treated as none given, yet the report counts as sent. Whether to
    // show the confirmation must therefore be asked of sent(), not of the reference text.
    EXPECT_EQ(page->state().sentReference, u""_s);
    EXPECT_TRUE(page->state().sent());
    EXPECT_FALSE(page->state().unsaved);
    EXPECT_FALSE(draftExists());
    EXPECT_EQ(statuses, QStringList{u"Feedback sent."_s});

    // While the confirmation shows, nothing more is sent or stored.
    co_await page->submit();
    EXPECT_EQ(submissions().size(), 1);
    EXPECT_FALSE(page->isSavePending());

    // "Send another": the blank form, stored after the usual wait.
    page->sendAnother();
    EXPECT_FALSE(page->state().sent());
    EXPECT_EQ(page->state().form, FeedbackPageController::blankForm(kProposedEmail));
    EXPECT_EQ(page->draftStatus(), u"Saving draft..."_s);
    EXPECT_FALSE(draftExists());
    co_await test::waitUntilAsync([] { return draftExists(); });
    co_await settle();
    const Json stored = storedDraft();
    // The "?" default tells a stored empty string from a missing key, which would give "?" and
    // fail.
    EXPECT_EQ(stored.value("title", "?"), "");
    EXPECT_EQ(stored.value("bugActual", "?"), "");
    EXPECT_EQ(stored.value("contactEmail", ""), "ana@example.com");
    EXPECT_EQ(page->draftStatus(), u"Draft saved"_s);
}

CORO_TEST_F(FeedbackPageControllerTest, AFailedSubmissionKeepsTheFormAndRetrySendsItAgain)
{
    struct Case
    {
        const char *name;
        bool signedIn;
        FakeResponse reply;
        QString message;
    };
    FakeResponse dropped;
    dropped.dropConnection = true;
    // The signed-out case is given a successful reply on purpose, so its failure can only come
    // from the missing session. A 500 answer and a dropped connection lead to different messages.
    const Case cases[] = {
        {"server error", true, FakeResponse::json(Json{{"error", "boom"}}, 500),
         u"Could not send feedback. Check your connection and try again."_s},
        {"not signed in", false, FakeResponse::json(Json{{"id", "x"}}),
         u"Sign in with your TovrinAI account before sending feedback."_s},
        {"connection dropped", true, dropped,
         u"Could not send feedback. Your report is still here."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        statuses.clear();
        // The retry at the end of each round stores a session, which would otherwise sign in the
        // "not signed in" case.
        co_await WindowsCredentialService().remove();
        if (c.signedIn) {
            co_await storeSession();
        }
        cloud->on("POST", functionPath(kSubmit), c.reply);
        co_await openPage();
        typeBugReport();
        co_await page->submit();
        EXPECT_EQ(page->state().warning, c.message);
        EXPECT_EQ(errors, QStringList{c.message});
        EXPECT_FALSE(page->state().submitting);
        EXPECT_FALSE(page->state().sent());
        EXPECT_EQ(page->state().form.title, u"  Run hangs  "_s);
        EXPECT_EQ(page->state().form.bugSteps, u"1. Click Load"_s);
        // The draft was stored before sending and is still there.
        EXPECT_EQ(storedDraft().value("title", ""), "  Run hangs  ");

        // "Retry" runs the whole submission again.
        co_await storeSession();
        // The retry depends on this reply taking the place of the failing one registered for the
        // same path.
        cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"id", "FB-9"}}));
        co_await page->submit();
        EXPECT_EQ(page->state().sentReference, u"FB-9"_s);
        EXPECT_EQ(page->state().warning, u""_s);
        EXPECT_EQ(statuses, QStringList{u"Feedback sent."_s});
        EXPECT_FALSE(draftExists());
        page.reset();
    }
}

CORO_TEST_F(FeedbackPageControllerTest, AFailedDraftWriteWarnsAndKeepsTheChangesUnsaved)
{
    co_await storeSession();
    cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"id", "FB-1"}}));
    co_await openPage();
    // Blocked only after the page has loaded, so loading meets a missing draft and the first
    // failure is that of the write.
    blockDraftFile();
    page->setText(FeedbackText::title, u"Lost?"_s);
    co_await settle();
    EXPECT_EQ(page->state().warning, u"Could not save this draft locally."_s);
    EXPECT_EQ(page->draftStatus(), u"Unsaved changes"_s);
    // The page shows a short warning while the error callback gets the detailed text. Only the
    // start of that text is compared.
    CO_ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Could not save feedback draft: FileSystemException: "_s))
        << errors[0].toStdString();
    EXPECT_EQ(page->state().form.title, u"Lost?"_s);

    // "Retry" after the failed write runs a full submission: the write fails again and is
    // reported, the report goes, and a draft that cannot be deleted does not turn the sent report
    // into a failure.
    page->setText(FeedbackText::bugActual, u"Nothing saved"_s);
    co_await settle();
    // Clears the errors of the two timed saves, so the single error counted below comes from the
    // write made by submit(). A second entry would mean the failed deletion had been reported too.
    errors.clear();
    co_await page->submit();
    EXPECT_EQ(submissions().size(), 1);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(page->state().sent());
    EXPECT_EQ(page->state().sentReference, u"FB-1"_s);
    EXPECT_EQ(page->state().warning, u""_s);
    EXPECT_EQ(statuses, QStringList{u"Feedback sent."_s});
}

CORO_TEST_F(FeedbackPageControllerTest, SavingWithoutAnAccountWarns)
{
    co_await openPage();
    // The account is taken away under an open page. The file goes first so that initialize() no
    // longer finds it. The warning matches that of a failed disk write, and only the error
    // callback tells the two apart.
    QFile::remove(AppBootstrapConfigService::configPath());
    co_await AppPaths::initialize();
    page->setText(FeedbackText::title, u"Signed out"_s);
    co_await settle();
    EXPECT_EQ(page->state().warning, u"Could not save this draft locally."_s);
    EXPECT_EQ(errors, QStringList{u"Could not save feedback draft: Bad state: Cannot save feedback "
                                  u"draft before a user is signed in."_s});
}

CORO_TEST_F(FeedbackPageControllerTest, DiscardingAsksThenDeletesTheDraft)
{
    // An untouched blank form: the file goes and nothing new is written.
    storeDraftFile(R"({"title": "", "area": "Planner"})");
    co_await openPage();
    EXPECT_EQ(page->state().form.area, u"Planner"_s);
    prompt.answer = true;
    co_await page->discard();
    CO_ASSERT_EQ(prompt.requests.size(), 1);
    // A reference into the prompt's list, used only before the next discard() can add another
    // request to it.
    const ConfirmationRequest &asked = prompt.requests[0];
    EXPECT_EQ(asked.title, u"Discard feedback draft?"_s);
    EXPECT_EQ(asked.text, u"This clears the unsent feedback on this account."_s);
    EXPECT_EQ(asked.cancelLabel, u"Keep editing"_s);
    EXPECT_EQ(asked.confirmLabel, u"Discard draft"_s);
    EXPECT_FALSE(draftExists());
    EXPECT_FALSE(page->isSavePending());
    EXPECT_EQ(page->state().form.area, u"Agent run"_s);
    EXPECT_EQ(statuses, QStringList{u"Feedback draft discarded."_s});
    // Longer than the 450 ms delay, so a save scheduled by mistake would have recreated the file
    // by now.
    co_await QCoro::sleepFor(600ms);
    EXPECT_FALSE(draftExists());

    // Declined: nothing changes.
    typeBugReport();
    // Puts the report on disk first, so that finding the file after declining means it was kept.
    co_await settle();
    prompt.answer = false;
    co_await page->discard();
    EXPECT_EQ(page->state().form.title, u"  Run hangs  "_s);
    EXPECT_TRUE(draftExists());

    // A deletion that fails changes nothing and shows nothing.
    const Json before = storedDraft();
    blockDraftFile();
    prompt.answer = true;
    statuses.clear();
    co_await page->discard();
    EXPECT_EQ(page->state().form.title, u"  Run hangs  "_s);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(page->state().warning, u""_s);
    // Clears the way for the next discard. No draft file is left at this point, so that discard
    // also shows that a missing file is not a failure.
    QDir(draftPath()).removeRecursively();

    // A filled form: the blank form becomes the draft after the usual wait.
    co_await page->discard();
    EXPECT_EQ(page->state().form, FeedbackPageController::blankForm(kProposedEmail));
    // The status already reads as saved although a write is scheduled, whereas sendAnother() shows
    // "Saving draft..." during the same wait.
    EXPECT_EQ(page->draftStatus(), u"Draft saved"_s);
    EXPECT_TRUE(page->isSavePending());
    co_await test::waitUntilAsync([] { return draftExists(); });
    EXPECT_EQ(storedDraft().value("title", "?"), "");
}

CORO_TEST_F(FeedbackPageControllerTest, LeavingWritesThePendingDraftAfterThePageHasGone)
{
    co_await openPage();
    page->setText(FeedbackText::title, u"Typed just before leaving"_s);
    page->chooseArea(u"Planner"_s);
    EXPECT_TRUE(page->isSavePending());
    page->back();
    EXPECT_EQ(backs, 1);
    // Destroying the page is enough to start the last write, as the final stage shows by never
    // calling back(). The write runs in home, so it must be awaited there before the file is read.
    page.reset();
    co_await home.waitForAll();
    const Json stored = storedDraft();
    EXPECT_EQ(stored.value("title", ""), "Typed just before leaving");
    EXPECT_EQ(stored.value("area", ""), "Planner");

    // With nothing pending, leaving writes nothing.
    QFile::remove(draftPath());
    co_await openPage();
    page.reset();
    co_await home.waitForAll();
    EXPECT_FALSE(draftExists());

    // A failed write on the way out is logged.
    co_await openPage();
    page->setText(FeedbackText::title, u"Blocked"_s);
    // Nothing is awaited between typing and the reset, so the timed save cannot run first and the
    // failure belongs to the write made on leaving.
    blockDraftFile();
    test::LogCapture log;
    page.reset();
    co_await home.waitForAll();
    EXPECT_TRUE(log.anyContains(u"Keeping the feedback draft failed: FileSystemException: "_s))
        << log.messages().join(u'\n').toStdString();
    // The error callback is not used for a write that outlives its page, so the log is where this
    // failure shows.
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace tovrin
