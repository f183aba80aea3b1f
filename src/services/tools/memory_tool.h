#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

class MemoryService;

// The six memory tools: an agent's key-value store and free-form notes, read, written and
// searched through its MemoryService. JSON answers are two-space indented. Reads never fail;
// a failed write of the store propagates.
class MemoryTool final
{
public:
    explicit MemoryTool(MemoryService &memory);
    Q_DISABLE_COPY_MOVE(MemoryTool)

    // read_memory_key_value: the whole key-value object and a line feed.
    QCoro::Task<QString> executeReadKeyValue(QString agentId);
    // get_memory_value: {"key", "found": false} for a missing or null value, else
    // {"key", "found": true, "value"}; no final line feed.
    QCoro::Task<QString> executeGetValue(QString agentId, QString key);
    // set_memory_value: {"key", "status": "updated", "value"}; no final line feed.
    QCoro::Task<QString> executeSetValue(QString agentId, QString key, Json value);
    // read_memory_freeform: the notes unchanged.
    QCoro::Task<QString> executeReadFreeform(QString agentId);
    // append_memory_freeform: always "Freeform memory appended successfully.".
    QCoro::Task<QString> executeAppendFreeform(QString agentId, QString content);
    // search_memory: {"query", "matches"} and a line feed.
    QCoro::Task<QString> executeSearch(QString agentId, QString query, int limit);

    // The six schemas in the order of the operations above, each built fresh.
    static std::vector<Json> definitions();
    static Json readKeyValueDefinition();
    static Json getValueDefinition();
    static Json setValueDefinition();
    static Json readFreeformDefinition();
    static Json appendFreeformDefinition();
    static Json searchDefinition();

private:
    MemoryService &m_memory;
};

} // namespace tovrin
