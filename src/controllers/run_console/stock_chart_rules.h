#pragma once

#include "controllers/run_console/stock_chart_series.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace tovrin {

// The numbers of a candlestick chart on a canvas of width W and height H: which points become
// candles, the value range, and where each candle and the baseline go. Pure functions.
class StockChartRules final
{
public:
    StockChartRules() = delete;

    static constexpr int kMaxCandles = 70;
    static constexpr qreal kChartHeight = 170;
    static constexpr qreal kUnboundedWidth = 320;
    static constexpr qreal kCandleShare = 0.68;
    static constexpr qreal kMinCandleWidth = 4;
    static constexpr qreal kMaxCandleWidth = 16;

    // The lowest low and the size of the range up to the highest high.
    struct ValueRange
    {
        double min = 0;
        double range = 1;
    };

    // Every point up to 70; else 70 candles, candle i being point floor(n / 70 × i).
    static QList<StockChartPoint> compressCandles(const QList<StockChartPoint> &points);
    // The range is 1 when the values span less than 0.000001.
    static ValueRange valueRange(const QList<StockChartPoint> &candles);
    // "Latest: x.xx  Min: x.xx  Max: x.xx" over all points; empty without points.
    static QString summaryLine(const QList<StockChartPoint> &points);

    // W − 12 wide from x 6, H − 20 high from y 6: 14 stay free below for the baseline.
    static QRectF plotArea(QSizeF canvas);
    // A chart is drawn only with at least 2 candles in a plot area of positive size.
    static bool isDrawable(QSizeF canvas, qsizetype candleCount);
    static double yOf(double value, const ValueRange &range, QSizeF canvas);
    // (W − 12) / count × 0.68, kept between 4 and 16.
    static double candleWidth(QSizeF canvas, qsizetype candleCount);
    static double candleCenterX(QSizeF canvas, qsizetype candleCount, qsizetype index);
    // The baseline runs from (6, H − 14) to (W − 6, H − 14).
    static double baselineY(QSizeF canvas);
    // Open not above close.
    static bool isUp(const StockChartPoint &candle);
};

} // namespace tovrin
