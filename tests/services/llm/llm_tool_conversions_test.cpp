/*
 * Checks how one list of tool schemas is rewritten for four model providers. Each row of a table
 * pairs a converter with the JSON it must give for the same four entries: a nested tool with MCP
 * fields, a nested tool with only a name, a flat tool and a plain string. One test walks the table
 * and another covers a flat tool that has two schema fields.
 */
#include "services/llm/llm_tool_conversions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tovrin;

namespace {

Json json(const char *text)
{
    return parseJson(QByteArray(text));
}

const char *kMcpTool = R"({"type":"function","function":{"name":"query","description":"Ask",)"
                       R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}},)"
                       R"("mcpServerName":"db","mcpServerCwd":"/srv/db"}})";
const char *kBareTool = R"({"type":"function","function":{"name":"ping"}})";
const char *kFlatTool = R"({"name":"flat","description":"Flat","parameters":{"type":"object"}})";

struct Conversion
{
    // Shown by SCOPED_TRACE, so a failure in the shared loop names its row.
    const char *name;
    Json (*convert)(const Json &);
    const char *expected; // of [kMcpTool, kBareTool, kFlatTool, "text"]
};

// The openai row flattens nested tools, drops the MCP fields and fills absent fields with null.
// The next two keep the nesting and the MCP fields, but only openai-compatible wraps the flat
// tool. Anthropic moves parameters to input_schema.
const Conversion kConversions[] = {
    {"openai", LlmToolConversions::buildOpenAiTools,
     R"([{"type":"function","name":"query","description":"Ask","parameters":{"type":"object","properties":{"q":{"type":"string"}}}},)"
     R"({"type":"function","name":"ping","description":null,"parameters":null},)"
     R"({"name":"flat","description":"Flat","parameters":{"type":"object"}},"text"])"},
    {"openai-compatible", LlmToolConversions::buildOpenAiCompatibleTools,
     R"([{"type":"function","function":{"name":"query","description":"Ask","parameters":{"type":"object","properties":{"q":{"type":"string"}}},"mcpServerName":"db","mcpServerCwd":"/srv/db"}},)"
     R"({"type":"function","function":{"name":"ping"}},)"
     R"({"type":"function","function":{"name":"flat","description":"Flat","parameters":{"type":"object"}}},"text"])"},
    {"ollama", LlmToolConversions::buildOllamaTools,
     R"([{"type":"function","function":{"name":"query","description":"Ask","parameters":{"type":"object","properties":{"q":{"type":"string"}}},"mcpServerName":"db","mcpServerCwd":"/srv/db"}},)"
     R"({"type":"function","function":{"name":"ping"}},)"
     R"({"name":"flat","description":"Flat","parameters":{"type":"object"}},"text"])"},
    {"anthropic", LlmToolConversions::buildAnthropicTools,
     R"([{"name":"query","description":"Ask","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}},)"
     R"({"name":"ping","description":"","input_schema":{"type":"object","properties":{}}},)"
     R"({"name":"flat","description":"Flat","input_schema":{"type":"object"}},"text"])"},
};

TEST(LlmToolConversionsTest, EachProviderGetsItsFormAndASecondPassChangesNothing)
{
    const Json tools = Json::array({json(kMcpTool), json(kBareTool), json(kFlatTool), "text"});
    for (const Conversion &conversion : kConversions) {
        SCOPED_TRACE(conversion.name);
        const Json once = conversion.convert(tools);
        EXPECT_EQ(once, json(conversion.expected));
        // Converted output is valid input too and must come back unchanged.
        EXPECT_EQ(conversion.convert(once), once);
        // A null list gives an empty array, not null.
        EXPECT_EQ(conversion.convert(Json()), Json::array());
    }
}

// Only input_schema has "required", so the expected value shows which of the two schemas was kept.
TEST(LlmToolConversionsTest, AnthropicPrefersTheFlatInputSchema)
{
    const Json flat = json(R"([{"name":"f","input_schema":{"type":"object","required":["a"]},)"
                           R"("parameters":{"type":"object"}}])");
    EXPECT_EQ(
        LlmToolConversions::buildAnthropicTools(flat),
        json(
            R"([{"name":"f","description":"","input_schema":{"type":"object","required":["a"]}}])"));
}

} // namespace
