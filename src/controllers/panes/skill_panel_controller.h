#pragma once

#include "controllers/panes/kept_edits.h"
#include "models/agent.h"
#include "services/agents/skill_service.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class AppPaths;

// The logic of the skill editor: the raw text of one skill file of an agent, loaded and saved
// through a skill service of its own, which refuses a text without a valid front matter.
// Results of an older load or arriving after the controller is gone are dropped; unsaved text is
// mirrored into the kept-edits entry.
class SkillPanelController final : public QObject
{
    Q_OBJECT

public:
    using MessageFunction = std::function<void(const QString &message)>;

    SkillPanelController(AppPaths &paths, MessageFunction status, MessageFunction error,
                         QObject *parent = nullptr);
    ~SkillPanelController() override;
    Q_DISABLE_COPY_MOVE(SkillPanelController)

    // The inputs of every main-screen rebuild, the skill name as in the tab; loads when first
    // given and when the agent id or the name changes, other updates keep the text.
    void setInputs(std::shared_ptr<Agent> agent, QString skillName,
                   std::shared_ptr<KeptEdits> keptEdits);

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    // The name of the last load.
    const QString &loadedName() const { return m_loadedName; }
    const QString &text() const { return m_text; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    bool canSave() const
    {
        return m_agent && !m_skillName.trimmed().isEmpty() && !m_loading && !m_saving;
    }

    void setText(const QString &text);
    // Saves the text as typed; reports "Saved <name>" or the failure through the callbacks.
    QCoro::Task<> save();

    // The loads started by input changes.
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();
    void keepEdits();

    SkillService m_skills;
    TaskScope m_tasks;
    MessageFunction m_status;
    MessageFunction m_error;
    std::shared_ptr<Agent> m_agent;
    QString m_skillName;
    std::shared_ptr<KeptEdits> m_keptEdits;
    bool m_shown = false;
    QString m_loadedName;
    QString m_text;
    // The text as last loaded or saved.
    QString m_baseText;
    bool m_loading = false;
    bool m_saving = false;
    quint64 m_loadNumber = 0;
};

} // namespace tovrin
