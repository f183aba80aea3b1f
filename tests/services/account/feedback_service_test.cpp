/*
 * Runs feedback posting against a fake cloud, and draft storage against real files in a test
 * account folder. A posting test stores a session, registers a canned reply, then calls the
 * fixture's submit, which builds a new service and folds the result or the exception into one
 * Outcome. The test compares that Outcome and, where it matters, the requests the fake cloud
 * recorded. The draft tests sign in first, because what load, save and clear do depends on the
 * current account, and they fix the clock so that the saved time can be predicted.
 */
#include "services/account/feedback_service.h"

#include "cloud_account_test.h"
#include "coro_test.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/account/account_auth_service.h"
#include "services/account/feedback_draft_service.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tovrin;
using test::FakeResponse;

namespace {

const QString kSubmit = u"submitFeedback"_s;

// Built once for sending and again for the expected body, so it has to give equal values on each
// call.
FeedbackSubmission bugReport()
{
    FeedbackSubmission submission;
    submission.title = u"Run hangs"_s;
    submission.body = {
        {u"actual"_s, u"It hangs"_s}, {u"expected"_s, u"It ends"_s}, {u"steps"_s, u"Run it"_s}};
    submission.area = u"Agent run"_s;
    submission.contactEmail = u" ana@example.com "_s;
    submission.severity = u"High"_s;
    return submission;
}

// What a task ended with: the error's text and, for a feedback failure, its status.
struct Outcome
{
    // Empty when nothing was thrown, which is how the tests check for success.
    QString error;
    bool feedbackFailure = false;
    // Empty after a success, after an error of another type, and after a feedback failure that
    // came before any answer, so read it together with feedbackFailure.
    std::optional<int> status;
    std::optional<QString> referenceId;
};

class FeedbackServiceTest : public test::CloudAccountTest
{
protected:
    // The locals live in the coroutine frame, so auth and service last until the awaited post has
    // ended. Auth is declared first and therefore destroyed after the service built on it.
    QCoro::Task<Outcome> submit(std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        AccountAuthService auth;
        FeedbackService::Options options;
        options.timeout = timeout;
        FeedbackService service(auth, options);
        Outcome outcome;
        try {
            const FeedbackSubmitResult result = co_await service.submit(bugReport());
            outcome.referenceId = result.referenceId;
        } catch (const FeedbackSubmissionException &error) {
            outcome.error = errorText(error);
            outcome.feedbackFailure = true;
            outcome.status = error.statusCode();
        } catch (const std::exception &error) {
            outcome.error = errorText(error);
        }
        co_return outcome;
    }
};

CORO_TEST_F(FeedbackServiceTest, PostsTheReportWithTheBearerToken)
{
    co_await storeSession();
    cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"referenceId", "FB-1"}}));
    const Outcome outcome = co_await submit();
    EXPECT_EQ(outcome.error, u""_s);
    EXPECT_EQ(outcome.referenceId, u"FB-1"_s);

    const QList<test::RecordedRequest> requests = cloud->requestsTo(functionPath(kSubmit));
    // Ends the test before requests[0] could index an empty list. The plain ASSERT macros use
    // return, which a coroutine may not contain.
    CO_ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer id-token-1"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].body, dumpCompactUtf8(bugReport().toJson()));
}

CORO_TEST_F(FeedbackServiceTest, ReferenceIdOfTheReply)
{
    struct Case
    {
        const char *name;
        FakeResponse reply;
        std::optional<QString> referenceId;
    };
    // Only a null referenceId gives way to id: an empty one is taken as it is and then counts as
    // no reference. A reply that can't be read still means the report was delivered, so it gives
    // no error.
    const Case cases[] = {
        {"id alone, trimmed", FakeResponse::json(Json{{"id", "  FB-2 "}}), u"FB-2"_s},
        {"a number", FakeResponse::json(Json{{"referenceId", 42}}), u"42"_s},
        {"empty referenceId wins over id",
         FakeResponse::json(Json{{"referenceId", ""}, {"id", "FB-3"}}), std::nullopt},
        {"null referenceId falls back to id",
         FakeResponse::json(Json{{"referenceId", nullptr}, {"id", "FB-4"}}), u"FB-4"_s},
        {"not JSON", FakeResponse::text("thanks"), std::nullopt},
        {"empty body", FakeResponse::text(""), std::nullopt},
        {"not an object", FakeResponse::json(Json::array({"FB-5"})), std::nullopt},
        {"created status", FakeResponse::json(Json{{"referenceId", "FB-6"}}, 201), u"FB-6"_s},
    };
    co_await storeSession();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Registered anew in each round, so this case's reply takes the place of the previous one.
        cloud->on("POST", functionPath(kSubmit), c.reply);
        const Outcome outcome = co_await submit();
        EXPECT_EQ(outcome.error, u""_s);
        EXPECT_EQ(outcome.referenceId, c.referenceId);
    }
}

