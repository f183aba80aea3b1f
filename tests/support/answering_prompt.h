#pragma once

#include "controllers/confirmation_prompt.h"

#include <QList>

namespace tovrin::test {

// A confirmation prompt that answers as told and keeps every request it was asked.
class AnsweringPrompt final : public ConfirmationPrompt
{
public:
    QCoro::Task<bool> confirm(ConfirmationRequest request) override
    {
        requests.append(request);
        co_return answer;
    }

    bool answer = false;
    QList<ConfirmationRequest> requests;
};

} // namespace tovrin::test
