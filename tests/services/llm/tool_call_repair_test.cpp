/*
 * Checks how an imperfect tool call from a model is brought into a form the offered tools accept.
 * A missing name is inferred from the argument keys and the path, then the canonical argument
 * names of that tool are added beside the ones given, and the arguments go back out as JSON text.
 * The helpers behind this (argument decoding, the two path tests) and the merging of tool lists
 * are also tested on their own.
 */
#include "services/llm/tool_call_repair.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using tovrin::Json;
using tovrin::ToolCallRepair;

Json toolSchema(const char *name)
{
    Json function = Json::object();
    function["name"] = name;
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);
    return tool;
}

std::vector<Json> offer(std::initializer_list<const char *> names)
{
    std::vector<Json> tools;
    for (const char *name : names) {
        tools.push_back(toolSchema(name));
    }
    return tools;
}

// Builds a call as it would arrive: the arguments are a JSON text inside a JSON string, so dump()
// has to escape them once more. A null name pointer becomes JSON null, which differs from the
// empty string. The name is pasted in as it is and must need no escaping.
Json call(const char *name, const char *arguments)
{
    return Json::parse(std::string(R"({"id": "c1", "type": "function", "function": {"name": )")
                       + (name ? "\"" + std::string(name) + "\"" : std::string("null"))
                       + R"(, "arguments": )" + Json(arguments).dump() + "}}");
}

