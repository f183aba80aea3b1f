#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Asks the user for the free-text answer of a paused run's option; screens' logic reaches the
// response dialog through it, and tests answer it themselves.
class RuntimeOptionTextPrompt
{
public:
    virtual ~RuntimeOptionTextPrompt() = default;
    // The entered text as typed, none when the user cancelled or dismissed the dialog. The
    // helper text is left out when blank.
    virtual QCoro::Task<std::optional<QString>> promptForText(QString title,
                                                              QString helperText) = 0;
};

} // namespace tovrin
