/*
 * Keeps an agent's tables on disk, each as a JSON definition and a rows file, and caches no table
 * between calls. An operation on rows takes the key field from the definition, decodes the rows
 * file and works on the result, mostly through an AgentTable; publishes and cell edits share one
 * path that writes the file back whole. A table first exists without a key field, and its rows can
 * be published or queried only after one is set. Only deletion awaits anything, so elsewhere a
 * read and the write that follows it run without suspension in between.
 */
#include "services/workspace/agent_table_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "services/agents/agent_files_service.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"
#include "services/workspace/agent_table.h"
#include "services/workspace/agent_table_store.h"
#include "services/workspace/agent_workspace_service.h"
#include "services/workspace/data_name_rule.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A publisher may send these fields without declaring them; upsertRows adds one to the header when
// a row carries it.
const QStringList kSystemColumns = {u"published_by"_s, u"recorded_at"_s, u"as_of"_s};
// Used for a new table, and by defineTable when neither the call nor the stored definition has a
// column list.
const QStringList kDefaultColumns = {u"column_a"_s, u"column_b"_s};

QString checkedTableName(const QString &name)
{
    return DataNameRule::checked(name, u"Table name"_s);
}

QString quoted(const QString &text)
{
    return u"\""_s + text + u"\""_s;
}

// The paths of one table, built from the current agents root.
struct TablePaths
{
    QString folder;
    QString definition;
    QString rows;
};

TablePaths tablePaths(const QString &agentId, const QString &name)
{
    const AgentWorkspaceService workspace(AppPaths::instance());
    return {workspace.agentDataTablesPath(agentId), workspace.agentTablePath(agentId, name),
            workspace.agentTableCsvPath(agentId, name)};
}

QString tablesFolder(const QString &agentId)
{
    return AgentWorkspaceService(AppPaths::instance()).agentDataTablesPath(agentId);
}

// The definition as stored; a file that cannot be read or is not a JSON object counts as an
// empty definition.
Json readDefinitionObject(const QString &path)
{
    return FileIo::readJsonObject(path).value_or(Json::object());
}

// The trimmed key field of a stored definition; empty when absent, null or blank.
QString keyFieldOf(const Json &definition)
{
    return trimmedTextOf(definition, {"key_field"}).value_or(QString());
}

// The text forms of the stored "columns"; none when it is not a list.
std::optional<QStringList> declaredColumnsOf(const Json &definition)
{
    const auto columns = definition.find("columns");
    // None differs from an empty list: defineTable falls back to the default columns for the
    // former and keeps the latter.
    if (columns == definition.end() || !columns->is_array()) {
        return std::nullopt;
    }
    QStringList names;
    for (const Json &column : *columns) {
        names.append(textForm(column));
    }
    return names;
}

void writeDefinition(const QString &path, const Json &definition)
{
    FileIo::writeTextIfChanged(path, dumpCompact(definition));
}

// The definition record under the name as given; none when the file is missing, unreadable, not
// JSON or not an object.
std::optional<AgentTableDefinition> loadDefinition(const QString &agentId, const QString &name)
{
    const std::optional<Json> json = FileIo::readJsonObject(tablePaths(agentId, name).definition);
    if (!json) {
        return std::nullopt;
    }
    return AgentTableDefinition::fromJson(*json, name);
}

// The decoded rows file; none when it is missing. The file's text goes to text when asked.
std::optional<DecodedTable> readRows(const QString &path, QString *text = nullptr)
{
    std::optional<QString> content = FileIo::readUtf8IfExists(path);
    if (!content) {
        return std::nullopt;
    }
    DecodedTable table = AgentTableStore::decode(*content);
    if (text) {
        *text = std::move(*content);
    }
    return table;
}

// Writes the rows file unless it already holds exactly this text.
void writeRows(const QString &path, const QStringList &columns, const QList<QStringList> &rows,
               const std::optional<QString> &previous = std::nullopt)
{
    const QString text = AgentTableStore::encode(columns, rows);
    // The previous text must be what was read from this same file, so that an unchanged table
    // causes no write; without it the file is written in any case.
    if (previous && *previous == text) {
        return;
    }
    FileIo::writeTextAtomic(path, text);
}

