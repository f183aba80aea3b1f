#pragma once

#include <QString>

namespace tovrin {

class Timestamp;

// A moment as the panes show it: local "yyyy-MM-dd HH:mm", the year padded to four digits and
// the hour from 00 to 23, whichever zone the value was read in.
QString paneTimeText(const Timestamp &moment);

} // namespace tovrin
