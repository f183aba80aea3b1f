/*
 * Shows one agent table as an editable JSON definition plus sortable rows, and sends definition
 * saves, column syncs and cell edits to AgentTableService. Each successful write is followed by
 * load(), which reads the definition and rows again and is the one place that fills the model, as
 * long as the pane still shows the same table. Because inputs can change at every co_await, the
 * coroutines copy the agent id and table name first and test a PaneGuard built on currentKey()
 * afterwards. Sorting works on the loaded rows alone, and its column and direction are applied
 * again after each load.
 */
#include "controllers/panes/table_panel_controller.h"

#include "controllers/panes/pane_guard.h"
#include "models/exceptions.h"
#include "services/workspace/agent_table_service.h"

#include <QPointer>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The editor text of a table that has no definition yet.
QString emptyDefinitionText()
{
    Json empty = Json::object();
    empty["description"] = nullptr;
    empty["key_field"] = nullptr;
    empty["columns"] = Json::array();
    empty["subscribed_pages"] = Json::array();
    return dumpPretty(empty);
}

const Json &valueIn(const Json &row, const std::string &column)
{
    // Static because the function returns a reference: a row without the column, or one that is no
    // object, yields this null value, which outlives the call.
    static const Json missing;
    if (!row.is_object()) {
        return missing;
    }
    const auto found = row.find(column);
    return found == row.end() ? missing : *found;
}

// A cell as the sort compares it, worked out once per row rather than once per comparison.
struct SortKey
{
    bool isNumber = false;
    double number = 0;
    QString text;
};

SortKey sortKeyOf(const Json &value)
{
    // The text is filled for numbers too, since a number meeting a non-number is compared by text.
    // The 0.0 of a non-number is never compared.
    return {value.is_number(), value.is_number() ? value.get<double>() : 0.0,
            TableRowsModel::valueText(value)};
}

// Numbers against numbers, everything else by text; not a consistent order on a mixed column.
bool keyLess(const SortKey &a, const SortKey &b)
{
    // Two numbers give 9 before 10, where text would give "10" before "9". With 9, 10 and a text
    // "5x" the rules form a circle: 9 < 10 as numbers, "10" < "5x" and "5x" < "9" as text.
    if (a.isNumber && b.isNumber) {
        return a.number < b.number;
    }
    return a.text < b.text;
}

// The failure as the status line shows it: our own exceptions by their message alone.
QString failureText(const std::exception &caught)
{
    if (const auto *own = dynamic_cast<const Exception *>(&caught)) {
        return own->message();
    }
    return errorText(caught);
}

} // namespace

TablePanelController::TablePanelController(ConfirmationPrompt &confirmation,
                                           TableCellPrompt &cellPrompt, QObject *parent)
    : QObject(parent)
    , m_confirmation(confirmation)
    , m_cellPrompt(cellPrompt)
{
}

TablePanelController::~TablePanelController() = default;

void TablePanelController::setInputs(std::shared_ptr<Agent> agent, QString tableName,
                                     int refreshCounter, std::function<void()> onAskPlanner,
                                     std::shared_ptr<KeptEdits> keptEdits)
{
    // Taken before m_agent is replaced, and compared by id so that a new record of the same agent
    // is no switch.
    const QString oldId = m_agent ? m_agent->id : QString();
    const bool switched = (agent ? agent->id : QString()) != oldId || tableName != m_tableName;
    // A counter that changes together with the table counts as a switch, not a refresh, so the new
    // table's kept edits survive.
    const bool refreshed = m_shown && !switched && refreshCounter != m_refreshCounter;
    const bool reload = !m_shown || switched || refreshed;
    m_shown = true;
    m_agent = std::move(agent);
    m_tableName = std::move(tableName);
    m_refreshCounter = refreshCounter;
    m_onAskPlanner = std::move(onAskPlanner);
    m_keptEdits = std::move(keptEdits);
    // Must come before load(), which would otherwise put the kept text back into the editor.
    if (refreshed && m_keptEdits) {
        m_keptEdits->clear();
    }
    if (reload) {
        m_tasks.start(u"Loading table"_s, load());
    }
    Q_EMIT changed();
}

