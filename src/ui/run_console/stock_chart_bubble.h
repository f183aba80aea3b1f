#pragma once

#include "controllers/run_console/stock_chart_series.h"
#include "ui/run_console/console_card_column.h"

class QLabel;

namespace tovrin::ui {

class CandlestickChartView;

// A price series: the symbol in bold, the candlestick chart 170 high and as wide as the bubble
// allows, and the latest close with the lowest low and highest high below it.
class StockChartBubble final : public ConsoleCardColumn
{
    Q_OBJECT

public:
    StockChartBubble(const QString &symbol, const QList<StockChartPoint> &points,
                     QWidget *parent = nullptr);

    CandlestickChartView *chartView() const { return m_chart; }
    QLabel *summary() const { return m_summary; }

    QSize sizeHint() const override;

private:
    CandlestickChartView *m_chart;
    QLabel *m_summary;
};

} // namespace tovrin::ui
