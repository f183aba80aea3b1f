/*
 * Turns a loosely formed tool call into one with a name and canonical argument names.
 * repairToolCall decodes the arguments first, infers a name from their keys if the call has none,
 * then fills in canonical names from the alias table and writes the arguments back as JSON text.
 * Inference and normalisation both work on the decoded map, so decoding has to come first, and
 * normalisation needs the name that inference may supply. All functions are static and share only
 * constant alias lists.
 */
#include "services/llm/tool_call_repair.h"

#include <QSet>
#include <QStringList>

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// One canonical argument name of a tool and its aliases, in lookup order.
struct ArgumentAliases
{
    const char *canonical;
    std::vector<const char *> aliases;
};

const std::vector<const char *> kFileAliases = {"path", "file", "file_path"};
const std::vector<const char *> kDirectoryAliases = {"path", "directory", "dir", "folder"};
const std::vector<const char *> kSourceAliases = {"source", "from", "from_path"};
const std::vector<const char *> kDestinationAliases = {"destination", "target", "target_path", "to",
                                                       "to_path"};

// Tool names are matched exactly, and a tool without an entry gets an empty list, which leaves its
// arguments as they came. Alias order decides when several are present: for "append_file",
// "append_text" wins over "content".
std::vector<ArgumentAliases> aliasesOf(const QString &tool)
{
    if (tool == u"update_agent_workflow"_s) {
        return {{"workflow_markdown", {"workflowMarkdown", "data", "content", "text", "body"}}};
    }
    if (tool == u"read_file"_s) {
        return {{"filename", kFileAliases}};
    }
    if (tool == u"write_file"_s) {
        return {{"filename", kFileAliases}, {"data", {"content", "text", "body"}}};
    }
    if (tool == u"append_file"_s) {
        return {
            {"filename", kFileAliases},
            {"data", {"append_text", "append_data", "append_content", "content", "text", "body"}}};
    }
    if (tool == u"replace_in_file"_s) {
        return {{"filename", kFileAliases},
                {"old_text", {"oldText", "oldtext"}},
                {"new_text", {"newText", "newtext"}}};
    }
    if (tool == u"update_markdown_section"_s) {
        return {{"filename", kFileAliases},
                {"heading", {"section"}},
                {"content", {"data", "text", "body"}}};
    }
    if (tool == u"list_directory_files"_s || tool == u"create_directory"_s) {
        return {{"directory_path", kDirectoryAliases}};
    }
    if (tool == u"copy_file"_s || tool == u"move_file"_s) {
        return {{"source_path", kSourceAliases}, {"destination_path", kDestinationAliases}};
    }
    if (tool == u"run_shell_command"_s || tool == u"run_bash_command"_s) {
        return {{"command", {"cmd"}}};
    }
    if (tool == u"load_skill"_s) {
        return {{"skill_name", {"name"}}};
    }
    return {};
}

bool hasAny(const QSet<QString> &keys, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (keys.contains(QString::fromLatin1(name))) {
            return true;
        }
    }
    return false;
}

} // namespace

Json ToolCallRepair::repairToolCall(const Json &call, const std::vector<Json> &offeredTools)
{
    // A call that is not an object still yields a well-formed result, with an empty name and "{}"
    // as its arguments.
    Json repaired = call.is_object() ? call : Json::object();
    Json function = objectOr(repaired, "function");
    QString name = textFormOf(function, "name").trimmed();
    const auto arguments = function.find("arguments");
    // Missing arguments are passed on as null, which decodes to an empty map instead of failing.
    Json decoded = decodeArgs(arguments == function.end() ? Json() : *arguments);
    if (name.isEmpty()) {
        name = inferToolName(decoded, offeredTools);
    }
    if (!name.isEmpty()) {
        decoded = normalizeArgumentsForTool(name, decoded);
    }
    function["name"] = name;
    // Arguments leave as text even when they arrived as an object, so later readers meet a single
    // form.
    function["arguments"] = dumpCompact(decoded);
    repaired["function"] = std::move(function);
    return repaired;
}

