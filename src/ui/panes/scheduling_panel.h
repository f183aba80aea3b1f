/*
 * Declares a widget that owns its controller and keeps plain pointers to the child widgets it has
 * to update later. Commands enter through setAgent() or controller(), and the private
 * refreshView() carries the resulting state back to the screen with the help of the two fill
 * methods.
 */
#pragma once

#include "controllers/panes/scheduling_panel_controller.h"

#include <QWidget>

#include <memory>
#include <optional>

// Pointers need no complete types, so users of this header do not pull in the widget headers.
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tovrin::ui {

class BusyRing;
class SectionHeader;
class ToggleSwitch;

// The schedule tab: a plain-English periodicity, the on/off switch, the schedule's live state
// and, in the advanced section, the schedule file's JSON editor. The logic lives in
// SchedulingPanelController; this view only mirrors it.
class SchedulingPanel final : public QWidget
{
    Q_OBJECT

public:
    SchedulingPanel(AppPaths &paths, SchedulingCallbacks callbacks, std::shared_ptr<Agent> agent,
                    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits,
                    QWidget *parent = nullptr);
    ~SchedulingPanel() override;

    // Replaces the agent and its slot of unsaved edits together, so the two must belong to each
    // other.
    void setAgent(std::shared_ptr<Agent> agent,
                  std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits);
    SchedulingPanelController &controller() { return *m_controller; }

    // The accessors hand out children that the panel still owns; they are valid while the panel
    // lives. The two cards persist, but the rows inside them are replaced on each refresh.
    QLineEdit *periodicityField() const { return m_periodicity; }
    QPlainTextEdit *jsonEditor() const { return m_json; }
    QPushButton *saveScheduleButton() const { return m_saveSchedule; }
    QPushButton *stopScheduleButton() const { return m_stopSchedule; }
    ToggleSwitch *enabledSwitch() const { return m_switch; }
    QLabel *statusLine() const { return m_status; }
    QFrame *statusCard() const { return m_statusCard; }
    QFrame *previewCard() const { return m_preview; }

private:
    void refreshView();
    void fillStatusCard();
    void fillPreview();
    void save();

    std::unique_ptr<SchedulingPanelController> m_controller;
    QWidget *m_noAgent = nullptr;
    QWidget *m_content = nullptr;
    ToggleSwitch *m_switch = nullptr;
    QLabel *m_switchTitle = nullptr;
    QLabel *m_switchLine = nullptr;
    QFrame *m_statusCard = nullptr;
    QVBoxLayout *m_statusRows = nullptr;
    QLineEdit *m_periodicity = nullptr;
    QWidget *m_chips = nullptr;
    QFrame *m_preview = nullptr;
    QVBoxLayout *m_previewRows = nullptr;
    QPushButton *m_saveSchedule = nullptr;
    QPushButton *m_stopSchedule = nullptr;
    QLabel *m_status = nullptr;
    SectionHeader *m_advancedHeader = nullptr;
    QWidget *m_advanced = nullptr;
    QToolButton *m_refresh = nullptr;
    QPushButton *m_saveJson = nullptr;
    QPlainTextEdit *m_json = nullptr;
    BusyRing *m_busy = nullptr;
    // True only while refreshView() writes the two text fields; their textChanged handlers do
    // nothing during that time.
    bool m_updating = false;
};

} // namespace tovrin::ui
