#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin {
class FleetUsageController;
struct FleetUsagePageInputs;
} // namespace tovrin

namespace tovrin::ui {

class BusyRing;
class DailyVolumeChart;
class FleetAgentList;
class RoundedBox;
class UsageLabel;

// The main window's usage view: the language-model usage of all agents over the last 30 days,
// summarised when first shown and on refresh (the button, F5 or Ctrl+R): four stat tiles, the
// daily volume bars, usage per provider and one row per active agent, which opens that agent's
// usage. The agents card paints its rows, so a large fleet makes no widget per agent.
class FleetUsagePage final : public QWidget
{
    Q_OBJECT

public:
    explicit FleetUsagePage(QWidget *parent = nullptr);
    ~FleetUsagePage() override;

    // Takes the page's inputs; loads only when first shown or refreshed.
    void setInputs(const FleetUsagePageInputs &inputs);
    FleetUsageController &controller() { return *m_controller; }

    QPushButton *backButton() const { return m_back; }
    QToolButton *refreshButton() const { return m_refresh; }
    BusyRing *busyRing() const { return m_busy; }
    UsageLabel *emptyLabel() const { return m_empty; }
    QScrollArea *content() const { return m_scroll; }
    // The four tiles of the stat row, left to right.
    const QList<RoundedBox *> &statTiles() const { return m_tiles; }
    DailyVolumeChart *dailyChart() const { return m_chart; }
    UsageLabel *noDailyDataLabel() const { return m_noDaily; }
    RoundedBox *providerCard() const { return m_providerCard; }
    RoundedBox *agentsCard() const { return m_agentsCard; }
    FleetAgentList *agentList() const { return m_agentList; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildContent();
    void showState();
    void showSummary();
    void showProviders();

    std::unique_ptr<FleetUsageController> m_controller;
    QPushButton *m_back = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_busy = nullptr;
    UsageLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<RoundedBox *> m_tiles;
    // Per tile: value and caption.
    QList<std::pair<UsageLabel *, UsageLabel *>> m_tileTexts;
    QStackedWidget *m_dailyArea = nullptr;
    UsageLabel *m_noDaily = nullptr;
    DailyVolumeChart *m_chart = nullptr;
    RoundedBox *m_providerCard = nullptr;
    QVBoxLayout *m_providerRows = nullptr;
    UsageLabel *m_noProviders = nullptr;
    RoundedBox *m_agentsCard = nullptr;
    FleetAgentList *m_agentList = nullptr;
    int m_shownSummary = -1;
};

} // namespace tovrin::ui
