/*
 * Turns a model's memory requests into calls on MemoryService and the results into the text the
 * model reads, and describes the same tools as function schemas. Each execute method awaits one
 * service call and then shapes its answer: key-value and search results become indented JSON,
 * while notes pass through as plain text. Nothing is cached or caught here, so an exception from
 * the service reaches whoever awaits the task. The schema builders use no instance state and work
 * without a MemoryTool.
 */
#include "services/tools/memory_tool.h"

#include "models/tool_schema.h"
#include "services/agents/memory_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Keeps only a reference, so the service must outlive this tool and its running tasks; in
// ToolsService, m_memory is declared before m_memoryTool and is therefore destroyed after it.
MemoryTool::MemoryTool(MemoryService &memory)
    : m_memory(memory)
{
}

QCoro::Task<QString> MemoryTool::executeReadKeyValue(QString agentId)
{
    const Json map = co_await m_memory.readKeyValueMemory(std::move(agentId));
    co_return dumpPretty(map) + u'\n';
}

QCoro::Task<QString> MemoryTool::executeGetValue(QString agentId, QString key)
{
    // The key is not moved, because the answer repeats it below.
    const Json value = co_await m_memory.getMemoryValue(std::move(agentId), key);
    Json answer = Json::object();
    answer["key"] = utf8ForJson(key);
    // Only null counts as not found: a stored false, 0 or empty string gives found true together
    // with its value.
    answer["found"] = !value.is_null();
    if (!value.is_null()) {
        answer["value"] = value;
    }
    co_return dumpPretty(answer);
}

QCoro::Task<QString> MemoryTool::executeSetValue(QString agentId, QString key, Json value)
{
    // Awaited before the answer is built, so a write that throws never reports "updated". The
    // value is not moved here because the answer still needs it.
    co_await m_memory.setMemoryValue(std::move(agentId), key, value);
    Json answer = Json::object();
    answer["key"] = utf8ForJson(key);
    answer["status"] = "updated";
    answer["value"] = std::move(value);
    co_return dumpPretty(answer);
}

QCoro::Task<QString> MemoryTool::executeReadFreeform(QString agentId)
{
    const QString text = co_await m_memory.readFreeformMemory(std::move(agentId));
    co_return text;
}

QCoro::Task<QString> MemoryTool::executeAppendFreeform(QString agentId, QString content)
{
    co_await m_memory.appendFreeformMemory(std::move(agentId), std::move(content));
    co_return u"Freeform memory appended successfully."_s;
}

QCoro::Task<QString> MemoryTool::executeSearch(QString agentId, QString query, int limit)
{
    const Json result = co_await m_memory.searchMemory(std::move(agentId), std::move(query), limit);
    co_return dumpPretty(result) + u'\n';
}

std::vector<Json> MemoryTool::definitions()
{
    return {readKeyValueDefinition(), getValueDefinition(),       setValueDefinition(),
            readFreeformDefinition(), appendFreeformDefinition(), searchDefinition()};
}

Json MemoryTool::readKeyValueDefinition()
{
    return ToolSchema::function(
        "read_memory_key_value",
        u"Read the agent memory key-value store from memory/memory_key_value.json."_s,
        ToolSchema::parameters(Json::object()));
}

Json MemoryTool::getValueDefinition()
{
    Json properties = Json::object();
    properties["key"] = ToolSchema::property("string", u"The memory key to read."_s);
    return ToolSchema::function(
        "get_memory_value", u"Read one value from memory/memory_key_value.json using its key."_s,
        ToolSchema::parameters(std::move(properties), Json::array({"key"})));
}

Json MemoryTool::setValueDefinition()
{
    Json anyOf = Json::array();
    // Adds {"type": "string"} and three more like it; with the array, object and null entries
    // below, anyOf ends up with seven alternatives.
    for (const char *type : {"string", "number", "integer", "boolean"}) {
        anyOf.push_back(Json::object({{"type", type}}));
    }
    // An empty items or additionalProperties schema accepts anything, so nested and mixed content
    // is allowed.
    anyOf.push_back(Json::object({{"type", "array"}, {"items", Json::object()}}));
    anyOf.push_back(Json::object({{"type", "object"}, {"additionalProperties", Json::object()}}));
    anyOf.push_back(Json::object({{"type", "null"}}));
    // Put together by hand because this property offers a choice of types, while
    // ToolSchema::property is given a single type name.
    Json value = Json::object();
    value["description"] = "The JSON-compatible value to store for the key.";
    value["anyOf"] = std::move(anyOf);
    Json properties = Json::object();
    properties["key"] = ToolSchema::property("string", u"The key to create or update."_s);
    properties["value"] = std::move(value);
    return ToolSchema::function(
        "set_memory_value",
        u"Create or update one key in memory/memory_key_value.json. "
        "Prefer flat stable keys."_s,
        ToolSchema::parameters(std::move(properties), Json::array({"key", "value"})));
}

Json MemoryTool::readFreeformDefinition()
{
    return ToolSchema::function(
        "read_memory_freeform",
        u"Read the freeform agent memory notes from memory/memory_freeform.md."_s,
        ToolSchema::parameters(Json::object()));
}

Json MemoryTool::appendFreeformDefinition()
{
    Json properties = Json::object();
    properties["content"] =
        ToolSchema::property("string", u"The note or block of text to append."_s);
    return ToolSchema::function(
        "append_memory_freeform",
        u"Append a note block to memory/memory_freeform.md without replacing existing notes."_s,
        ToolSchema::parameters(std::move(properties), Json::array({"content"})));
}

Json MemoryTool::searchDefinition()
{
    Json properties = Json::object();
    properties["query"] = ToolSchema::property("string", u"The search text to match."_s);
    properties["limit"] =
        ToolSchema::property("integer", u"Maximum number of matches to return."_s);
    // Only query is required, so a call may omit limit; executeSearch has no default for it, and
    // its caller must then supply a number.
    return ToolSchema::function(
        "search_memory",
        u"Search both memory/memory_key_value.json and "
        "memory/memory_freeform.md for relevant matches."_s,
        ToolSchema::parameters(std::move(properties), Json::array({"query"})));
}

} // namespace tovrin
