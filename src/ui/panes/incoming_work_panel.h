#pragma once

#include "controllers/panes/incoming_work_panel_controller.h"
#include "ui/widgets/pane_layout.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin::ui {

class BusyRing;
class IncomingWorkCard;

// The incoming work tab: one card per item other agents sent to the agent shown that still needs
// attention, with expansion into its detail and dismissal. Read when shown, when the agent
// changes and on refresh (the button, F5 or Ctrl+R); never polled. Every text is plain text.
class IncomingWorkPanel final : public QWidget
{
    Q_OBJECT

public:
    using Callbacks = IncomingWorkPanelController::Callbacks;

    IncomingWorkPanel(Agent2AgentService &items, WorkService &work, std::shared_ptr<Agent> agent,
                      Callbacks callbacks, QWidget *parent = nullptr);
    ~IncomingWorkPanel() override;

    void setAgent(std::shared_ptr<Agent> agent);
    IncomingWorkPanelController &controller() { return *m_controller; }

    QLabel *noAgentLabel() const { return m_noAgent; }
    QLabel *headerLine() const { return m_headerLine; }
    QLabel *acceptanceIcon() const { return m_acceptance; }
    QToolButton *refreshButton() const { return m_refresh; }
    BusyRing *busyRing() const { return m_busy; }
    QLabel *emptyLabel() const { return m_empty; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The cards built so far, in the queue's order.
    QList<IncomingWorkCard *> cards() const;
    IncomingWorkCard *cardOf(const QString &itemId) const { return m_cards.value(itemId); }
    // True once a card stands for every item of the last read.
    bool allCardsBuilt() const;

private:
    void refreshView();
    void syncCards();
    void buildMoreCards();
    IncomingWorkCard *makeCard(const QString &itemId);
    // Builds the cards from the built count up to end, stopping early once the budget is spent.
    void buildCards(std::size_t end, std::optional<qint64> budgetMilliseconds);
    void updateCard(IncomingWorkCard *card, const IncomingWorkSummary &summary);
    void chainFocus();

    std::unique_ptr<IncomingWorkPanelController> m_controller;
    PaneLayout m_pane;
    QLabel *m_noAgent = nullptr;
    QLabel *m_headerLine = nullptr;
    QLabel *m_acceptance = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_busy = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QHash<QString, IncomingWorkCard *> m_cards;
    // Cards up to this index of the queue are built and in place.
    std::size_t m_builtCount = 0;
    int m_buildGeneration = 0;
    bool m_buildScheduled = false;
    // The widget that had the focus when a read hid the list; it gets it back afterwards.
    QPointer<QWidget> m_focusToRestore;
};

} // namespace tovrin::ui
