/*
 * Rewrites a list of tool schemas into the shape one provider expects. Each public builder passes
 * its own per-entry converter to convertEach, which walks the array and collects the results in a
 * new one. The converters first ask wrappedFunction which form an entry has, then rebuild it or
 * hand it back as it is. No state is kept and the input is never changed.
 */
#include "services/llm/llm_tool_conversions.h"

#include <nlohmann/json.hpp>

namespace tovrin {

namespace {

// The "function" map of an entry in the catalogue's wrapped form; none for any other entry.
const Json *wrappedFunction(const Json &entry)
{
    // The object test has to come first, because value() throws on JSON that is not an object. A
    // missing "type" reads as null and so does not match.
    if (!entry.is_object() || entry.value("type", Json()) != "function") {
        return nullptr;
    }
    // The returned pointer refers into the entry itself, so it is usable only while that entry
    // lives.
    const auto function = entry.find("function");
    return function != entry.end() && function->is_object() ? &*function : nullptr;
}

// The value at key, JSON null when the map lacks it.
Json valueOrNull(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() ? *it : Json();
}

Json convertEach(const Json &tools, Json (*convert)(const Json &entry))
{
    Json converted = Json::array();
    if (!tools.is_array()) {
        return converted;
    }
    for (const Json &entry : tools) {
        converted.push_back(convert(entry));
    }
    return converted;
}

Json wrapped(const Json &function)
{
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = function;
    return tool;
}

Json toOpenAi(const Json &entry)
{
    const Json *function = wrappedFunction(entry);
    if (!function) {
        return entry;
    }
    Json tool = Json::object();
    tool["type"] = "function";
    // A field missing from the schema is written as null, so these three keys are present in the
    // output in any case.
    tool["name"] = valueOrNull(*function, "name");
    tool["description"] = valueOrNull(*function, "description");
    tool["parameters"] = valueOrNull(*function, "parameters");
    return tool;
}

Json toOpenAiCompatible(const Json &entry)
{
    if (const Json *function = wrappedFunction(entry)) {
        return wrapped(*function);
    }
    if (!entry.is_object() || !entry.contains("name")) {
        return entry;
    }
    Json function = Json::object();
    function["name"] = valueOrNull(entry, "name");
    function["description"] = valueOrNull(entry, "description");
    function["parameters"] = valueOrNull(entry, "parameters");
    return wrapped(function);
}

Json toOllama(const Json &entry)
{
    const Json *function = wrappedFunction(entry);
    return function ? wrapped(*function) : entry;
}

Json toAnthropic(const Json &entry)
{
    const Json *function = wrappedFunction(entry);
    if (!function && !entry.is_object()) {
        return entry;
    }
    const Json &source = function ? *function : entry;
    const Json *description = firstPresent(source, {"description"});
    // A flat entry may already be in this format, so "input_schema" is tried before "parameters";
    // without that, a second conversion would replace the schema with the empty default.
    const Json *schema = function ? firstPresent(source, {"parameters"})
                                  : firstPresent(source, {"input_schema", "parameters"});
    Json tool = Json::object();
    tool["name"] = valueOrNull(source, "name");
    tool["description"] = description ? *description : Json("");
    tool["input_schema"] =
        schema ? *schema : Json{{"type", "object"}, {"properties", Json::object()}};
    return tool;
}

} // namespace

Json LlmToolConversions::buildOpenAiTools(const Json &tools)
{
    return convertEach(tools, toOpenAi);
}

Json LlmToolConversions::buildOpenAiCompatibleTools(const Json &tools)
{
    return convertEach(tools, toOpenAiCompatible);
}

Json LlmToolConversions::buildOllamaTools(const Json &tools)
{
    return convertEach(tools, toOllama);
}

Json LlmToolConversions::buildAnthropicTools(const Json &tools)
{
    return convertEach(tools, toAnthropic);
}

} // namespace tovrin
