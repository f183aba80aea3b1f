#pragma once

#include "controllers/run_console/stock_chart_rules.h"

#include <QChartView>

class QCandlestickSeries;

namespace tovrin::ui {

// A candlestick chart of a price series without legend, title, background or visible axes: one
// candle per compressed point, green when it closes at or above its open and red otherwise, over
// a baseline in the theme's outline colour. The plot area follows the widget's size.
class CandlestickChartView final : public QChartView
{
    Q_OBJECT

public:
    explicit CandlestickChartView(const QList<StockChartPoint> &points, QWidget *parent = nullptr);

    const QList<StockChartPoint> &candles() const { return m_candles; }
    // False while too narrow or low, or with fewer than 2 candles: then nothing is drawn.
    bool isDrawn() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placePlot();

    QList<StockChartPoint> m_candles;
    QCandlestickSeries *m_series;
};

} // namespace tovrin::ui