int TablePanelController::columnWidth(const QString &column) const
{
    return m_columnWidths.value(column, kDefaultColumnWidth);
}

void TablePanelController::setEditorText(const QString &text)
{
    if (text == m_editorText) {
        return;
    }
    m_editorText = text;
    keepEdits();
    Q_EMIT changed();
}

void TablePanelController::setEditorHeight(int height)
{
    // Clamped before the comparison, so dragging on past a limit gives the same height again and
    // emits nothing.
    height = std::clamp(height, kMinEditorHeight, kMaxEditorHeight);
    if (height != m_editorHeight) {
        m_editorHeight = height;
        Q_EMIT changed();
    }
}

void TablePanelController::setColumnWidth(const QString &column, int width)
{
    // Widths are stored by column name alone, so a column of the same name in another table gets
    // the same width. No changed() is emitted here.
    m_columnWidths.insert(column, std::clamp(width, kMinColumnWidth, kMaxColumnWidth));
}

void TablePanelController::askPlanner() const
{
    if (m_onAskPlanner) {
        m_onAskPlanner();
    }
}

QString TablePanelController::currentKey() const
{
    // The separator keeps pairs apart that would join to the same string, such as "a" with "bc"
    // and "ab" with "c".
    return (m_agent ? m_agent->id : QString()) + u'\n' + m_tableName;
}

void TablePanelController::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT changed();
}

void TablePanelController::keepEdits()
{
    // While loading, the editor text may belong to the previous table although m_keptEdits is
    // already the new one's.
    if (!m_agent || m_loading || !m_keptEdits) {
        return;
    }
    m_keptEdits->mirror(m_editorText, m_baseText);
}