// Adds names only at the end, since rows hold their cells by position and an insertion would shift
// them. Columns id, a with names a, b become id, a, b.
void appendMissing(QStringList &columns, const QStringList &names)
{
    for (const QString &name : names) {
        if (!columns.contains(name)) {
            columns.append(name);
        }
    }
}

// Reads the rows file, extends its header by the declared columns and the system columns the
// rows carry, upserts the rows in order and writes the file back.
void upsertRows(const QString &path, const QString &keyField, const std::vector<Json> &rows,
                const QStringList &declared)
{
    QString previous;
    std::optional<DecodedTable> stored = readRows(path, &previous);
    // Tells a missing file from an empty one, since previous is empty in both cases.
    const bool existed = stored.has_value();
    DecodedTable table = existed ? std::move(*stored) : DecodedTable{{keyField}, {}};

    appendMissing(table.columns, declared);
    for (const Json &row : rows) {
        if (!row.is_object()) {
            // Such a row is skipped only here; the upsert below throws for it.
            continue;
        }
        for (auto it = row.begin(); it != row.end(); ++it) {
            const QString field = QString::fromStdString(it.key());
            if (kSystemColumns.contains(field) && !table.columns.contains(field)) {
                table.columns.append(field);
            }
        }
    }

    AgentTable agentTable(std::move(table.columns), keyField, std::move(table.rows));
    for (const Json &row : rows) {
        // A throw leaves the file as it was, since nothing is written until all rows are in. A key
        // repeated within the batch updates the same row, with later fields winning.
        agentTable.upsert(row);
    }
    FileIo::ensureDirectory(QFileInfo(path).absolutePath());
    writeRows(path, agentTable.columns(), agentTable.rows(),
              existed ? std::optional<QString>(previous) : std::nullopt);
}

// The table of a defined table: its rows file, or the key field alone when there is none.
AgentTable loadTable(const QString &path, const QString &keyField)
{
    std::optional<DecodedTable> stored = readRows(path);
    if (!stored) {
        return AgentTable({keyField}, keyField, {});
    }
    return AgentTable(std::move(stored->columns), keyField, std::move(stored->rows));
}

} // namespace

AgentTableService &AgentTableService::instance()
{
    auto &instance = instanceHolder<AgentTableService>();
    // The first call, and the first one after a reset, builds the object and registers its reset
    // with Singletons.
    if (!instance) {
        // Every operation reads the paths singleton, so it must outlive this one.
        AppPaths::instance();
        instance.reset(new AgentTableService);
        Singletons::registerReset(&AgentTableService::resetInstance);
    }
    return *instance;
}

// Empties the holder, so references from earlier instance() calls must not be used afterwards.
void AgentTableService::resetInstance()
{
    instanceHolder<AgentTableService>().reset();
}

