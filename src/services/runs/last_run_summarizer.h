#pragma once

#include "models/message.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// Cuts an agent's most recent workflow run out of its chat and flattens it into bounded plain
// text for the planner's review.
class LastRunSummarizer final
{
public:
    LastRunSummarizer() = delete;

    // The run from the last "[Execution Started]" marker to the first end marker after it (or the
    // last message): one line per non-empty message, each cut to 400 characters plus "...",
    // user messages prefixed "User: "; above 6,000 characters only the end is kept. None when
    // no run was started.
    static std::optional<QString> summarize(const QList<Message> &messages);
};

} // namespace tovrin
