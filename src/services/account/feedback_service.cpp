/*
 * Sends one feedback report as an authenticated POST and turns the outcome into a reference id or
 * an exception. submit leaves token and transport to postWithIdToken, separates a missing account
 * from a rejecting status, and lets referenceIdOf read an accepted reply.
 */
#include "services/account/feedback_service.h"

#include "models/exceptions.h"
#include "services/account/account_auth_service.h"
#include "services/account/id_token_post.h"

#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

FeedbackService::FeedbackService(AccountAuthService &auth)
    : FeedbackService(auth, Options())
{
}

FeedbackService::FeedbackService(AccountAuthService &auth, Options options)
    : m_auth(auth)
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_options(options)
{
}

FeedbackService::~FeedbackService() = default;

QCoro::Task<FeedbackSubmitResult> FeedbackService::submit(FeedbackSubmission submission)
{
    const std::optional<HttpExchange::Reply> reply = co_await postWithIdToken(
        m_auth, *m_network, u"submitFeedback"_s, submission.toJson(), m_options.timeout);
    // Tested before ok(): an empty reply means no request was sent, so there is no status to
    // report.
    if (!reply) {
        throw FeedbackSubmissionException(
            u"Sign in with your TovrinAI account before sending feedback."_s);
    }
    if (!reply->ok()) {
        throw FeedbackSubmissionException(
            u"Could not send feedback. Check your connection and try again."_s, reply->status);
    }
    co_return FeedbackSubmitResult{referenceIdOf(reply->body)};
}

std::optional<QString> FeedbackService::referenceIdOf(const QByteArray &body)
{
    const std::optional<Json> answer = tryParseJson(body.trimmed());
    // An unreadable body does not fail the submission. The report was already accepted, so the
    // result merely lacks an id.
    if (!answer || !answer->is_object()) {
        return std::nullopt;
    }
    std::optional<QString> id = trimmedTextOf(*answer, {"referenceId", "id"});
    if (id && id->isEmpty()) {
        return std::nullopt;
    }
    return id;
}

} // namespace tovrin
