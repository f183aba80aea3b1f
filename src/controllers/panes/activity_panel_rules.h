#pragma once

#include <QString>

namespace tovrin {

struct ActivityEvent;

// The icon kinds of the activity list, one per event type the exchange writes.
enum class ActivityIconKind {
    outgoingArrow,
    errorOutline,
    incomingArrow,
    clock,
    play,
    checkCircle,
    warningTriangle,
    checkMark,
    historyClock,
};

// The icon for an event type; any type the exchange does not write gets the history clock.
ActivityIconKind activityIconFor(const QString &type);
// Whether the event carries the "Delegated Work" chip: its metadata's "coordinationMode" is the
// text "delegated" or "chat", otherwise its summary contains "Delegated Work".
bool isDelegatedActivity(const ActivityEvent &event);
// The time, then the item id and the run id when present, joined with two blanks.
QString activityMetaLine(const ActivityEvent &event);

} // namespace tovrin
