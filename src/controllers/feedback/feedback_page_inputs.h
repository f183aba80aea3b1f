#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tovrin {

class FeedbackService;
class TaskScope;

// What the feedback page is handed. The feedback service is made for this page.
struct FeedbackPageInputs
{
    QString contactEmail;
    std::shared_ptr<FeedbackService> feedbackService;
    std::function<void()> onBack;
    std::function<void(const QString &message)> onStatus;
    std::function<void(const QString &message)> onError;
    // The home screen's scope, which outlives the page: work the page leaves running.
    TaskScope *tasks = nullptr;
};

} // namespace tovrin