// Works as an ordered list of rules, the more specific before the more general, because the key
// groups overlap. For example, {"path", "heading", "content"} also satisfies the "write_file" rule
// and would overwrite a whole file if the section rule did not come first.
QString ToolCallRepair::inferToolName(const Json &arguments, const std::vector<Json> &offeredTools)
{
    if (!arguments.is_object() || arguments.empty()) {
        return {};
    }
    QSet<QString> keys;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Lower-casing lets "oldText" and "oldtext" match the same entry, so the names looked up
        // below must be in lower case.
        keys.insert(QString::fromStdString(it.key()).toLower());
    }
    QSet<QString> available;
    for (const Json &schema : offeredTools) {
        const QString name = toolName(schema);
        if (!name.isEmpty()) {
            available.insert(name);
        }
    }

    const bool path = hasAny(keys, {"path", "file", "filename", "file_path"});
    const bool directory = hasAny(keys, {"directory", "dir", "folder", "directory_path"});
    const bool content =
        hasAny(keys, {"data", "workflow_markdown", "workflowmarkdown", "content", "text", "body"});
    const bool append = hasAny(keys, {"append_text", "append_data", "append_content"});
    const bool oldText = hasAny(keys, {"old_text", "oldtext"});
    const bool newText = hasAny(keys, {"new_text", "newtext"});
    const bool heading = hasAny(keys, {"heading", "section"});
    const bool source = hasAny(keys, {"source", "source_path", "from", "from_path"});
    const bool destination =
        hasAny(keys, {"destination", "destination_path", "target", "target_path", "to", "to_path"});
    const Json *pathJson = firstPresent(arguments, {"path", "file", "filename", "file_path"});
    const QString pathValue = pathJson ? textForm(*pathJson) : QString();

    // Each rule in order; one whose tool is not on offer does not hold.
    const auto offered = [&available](const QString &name) { return available.contains(name); };
    const QString workflow = u"update_agent_workflow"_s;
    // Has to precede "write_file", which the same keys would satisfy; only the path's value tells
    // the two apart.
    if (content && path && isAgentWorkflowPath(pathValue) && offered(workflow)) {
        return workflow;
    }
    // With no path to go by, a general key such as "content" is not enough; the key itself must
    // name the workflow.
    if (content && !path && hasAny(keys, {"workflow_markdown", "workflowmarkdown"})
        && offered(workflow)) {
        return workflow;
    }
    // The keys cannot tell a copy from a move, so the copy is preferred when both are offered. If
    // neither is, the later rules still get their turn.
    if (source && destination) {
        if (offered(u"copy_file"_s)) {
            return u"copy_file"_s;
        }
        if (offered(u"move_file"_s)) {
            return u"move_file"_s;
        }
    }
    if (path && oldText && newText && offered(u"replace_in_file"_s)) {
        return u"replace_in_file"_s;
    }
    if (path && heading && content && offered(u"update_markdown_section"_s)) {
        return u"update_markdown_section"_s;
    }
    // The append keys are not part of the content group, so a call with only "path" and
    // "append_text" can match here but never "write_file".
    if (path && append && !oldText && !newText && offered(u"append_file"_s)) {
        return u"append_file"_s;
    }
    if (content && path && offered(u"write_file"_s)) {
        return u"write_file"_s;
    }
    if (directory && offered(u"list_directory_files"_s)) {
        return u"list_directory_files"_s;
    }
    if (!path || !offered(u"read_file"_s)) {
        return {};
    }
    // Only a path is left to judge by: "docs" suggests a listing, "docs/a.txt" a read.
    if (looksLikeDirectoryPath(pathValue) && offered(u"list_directory_files"_s)) {
        return u"list_directory_files"_s;
    }
    return u"read_file"_s;
}

// For "write_file", {"path": "a.txt", "text": "x"} gains "filename": "a.txt" and "data": "x" and
// keeps both original keys.
Json ToolCallRepair::normalizeArgumentsForTool(const QString &toolName, const Json &arguments)
{
    Json normalized = arguments.is_object() ? arguments : Json::object();
    for (const ArgumentAliases &entry : aliasesOf(toolName)) {
        // A canonical key that is present wins over its aliases, even when its value is null or
        // empty.
        if (normalized.contains(entry.canonical)) {
            continue;
        }
        for (const char *alias : entry.aliases) {
            const auto found = normalized.find(alias);
            if (found != normalized.end()) {
                // The value is copied out before the new key is inserted, so the assignment does
                // not rely on the alias's slot staying in place.
                Json value = *found;
                normalized[entry.canonical] = std::move(value);
                break;
            }
        }
    }
    return normalized;
}

// Judges by the text alone and never looks at the disk. A last segment without a dot counts as a
// directory, so "src/lib" and "Makefile" both do, while "src/main.cpp" and ".git" do not.
bool ToolCallRepair::looksLikeDirectoryPath(const QString &path)
{
    QString text = path.trimmed();
    if (text.isEmpty()) {
        return false;
    }
    // "." and ".." need a case of their own, since the dot test at the end would take them for
    // files.
    if (text == u"."_s || text == u"./"_s || text == u".."_s) {
        return true;
    }
    text.replace(u'\\', u'/');
    if (text.endsWith(u'/')) {
        return true;
    }
    return !text.section(u'/', -1).contains(u'.');
}

bool ToolCallRepair::isAgentWorkflowPath(const QString &path)
{
    QString text = path.trimmed();
    text.replace(u'\\', u'/');
    text = text.toLower();
    if (text.isEmpty()) {
        return false;
    }
    if (text.startsWith(u"./"_s)) {
        text = text.mid(2);
    }
    // The slash in the suffix keeps "my_agent_workflow.md" from matching, while
    // "docs\Agent_Workflow.md" has become "docs/agent_workflow.md" by now and does.
    return text == u"agent_workflow.md"_s || text.endsWith(u"/agent_workflow.md"_s);
}

std::vector<Json> ToolCallRepair::mergeTools(const std::vector<Json> &first,
                                             const std::vector<Json> &second)
{
    std::vector<Json> merged;
    QSet<QString> seen;
    // Because first is walked before second, its schema is the one kept when both lists define the
    // same name. Names are compared with case, after trimming.
    for (const std::vector<Json> *list : {&first, &second}) {
        for (const Json &schema : *list) {
            const QString name = toolName(schema);
            if (name.isEmpty() || seen.contains(name)) {
                continue;
            }
            seen.insert(name);
            merged.push_back(schema);
        }
    }
    return merged;
}

QString ToolCallRepair::toolName(const Json &schema)
{
    if (!schema.is_object()) {
        return {};
    }
    const auto function = schema.find("function");
    if (function == schema.end() || !function->is_object()) {
        return {};
    }
    return textFormOf(*function, "name").trimmed();
}

Json ToolCallRepair::decodeArgs(const Json &value)
{
    if (value.is_object()) {
        return value;
    }
    if (value.is_string()) {
        const QString text = value.get<QString>().trimmed();
        // Blank text is not valid JSON and would make the parser throw, so it is taken as a call
        // without arguments.
        if (text.isEmpty()) {
            return Json::object();
        }
        Json decoded = parseJson(text);
        // Valid JSON of another kind, such as "[1]", is dropped without an error; only malformed
        // text throws, and that passes through repairToolCall to its caller.
        return decoded.is_object() ? decoded : Json::object();
    }
    return Json::object();
}

} // namespace tovrin
