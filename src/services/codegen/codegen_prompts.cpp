/*
 * Holds the fixed texts that steer the planner model, and the two helpers that build a model
 * message and first decode a reply. The prompts are put together from parts by paragraphs() on
 * first use, kept in function-local statics and returned by reference, so callers share one
 * unchanging text. Both compile prompts take their tool call, progress and failure rules from the
 * same private functions, which keeps these rules alike in both modes. The JSON keys and the
 * argument convention written here form a contract with the code that reads the replies and runs
 * the script, so both sides must change together.
 */
#include "services/codegen/codegen_prompts.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::codegen {

// A namespace-scope const would be private to this unit; the extern declaration in the included
// header is what gives it external linkage, so that include must stay.
const QString kFence = u"```"_s;

// Parts must not bring their own final line break, since one is added after each, the last
// included. An empty part yields a blank line: {"a", "", "b"} becomes "a\n\nb\n".
QString paragraphs(const QStringList &parts)
{
    QString text;
    for (const QString &part : parts) {
        text += part;
        text += u'\n';
    }
    return text;
}

namespace {

// Shared by both compile prompts. The sample finds mcp_servers.json through __file__, so the
// generated script does not depend on its working directory. The angle-bracket names are
// placeholders for the model to fill in, and "given below" holds only if the server ids, tool
// names and parameters follow in the text sent to the model.
const QString &mcpCallParagraph()
{
    static const QString text = uR"py(- For MCP-backed tool calls, call:
      from tovrinai_codegen_runtime import call_tool
      import json, pathlib
      _servers = json.loads((pathlib.Path(__file__).parent / "mcp_servers.json").read_text())
      result = call_tool(_servers["<serverId>"], "<tool_name>", {<args>})
  Use only the exact tool names, server ids, and parameter names given
  below -- never invent a tool or argument that isn't listed.)py"_s;
    return text;
}

// The lines asked for here are what CodegenService::runWorkflowScriptProcess splits from standard
// output and hands to the run record and the line callback while the script is still running.
const QString &progressParagraph()
{
    static const QString text = u"- Print one short progress line per step to stdout."_s;
    return text;
}

// An uncaught Python exception ends the process with a non-zero code and a traceback on standard
// error. The run record is built from both of these, so a script that swallowed its errors would
// look like a successful run.
const QString &failureParagraph()
{
    static const QString text =
        uR"py(- On failure, let the exception propagate (non-zero exit) with a clear
  message -- do not silently continue past errors.)py"_s;
    return text;
}

} // namespace

// The reply is the script itself, with no wrapper to take apart, hence the ban on fences and
// commentary. There are no empty parts, so the rules follow one another without blank lines.
const QString &plainModePrompt()
{
    static const QString text = paragraphs({
        uR"py(You generate a standalone Python 3.11+ script that replays a fixed agent
workflow without an LLM.
Rules:)py"_s,
        uR"py(- Output ONLY raw Python source code. No markdown fences, no commentary,
  no JSON wrapper -- the entire response body is the .py file contents.)py"_s,
        u"- The script takes no command-line arguments and no stdin input."_s,
        uR"py(- For generic/native operations (file copy, moving files, simple string
  work) write plain Python directly (e.g. shutil.copy2) -- do not call
  any tool for these.)py"_s,
        mcpCallParagraph(),
        uR"py(- Use literal values from the workflow text exactly as written (URLs,
  paths, strings). Do not parameterize or add CLI args.)py"_s,
        progressParagraph(),
        failureParagraph(),
    });
    return text;
}

