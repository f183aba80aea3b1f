#pragma once

#include <QString>

#include <optional>

namespace tovrin {

class Timestamp;

// The number forms of the two usage views. Decimals are written as QString::number(value, 'f',
// digits) writes them (1,250 gives "1.3K").

// The agent usage panel's token count: below 1,000 the integer, otherwise thousands with one
// decimal and "K", with no larger unit (2,500,000 gives "2500.0K").
QString formatPanelTokenCount(qint64 count);

// The fleet page's token count: as the panel's below 1,000,000, then millions with one decimal
// and "M" (1,260,000 gives "1.3M").
QString formatFleetTokenCount(qint64 count);

// An estimated cost: "~$" with two decimals from 0.01 on and four below (so a negative cost has
// four); none gives "—".
QString formatUsageCost(std::optional<double> costUsd);

// The local date of time as "yyyy-MM-dd".
QString formatUsageDay(const Timestamp &time);

// The length of a bar as a part of the longest: value ÷ largest, kept within 0.02 and 1.0 so the
// smallest entries stay visible; 0.02 when largest is 0 or less.
double usageBarFraction(qint64 value, qint64 largest);

} // namespace tovrin
