#pragma once

#include "services/agents/agent_service.h"
#include "services/runs/schedule_expression_service.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

struct Agent;
class AppPaths;

// What the user typed into the schedule pane and has not saved, kept by the main screen so that
// it survives the pane.
struct SchedulingUnsavedEdits
{
    QString jsonText;
    QString periodicityText;
};

// The main screen's hooks that start, replace or stop an agent's cron schedule. Each completes
// once the agent's record holding the change is saved and throws when it could not be saved.
struct SchedulingCallbacks
{
    std::function<QCoro::Task<>(std::shared_ptr<Agent>, QString cron)> onScheduleAgent;
    std::function<QCoro::Task<>(std::shared_ptr<Agent>)> onStopScheduling;
};

// The logic of the schedule pane: the schedule file's JSON editor, the Periodicity field and the
// switch kept in step, the save with its checks, the status rows and the preview. Holds no
// widgets; the view reads it and calls it, and redraws on changed().
class SchedulingPanelController final : public QObject
{
    Q_OBJECT

public:
    // The schedule as the JSON editor's text gives it, with the agent record as fallback.
    struct EditorSchedule
    {
        bool enabled = false;
        QString cron;
        QString periodicity;
    };

    struct StatusRow
    {
        QString label;
        QString value;
    };

    struct Preview
    {
        enum class Kind { parseError, meaning, hint };
        Kind kind = Kind::hint;
        QString text; // the error or hint text
        QString meaning;
        QString cron;
    };

    // Reads an agent's schedule file text; AgentService::readScheduleConfig unless replaced.
    using ScheduleReader = std::function<QCoro::Task<QString>(QString agentId)>;

    // Loads at once. The edits slot may be null; when given it receives the unsaved texts.
    SchedulingPanelController(AppPaths &paths, SchedulingCallbacks callbacks,
                              std::shared_ptr<Agent> agent,
                              std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits,
                              QObject *parent = nullptr);
    ~SchedulingPanelController() override;

    // A different agent id loads again and takes that agent's edits slot; the same agent keeps
    // every text (the status rows follow the new record).
    void setAgent(std::shared_ptr<Agent> agent,
                  std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits);
    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    // Replaces the read that later loads use (tests hand a slower one).
    void setScheduleReader(ScheduleReader reader) { m_reader = std::move(reader); }

    const QString &jsonText() const { return m_jsonText; }
    const QString &periodicityText() const { return m_periodicityText; }
    bool switchOn() const { return m_switchOn; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    const std::optional<QString> &statusLine() const { return m_statusLine; }
    bool advancedExpanded() const { return m_advancedExpanded; }
    void setAdvancedExpanded(bool expanded);

    // The user's edits of the JSON editor.
    void setJsonText(const QString &text);
    // The Periodicity field changed: the JSON editor follows unless the inputs are hydrating.
    void handlePeriodicityChanged(const QString &text);
    // The switch flipped: sync the editor, then save (not awaited). Only with an agent.
    void flipSwitch(bool on);
    // "Stop Schedule": the stop callback, which saves the agent record (and so the schedule file);
    // once it has, the switch and the editor follow. A failed save is shown in the status line.
    void stopSchedule();

    EditorSchedule editorSchedule() const;
    std::vector<StatusRow> statusRows() const;
    // The agent's last schedule error, empty when blank.
    QString scheduleError() const;
    Preview preview() const;
    bool showsExampleChips() const;
    bool stopEnabled() const;
    // Whether Save, Refresh and the switch may start now.
    bool canStartAction() const;

    // Loads the editor from the schedule file; Refresh discards unsaved edits.
    QCoro::Task<> loadJsonIntoEditor();
    QCoro::Task<> refresh();
    QCoro::Task<> saveJsonFile();
    QCoro::Task<> stopAndFollow();

    // "hh:mm AM every day" for a plain daily cron, else the describer's sentence, else
    // "Invalid cron schedule".
    QString getCrontabInterpretation(const QString &cron) const;

Q_SIGNALS:
    void changed();

private:
    void hydrateStructuredInputsFromJson(bool notify = true);
    void syncJsonEditorFromStructuredInputs();
    void rememberBase();
    void keepUnsavedEdits();
    QString agentId() const;

    AgentService m_agents;
    ScheduleExpressionService m_expressions;
    ScheduleReader m_reader;
    SchedulingCallbacks m_callbacks;
    std::shared_ptr<Agent> m_agent;
    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> m_unsavedEdits;
    TaskScope m_tasks;

    QString m_jsonText;
    QString m_periodicityText;
    QString m_baseJsonText;
    QString m_basePeriodicityText;
    bool m_loading = false;
    bool m_saving = false;
    bool m_hydrating = false;
    bool m_switchOn = false;
    bool m_advancedExpanded = false;
    std::optional<QString> m_statusLine;
    int m_loadNumber = 0;
};

} // namespace tovrin