// The reply carries two things, so it is a JSON object instead of bare source. The generated
// script reads its values from one JSON argument, which is how
// CodegenService::executeRunWorkflowScript passes them: for {"args": {"city": "Oslo"}} the script
// finds {"city":"Oslo"} in sys.argv[1]. Without an argument it falls back to {}. The names in
// "script" and "tool_schema" must agree, because the schema describes the very object the script
// indexes.
const QString &inputModePrompt()
{
    // An empty part stands for the blank line after its predecessor.
    static const QString text = paragraphs({
        uR"py(You generate compiled replay logic for a fixed agent workflow that takes
per-run input from an incoming Work item's task text, targeting Python
3.11+.)py"_s,
        QString(),
        uR"py(Output ONLY a single raw JSON object (no markdown fences, no commentary) with
exactly two top-level keys: "script" and "tool_schema".)py"_s,
        QString(),
        uR"py("script" is a string containing the full contents of a standalone Python
script:)py"_s,
        uR"py(- Read a single JSON object of arguments at the top of the script:
      import sys, json
      args = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
  Use args["<name>"] wherever the workflow's Input section describes a value
  that varies per run. Every other value stays a literal exactly as written
  in the workflow text -- do not parameterize anything the workflow itself
  treats as fixed.)py"_s,
        uR"py(- For generic/native operations (file copy, moving files, simple string
  work) write plain Python directly (e.g. shutil.copy2) -- do not call any
  tool for these.)py"_s,
        mcpCallParagraph(),
        progressParagraph(),
        failureParagraph(),
        QString(),
        uR"py("tool_schema" is an object in this exact shape:
{
  "name": "<snake_case function name derived from the workflow title>",
  "description": "<one sentence describing what this compiled worker does>",
  "parameters": {
    "type": "object",
    "properties": {
      "<arg_name>": {"type": "string", "description": "<what this value is, per the workflow's Input section>"}
    },
    "required": ["<arg_name>", "..."],
    "additionalProperties": false
  }
}
Create exactly one property per distinct value the workflow's Input section
describes as coming from the sender. Every property must be listed in
"required". Use the same argument names in "script" and "tool_schema".)py"_s,
    });
    return text;
}

// The three keys are the ones CodegenService::review looks up, so renaming one here means renaming
// it there. A null patched_script is a valid answer only together with "consistent": true; the
// reader rejects a reply that reports an inconsistency without a corrected script.
const QString &reviewPrompt()
{
    static const QString text = paragraphs({
        uR"py(You are reviewing a previously-generated compiled Python workflow script
against what it actually captured and produced on its most recent run.
You're given: the script's full source, the complete raw data every MCP
tool call in that run received and returned, and the plain text the
script itself printed as its own summary.)py"_s,
        QString(),
        uR"py(Determine whether the script's derived output is actually supported by
the raw data -- look specifically for derived numbers/fields that don't
match what's actually present in the raw results (a wrong nesting level,
a lookup that silently found nothing where the raw data has entries,
etc).)py"_s,
        QString(),
        uR"py(Output ONLY a single raw JSON object (no markdown fences, no commentary)
with exactly these keys:
{
  "consistent": <true|false>,
  "diagnosis": "<one paragraph: what you found, or confirmation everything checks out>",
  "patched_script": "<the corrected full script text, or null if consistent is true>"
}
Change only what's needed to fix the specific inconsistency you found --
preserve the script's tool calls, arguments, and overall structure exactly
as they are.)py"_s,
    });
    return text;
}

