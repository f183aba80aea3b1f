#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// What a confirmation asks: its title and text, the labels of its two actions and how the
// confirming action looks.
struct ConfirmationRequest
{
    QString title;
    QString text;
    QString cancelLabel = QStringLiteral("Cancel");
    QString confirmLabel = QStringLiteral("Confirm");
    // The confirming action as a filled button rather than a text button.
    bool filled = false;
    // The confirming action in the error colour; focus then starts on the cancelling action.
    bool destructive = false;
};

// Asks the user to confirm; screens' logic reaches the confirmation dialog through it, and tests
// answer it themselves.
class ConfirmationPrompt
{
public:
    virtual ~ConfirmationPrompt() = default;
    // True only when the user confirmed; cancelling in any way gives false.
    virtual QCoro::Task<bool> confirm(ConfirmationRequest request) = 0;
};

} // namespace tovrin
