/*
 * Draws stock points as a candlestick chart without axes, legend or background, with a baseline
 * painted on top. The points are compressed into candles once for the chart and once for
 * m_candles, and both lists have to match, as colours are assigned by index. StockChartRules
 * supplies the geometry: placePlot() applies its plot area at construction and on each resize, and
 * isDrawn() decides whether series and baseline appear at all.
 */
#include "ui/run_console/candlestick_chart_view.h"

#include "ui/widgets/theme_roles.h"

#include <QBarCategoryAxis>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QPainter>
#include <QValueAxis>

namespace tovrin::ui {

namespace {

constexpr qreal kOutlineWidth = 1.1;
constexpr qreal kFillOpacity = 0.9;

// The chart of candles: one set per candle on category positions, so that candle j takes the
// j-th of count equal slots across the plot, and the value axis over the candles' range.
QChart *candleChart(const QList<StockChartPoint> &candles)
{
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    // Margins are zero here and in the layout so that the chart adds no space of its own around
    // the plot area.
    chart->setMargins(QMargins());
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);

    auto *series = new QCandlestickSeries;
    series->setBodyWidth(StockChartRules::kCandleShare);
    series->setMinimumColumnWidth(StockChartRules::kMinCandleWidth);
    series->setMaximumColumnWidth(StockChartRules::kMaxCandleWidth);
    series->setCapsVisible(false);
    series->setBodyOutlineVisible(true);
    chart->addSeries(series);

    auto *xAxis = new QBarCategoryAxis;
    QStringList categories;
    for (qsizetype j = 0; j < candles.size(); ++j) {
        // The index serves as the category name because names have to be unique; the labels are
        // never shown.
        categories.append(QString::number(j));
    }
    xAxis->setCategories(categories);
    const StockChartRules::ValueRange range = StockChartRules::valueRange(candles);
    auto *yAxis = new QValueAxis;
    // The range is a minimum and a length, not two ends: min 90 and range 20 give an axis from 90
    // to 110.
    yAxis->setRange(range.min, range.min + range.range);
    // The axes are invisible but still scale the series. The casts give both list elements one
    // type, without which the loop's list could not be deduced.
    for (QAbstractAxis *axis :
         {static_cast<QAbstractAxis *>(xAxis), static_cast<QAbstractAxis *>(yAxis)}) {
        axis->setGridLineVisible(false);
        axis->setMinorGridLineVisible(false);
        axis->setLabelsVisible(false);
        axis->setLineVisible(false);
        axis->setVisible(false);
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    // A series can attach only to axes already added to the chart, and has to be in the chart
    // itself, hence the order of the calls above.
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);

    for (qsizetype j = 0; j < candles.size(); ++j) {
        const StockChartPoint &candle = candles[j];
        // The last argument is the set's timestamp, used here as the candle's position rather than
        // a time. The series takes ownership of the set.
        auto *set =
            new QCandlestickSet(candle.open, candle.high, candle.low, candle.close, qreal(j));
        series->append(set);
    }
    return chart;
}

} // namespace

// The base class is initialised before the members, so m_candles cannot feed the chart, while
// m_series can already be read from it. The cast relies on candleChart() adding exactly one
// series, of that type.
CandlestickChartView::CandlestickChartView(const QList<StockChartPoint> &points, QWidget *parent)
    : QChartView(candleChart(StockChartRules::compressCandles(points)), parent)
    , m_candles(StockChartRules::compressCandles(points))
    , m_series(static_cast<QCandlestickSeries *>(chart()->series().constFirst()))
{
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::Antialiasing);
    setStyleSheet(QStringLiteral("background: transparent"));
    setBackgroundBrush(Qt::NoBrush);
    viewport()->setAutoFillBackground(false);
    // Mouse events pass through to the widget behind, so the chart itself offers no hover or
    // click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The series fills the bodies (its colours cover the sets' brushes); each set's pen draws its
    // wick and outline. Coloured once the chart is in the view, so that no theme default covers
    // the colours, and again when the theme changes.
    followTheme(this, [this] {
        const ThemeRoles &roles = ThemeRoles::current();
        QColor up = roles.green;
        QColor down = roles.red;
        up.setAlphaF(float(kFillOpacity));
        down.setAlphaF(float(kFillOpacity));
        m_series->setIncreasingColor(up);
        m_series->setDecreasingColor(down);
        const QList<QCandlestickSet *> sets = m_series->sets();
        for (qsizetype j = 0; j < sets.size() && j < m_candles.size(); ++j) {
            // The pen is made while the colour is still opaque; only then is the alpha lowered to
            // 0.9 for the brush. Swapping the two steps would make wicks and outlines translucent
            // as well.
            QColor color = StockChartRules::isUp(m_candles[j]) ? roles.green : roles.red;
            sets[j]->setPen(QPen(color, kOutlineWidth));
            color.setAlphaF(float(kFillOpacity));
            sets[j]->setBrush(color);
        }
    });
    placePlot();
}

bool CandlestickChartView::isDrawn() const
{
    return StockChartRules::isDrawable(QSizeF(size()), m_candles.size());
}

// A plot area set by hand stays fixed and no longer follows the chart's size, so this has to run
// again after each resize. When the chart is not drawable, the series is hidden and the old area
// is left alone.
void CandlestickChartView::placePlot()
{
    m_series->setVisible(isDrawn());
    if (isDrawn()) {
        chart()->setPlotArea(StockChartRules::plotArea(QSizeF(size())));
    }
}

void CandlestickChartView::resizeEvent(QResizeEvent *event)
{
    // The base class fits the chart to the new view size first; the plot area is then placed
    // inside it.
    QChartView::resizeEvent(event);
    placePlot();
}

void CandlestickChartView::paintEvent(QPaintEvent *event)
{
    // Runs to its end before the second painter is opened, as a widget can have only one active
    // painter at a time.
    QChartView::paintEvent(event);
    if (!isDrawn()) {
        return;
    }
    // The baseline goes over the chart.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeRoles::current().outline, kOutlineWidth));
    const QSizeF canvas(size());
    const qreal y = StockChartRules::baselineY(canvas);
    // The line stops 6 pixels short of both edges: on a width of 200 it runs from 6 to 194.
    painter.drawLine(QPointF(6, y), QPointF(canvas.width() - 6, y));
}

} // namespace tovrin::ui
