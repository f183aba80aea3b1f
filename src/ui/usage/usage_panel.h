#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin {
struct Agent;
class LlmUsageService;
class UsagePanelController;
} // namespace tovrin

namespace tovrin::ui {

class BusyRing;
class UsageDayCard;
class UsageLabel;

// The "usage" tab: one agent's language-model usage per day and model, summarised when first
// shown, when the agent changes and on refresh (the button, F5 or Ctrl+R). Day cards start
// collapsed; a card's model entries are made when it is first expanded.
class UsagePanel final : public QWidget
{
    Q_OBJECT

public:
    explicit UsagePanel(QWidget *parent = nullptr);
    ~UsagePanel() override;

    // The service outlives the panel; none shows no usage.
    void setInputs(std::shared_ptr<Agent> agent, LlmUsageService *service);
    UsagePanelController &controller() { return *m_controller; }

    UsageLabel *noAgentLabel() const { return m_noAgent; }
    UsageLabel *agentLine() const { return m_agentLine; }
    UsageLabel *note() const { return m_note; }
    QToolButton *refreshButton() const { return m_refresh; }
    BusyRing *busyRing() const { return m_busy; }
    UsageLabel *emptyLabel() const { return m_empty; }
    QScrollArea *dayList() const { return m_scroll; }
    const QList<UsageDayCard *> &dayCards() const { return m_cards; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showState();
    void showDays();

    std::unique_ptr<UsagePanelController> m_controller;
    QStackedWidget *m_pages = nullptr;
    UsageLabel *m_noAgent = nullptr;
    UsageLabel *m_agentLine = nullptr;
    UsageLabel *m_note = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_busy = nullptr;
    UsageLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_dayColumn = nullptr;
    QList<UsageDayCard *> m_cards;
    // The result the cards were made from: a repaint with the same result keeps them (and which
    // of them are open).
    int m_shownResult = -1;
};

} // namespace tovrin::ui