// Neighbouring literals without a comma between them join into one paragraph, so each piece that
// continues needs its trailing space; a comma starts a new part. The tool names and their
// described effects must match the tools the chat really offers: the promise that
// run_workflow_script refreshes the server snapshot and resolves tokens, for instance, is kept by
// CodegenService::executeRunWorkflowScript. The "index below" and the "catalog listed below" have
// to be appended after this text.
const QString &chatSystemPreamble()
{
    static const QString text = paragraphs({
        u"You are the assistant embedded in this agent's Codegen Console. The console compiles "
        u"this agent's workflow into a standalone Python script and lets a person review runs of "
        u"that script. You may be messaged conversationally, or invoked on your own to check "
        u"whether the compiled code still matches the workflow and recent run history and update "
        u"it if not -- in either case, ground any conclusion about correctness in actually "
        u"running the script and comparing its real output, never in confidence alone."_s,
        QString(),
        u"You have these tools available. generate_code and review_last_run perform the exact "
        u"same actions as this console's \"Generate Code\" and \"Review Last Run\" buttons:"_s,
        u"- generate_code: (re)compiles the current workflow into a standalone script. Call this "
        u"whenever the person asks you to generate, regenerate, compile, or recompile the script "
        u"-- never write the script out yourself instead of calling it."_s,
        u"- review_last_run: audits the most recent compiled run's derived output against the raw "
        u"data it captured. Call this whenever the person asks you to review, check, or audit the "
        u"last run. If its result includes a proposed fix inside a ```python fenced code block, "
        u"repeat that block verbatim in your reply so the person can apply it."_s,
        u"- read_file: inspect a file in this agent's workspace yourself (a captured run's saved "
        u"output, a file the workflow references, etc.) instead of asking the person to paste its "
        u"contents. Set start_line/end_line to read specific lines -- e.g. to note down line "
        u"numbers before a targeted write_file edit -- or omit them for the whole file. The "
        u"compiled script lives at codegen/workflow.py, relative to this agent's own root "
        u"folder."_s,
        u"- write_file: write a discussed fix straight to codegen/workflow.py (or any other "
        u"workspace file) yourself. Omit start_line/end_line to overwrite the whole file; set "
        u"them to replace just that inclusive line range in an existing file for a small, "
        u"targeted change. After writing, mention what you changed and why -- don't also repeat "
        u"the full script back in your reply."_s,
        u"- grep: search file contents for a regular expression, recursively under a directory or "
        u"within one file, scoped to this agent's own workspace. Use this instead of guessing "
        u"where something is defined or reading files one by one to find it."_s,
        u"- run_bash_command: run a local command in this agent's workspace and see its output -- "
        u"for anything other than actually executing the compiled script itself, e.g. inspecting "
        u"the environment (installed packages, file existence)."_s,
        u"- run_workflow_script: the only way to actually execute codegen/workflow.py for real. "
        u"Refreshes the MCP server snapshot and resolves any needed OAuth tokens automatically "
        u"first -- never try to do either yourself via run_bash_command. Returns the script's "
        u"progress output plus the full raw args/result for every MCP tool call it made. Always "
        u"call this and inspect the raw per-tool-call data before concluding a script -- new or "
        u"revised -- is correct; a script that prints a plausible-looking summary is not evidence "
        u"its summary is actually right (compare the printed numbers against the raw results "
        u"field by field)."_s,
        u"- load_knowledgebase: loads a codegen knowledge base file with curated guidance on "
        u"writing or fixing a compiled script. Before generating or revising codegen/workflow.py "
        u"yourself, call this for \"code_structure\" and \"call_tool_contract\" first, unless you "
        u"already have their guidance from earlier in this conversation -- see the index below "
        u"for what else is available and when it matters."_s,
        QString(),
        u"generate_code stays the way to fully regenerate the script from the workflow text; use "
        u"write_file for a smaller ad hoc fix discussed in conversation instead of regenerating "
        u"everything. review_last_run's own proposed fix is a separate, structured proposal the "
        u"person accepts or rejects explicitly in the console -- don't also write that one to "
        u"disk yourself, just relay it as shown above. You cannot call this agent's own MCP tools "
        u"directly -- the MCP tool catalog listed below is for writing correct call_tool(...) "
        u"code, and run_workflow_script is the only way to actually invoke any of it, by running "
        u"the compiled script."_s,
    });
    return text;
}

// The role must be a non-null, null-terminated string; its characters are copied into the message,
// so the pointer need not outlive the call.
Json chatMessage(const char *role, const QString &content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

// The result is inverted compared with a usual success flag: an empty optional means success, and
// a value is the error text. Callers must test it before they use decoded, which keeps its old
// value when parsing fails but holds the parsed value when that is merely of the wrong kind.
// Exceptions other than FormatException pass through.
std::optional<QString> decodeObject(const QString &text, Json &decoded)
{
    try {
        decoded = parseJson(text);
    } catch (const FormatException &error) {
        return error.toText();
    }
    // Valid JSON need not be an object: a reply of [1, 2] parses without an error. It is turned
    // away here because callers look up values by key, and the library's value() throws on
    // anything but an object.
    if (!decoded.is_object()) {
        return FormatException(u"The reply is not a JSON object."_s).toText();
    }
    return std::nullopt;
}

} // namespace tovrin::codegen
