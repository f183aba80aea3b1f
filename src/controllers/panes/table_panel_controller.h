#pragma once

#include "controllers/confirmation_prompt.h"
#include "controllers/panes/kept_edits.h"
#include "controllers/panes/table_rows_model.h"
#include "models/agent.h"
#include "models/agent_table_definition.h"
#include "services/task_scope.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Asks for a cell's new text; tests answer it themselves.
class TableCellPrompt
{
public:
    virtual ~TableCellPrompt() = default;
    // The text as entered, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> editCell(QString column, QString value) = 0;
};

// The logic of the table pane: the definition editor of one data table of an agent, the rows
// shown sorted in a grid model, cell edits and the pruning of columns the definition no longer
// declares. Every outcome lands in one status line; results that arrive after the pane went or
// moved to another agent or table are dropped.
class TablePanelController final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMinEditorHeight = 100;
    static constexpr int kMaxEditorHeight = 640;
    static constexpr int kDefaultEditorHeight = 160;
    static constexpr int kMinColumnWidth = 60;
    static constexpr int kMaxColumnWidth = 800;
    static constexpr int kDefaultColumnWidth = 160;

    TablePanelController(ConfirmationPrompt &confirmation, TableCellPrompt &cellPrompt,
                         QObject *parent = nullptr);
    ~TablePanelController() override;
    Q_DISABLE_COPY_MOVE(TablePanelController)

    // The inputs of every rebuild; loads when first given and when the agent id, the table name
    // or the refresh counter changes (a new counter discards unsaved editor text).
    void setInputs(std::shared_ptr<Agent> agent, QString tableName, int refreshCounter,
                   std::function<void()> onAskPlanner, std::shared_ptr<KeptEdits> keptEdits);
    // Called once a definition has been written, so that lists of the agent's tables (the
    // explorer's "(draft)" label) follow it.
    void setOnDefinitionSaved(std::function<void()> onSaved)
    {
        m_onDefinitionSaved = std::move(onSaved);
    }

    const std::shared_ptr<Agent> &agent() const { return m_agent; }
    const QString &tableName() const { return m_tableName; }
    const QString &editorText() const { return m_editorText; }
    const std::optional<AgentTableDefinition> &definition() const { return m_definition; }
    bool isCreated() const { return m_definition && m_definition->isCreated(); }
    const QStringList &columns() const { return m_model.columns(); }
    const std::vector<Json> &rows() const { return m_model.rows(); }
    TableRowsModel &model() { return m_model; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    bool isSyncing() const { return m_syncing; }
    const QString &status() const { return m_status; }
    const QString &sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    int editorHeight() const { return m_editorHeight; }
    int columnWidth(const QString &column) const;

    void setEditorText(const QString &text);
    void setEditorHeight(int height);
    void setColumnWidth(const QString &column, int width);
    void askPlanner() const;

    // Reads the definition and, for a created table, its rows.
    QCoro::Task<> load();
    // Refresh: drops unsaved editor text and loads again.
    QCoro::Task<> refresh();
    QCoro::Task<> saveDefinition();
    QCoro::Task<> pruneColumns();
    QCoro::Task<> editCell(int row, int column);
    // The same column flips the direction; another one sorts ascending by it.
    void sortBy(const QString &column);

    // Orders rows by one column: two numbers as numbers, any other pair by their text in
    // code-unit order. Stays within the rows whatever the values.
    static void applySort(std::vector<Json> &rows, const QString &column, bool ascending);

    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    QString currentKey() const;
    void setStatus(const QString &status);
    void keepEdits();

    ConfirmationPrompt &m_confirmation;
    TableCellPrompt &m_cellPrompt;
    TaskScope m_tasks;
    TableRowsModel m_model;
    std::shared_ptr<Agent> m_agent;
    QString m_tableName;
    int m_refreshCounter = 0;
    std::function<void()> m_onAskPlanner;
    std::function<void()> m_onDefinitionSaved;
    std::shared_ptr<KeptEdits> m_keptEdits;
    bool m_shown = false;
    QString m_editorText;
    // The editor text as last loaded or saved.
    QString m_baseText;
    std::optional<AgentTableDefinition> m_definition;
    bool m_loading = false;
    bool m_saving = false;
    bool m_syncing = false;
    QString m_status;
    QString m_sortColumn;
    bool m_sortAscending = true;
    int m_editorHeight = kDefaultEditorHeight;
    QHash<QString, int> m_columnWidths;
    quint64 m_loadNumber = 0;
};

} // namespace tovrin
