/*
 * Computes the geometry and the summary text of a candlestick chart. compressCandles limits the
 * points, valueRange scales them, and the position methods all build on plotArea, so candles and
 * baseline stay aligned. The same canvas, candle count and range must be passed throughout one
 * drawing.
 */
#include "controllers/run_console/stock_chart_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qreal kInset = 6;
constexpr qreal kBaselineRoom = 14;
// Below this span the values count as flat; yOf divides by the range.
constexpr double kSmallestRange = 0.000001;

// The lowest low and the highest high of points, which must not be empty.
std::pair<double, double> lowAndHigh(const QList<StockChartPoint> &points)
{
    double low = points.first().low;
    double high = points.first().high;
    for (const StockChartPoint &point : points) {
        low = std::min(low, point.low);
        high = std::max(high, point.high);
    }
    return {low, high};
}

} // namespace

QList<StockChartPoint> StockChartRules::compressCandles(const QList<StockChartPoint> &points)
{
    const qsizetype count = points.size();
    if (count <= kMaxCandles) {
        return points;
    }
    QList<StockChartPoint> candles;
    candles.reserve(kMaxCandles);
    for (qsizetype i = 0; i < kMaxCandles; ++i) {
        // floor(n / 70 × i) in integers, so that no rounding picks the next point.
        candles.append(points[count * i / kMaxCandles]);
    }
    return candles;
}

StockChartRules::ValueRange StockChartRules::valueRange(const QList<StockChartPoint> &candles)
{
    if (candles.isEmpty()) {
        return {};
    }
    const auto [low, high] = lowAndHigh(candles);
    const double range = high - low;
    // Flat values at 5 give min 5 and range 1, which puts them on the plot's lower edge.
    return {low, std::isfinite(range) && range >= kSmallestRange ? range : 1.0};
}

QString StockChartRules::summaryLine(const QList<StockChartPoint> &points)
{
    if (points.isEmpty()) {
        return {};
    }
    // Min and max come from lows and highs, not closes. The empty check above is needed for this
    // and for last().
    const auto [low, high] = lowAndHigh(points);
    return u"Latest: %1  Min: %2  Max: %3"_s.arg(QString::number(points.last().close, 'f', 2),
                                                 QString::number(low, 'f', 2),
                                                 QString::number(high, 'f', 2));
}

// A canvas of 320 × 170 gives 308 × 150 at (6, 6).
QRectF StockChartRules::plotArea(QSizeF canvas)
{
    return {kInset, kInset, canvas.width() - 2 * kInset, canvas.height() - kInset - kBaselineRoom};
}

bool StockChartRules::isDrawable(QSizeF canvas, qsizetype candleCount)
{
    const QRectF plot = plotArea(canvas);
    return candleCount >= 2 && plot.width() > 0 && plot.height() > 0;
}

double StockChartRules::yOf(double value, const ValueRange &range, QSizeF canvas)
{
    const QRectF plot = plotArea(canvas);
    // Screen y grows downwards, hence 1 minus the share. With min 10, range 4 and height 170,
    // value 12 lands at 81. Values outside the range land outside the plot.
    return (1 - (value - range.min) / range.range) * plot.height() + plot.top();
}

double StockChartRules::candleWidth(QSizeF canvas, qsizetype candleCount)
{
    // The max avoids dividing by zero without candles. At width 320, 10 candles have slots of 30.8
    // and are capped at 16; 70 have slots of 4.4 and are raised to 4.
    const double slot = plotArea(canvas).width() / double(std::max<qsizetype>(1, candleCount));
    return std::clamp(slot * kCandleShare, double(kMinCandleWidth), double(kMaxCandleWidth));
}

double StockChartRules::candleCenterX(QSizeF canvas, qsizetype candleCount, qsizetype index)
{
    const QRectF plot = plotArea(canvas);
    const double slot = plot.width() / double(std::max<qsizetype>(1, candleCount));
    // The half slot centers the candle: at width 320 with 10 candles, index 0 lies at 21.4.
    return slot * (double(index) + 0.5) + plot.left();
}

double StockChartRules::baselineY(QSizeF canvas)
{
    // Equals the plot's lower edge, so the lowest value touches the baseline.
    return canvas.height() - kBaselineRoom;
}

bool StockChartRules::isUp(const StockChartPoint &candle)
{
    // A candle that closes where it opened counts as up.
    return candle.open <= candle.close;
}

} // namespace tovrin
