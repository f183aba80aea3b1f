#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace tovrin {
struct Agent;
class ActivityPanelController;
class ActivityService;
} // namespace tovrin

namespace tovrin::ui {

class BusyRing;

// The activity tab: the newest entries of the agent's activity log, read when shown, when the
// agent changes and on refresh (the button, F5 or Ctrl+R). Every text is shown as plain text.
class ActivityPanel final : public QWidget
{
    Q_OBJECT

public:
    ActivityPanel(ActivityService &service, std::shared_ptr<Agent> agent,
                  QWidget *parent = nullptr);
    ~ActivityPanel() override;

    void setAgent(std::shared_ptr<Agent> agent);
    ActivityPanelController &controller() { return *m_controller; }

    QLabel *noAgentLabel() const { return m_noAgent; }
    QLabel *headerLine() const { return m_headerLine; }
    QToolButton *refreshButton() const { return m_refresh; }
    BusyRing *busyRing() const { return m_busy; }
    QLabel *emptyLabel() const { return m_empty; }
    QListView *list() const { return m_list; }

private:
    void refreshView();

    std::unique_ptr<ActivityPanelController> m_controller;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_noAgent = nullptr;
    QLabel *m_headerLine = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_busy = nullptr;
    QLabel *m_empty = nullptr;
    QListView *m_list = nullptr;
};

} // namespace tovrin::ui
