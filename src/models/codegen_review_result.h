#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of reviewing the newest compiled run against the raw data its tool calls
// returned.
struct CodegenReviewResult
{
    bool ok = false;
    QString message;
    // True only when the review said the script's output is supported by the data.
    bool consistent = false;
    std::optional<QString> diagnosis;
    // The corrected script; only when the review found an inconsistency.
    std::optional<QString> patchedScript;
};

} // namespace tovrin