TEST(ToolCallRepair, RepairsNamesAndArgumentsAgainstTheOfferedTools)
{
    const std::vector<Json> fileTools =
        offer({"read_file", "write_file", "list_directory_files", "update_agent_workflow",
               "append_file", "replace_in_file", "update_markdown_section", "copy_file",
               "move_file", "run_shell_command", "load_skill"});
    // One call and its expected repair. The repaired arguments are compared as text, so key order
    // and compact spacing count: the given keys stay first and in place, and the added ones
    // follow.
    struct Case
    {
        const char *what;
        const char *name;
        const char *arguments;
        std::vector<Json> offered;
        const char *repairedName;
        const char *repairedArguments;
    };
    // Inference depends on what is on offer as well as on the keys. Source and target keys give
    // copy_file when it is offered and move_file when only that is. Path plus content gives
    // write_file, but falls through to read_file without it, and then only "filename" is added. A
    // path alone goes by its look: "docs/reports" lists, "docs/a.md" reads. A name that was given
    // is kept even if no such tool is offered, and "cmd" is too weak a hint to infer a shell
    // command.
    const Case cases[] = {
        {"path and content give write_file", nullptr, R"({"path":"a.txt","content":"x"})",
         fileTools, "write_file",
         R"({"path":"a.txt","content":"x","filename":"a.txt","data":"x"})"},
        {"workflow path behind ./", "", R"({"path":"./instructions/agent_workflow.md","text":"t"})",
         fileTools, "update_agent_workflow",
         R"({"path":"./instructions/agent_workflow.md","text":"t","workflow_markdown":"t"})"},
        {"workflow markdown alone", "", R"({"workflowMarkdown":"w"})", fileTools,
         "update_agent_workflow", R"({"workflowMarkdown":"w","workflow_markdown":"w"})"},
        {"a folder-like path lists", "", R"({"path":"docs/reports"})", fileTools,
         "list_directory_files", R"({"path":"docs/reports","directory_path":"docs/reports"})"},
        {"a file path reads", "", R"({"path":"docs/a.md"})", fileTools, "read_file",
         R"({"path":"docs/a.md","filename":"docs/a.md"})"},
        {"capital Path has no value and no alias", "", R"({"Path":"docs"})", fileTools, "read_file",
         R"({"Path":"docs"})"},
        {"source and to with only move_file", "", R"({"source":"a","to":"b"})",
         offer({"move_file"}), "move_file",
         R"({"source":"a","to":"b","source_path":"a","destination_path":"b"})"},
        {"source and to prefer copy_file", "", R"({"source":"a","to":"b"})", fileTools, "copy_file",
         R"({"source":"a","to":"b","source_path":"a","destination_path":"b"})"},
        {"cmd alone infers nothing", "", R"({"cmd":"ls"})", fileTools, "", R"({"cmd":"ls"})"},
        {"cmd under run_shell_command", "run_shell_command", R"({"cmd":"ls"})", fileTools,
         "run_shell_command", R"({"cmd":"ls","command":"ls"})"},
        {"load_skill name", "load_skill", R"({"name":"s.md"})", fileTools, "load_skill",
         R"({"name":"s.md","skill_name":"s.md"})"},
        {"a given name stays, trimmed", "  no_such_tool ", R"({"path":"a.txt"})", fileTools,
         "no_such_tool", R"({"path":"a.txt"})"},
        {"a canonical name present wins", "write_file", R"({"data":"keep","content":"x"})",
         fileTools, "write_file", R"({"data":"keep","content":"x"})"},
        {"old and new text replace", "", R"({"file":"a","oldText":"x","newtext":"y"})", fileTools,
         "replace_in_file",
         R"({"file":"a","oldText":"x","newtext":"y","filename":"a","old_text":"x","new_text":"y"})"},
        {"heading and body update a section", "", R"({"path":"a.md","section":"S","body":"b"})",
         fileTools, "update_markdown_section",
         R"({"path":"a.md","section":"S","body":"b","filename":"a.md","heading":"S","content":"b"})"},
        {"append text appends", "", R"({"path":"a","append_text":"x"})", fileTools, "append_file",
         R"({"path":"a","append_text":"x","filename":"a","data":"x"})"},
        {"a directory argument lists", "", R"({"dir":"d"})", fileTools, "list_directory_files",
         R"({"dir":"d","directory_path":"d"})"},
        {"write_file not on offer falls through to read_file", "",
         R"({"path":"a.txt","content":"x"})", offer({"read_file"}), "read_file",
         R"({"path":"a.txt","content":"x","filename":"a.txt"})"},
        {"read_file not on offer gives nothing", "", R"({"path":"a.txt"})", offer({"write_file"}),
         "", R"({"path":"a.txt"})"},
        {"empty arguments text", "", "  ", fileTools, "", "{}"},
        {"arguments that decode to a list", "", "[1,2]", fileTools, "", "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Json input = call(c.name, c.arguments);
        const Json repaired = ToolCallRepair::repairToolCall(input, c.offered);
        EXPECT_EQ(repaired["id"], "c1");
        EXPECT_EQ(repaired["type"], "function");
        EXPECT_EQ(repaired["function"]["name"], c.repairedName);
        EXPECT_EQ(repaired["function"]["arguments"], c.repairedArguments);
        // Building the call a second time gives an untouched copy to compare with, so a repair
        // that wrote into its input would show here.
        EXPECT_EQ(input, call(c.name, c.arguments)) << "the input is left as it was";
    }
}

TEST(ToolCallRepair, ArgumentsThatAreNotJsonRaise)
{
    // A given name does not excuse broken arguments: text that is neither blank nor JSON raises
    // instead of becoming "{}".
    EXPECT_THROW(ToolCallRepair::repairToolCall(call("write_file", "{oops"), offer({})),
                 tovrin::FormatException);
    // A call without "function" or with a map of arguments is read forgivingly.
    const Json bare = ToolCallRepair::repairToolCall(Json::object(), offer({"read_file"}));
    // With no arguments there is nothing to infer from, so the name stays empty even though
    // read_file is offered.
    EXPECT_EQ(bare["function"]["name"], "");
    EXPECT_EQ(bare["function"]["arguments"], "{}");
    Json mapArguments = call("read_file", "{}");
    mapArguments["function"]["arguments"] = Json::parse(R"({"file":"a"})");
    // Arguments given as an object come back as text. The list of offered tools is empty here, so
    // the added "filename" depends on the call's name alone.
    EXPECT_EQ(ToolCallRepair::repairToolCall(mapArguments, {})["function"]["arguments"],
              R"({"file":"a","filename":"a"})");
}

TEST(ToolCallRepair, PathTests)
{
    // Only the last segment's dot marks a file, so "v1.2/notes" is a folder. A backslash separates
    // like a slash, a trailing separator or a dot segment means a folder, and blank text does not.
    const std::pair<QString, bool> folders[] = {
        {u"."_s, true},          {u"./"_s, true},        {u".."_s, true}, {u"a/b/"_s, true},
        {u"a\\b"_s, true},       {u"a/b.txt"_s, false},  {u""_s, false},  {u"  "_s, false},
        {u"v1.2/notes"_s, true}, {u"notes.md"_s, false},
    };
    for (const auto &[path, folder] : folders) {
        EXPECT_EQ(ToolCallRepair::looksLikeDirectoryPath(path), folder) << path.toStdString();
    }
    // The path is trimmed and compared without regard to case, with either separator. The whole
    // last segment must match, so neither a prefix such as "my_" nor a suffix such as ".bak"
    // passes.
    const std::pair<QString, bool> workflows[] = {
        {u"agent_workflow.md"_s, true},      {u" ./Instructions\\Agent_Workflow.MD "_s, true},
        {u"x/agent_workflow.md"_s, true},    {u"my_agent_workflow.md"_s, false},
        {u"agent_workflow.md.bak"_s, false}, {u""_s, false},
    };
    for (const auto &[path, workflow] : workflows) {
        EXPECT_EQ(ToolCallRepair::isAgentWorkflowPath(path), workflow) << path.toStdString();
    }
}

TEST(ToolCallRepair, MergeToolsKeepsTheFirstOfEachNameAndDropsNameless)
{
    Json first = toolSchema("a");
    first["function"]["description"] = "first";
    Json padded = toolSchema(" b ");
    Json nameless = Json::object();
    nameless["function"] = Json::object();
    Json notMap = Json::object();
    notMap["function"] = "x";
    Json second = toolSchema("a");
    second["function"]["description"] = "second";
    // Names are compared trimmed but stored as given: " b " from the first list keeps its spaces
    // and shuts out the later "b". The second "a" loses to the first, and the entries without a
    // usable function name vanish, which leaves three of seven.
    const std::vector<Json> merged = ToolCallRepair::mergeTools(
        {first, nameless, padded}, {notMap, second, toolSchema("c"), toolSchema("b")});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0]["function"]["description"], "first");
    EXPECT_EQ(merged[1], padded);
    EXPECT_EQ(merged[2], toolSchema("c"));
}

TEST(ToolCallRepair, DecodeArgs)
{
    EXPECT_EQ(ToolCallRepair::decodeArgs(Json::parse(R"({"a":1})")), Json::parse(R"({"a":1})"));
    EXPECT_EQ(ToolCallRepair::decodeArgs(Json(R"( {"a":1} )")), Json::parse(R"({"a":1})"));
    // Values of the wrong kind give an empty object, whether they are wrong at once or only after
    // their text is decoded, as "[1]" is.
    for (const Json &empty :
         {Json(), Json(3), Json::array({1}), Json(""), Json("\"text\""), Json("[1]")}) {
        EXPECT_EQ(ToolCallRepair::decodeArgs(empty), Json::object()) << empty.dump();
    }
    // Broken JSON text raises, so a caller can tell it from a call without arguments.
    EXPECT_THROW(ToolCallRepair::decodeArgs(Json("{")), tovrin::FormatException);
}

} // namespace
