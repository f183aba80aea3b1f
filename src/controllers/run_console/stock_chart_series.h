#pragma once

#include "models/json_support.h"

#include <QList>
#include <QString>

namespace tovrin {

// One candle of a "stockChart" payload.
struct StockChartPoint
{
    QString t;
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;

    friend bool operator==(const StockChartPoint &, const StockChartPoint &) = default;
};

// The price series a "stockChart" message carries: its symbol and the points that read whole.
struct StockChartSeries
{
    QString symbol;
    QList<StockChartPoint> points;

    // "symbol" as text ("STOCK" when absent); a point needs a non-empty "t" and a value for
    // open, high, low and close, each from its keys or the base value ("v", "value", "price",
    // "close"). A value is a number or a text holding a decimal number. Never throws; anything
    // that is not an object reads as no points.
    static StockChartSeries fromPayload(const Json &payload);
};

} // namespace tovrin
