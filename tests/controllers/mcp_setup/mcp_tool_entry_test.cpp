/*
 * Checks how a tool entry in JSON becomes the texts shown for it: a one-line parameter summary, a
 * name, a description and the written-out schema. The first two tests run tables of JSON texts
 * through the functions, and each row is traced by its input so that a failure names it. Malformed
 * entries are in the tables too, because the functions must answer them with a fallback text or a
 * null schema instead of throwing.
 */
#include "controllers/mcp_setup/mcp_tool_entry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Three names are listed and the rest are counted: a, b, c, d leaves 4 - 3 = 1, hence "+1 more".
// The property named "%1" must come through unchanged; chained QString::arg() calls could replace
// it with a later value. An array under "properties" gives no names.
TEST(McpToolEntryTest, ParameterSummaryNamesUpToThreeProperties)
{
    const struct
    {
        const char *schema;
        QString summary;
    } cases[] = {
        {R"({"type":"object","properties":{"a":{},"b":{},"c":{},"d":{}}})",
         u"Parameters: a, b, c +1 more"_s},
        // The written order is kept.
        {R"({"properties":{"query":{"type":"string"},"limit":{"type":"integer"}}})",
         u"Parameters: query, limit"_s},
        {R"({"properties":{"a":{},"b":{},"c":{}}})", u"Parameters: a, b, c"_s},
        {R"({"properties":{"%1":{},"b":{},"c":{},"d":{},"e":{}}})",
         u"Parameters: %1, b, c +2 more"_s},
        {R"({"type":"object","properties":{}})", u"No parameters"_s},
        {R"({"type":"object"})", u"No parameters"_s},
        {R"({"properties":["a","b"]})", u"No parameters"_s},
        {R"("a text")", u"No parameters"_s},
        {R"(["a"])", u"No parameters"_s},
        {"null", u"No parameters"_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.schema);
        EXPECT_EQ(parameterSummary(Json::parse(test.schema)), test.summary);
    }
}

TEST(McpToolEntryTest, NameDescriptionAndSchemaFromEitherForm)
{
    const struct
    {
        const char *entry;
        QString name;
        QString description;
        const char *parameters;
    } cases[] = {
        // The client's tool schema.
        {R"({"type":"function","function":{"name":"search","description":"  Finds things.\n",
            "parameters":{"type":"object","properties":{"q":{}}}}})",
         u"search"_s, u"Finds things."_s, R"({"type":"object","properties":{"q":{}}})"},
        // The bare MCP form.
        {R"({"name":"read_file","description":"Reads a file.","inputSchema":{"type":"object"}})",
         u"read_file"_s, u"Reads a file."_s, R"({"type":"object"})"},
        // Neither: the entry's own "parameters".
        {R"({"name":"legacy","parameters":{"type":"object"}})", u"legacy"_s, u""_s,
         R"({"type":"object"})"},
        // The client lists a tool without name, description or schema with nulls.
        {R"({"type":"function","function":{"name":null,"description":null,"parameters":null}})",
         u"Unnamed tool"_s, u""_s, "null"},
        // A "function" object is read alone, even when the entry has a name of its own.
        {R"({"name":"outer","function":{"description":"   "}})", u"Unnamed tool"_s, u""_s, "null"},
        {R"({"function":"not an object","name":"plain","inputSchema":true})", u"plain"_s, u""_s,
         "true"},
        {R"({"name":42})", u"42"_s, u""_s, "null"},
        {R"({})", u"Unnamed tool"_s, u""_s, "null"},
        {R"("not an entry")", u"Unnamed tool"_s, u""_s, "null"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.entry);
        const Json entry = Json::parse(test.entry);
        EXPECT_EQ(toolName(entry), test.name);
        EXPECT_EQ(toolDescription(entry), test.description);
        // Both sides are compared as parsed JSON, so spacing in the table does not matter, and
        // "null" is the expected value where no schema was found.
        EXPECT_EQ(toolParameters(entry), Json::parse(test.parameters));
    }
}

TEST(McpToolEntryTest, FormatParametersWritesTheSchemaIndentedByTwo)
{
    // A null value means no schema and gets a sentence, while an empty object is a schema and is
    // written as "{}".
    EXPECT_EQ(formatParameters(Json()), u"No parameter schema reported."_s);
    EXPECT_EQ(formatParameters(Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},
                                               "required":["q"]})")),
              u"{\n"
              "  \"type\": \"object\",\n"
              "  \"properties\": {\n"
              "    \"q\": {\n"
              "      \"type\": \"string\"\n"
              "    }\n"
              "  },\n"
              "  \"required\": [\n"
              "    \"q\"\n"
              "  ]\n"
              "}"_s);
    EXPECT_EQ(formatParameters(Json::object()), u"{}"_s);
    // A text that is not UTF-8 cannot be written as JSON: its text form stands in.
    Json broken = Json::object();
    // The length of 4 covers "caf" and a lone 0xC3, which starts a two-byte UTF-8 sequence that
    // never ends. The library's default dump throws on it.
    broken["title"] = std::string("caf\xC3", 4);
    const QString shown = formatParameters(broken);
    EXPECT_TRUE(shown.startsWith(u"{title: caf"_s)) << shown.toStdString();
}

} // namespace
} // namespace tovrin
