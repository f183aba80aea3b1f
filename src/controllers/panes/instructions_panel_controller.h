#pragma once

#include "controllers/panes/kept_edits.h"
#include "models/agent.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// What the profile editor hands to the main screen on Save, in the order the screen takes them.
struct InstructionsSaveValues
{
    // As typed, not trimmed.
    QString profileText;
    bool useWebSearch = false;
    bool useCodegen = false;
    QStringList mcpServerIds;
    // As typed; the main screen trims and lower-cases it and keeps the old alias when blank.
    QString aliasText;
    bool acceptsIncomingWork = false;
    bool briskoAccessEnabled = false;

    friend bool operator==(const InstructionsSaveValues &,
                           const InstructionsSaveValues &) = default;
};

// The logic of the agent profile editor: copies of the profile text, alias and two flags of one
// agent record, taken when the pane is first given a record and whenever another record object
// arrives, and handed whole to the main screen's save callback. Unsaved copies are mirrored into
// the home screen's kept-edits entry of the agent so they outlive the pane.
class InstructionsPanelController final : public QObject
{
    Q_OBJECT

public:
    // Stores the values on the agent record and writes it; the task raises when the write fails.
    using SaveFunction = std::function<QCoro::Task<>(InstructionsSaveValues values)>;
    using MessageFunction = std::function<void(const QString &message)>;

    InstructionsPanelController(SaveFunction save, MessageFunction status, MessageFunction error,
                                QObject *parent = nullptr);
    ~InstructionsPanelController() override;
    Q_DISABLE_COPY_MOVE(InstructionsPanelController)

    // The record and kept-edits entry of every main-screen rebuild. Copies are retaken only for a
    // record object other than the current one; the same object keeps the copies as typed.
    void setInputs(std::shared_ptr<Agent> agent, std::shared_ptr<KeptEdits> keptEdits);

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    const QString &profileText() const { return m_current.profileText; }
    const QString &aliasText() const { return m_current.aliasText; }
    bool acceptsIncomingWork() const { return m_current.acceptsIncomingWork; }
    bool briskoAccessEnabled() const { return m_current.briskoAccessEnabled; }
    bool isSaving() const { return m_saving; }
    bool canSave() const { return m_agent && !m_saving; }

    void setProfileText(const QString &text);
    void setAliasText(const QString &text);
    void setAcceptsIncomingWork(bool accepts);
    void setBriskoAccessEnabled(bool enabled);

    // The values Save would hand over now.
    InstructionsSaveValues saveValues() const;
    // Hands the values to the save callback and reports "Agent profile saved." once the record
    // is on disk, or the failure through the error callback. Nothing without an agent or while a
    // save runs; nothing is reported once the controller is gone.
    QCoro::Task<> save();

Q_SIGNALS:
    void changed();

private:
    void takeCopies(bool fromKeptEdits);
    void keepEdits();

    SaveFunction m_save;
    MessageFunction m_status;
    MessageFunction m_error;
    std::shared_ptr<Agent> m_agent;
    std::shared_ptr<KeptEdits> m_keptEdits;
    bool m_shown = false;
    // The copies as they stand and as they were taken or last saved.
    InstructionsSaveValues m_current;
    InstructionsSaveValues m_base;
    bool m_saving = false;
};

} // namespace tovrin
