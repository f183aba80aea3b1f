#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Asks the user for one file to attach; screens' logic reaches the file dialog through it, and
// tests answer it themselves.
class AttachmentFileChooser
{
public:
    virtual ~AttachmentFileChooser() = default;
    // The chosen file's path; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFile() = 0;
};

} // namespace tovrin