QCoro::Task<> TablePanelController::load()
{
    // The number catches what the key cannot: two loads of the same table share a key, but only
    // the latest has the current number. It also rises when there is nothing to load, which drops
    // a load still running.
    const quint64 number = ++m_loadNumber;
    if (!m_agent || m_tableName.isEmpty()) {
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    const QString agentId = m_agent->id;
    const QString name = m_tableName;
    PaneGuard guard(this, currentKey(), [this] { return currentKey(); });
    m_loading = true;
    Q_EMIT changed();

    std::optional<AgentTableDefinition> definition;
    std::pair<QStringList, std::vector<Json>> table;
    QString failure;
    try {
        definition = co_await AgentTableService::instance().getTable(agentId, name);
        // Rows are read only for a created table; otherwise the pair stays empty and the model
        // gets no columns and no rows.
        if (definition && definition->isCreated()) {
            table = co_await AgentTableService::instance().readTableRows(agentId, name);
        }
    } catch (const std::exception &caught) {
        failure = failureText(caught);
    }
    if (!guard || number != m_loadNumber) {
        co_return;
    }
    m_loading = false;
    // A failed load returns here, leaving the definition, texts and rows as they were.
    if (!failure.isEmpty()) {
        setStatus(u"Load failed: "_s + failure);
        co_return;
    }
    m_definition = std::move(definition);
    m_baseText = m_definition ? dumpPretty(m_definition->toJson()) : emptyDefinitionText();
    // Kept text goes into the editor only, while m_baseText stays the stored definition, so
    // keepEdits() below still sees the difference.
    const bool useKept = m_keptEdits && m_keptEdits->isFilled() && m_keptEdits->texts().size() == 1;
    m_editorText = useKept ? m_keptEdits->texts().at(0) : m_baseText;
    // New rows arrive in the service's order, so the user's chosen sort is applied before the
    // model gets them and matches the indicator set after.
    if (!m_sortColumn.isEmpty()) {
        applySort(table.second, m_sortColumn, m_sortAscending);
    }
    m_model.setTable(std::move(table.first), std::move(table.second));
    m_model.setSortIndicator(m_sortColumn, m_sortAscending);
    keepEdits();
    Q_EMIT changed();
}

QCoro::Task<> TablePanelController::refresh()
{
    // Cleared first, because load() prefers kept text over the stored definition.
    if (m_keptEdits) {
        m_keptEdits->clear();
    }
    co_await load();
}

QCoro::Task<> TablePanelController::saveDefinition()
{
    if (!m_agent || m_tableName.isEmpty() || m_saving) {
        co_return;
    }
    Json parsed;
    try {
        parsed = parseJson(m_editorText);
    } catch (const std::exception &caught) {
        setStatus(u"Invalid JSON: "_s + errorText(caught));
        co_return;
    }
    if (!parsed.is_object()) {
        setStatus(u"Invalid JSON: Not a JSON object."_s);
        co_return;
    }
    const QString description = textFormOf(parsed, "description").trimmed();
    const QString keyField = textFormOf(parsed, "key_field").trimmed();
    // Stays unset when "columns" is absent or no array, while an empty array gives an empty list;
    // defineTable() receives the two as different values.
    std::optional<QStringList> columns;
    if (const auto found = parsed.find("columns"); found != parsed.end() && found->is_array()) {
        columns.emplace();
        for (const Json &column : *found) {
            columns->append(textForm(column));
        }
    }
    if (description.isEmpty() || keyField.isEmpty()) {
        setStatus(u"Both \"description\" and \"key_field\" are required to create this table."_s);
        co_return;
    }

    const QString agentId = m_agent->id;
    const QString name = m_tableName;
    const std::shared_ptr<KeptEdits> keptEdits = m_keptEdits;
    // Two checks with different uses: alive tells whether members may be touched at all, guard
    // whether the pane still shows the table being saved. m_saving has to be reset even after a
    // switch to another table.
    QPointer<TablePanelController> alive(this);
    PaneGuard guard(this, currentKey(), [this] { return currentKey(); });
    m_saving = true;
    Q_EMIT changed();

    QString failure;
    try {
        co_await AgentTableService::instance().defineTable(agentId, name, columns, description,
                                                           keyField);
    } catch (const std::exception &caught) {
        failure = failureText(caught);
    }
    // Done through the local copy, so it works after a switch or without the controller, and
    // before load(), which would restore the kept text.
    if (failure.isEmpty() && keptEdits) {
        keptEdits->clear();
    }
    if (failure.isEmpty() && alive && m_onDefinitionSaved) {
        // A copy: the call may hand the pane new inputs.
        const std::function<void()> saved = m_onDefinitionSaved;
        saved();
    }
    // Tested after the callback, which can itself have changed the inputs; a reload then would
    // belong to another table.
    if (failure.isEmpty() && guard) {
        co_await load();
    }
    if (!alive) {
        co_return;
    }
    m_saving = false;
    // The result concerns a table no longer shown, so no status is set, but views still have to
    // learn that m_saving fell.
    if (!guard) {
        Q_EMIT changed();
        co_return;
    }
    setStatus(failure.isEmpty() ? u"Saved."_s : u"Save failed: "_s + failure);
}

QCoro::Task<> TablePanelController::pruneColumns()
{
    if (!m_agent || m_tableName.isEmpty() || m_syncing) {
        co_return;
    }
    const QString agentId = m_agent->id;
    const QString name = m_tableName;
    QPointer<TablePanelController> alive(this);
    PaneGuard guard(this, currentKey(), [this] { return currentKey(); });
    ConfirmationRequest request;
    request.title = u"Sync columns to schema?"_s;
    request.text =
        u"This drops any CSV column that is no longer in this table's declared \"columns\" list, "
        "along with the values stored under it. This cannot be undone."_s;
    request.cancelLabel = u"Cancel"_s;
    request.confirmLabel = u"Sync"_s;
    request.filled = true;
    const bool confirmed = co_await m_confirmation.confirm(request);
    // The prompt can stay open for long, so a confirmation given after the pane moved to another
    // table drops nothing.
    if (!confirmed || !guard) {
        co_return;
    }
    m_syncing = true;
    Q_EMIT changed();

    QStringList dropped;
    QString failure;
    try {
        dropped = co_await AgentTableService::instance().pruneColumnsToSchema(agentId, name);
    } catch (const std::exception &caught) {
        failure = failureText(caught);
    }
    if (failure.isEmpty() && guard) {
        co_await load();
    }
    if (!alive) {
        co_return;
    }
    // Reset before the guard test, since a switch of table must not leave the sync flag set.
    m_syncing = false;
    if (!guard) {
        Q_EMIT changed();
        co_return;
    }
    if (!failure.isEmpty()) {
        setStatus(u"Sync failed: "_s + failure);
    } else if (dropped.isEmpty()) {
        setStatus(u"No stray columns \u2014 CSV already matches the declared schema."_s);
    } else {
        // For dropped columns "old" and "tmp" this reads "Removed stray column(s): old, tmp."
        setStatus(u"Removed stray column(s): "_s + dropped.join(u", "_s) + u'.');
    }
}

QCoro::Task<> TablePanelController::editCell(int row, int column)
{
    // The row is named to updateCell() by its value in the key field, so without a key field no
    // cell can be edited.
    const QString keyField =
        m_definition && m_definition->keyField ? m_definition->keyField->trimmed() : QString();
    if (!m_agent || keyField.isEmpty() || row < 0 || column < 0 || row >= m_model.rowCount()
        || column >= m_model.columnCount()) {
        co_return;
    }
    const QString agentId = m_agent->id;
    const QString name = m_tableName;
    // Copied before the prompt opens: a sort or load meanwhile can put another row at this index,
    // while the copied key value still names the row the user picked.
    const Json rowValues = m_model.rows()[static_cast<size_t>(row)];
    const QString columnName = m_model.columns().at(column);
    const QString keyValue = TableRowsModel::cellText(rowValues, keyField);
    PaneGuard guard(this, currentKey(), [this] { return currentKey(); });

    const std::optional<QString> answer =
        co_await m_cellPrompt.editCell(columnName, TableRowsModel::cellText(rowValues, columnName));
    // No answer ends the edit, whereas an empty string is an answer and is written as the cell's
    // value.
    if (!answer || !guard) {
        co_return;
    }
    QString failure;
    try {
        co_await AgentTableService::instance().updateCell(agentId, name, keyValue, columnName,
                                                          *answer);
    } catch (const std::exception &caught) {
        failure = failureText(caught);
    }
    if (!guard) {
        co_return;
    }
    if (!failure.isEmpty()) {
        setStatus(u"Edit failed: "_s + failure);
        co_return;
    }
    co_await load();
}

void TablePanelController::sortBy(const QString &column)
{
    // Sorting by "age" twice gives ascending, then descending; going on to "name" starts ascending
    // again.
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
        m_sortAscending = true;
    }
    m_model.reorderRows(
        [this](std::vector<Json> &rows) { applySort(rows, m_sortColumn, m_sortAscending); });
    m_model.setSortIndicator(m_sortColumn, m_sortAscending);
    Q_EMIT changed();
}

void TablePanelController::applySort(std::vector<Json> &rows, const QString &column, bool ascending)
{
    const std::string key = column.toStdString();
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (const Json &row : rows) {
        keys.push_back(sortKeyOf(valueIn(row, key)));
    }
    // Indexes are sorted instead of rows, so keys[i] keeps belonging to rows[i]. Keys 3, 1, 2 in
    // ascending order give the indexes 1, 2, 0.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // A stable sort never leaves the range, even for a comparison that is not an order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Descending swaps the arguments instead of negating the result. Negation would call equal
        // keys less than each other both ways; swapped, they compare equal and keep their relative
        // order.
        return ascending ? keyLess(keys[a], keys[b]) : keyLess(keys[b], keys[a]);
    });
    std::vector<Json> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in order, so no row is moved from twice.
    for (const size_t index : order) {
        sorted.push_back(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

} // namespace tovrin
