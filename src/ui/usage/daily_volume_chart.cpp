/*
 * Draws one bar per day and keeps the bars, their tooltips and their colour in step. The
 * constructor ties one series with a single bar set to two hidden axes, and setBars then only
 * swaps values and categories inside those objects. The list setBars stores also answers hovering:
 * the series reports a bar's index and the tooltip is read at that index. The colour is taken from
 * the current theme roles at construction and again on each palette change.
 */
#include "ui/usage/daily_volume_chart.h"

#include "ui/widgets/theme_roles.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QEvent>
#include <QGraphicsLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

DailyVolumeChart::DailyVolumeChart(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"dailyVolumeChart"_s);
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundVisible(false);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->setBackgroundRoundness(0);
    m_chart->setMargins(QMargins(0, 0, 0, 0));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setAnimationOptions(QChart::NoAnimation);

    m_series = new QBarSeries;
    // Equal bars with a small gap between them.
    m_series->setBarWidth(0.8);
    m_set = new QBarSet(u"tokens"_s);
    m_set->setBorderColor(Qt::transparent);
    m_series->append(m_set);
    m_chart->addSeries(m_series);

    auto *days = new QBarCategoryAxis;
    auto *share = new QValueAxis;
    // The values are fractions, so a fixed range of 0 to 1 makes a bar of 0.5 half as high as the
    // plot, whatever the other bars are.
    share->setRange(0, 1);
    m_chart->addAxis(days, Qt::AlignBottom);
    m_chart->addAxis(share, Qt::AlignLeft);
    // Even hidden, the axes still place the bars: the categories across, the fraction in height.
    m_series->attachAxis(days);
    m_series->attachAxis(share);
    days->setVisible(false);
    share->setVisible(false);

    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setBackgroundBrush(Qt::NoBrush);
    m_view->setStyleSheet(u"background: transparent;"_s);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    connect(m_series, &QBarSeries::hovered, this,
            [this](bool hovered, int index, QBarSet *) { showTooltip(hovered, index); });
    restyle();
}

DailyVolumeChart::~DailyVolumeChart() = default;

void DailyVolumeChart::setBars(QList<UsageDailyBar> bars)
{
    m_bars = std::move(bars);
    QList<qreal> values;
    QStringList categories;
    values.reserve(m_bars.size());
    categories.reserve(m_bars.size());
    for (qsizetype i = 0; i < m_bars.size(); ++i) {
        values.append(m_bars.at(i).fraction);
        // The index serves as category because a category axis keeps only distinct names; two
        // equal names would leave one bar without its place.
        categories.append(QString::number(i));
    }
    // The set appends to what it holds, so without this removal a second call with 30 bars would
    // leave 60.
    if (m_set->count() > 0) {
        m_set->remove(0, m_set->count());
    }
    m_set->append(values);
    const QList<QAbstractAxis *> axes = m_chart->axes(Qt::Horizontal);
    if (!axes.isEmpty()) {
        // The cast holds because the only horizontal axis is the category axis added in the
        // constructor.
        auto *days = static_cast<QBarCategoryAxis *>(axes.first());
        days->setCategories(categories);
    }
}

QString DailyVolumeChart::tooltipOf(int index) const
{
    // An index outside the list gives an empty text, and QToolTip hides itself when asked to show
    // one.
    return index >= 0 && index < m_bars.size() ? m_bars.at(index).tooltip : QString();
}

void DailyVolumeChart::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void DailyVolumeChart::restyle()
{
    const QColor primary = ThemeRoles::current().primary;
    if (m_set->color() != primary) {
        m_set->setColor(primary);
    }
}

void DailyVolumeChart::showTooltip(bool hovered, int index)
{
    if (hovered) {
        QToolTip::showText(QCursor::pos(), tooltipOf(index), m_view);
    } else {
        QToolTip::hideText();
    }
}

} // namespace tovrin::ui