QCoro::Task<QList<AgentTableDefinition>> AgentTableService::listTables(QString agentId)
{
    const QString folder = tablesFolder(agentId);
    QList<AgentTableDefinition> tables;
    if (!FileIo::isDirectory(folder)) {
        co_return tables;
    }
    for (const QString &fileName : FileIo::listFilesEndingWith(folder, u".json"_s)) {
        const QString name = fileName.left(fileName.size() - 5);
        const std::optional<Json> json = FileIo::readJsonObject(QDir(folder).filePath(fileName));
        // A definition that cannot be read as a JSON object is left out of the list instead of
        // failing it.
        if (json) {
            tables.append(AgentTableDefinition::fromJson(*json, name));
        }
    }
    std::sort(tables.begin(), tables.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    co_return tables;
}

QCoro::Task<std::optional<AgentTableDefinition>> AgentTableService::getTable(QString agentId,
                                                                             QString name)
{
    co_return loadDefinition(agentId, name);
}

QCoro::Task<> AgentTableService::createTable(QString agentId, QString name)
{
    const QString table = checkedTableName(name);
    const TablePaths paths = tablePaths(agentId, table);
    FileIo::ensureDirectory(paths.folder);
    if (FileIo::exists(paths.definition)) {
        throw Exception(u"Table "_s + quoted(table) + u" already exists."_s);
    }
    Json definition = Json::object();
    definition["description"] = nullptr;
    // With no key field the table is listed but cannot yet be published to or queried; defineTable
    // sets the key. No rows file is made here.
    definition["key_field"] = nullptr;
    definition["columns"] = jsonArray(kDefaultColumns);
    definition["subscribed_pages"] = Json::array();
    writeDefinition(paths.definition, definition);
    co_return;
}

QCoro::Task<> AgentTableService::defineTable(QString agentId, QString name,
                                             std::optional<QStringList> columns,
                                             QString description, QString keyField)
{
    const QString table = checkedTableName(name);
    const TablePaths paths = tablePaths(agentId, table);
    FileIo::ensureDirectory(paths.folder);

    const Json old = readDefinitionObject(paths.definition);
    const QString oldKey = keyFieldOf(old);
    QString newKey = keyField.trimmed();
    // A blank key field keeps the stored one, so a key can be changed here but not cleared.
    if (newKey.isEmpty()) {
        newKey = oldKey;
    }
    // A passed empty list is taken as given; only a missing one falls back to the stored columns,
    // then to the defaults.
    const QStringList newColumns =
        columns ? *columns : declaredColumnsOf(old).value_or(kDefaultColumns);

    Json definition = Json::object();
    definition["description"] = description;
    definition["key_field"] = newKey.isEmpty() ? Json(nullptr) : Json(newKey);
    definition["columns"] = jsonArray(newColumns);
    // The definition is rebuilt from an empty object, so the page subscriptions have to be carried
    // over here or redefining a table would drop them.
    const auto pages = old.find("subscribed_pages");
    definition["subscribed_pages"] =
        pages == old.end() || pages->is_null() ? Json::array() : *pages;
    writeDefinition(paths.definition, definition);

    // The key field is being set for the first time, so the rows file is started with the key
    // column in front: key id with columns name, id gives the header id, name.
    if (oldKey.isEmpty() && !newKey.isEmpty()) {
        // A rows file that is already there is left alone; upsertRows adds the missing declared
        // columns to it at the next publish.
        if (!FileIo::exists(paths.rows)) {
            QStringList header{newKey};
            appendMissing(header, newColumns);
            writeRows(paths.rows, header, {});
        }
        co_return;
    }
    // Only adds columns. One removed from the definition stays in the rows file until
    // pruneColumnsToSchema drops it.
    if (columns) {
        QString previous;
        std::optional<DecodedTable> stored = readRows(paths.rows, &previous);
        if (!stored) {
            co_return;
        }
        const qsizetype before = stored->columns.size();
        appendMissing(stored->columns, *columns);
        if (stored->columns.size() > before) {
            writeRows(paths.rows, stored->columns, stored->rows, previous);
        }
    }
    co_return;
}

// Checks the whole batch before touching the rows file, so one bad row refuses all of them.
QCoro::Task<> AgentTableService::publishToTable(QString agentId, QString name,
                                                std::vector<Json> rows, std::optional<QString> asOf)
{
    const QString table = checkedTableName(name);
    if (rows.empty()) {
        throw Exception(u"publish_table requires at least one row."_s);
    }
    const TablePaths paths = tablePaths(agentId, table);
    if (!FileIo::isFile(paths.definition)) {
        throw Exception(u"Table "_s + quoted(table)
                        + u" is not defined. Ask the user to define it first via Planner table "
                          u"mode."_s);
    }
    const Json definition = readDefinitionObject(paths.definition);
    const QString keyField = keyFieldOf(definition);
    if (keyField.isEmpty()) {
        throw Exception(u"Table "_s + quoted(table)
                        + u" has no key field yet. Ask the user to finish defining it via Planner "
                          u"table mode before publishing."_s);
    }
    const QStringList declared = declaredColumnsOf(definition).value_or(QStringList());

    const std::string key = keyField.toStdString();
    // Collected over all rows, each name once, so that one message reports them together.
    QStringList unknown;
    for (const Json &row : rows) {
        const auto keyValue = row.is_object() ? row.find(key) : row.end();
        // Tested from left to right, so that keyValue is dereferenced only when it points at a
        // field.
        if (!row.is_object() || keyValue == row.end() || keyValue->is_null()) {
            throw Exception(u"Each row must include the key field "_s + quoted(keyField) + u"."_s);
        }
        for (auto it = row.begin(); it != row.end(); ++it) {
            const QString field = QString::fromStdString(it.key());
            if (field != keyField && !declared.contains(field) && !kSystemColumns.contains(field)
                && !unknown.contains(field)) {
                unknown.append(field);
            }
        }
    }
    if (!unknown.isEmpty()) {
        QStringList schema{keyField};
        for (const QString &column : declared) {
            if (column != keyField) {
                schema.append(column);
            }
        }
        throw Exception(u"Row for "_s + quoted(table) + u" has fields not in its schema: "_s
                        + unknown.join(u", "_s) + u". Declared columns: "_s + schema.join(u", "_s)
                        + u". Either fix the workflow to publish only existing columns, or extend "
                          u"the table's schema first via Planner table mode (or by editing "
                          u"`columns` in the definition file)."_s);
    }

    std::optional<QString> asOfText;
    // A missing, blank or unreadable time adds no "as_of" at all; the publish still goes ahead.
    if (asOf && !asOf->trimmed().isEmpty()) {
        if (const auto time = Timestamp::tryParse(asOf->trimmed())) {
            asOfText = time->toUtcMillisIso8601();
        }
    }
    if (asOfText) {
        // A row's own "as_of" wins.
        for (Json &row : rows) {
            // A row with "as_of" set to null has the field too, so it keeps its null.
            if (!row.contains("as_of")) {
                row["as_of"] = *asOfText;
            }
        }
    }
    upsertRows(paths.rows, keyField, rows, declared);
    co_return;
}

QCoro::Task<Json> AgentTableService::queryTable(QString agentId, QString name, QString op,
                                                std::optional<QString> column,
                                                std::optional<QString> key)
{
    const QString table = checkedTableName(name);
    const TablePaths paths = tablePaths(agentId, table);
    if (!FileIo::isFile(paths.definition)) {
        throw Exception(u"Table "_s + quoted(table) + u" is not defined."_s);
    }
    const QString keyField = keyFieldOf(readDefinitionObject(paths.definition));
    if (keyField.isEmpty()) {
        throw Exception(u"Table "_s + quoted(table) + u" has no key field yet."_s);
    }
    // A defined table without a rows file is queried as an empty one: list gives no rows, count
    // gives 0 and sum gives null.
    const AgentTable rows = loadTable(paths.rows, keyField);

    Json answer = Json::object();
    if (op == u"get") {
        const QString wanted = key.value_or(QString()).trimmed();
        if (wanted.isEmpty()) {
            throw Exception(u"query_table op \"get\" requires \"key\"."_s);
        }
        // A key that matches no row is no error: the answer's row is then null.
        answer["row"] = jsonOrNull(rows.getByKey(wanted));
    } else if (op == u"list") {
        // The total is the full row count, so a reader of a cut-off list can tell how much is left
        // out. Exactly kListLimit rows give truncated as false.
        answer["rows"] = jsonArray(rows.listRows(kListLimit));
        answer["total_row_count"] = rows.rowCount();
        answer["truncated"] = rows.rowCount() > kListLimit;
    } else if (op == u"sum" || op == u"avg" || op == u"min" || op == u"max") {
        const QString target = column.value_or(QString()).trimmed();
        if (target.isEmpty()) {
            throw Exception(u"query_table op "_s + quoted(op) + u" requires \"column\"."_s);
        }
        answer["value"] = jsonOrNull(rows.aggregate(op, target));
    } else if (op == u"count") {
        // A blank column becomes an empty name, which count treats as no column, so all rows are
        // counted.
        answer["value"] = rows.count(column ? std::optional(column->trimmed()) : std::nullopt);
    } else {
        throw Exception(u"Unsupported query_table op "_s + quoted(op)
                        + u". Use get, list, sum, avg, count, min, or max."_s);
    }
    co_return answer;
}

QCoro::Task<std::pair<QStringList, std::vector<Json>>>
AgentTableService::readTableRows(QString agentId, QString name)
{
    const QString table = checkedTableName(name);
    const std::optional<AgentTableDefinition> definition = loadDefinition(agentId, table);
    if (!definition || !definition->isCreated()) {
        // Unlike queryTable this does not throw: an empty column list means no usable table, while
        // the key field alone, as returned below, means a defined table with no rows file yet.
        co_return std::pair<QStringList, std::vector<Json>>{};
    }
    const QString keyField = definition->keyField->trimmed();
    std::optional<DecodedTable> stored = readRows(tablePaths(agentId, table).rows);
    if (!stored) {
        co_return std::pair<QStringList, std::vector<Json>>{{keyField}, {}};
    }
    const AgentTable rows(std::move(stored->columns), keyField, std::move(stored->rows));
    // No limit is passed, so this returns every row, unlike the list op. The columns come from the
    // AgentTable because it adds the key field when the file's header lacks it.
    co_return std::pair<QStringList, std::vector<Json>>{rows.columns(), rows.listRows()};
}

QCoro::Task<> AgentTableService::updateCell(QString agentId, QString name, QString keyValue,
                                            QString column, QString value)
{
    const QString table = checkedTableName(name);
    const std::optional<AgentTableDefinition> definition = loadDefinition(agentId, table);
    if (!definition || !definition->isCreated()) {
        throw Exception(u"Table "_s + quoted(table) + u" has no key field yet."_s);
    }
    const QString keyField = definition->keyField->trimmed();
    // The edit is a two-field row put through the same upsert as a publish: other cells of the row
    // stay, and a key value with no row appends one. An empty value clears the cell.
    Json row = Json::object();
    row[keyField.toStdString()] = keyValue;
    row[column.toStdString()] = value;
    // The declared columns go along so that a column added to the definition but not yet to the
    // rows file can be set.
    upsertRows(tablePaths(agentId, table).rows, keyField, {row}, definition->columns);
    co_return;
}

QCoro::Task<QStringList> AgentTableService::pruneColumnsToSchema(QString agentId, QString name)
{
    const QString table = checkedTableName(name);
    const TablePaths paths = tablePaths(agentId, table);
    if (!FileIo::isFile(paths.definition)) {
        throw Exception(u"Table "_s + quoted(table) + u" is not defined."_s);
    }
    const Json definition = readDefinitionObject(paths.definition);
    const QString keyField = keyFieldOf(definition);
    if (keyField.isEmpty()) {
        throw Exception(u"Table "_s + quoted(table) + u" has no key field yet."_s);
    }
    // The key field leads and cannot be dropped. A system column survives only when it is
    // declared.
    QStringList schema{keyField};
    appendMissing(schema, declaredColumnsOf(definition).value_or(QStringList()));

    QString previous;
    std::optional<DecodedTable> stored = readRows(paths.rows, &previous);
    if (!stored) {
        co_return QStringList();
    }
    QStringList dropped;
    for (const QString &column : stored->columns) {
        if (!schema.contains(column)) {
            dropped.append(column);
        }
    }
    // With nothing to drop the file is left alone, even if its column order differs from the
    // schema.
    if (dropped.isEmpty()) {
        co_return dropped;
    }
    QStringList kept;
    QList<qsizetype> positions;
    // Kept columns take the schema's order, and declared columns the file lacks are not added.
    // File columns name, old, id with schema id, name, note keep id, name at positions 2, 0; the
    // row pen, x, 7 becomes 7, pen.
    for (const QString &column : schema) {
        const qsizetype position = stored->columns.indexOf(column);
        if (position >= 0) {
            kept.append(column);
            positions.append(position);
        }
    }
    for (QStringList &row : stored->rows) {
        QStringList cells;
        cells.reserve(positions.size());
        for (const qsizetype position : positions) {
            cells.append(position < row.size() ? row[position] : QString());
        }
        row = std::move(cells);
    }
    writeRows(paths.rows, kept, stored->rows, previous);
    co_return dropped;
}

QCoro::Task<> AgentTableService::deleteTable(QString agentId, QString name)
{
    const QString table = checkedTableName(name);
    const TablePaths paths = tablePaths(agentId, table);
    // The definition goes first: once it is moved, publishing and querying refuse the table even
    // if moving the rows then fails. A file that is not there is passed over, so deleting an
    // absent table does nothing.
    if (FileIo::exists(paths.definition)) {
        co_await AgentFilesService::movePathToRecycleBin(paths.definition);
    }
    if (FileIo::exists(paths.rows)) {
        co_await AgentFilesService::movePathToRecycleBin(paths.rows);
    }
}

QCoro::Task<bool> AgentTableService::hasAnyTables(QString agentId)
{
    const QString folder = tablesFolder(agentId);
    // Goes by file names alone, so a definition that listTables cannot read still counts.
    co_return FileIo::isDirectory(folder)
        && !FileIo::listFilesEndingWith(folder, u".json"_s).isEmpty();
}

} // namespace tovrin
