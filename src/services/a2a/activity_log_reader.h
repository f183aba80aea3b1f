#pragma once

#include "models/a2a/activity_event.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace tovrin {

// Reads activity logs as the activity panel lists them. A log is split at "\n" and each line is
// trimmed; a blank line, a line that is not a JSON object and an object that
// ActivityEvent::fromJson refuses are skipped. Logs grow to 100,000 lines, so every line is
// checked with a fast parser and only the events returned are built in full; the result is the
// same as decoding every line and converting it with ActivityEvent::fromJson.
class ActivityLogReader final
{
public:
    ActivityLogReader() = delete;

    // The newest readable events of the log, newest "createdAt" first (lines of equal time in
    // the order of the log), at most limit of them.
    static std::vector<ActivityEvent> newestEvents(const QByteArray &log, std::size_t limit);
};

} // namespace tovrin
