#pragma once

#include "models/agent_table_definition.h"
#include "models/json_support.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// An agent's data tables: each a definition "data/tables/<name>.json" and a rows file
// "<name>.csv" in the agent's folder. Runs publish rows and query them, the planner and the table
// panel define tables and edit cells. Every operation reads the files afresh and rewrites a file
// whole when it changes, with no suspension between the read and the write, so a publish and an
// edit never lose each other's change.
//
// Failures are plain exceptions whose messages are written for the model; a refused call writes
// nothing. File-system errors reach the caller.
class AgentTableService final
{
public:
    static AgentTableService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(AgentTableService)

    // Every readable definition, sorted by name (names as on disk); none when there is no folder.
    QCoro::Task<QList<AgentTableDefinition>> listTables(QString agentId);
    // The definition under the name as given; none when missing, unreadable or not an object.
    QCoro::Task<std::optional<AgentTableDefinition>> getTable(QString agentId, QString name);
    // A new table without a key field. Fails when it already exists.
    QCoro::Task<> createTable(QString agentId, QString name);
    // Writes the definition (a blank key field keeps the old one, no columns keep the old ones)
    // and brings the rows file's header along; columns are never removed from the rows file.
    QCoro::Task<> defineTable(QString agentId, QString name, std::optional<QStringList> columns,
                              QString description, QString keyField);
    // Checks every row against the definition, then upserts them by key. A readable as-of time
    // is stored in "as_of" of each row that has none of its own.
    QCoro::Task<> publishToTable(QString agentId, QString name, std::vector<Json> rows,
                                 std::optional<QString> asOf = std::nullopt);
    // The answer of one query: "get", "list" (at most 100 rows), "sum", "avg", "min", "max" or
    // "count".
    QCoro::Task<Json> queryTable(QString agentId, QString name, QString op,
                                 std::optional<QString> column = std::nullopt,
                                 std::optional<QString> key = std::nullopt);
    // The columns and every typed row, for the table panel; empty for a table without key field.
    QCoro::Task<std::pair<QStringList, std::vector<Json>>> readTableRows(QString agentId,
                                                                         QString name);
    // Sets one cell, creating the row when no row has the key.
    QCoro::Task<> updateCell(QString agentId, QString name, QString keyValue, QString column,
                             QString value);
    // Drops the rows file's columns that the definition does not declare; returns their names.
    QCoro::Task<QStringList> pruneColumnsToSchema(QString agentId, QString name);
    // Moves the definition and the rows file to the recycle bin.
    QCoro::Task<> deleteTable(QString agentId, QString name);
    QCoro::Task<bool> hasAnyTables(QString agentId);

    // Rows a "list" query hands out at most.
    static constexpr qsizetype kListLimit = 100;

private:
    AgentTableService() = default;
};

} // namespace tovrin
