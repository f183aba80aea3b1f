/*
 * Turns token counts, costs, days and bar lengths into the texts and fractions the usage views
 * draw; each function depends on its arguments alone.
 */
#include "controllers/usage/usage_formats.h"

#include "models/timestamp.h"

#include <QDate>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr double kShortestBar = 0.02;

} // namespace

QString formatPanelTokenCount(qint64 count)
{
    if (count < 1000) {
        return QString::number(count);
    }
    // The unit is chosen before rounding, so 999,999 gives "1000.0K".
    return QString::number(double(count) / 1000.0, 'f', 1) + u'K';
}

QString formatFleetTokenCount(qint64 count)
{
    if (count >= 1000000) {
        return QString::number(double(count) / 1000000.0, 'f', 1) + u'M';
    }
    return formatPanelTokenCount(count);
}

QString formatUsageCost(std::optional<double> costUsd)
{
    if (!costUsd) {
        return u"—"_s;
    }
    // The digits are chosen on the unrounded cost: 0.5 gives "~$0.50", 0.0042 gives "~$0.0042".
    return u"~$"_s + QString::number(*costUsd, 'f', *costUsd >= 0.01 ? 2 : 4);
}

QString formatUsageDay(const Timestamp &time)
{
    return time.localDate().toString(u"yyyy-MM-dd"_s);
}

double usageBarFraction(qint64 value, qint64 largest)
{
    // Avoids dividing by zero when no entry has tokens.
    if (largest <= 0) {
        return kShortestBar;
    }
    return std::clamp(double(value) / double(largest), kShortestBar, 1.0);
}

} // namespace tovrin
