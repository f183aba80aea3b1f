#pragma once

#include "models/feedback_submission.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

class AccountAuthService;

// What the maker's cloud answered to a feedback report.
struct FeedbackSubmitResult
{
    std::optional<QString> referenceId;
};

// Sends finished feedback reports to the maker's cloud function "submitFeedback" with the
// signed-in account's ID token. Nothing is retried.
class FeedbackService final
{
public:
    struct Options
    {
        std::chrono::milliseconds timeout = std::chrono::seconds(15);
    };

    explicit FeedbackService(AccountAuthService &auth);
    FeedbackService(AccountAuthService &auth, Options options);
    ~FeedbackService();
    Q_DISABLE_COPY_MOVE(FeedbackService)

    // Throws FeedbackSubmissionException without a signed-in account ("Sign in with your
    // TovrinAI account before sending feedback.") and for a rejected report (with its status);
    // a failed token refresh, a time-out and transport errors pass through.
    QCoro::Task<FeedbackSubmitResult> submit(FeedbackSubmission submission);

private:
    // The trimmed "referenceId", else "id", of a JSON object reply; none when empty or absent.
    static std::optional<QString> referenceIdOf(const QByteArray &body);

    AccountAuthService &m_auth;
    std::unique_ptr<QNetworkAccessManager> m_network;
    Options m_options;
};

} // namespace tovrin
