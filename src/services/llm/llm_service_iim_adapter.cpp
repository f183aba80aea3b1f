/*
 * Runs one gateway turn and hands back only its text, so a caller can tell a failed turn from a
 * normal reply only by reading that text.
 */
#include "services/llm/llm_service_iim_adapter.h"

#include "models/exceptions.h"
#include "services/llm/llm_service.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

QCoro::Task<QString> LlmServiceIimAdapter::complete(QString agentId, QString prompt,
                                                    QString systemText)
{
    try {
        QCoro::Task<LlmExecutionResponse> running =
            LlmService::instance().executeRequest(std::move(agentId), std::move(systemText),
                                                  QStringList(), std::move(prompt), std::nullopt);
        // Awaiting inside the try also catches an exception that surfaces when the task resumes.
        const LlmExecutionResponse response = co_await std::move(running);
        co_return response.text;
    } catch (...) {
        // The gateway answers every failure itself; this only guards the promise never to raise.
        co_return u"Failed to execute request: "_s + currentErrorText();
    }
}

} // namespace tovrin::iim
