#include "services/account/feedback_service.h"

#include "models/exceptions.h"
#include "services/account/account_auth_service.h"
#include "services/account/id_token_post.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

FeedbackService::FeedbackService(AccountAuthService &auth)
    : FeedbackService(auth, Options())
{
}

FeedbackService::FeedbackService(AccountAuthService &auth, Options options)
    : m_auth(auth)
    , m_options(options)
{
}

QCoro::Task<FeedbackSubmitResult> FeedbackService::submit(FeedbackSubmission submission)
{
    const IdTokenPostMessages messages{
        u"Sign in with your TovrinAI account before sending feedback."_s,
        u"Could not send feedback. Check your connection and try again."_s};
    const HttpReply reply = co_await postWithIdToken<FeedbackSubmissionException>(
        m_auth, m_client, u"submitFeedback"_s, submission.toJson(), m_options.timeout, messages);
    co_return FeedbackSubmitResult{referenceIdOf(reply.body)};
}

std::optional<QString> FeedbackService::referenceIdOf(const QByteArray &body)
{
    const std::optional<Json> answer = tryParseJson(body.trimmed());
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
