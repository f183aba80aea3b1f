#pragma once

#include "controllers/usage/fleet_usage_controller.h"

#include <QWidget>

class QBarSeries;
class QBarSet;
class QChart;
class QChartView;

namespace tovrin::ui {

// The bars of the daily volume card: one bar per day, oldest on the left, in the primary colour,
// as high as the day's share of the largest day; hovering a bar shows its day and total. No
// legend, no visible axes, no background of its own.
class DailyVolumeChart final : public QWidget
{
    Q_OBJECT

public:
    explicit DailyVolumeChart(QWidget *parent = nullptr);
    ~DailyVolumeChart() override;

    void setBars(QList<UsageDailyBar> bars);
    const QList<UsageDailyBar> &bars() const { return m_bars; }
    QChartView *chartView() const { return m_view; }
    QBarSet *barSet() const { return m_set; }
    // The tooltip the bar at index shows.
    QString tooltipOf(int index) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void showTooltip(bool hovered, int index);

    QList<UsageDailyBar> m_bars;
    QChart *m_chart = nullptr;
    QChartView *m_view = nullptr;
    QBarSeries *m_series = nullptr;
    QBarSet *m_set = nullptr;
};

} // namespace tovrin::ui
