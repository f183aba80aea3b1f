#pragma once

#include "controllers/panes/artifacts_panel_controller.h"
#include "ui/widgets/pane_layout.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

class BusyRing;

// The "artifacts" tab: an agent's workspace files newest first, filtered by category chips, with
// the latest run logs in a card of their own. Rows open the file through the main screen.
class ArtifactsPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ArtifactsPanel(AppPaths &paths, QWidget *parent = nullptr);
    ~ArtifactsPanel() override;

    void setInputs(std::shared_ptr<Agent> agent, ArtifactsPanelController::OpenPath openPath);

    ArtifactsPanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_pane.placeholder; }
    QToolButton *refreshButton() const { return m_refresh; }
    BusyRing *busyRing() const { return m_ring; }
    QLabel *message() const { return m_message; }
    QWidget *chips() const { return m_chips; }
    // The chip of a filter ("all", "report", "log", "data", "document").
    QAbstractButton *chip(const QString &filter) const;
    QWidget *latestLogsCard() const { return m_latestCard; }
    QListView *latestLogsView() const { return m_latestView; }
    QListView *recentChangesView() const { return m_recentView; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *makeList(ArtifactListModel *model, bool dividers);
    void keepPlaceOnRelisting(QListView *view);
    void openRow(const QModelIndex &index);
    void showState();

    ArtifactsPanelController m_controller;
    PaneLayout m_pane;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_area = nullptr;
    BusyRing *m_ring = nullptr;
    QWidget *m_ringPage = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_lists = nullptr;
    QWidget *m_chips = nullptr;
    QButtonGroup *m_chipGroup = nullptr;
    QWidget *m_latestCard = nullptr;
    QWidget *m_latestGap = nullptr;
    QListView *m_latestView = nullptr;
    QListView *m_recentView = nullptr;
};

} // namespace tovrin::ui
