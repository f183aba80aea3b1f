#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of compiling a workflow into a script, or of applying a reviewed fix to it.
struct CodegenResult
{
    bool ok = false;
    // Shown to the user.
    QString message;
    // The script's full path on success.
    std::optional<QString> path;
};

} // namespace tovrin
