#pragma once

#include "controllers/panes/kept_edits.h"
#include "models/agent.h"
#include "models/json_support.h"
#include "services/agents/memory_service.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class AppPaths;

// The logic of the memory pane: the agent's key-value and free-form memory as two editable texts,
// loaded, saved together and cleared through a memory service of its own, with a status line.
// Each load carries a number; results of an older load, of a load overtaken by Clear, or arriving
// after the controller is gone are dropped. Unsaved texts are mirrored into the kept-edits entry.
class MemoryPanelController final : public QObject
{
    Q_OBJECT

public:
    explicit MemoryPanelController(AppPaths &paths, QObject *parent = nullptr);
    ~MemoryPanelController() override;
    Q_DISABLE_COPY_MOVE(MemoryPanelController)

    // The inputs of every main-screen rebuild; loads when first given and when the agent id
    // changes, other updates keep the shown texts.
    void setInputs(std::shared_ptr<Agent> agent, std::shared_ptr<KeptEdits> keptEdits);

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    const QString &keyValueText() const { return m_keyValueText; }
    const QString &freeformText() const { return m_freeformText; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    bool isClearing() const { return m_clearing; }
    // Empty until the first action; kept until the next load or action.
    const QString &statusText() const { return m_statusText; }
    bool statusIsError() const { return m_statusIsError; }

    bool canRefresh() const { return !m_loading; }
    bool canClear() const { return !m_saving && !m_clearing; }
    // Only once a load or clear of this agent succeeded, so texts of another agent can never be
    // saved into this one.
    bool canSave() const { return m_agent && m_loaded && !m_loading && !m_saving && !m_clearing; }

    void setKeyValueText(const QString &text);
    void setFreeformText(const QString &text);

    // Drops the shown edits and the kept entry, then reads both files again.
    QCoro::Task<> refresh();
    // Writes both texts; a key-value text that is not a JSON object writes nothing.
    QCoro::Task<> save();
    // Empties both files without asking; a running load's result is dropped.
    QCoro::Task<> clear();

    // The key-value editor's text as a map: trimmed, empty gives {}, otherwise it must decode to a
    // JSON object (nested values allowed). Throws FormatException with the message to show.
    static Json parseKeyValueJson(const QString &text);

    // Test seam: awaited between the two reads of every load, so a test can act while it runs.
    using ReadGate = std::function<QCoro::Task<>()>;
    void setReadGateForTesting(ReadGate gate) { m_readGate = std::move(gate); }

    // The loads started by input changes.
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();
    void setStatus(const QString &text, bool isError = false);
    void keepEdits();

    MemoryService m_memory;
    ReadGate m_readGate;
    TaskScope m_tasks;
    std::shared_ptr<Agent> m_agent;
    std::shared_ptr<KeptEdits> m_keptEdits;
    bool m_shown = false;
    QString m_keyValueText;
    QString m_freeformText;
    // The texts as last loaded, saved or cleared.
    QString m_baseKeyValueText;
    QString m_baseFreeformText;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_saving = false;
    bool m_clearing = false;
    quint64 m_loadNumber = 0;
    QString m_statusText;
    bool m_statusIsError = false;
};

} // namespace tovrin
