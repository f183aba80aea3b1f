/*
 * Stacks a symbol line, a candlestick chart and a summary line in one card column, with chart and
 * summary fed from the same points. The chart's height is fixed while its width follows the
 * bubble.
 */
#include "ui/run_console/stock_chart_bubble.h"

#include "controllers/run_console/stock_chart_rules.h"
#include "ui/run_console/candlestick_chart_view.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kSymbolStyle{
    .pixelSize = 14, .weight = QFont::Bold, .role = ThemeRole::onSurface};
constexpr TextStyle kSummaryStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};

} // namespace

StockChartBubble::StockChartBubble(const QString &symbol, const QList<StockChartPoint> &points,
                                   QWidget *parent)
    : ConsoleCardColumn(parent)
    , m_chart(new CandlestickChartView(points, this))
{
    addLine(symbol, kSymbolStyle)->setObjectName(u"symbol"_s);
    m_chart->setFixedHeight(int(StockChartRules::kChartHeight));
    m_chart->setMinimumWidth(0);
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column()->addWidget(m_chart);
    m_summary = addLine(StockChartRules::summaryLine(points), kSummaryStyle);
}

QSize StockChartBubble::sizeHint() const
{
    // The height is asked for at the same width that is reported, so the pair describes one layout
    // of the column.
    const int width = int(StockChartRules::kUnboundedWidth);
    return {width, heightForWidth(width)};
}

} // namespace tovrin::ui
