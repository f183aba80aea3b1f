#pragma once

#include "controllers/panes/execution_history_controller.h"

#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin::ui {

class BusyRing;
class ExecutionTranscriptView;

// The execution history tab: the agent's sessions newest first on the left and the selected
// session in detail on the right. Only reads.
class ExecutionHistoryPanel final : public QWidget
{
    Q_OBJECT

public:
    ExecutionHistoryPanel(AppPaths &paths, std::shared_ptr<Agent> agent, QWidget *parent = nullptr);
    // Reads through reader in place of the session service (tests hand a failing one).
    ExecutionHistoryPanel(ExecutionHistoryController::SessionReader reader,
                          std::shared_ptr<Agent> agent, QWidget *parent = nullptr);
    ~ExecutionHistoryPanel() override;

    void setAgent(std::shared_ptr<Agent> agent);
    ExecutionHistoryController &controller() { return *m_controller; }

    QToolButton *refreshButton() const { return m_refresh; }
    QLabel *emptyTitle() const { return m_emptyTitle; }
    QListView *list() const { return m_list; }
    // The selected session's detail: its summary widgets and transcript cards in one list.
    ExecutionTranscriptView *detail() const { return m_detail; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ExecutionHistoryPanel(std::unique_ptr<ExecutionHistoryController> controller, QWidget *parent);
    void refreshView();
    void rebuildDetail();
    QWidget *buildSummary(const ExecutionSession &session);
    void arrangeSplit();

    std::unique_ptr<ExecutionHistoryController> m_controller;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_agentName = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_busy = nullptr;
    QWidget *m_split = nullptr;
    QListView *m_list = nullptr;
    QFrame *m_splitDivider = nullptr;
    ExecutionTranscriptView *m_detail = nullptr;
    bool m_syncingList = false;
};

} // namespace tovrin::ui
