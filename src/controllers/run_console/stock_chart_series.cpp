/*
 * Turns the JSON payload of a stock chart message into a symbol and a list of candles, and skips
 * what does not read instead of failing. fromPayload walks the points in their given order, and
 * the helpers look each price up under its alternative keys and read it as a finite number. A
 * point without a time label or without all four prices is left out, while the points around it
 * stay.
 */
#include "controllers/run_console/stock_chart_series.h"

#include "models/json_support.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A number, or a text that holds a decimal number (white space around it allowed).
std::optional<double> valueOf(const Json &value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    // Compiled once and reused. It takes "12", "12.", ".5" and "-1.5e3", but not "1,000", "0x10"
    // or "nan".
    static const QRegularExpression decimal(u"^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"_s);
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    const double number = text.toDouble();
    // A text can fit the pattern and still be too large for a double: "1e999" becomes infinity and
    // reads as absent.
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// The value under the first of keys that the point holds; absent when that value does not read.
std::optional<double> firstValue(const Json &point, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = point.find(key);
        if (found != point.end()) {
            // The first key present decides, even when its value does not read: {"v": null,
            // "close": 5} gives nothing, not 5.
            return valueOf(*found);
        }
    }
    return std::nullopt;
}

} // namespace

StockChartSeries StockChartSeries::fromPayload(const Json &payload)
{
    StockChartSeries series;
    series.symbol = u"STOCK"_s;
    if (!payload.is_object()) {
        return series;
    }
    if (const std::optional<QString> symbol = optionalTextFormOf(payload, "symbol")) {
        series.symbol = *symbol;
    }
    const auto points = payload.find("points");
    if (points == payload.end() || !points->is_array()) {
        return series;
    }
    for (const Json &point : *points) {
        if (!point.is_object()) {
            continue;
        }
        const std::optional<QString> t = optionalTextFormOf(point, "t");
        if (!t || t->isEmpty()) {
            continue;
        }
        const std::optional<double> base = firstValue(point, {"v", "value", "price", "close"});
        // The base stands in for a price that is missing or unreadable: {"t": "Mon", "v": 10, "h":
        // 12} becomes open 10, high 12, low 10, close 10.
        const auto orBase = [&base](std::optional<double> value) { return value ? value : base; };
        const std::optional<double> open = orBase(firstValue(point, {"o", "open"}));
        const std::optional<double> high = orBase(firstValue(point, {"h", "high"}));
        const std::optional<double> low = orBase(firstValue(point, {"l", "low"}));
        const std::optional<double> close = orBase(firstValue(point, {"c", "close"}));
        // Fails only when there is no base, since a base fills every gap.
        if (open && high && low && close) {
            series.points.append(StockChartPoint{*t, *open, *high, *low, *close});
        }
    }
    return series;
}

} // namespace tovrin