CORO_TEST_F(FeedbackServiceTest, FailuresAndWhatTheyCarry)
{
    // Signed out: nothing is sent.
    const Outcome signedOut = co_await submit();
    EXPECT_TRUE(signedOut.feedbackFailure);
    EXPECT_EQ(signedOut.error, u"Sign in with your TovrinAI account before sending feedback."_s);
    EXPECT_EQ(signedOut.status, std::nullopt);
    // Has to be checked before the first post below, since the recorded requests add up during a
    // test.
    EXPECT_TRUE(cloud->requests().isEmpty());

    co_await storeSession();
    // The body has a usable id, but with status 503 it must not turn the failure into a success.
    cloud->on("POST", functionPath(kSubmit), FakeResponse::json(Json{{"id", "ignored"}}, 503));
    const Outcome rejected = co_await submit();
    EXPECT_TRUE(rejected.feedbackFailure);
    EXPECT_EQ(rejected.error, u"Could not send feedback. Check your connection and try again."_s);
    EXPECT_EQ(rejected.status, 503);

    // A slow endpoint is a time-out, not a feedback failure.
    FakeResponse hang;
    hang.hang = true;
    cloud->on("POST", functionPath(kSubmit), hang);
    // The endpoint never answers, so the short limit ends the wait after 200 ms instead of the
    // default 15 seconds.
    const Outcome slow = co_await submit(std::chrono::milliseconds(200));
    EXPECT_FALSE(slow.feedbackFailure);
    EXPECT_TRUE(slow.error.startsWith(u"TimeoutException: "_s)) << slow.error.toStdString();

    // A single space shows that a blank address counts as not configured, just like a missing one.
    platform::BuildSettings::current().functionsBaseUrl = u" "_s;
    const Outcome unconfigured = co_await submit();
    EXPECT_EQ(unconfigured.error, u"Bad state: TOVRINAI_FUNCTIONS_BASE_URL is not configured."_s);

    // A token that cannot be refreshed fails as the refresh fails.
    co_await storeSession(false);
    // The session stored with false needs a new token before posting, and the 400 makes that
    // refresh fail. The error reaches the caller unchanged, not wrapped as a feedback failure.
    cloud->on("POST", u"/st/v1/token"_s, FakeResponse::json(Json{{"error", "expired"}}, 400));
    const Outcome stale = co_await submit();
    EXPECT_FALSE(stale.feedbackFailure);
    EXPECT_TRUE(stale.error.startsWith(u"Exception: Failed to refresh"_s))
        << stale.error.toStdString();
}

class FeedbackDraftServiceTest : public test::TestEnvironment
{
protected:
    QString draftFile() const { return accountRoot() + u"/feedback_draft.json"_s; }
};

CORO_TEST_F(FeedbackDraftServiceTest, DraftsBelongToTheSignedInAccount)
{
    FeedbackDraftService drafts(AppPaths::instance());
    FeedbackDraft draft;
    draft.title = u" Crash on start "_s;
    draft.bugSteps = u"1. open\r\n2. crash"_s;

    // Signed out, the three operations differ: loading gives a default draft, saving throws, and
    // clearing does nothing.
    const FeedbackDraft signedOut = co_await drafts.loadDraft();
    EXPECT_EQ(signedOut, FeedbackDraft{});
    const QString refused = co_await test::errorTextOf(drafts.saveDraft(draft));
    EXPECT_EQ(refused, u"Bad state: Cannot save feedback draft before a user is signed in."_s);
    co_await drafts.clearDraft();

    co_await signIn();
    Clock::setFixedForTesting(Timestamp::fromUtc(2025, 3, 1, 12).microsSinceEpoch());
    co_await drafts.saveDraft(draft);
    Clock::setFixedForTesting(Timestamp::fromUtc(2025, 3, 1, 12, 5).microsSinceEpoch());
    co_await drafts.saveDraft(draft);

    const QString text = FileIo::readUtf8Strict(draftFile());
    // The service stamps the time on what it writes and leaves the caller's draft alone. The
    // second save replaces 12:00 with 12:05, while the title's outer spaces and the CR LF in the
    // steps survive unchanged.
    FeedbackDraft expected = draft;
    expected.updatedAt = Timestamp::fromUtc(2025, 3, 1, 12, 5);
    EXPECT_EQ(text, dumpPretty(expected.toJson()));
    EXPECT_TRUE(text.contains(u"\"updatedAt\": \"2025-03-01T12:05:00.000Z\""_s));
    const FeedbackDraft loaded = co_await drafts.loadDraft();
    EXPECT_EQ(loaded, expected);

    // Another account has its own draft.
    co_await signIn(u"other"_s);
    const FeedbackDraft others = co_await drafts.loadDraft();
    EXPECT_EQ(others, FeedbackDraft{});

    // Back to the first account, or the clear below would act on the other account's draft.
    co_await signIn();
    co_await drafts.clearDraft();
    EXPECT_FALSE(FileIo::exists(draftFile()));
    co_await drafts.clearDraft();
}

CORO_TEST_F(FeedbackDraftServiceTest, UnreadableDraftsGiveTheDefaultDraft)
{
    FeedbackDraftService drafts(AppPaths::instance());
    co_await signIn();
    // Broken JSON, two valid documents that are not objects, and an object whose title holds the
    // byte 0xFF, which is never valid UTF-8.
    const QList<QByteArray> contents{"{not json", "[1,2]", "\"text\"", "{\"title\":\"\xff\"}"};
    for (const QByteArray &bytes : contents) {
        SCOPED_TRACE(bytes.toStdString());
        FileIo::writeBytesAtomic(draftFile(), bytes);
        const FeedbackDraft draft = co_await drafts.loadDraft();
        EXPECT_EQ(draft, FeedbackDraft{});
    }
    // The file has to go before a folder can take its path. Reading then fails at the file system
    // rather than in the parser, and the result is still the default draft.
    FileIo::removeFile(draftFile());
    FileIo::ensureDirectory(draftFile());
    const FeedbackDraft folder = co_await drafts.loadDraft();
    EXPECT_EQ(folder, FeedbackDraft{});
}

} // namespace
