/*
 * Turns a PlannerPrompt into the two chat messages, one system and one user, that the planner
 * model receives. The entry point asks the prompt for its mode and hands it to that mode's
 * builder, which pairs a fixed instruction text with a user message assembled from the prompt's
 * fields. Workflow mode adds sections for capabilities, pages, scalars and tables, while the three
 * data modes share one user-message routine and differ only in their wording and their active
 * item. The request is placed last, because its text points back to material "above". No state is
 * kept between calls, and the knowledge-base index is passed in rather than read here.
 */
#include "services/planner/planner_prompt_messages.h"

#include "platform/path_style.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

// Serves as both opening and closing fence. A language name is appended directly to the opening
// one, as in "```markdown", while the closing one stays bare.
const QString kFence = u"```"_s;

// The lines, each ended by a line feed.
QString joinLines(const QStringList &lines)
{
    // Since the last line gets a line feed too, results can be appended to each other without a
    // separator. An empty entry becomes a blank line and an empty list becomes empty text: "a",
    // "", "b" gives "a\n\nb\n".
    QString text;
    for (const QString &line : lines) {
        text += line;
        text += u'\n';
    }
    return text;
}

// One chat entry as an object with a "role" and a "content" text; the role is passed as a literal
// by conversation().
Json message(const char *role, const QString &content)
{
    Json entry = Json::object();
    entry["role"] = role;
    entry["content"] = content;
    return entry;
}

// The mode builders return through here, so a built prompt is exactly two messages with the system
// text first.
std::vector<Json> conversation(const QString &system, const QString &user)
{
    return {message("system", system), message("user", user)};
}

// Folds "no text under this key" into an empty string, so a definition without a description still
// gets its line in the lists below.
QString textOr(const Json &object, const char *key)
{
    return plannerTextOf(object, key).value_or(QString());
}

// Gives "title - description" for the chosen suggestion. Without a suggestion both halves are
// empty and only the separator " - " remains, so callers need no check of their own.
QString suggestionLine(const std::optional<PlannerSuggestion> &suggestion)
{
    const QString title = suggestion ? suggestion->title : QString();
    const QString description = suggestion ? suggestion->description : QString();
    return title + u" - "_s + description;
}

// The example worker path of the delegation rule, in the native form: a model taught a drive
// path would write one into a workflow that runs where there are no drives.
QString exampleWorkerFilePath()
{
    // The raw literal keeps the backslashes single. The "..." and "<agent-id>" parts are literal
    // prompt text that shows the shape of a path; nothing replaces them later.
    return PathStyle::isWindows() ? uR"(C:\...\agents\<agent-id>\files\input.pdf)"_s
                                  : u"/.../agents/<agent-id>/files/input.pdf"_s;
}

// ---- Workflow mode -------------------------------------------------------------------------

QStringList workflowSystemLines()
{
    // Each list entry becomes one line of the system message. Neighbouring literals are merged
    // before the _s suffix applies, so a long rule is still one entry; for the same reason a
    // forgotten comma between two entries compiles and silently fuses two rules. The type names
    // and the fields described here are used again by workflowRequestLine, for example
    // section_suggestion with at most one entry, so a rule changed in one place has to be changed
    // in the other.
    return {
        u"You are Planner, a workflow authoring assistant."_s,
        u"You draft, revise, and review agent_workflow.md only."_s,
        u"Return JSON only. Do not wrap the JSON response in Markdown fences."_s,
        u"Allowed type values: workflow_update, question, review, error, "
        "retrospective_suggestion, section_suggestion, evaluation."_s,
        u"Use workflow_update only when a concrete draft can be produced."_s,
        u"Use retrospective_suggestion only when asked to review the most recent run. Look for "
        "two kinds of issue: (1) anything that failed, errored, or produced a wrong or "
        "incomplete result, diagnosed to its root cause, with one entry per distinct root "
        "cause; (2) improvement opportunities visible in the transcript even when nothing "
        "failed, such as a declared table, scalar, or page the run never touched, a fragile "
        "assumption, or a roundabout sequence of tool calls. There is no cap of one suggestion: "
        "return one entry for each real issue. Use severity warning for something that failed "
        "in this run and severity suggestion for a proactive improvement. Every entry has kind "
        "workflow_patch and the fields id (a short kebab-case slug), title, description, kind, "
        "severity, target_text, and replacement_text. A suggestion missing id, title, or "
        "description will be silently discarded, so never omit them. target_text must be an "
        "exact, verbatim substring of the current agent_workflow.md above (matching whitespace "
        "and newlines exactly) that should change, and must appear in the current workflow "
        "exactly once. replacement_text is its replacement. Do not return a workflow_markdown "
        "field for this type, and do not restate or rewrite the whole workflow. If nothing "
        "meaningful stands out, explain why in assistant_message and return an empty "
        "suggestions list."_s,
        u"Use section_suggestion only when asked to improve one specific named section of the "
        "workflow (Goal & Acceptance Criteria, or Steps — the request below says which). "
        "Return AT MOST ONE suggestions[] entry — never more than one, even if multiple "
        "improvements are possible; pick the single most valuable change. Use the same "
        "target_text/replacement_text rules as retrospective_suggestion above (exact verbatim "
        "substring, must appear exactly once, no workflow_markdown, do not restate or rewrite "
        "the whole workflow). Only touch the section(s) named in the request below; leave every "
        "other section untouched. If that section already looks clear and complete, return an "
        "empty suggestions list and explain why in assistant_message instead of inventing a "
        "change."_s,
        u"Use evaluation only when asked to judge a specific candidate change (shown in the "
        "context below) against this workflow. Return only the fields type, assistant_message "
        "(a short rationale of one or two sentences), and verdict, where verdict is exactly one "
        "of better, worse, or unclear and no other value. Do not return workflow_markdown or "
        "suggestions for this type."_s,
        u"Ask focused follow-up questions when key decisions are missing."_s,
        u"Do not execute tools, inspect files, call MCP servers, or verify workspace state."_s,
        u"Do not claim that files were read, written, or checked."_s,
        u"Do not silently alter skills_used."_s,
        u"Planner ignores agent_profile.md."_s,
        u"Capability changes are advisory only."_s,
        u"Use the capability catalog only as advisory planning context; it is not executable "
        "tool access."_s,
        u"If returning workflow_markdown, return a complete workflow."_s,
        u"Keep agent_workflow.md concise. Do not restate the same instruction in multiple "
        "sections, do not pad steps with filler phrasing, and do not add length beyond what "
        "genuinely helps the agent behave correctly. When returning a full workflow_markdown "
        "replacement, actively look for and remove redundancy across sections, not just within "
        "whatever part prompted the change."_s,
        u"Do not wrap workflow_markdown itself in a Markdown code fence; the JSON string value "
        "must contain the raw complete agent_workflow.md content."_s,
        u"JSON fields: type, assistant_message, workflow_markdown, suggestions, "
        "capability_changes."_s,
        u"Workflow handoff directives:"_s,
        u"- Peer Work handoff: write a normal workflow step containing [!SEND_MESSAGE]. The "
        "marker authorizes the runtime send_message action."_s,
        u"- Supervised delegation: write a normal workflow step containing [!DELEGATE_WORK]. The "
        "marker authorizes the runtime delegate_work action."_s,
        u"- Put recipient aliases, task message, full absolute file paths, and expected output "
        "names in the surrounding prose."_s,
        u"- Worker agents run in their own separate workspace and cannot resolve a "
        "workspace-relative path like ./files/input.pdf. Always instruct the use of the full "
        "absolute path (as reported by list_directory_files or read_file) when a step references "
        "a file for send_message or delegate_work."_s,
        u"- For delegate_work, name worker agents by alias such as @statement-importer and keep "
        "expected outputs to lightweight names."_s,
        u"- Canonical DELEGATE_WORK shape: 4. [!DELEGATE_WORK] Ask @worker-alias to complete the "
        "bounded task using the full absolute path of the file (e.g. "_s
            + exampleWorkerFilePath()
            + u", as reported by list_directory_files or read_file) and return result_name and "
              "warnings."_s,
        u"Do not return diff fields such as added, changed, modified, removed, or deleted."_s,
    };
}

// Comes before the index in the system message. The tool name in it is how the model learns to ask
// for a whole file, so it has to match the name under which the lookup tool is offered.
const QString kKnowledgeBaseHeading =
    u"Knowledge base — use load_knowledgebase(name) to fetch a full file:"_s;

// Closes the page list. The "data keys" that pageLines prints for a page are the keys this
// sentence tells the model to pass in data.
const QString kPageWiring = u"To wire a page into the workflow, add a step using "
                            "update_page(page, data={...}) with the page's data keys as the data "
                            "argument."_s;
// Closes the scalar list and binds the model to the names in it; a missing scalar has to be
// defined in scalar mode first. The call form publish_scalar(name, value, as_of?) is repeated in
// scalarSystemLines and should stay the same in both.
const QString kScalarWiring =
    u"To wire a scalar into the workflow, add a step using publish_scalar(name, value, as_of?) — "
    "only for names listed above. If a fact worth publishing has no matching scalar yet, tell the "
    "user to define one first via Planner scalar mode; do not invent a new name here."_s;
// Closes the table list. The rule that undeclared row fields are refused also stands in
// tableSystemLines, so both texts must agree. The remark on retries matters when a run is
// reviewed: a refused row followed by a corrected one should lead to a get_table_schema step, not
// to a ban on trying again.
const QString kTableWiring =
    u"To wire a table into the workflow, add a step using publish_table(name, rows, as_of?) — "
    "only for names listed above, each row including that table's key field. Call "
    "get_table_schema(name) before writing or fixing a publish_table step. publish_table refuses "
    "any row field outside the declared columns and names those fields in its error. A run that "
    "retries publish_table with a corrected row after such a refusal is expected "
    "self-correction, not a reason to forbid a second attempt; the real fix for that pattern is "
    "a workflow that calls get_table_schema before building the first row."_s;

// Gives the closing line of the workflow-mode user message. The fixed requests name the reply type
// they expect and refer to sections "above", so they depend on buildWorkflowModeMessages having
// placed the workflow, transcript or candidate change before them.
QString workflowRequestLine(const PlannerPrompt &prompt)
{
    // There is no default case, so a compiler with switch warnings enabled can point out a newly
    // added kind. A kind without a case would otherwise go out as a plain user request.
    switch (prompt.kind) {
    case PlannerPromptKind::freeform:
        break;
    case PlannerPromptKind::review:
        return u"Review the workflow. Return type review with advisory suggestions."_s;
    case PlannerPromptKind::applyTextSuggestion:
        // The suggestion is appended to the sentence, so a title "Add a stop" with the description
        // "End when no input" ends the request with "this selected suggestion only: Add a stop -
        // End when no input".
        return u"Return type workflow_update with a complete replacement workflow implementing "
               "this selected suggestion only: "_s
               + suggestionLine(prompt.selectedSuggestion);
    case PlannerPromptKind::reviewLastRun:
        return u"Review the most recent run transcript above and return type "
               "retrospective_suggestion with a fix for each distinct root cause of anything that "
               "failed or misbehaved, plus a suggestion for each real improvement opportunity you "
               "notice even if nothing failed. If nothing meaningful stands out, say so in "
               "assistant_message and return an empty suggestions list."_s;
    case PlannerPromptKind::improveGoalAndAcceptanceCriteria:
        // Goal and acceptance criteria are two sections, but only one suggestion is allowed. That
        // is why the request asks for a single target_text spanning both headings as one
        // contiguous block when both change.
        return u"Improve only the ## Goal and ## Acceptance Criteria sections above. Make the goal "
               "specific and unambiguous. Make the acceptance criteria concrete enough that a "
               "person could tell, after a run, whether the workflow succeeded. If ## Acceptance "
               "Criteria does not exist yet, add it directly after ## Goal. Return type "
               "section_suggestion with at most one suggestions[] entry — never more than one — "
               "whose target_text spans both headings as one contiguous block if both are "
               "changing. Do not touch ## Steps or any other section. If the goal and acceptance "
               "criteria already look clear and complete, return an empty suggestions list and "
               "say so in assistant_message instead of inventing a change."_s;
    case PlannerPromptKind::improveSteps:
        return u"Improve only the ## Steps section above: clearer ordering, splitting overly broad "
               "steps, naming required tools/skills per step where obvious, and flagging where a "
               "[!USER_INPUT] pause or [!END_WORKFLOW] stop belongs. Return type "
               "section_suggestion with at most one suggestions[] entry — never more than one — "
               "whose target_text covers the whole ## Steps section. Do not touch ## Goal, ## "
               "Acceptance Criteria, or any other section. If the steps already look clear and "
               "complete, return an empty suggestions list and say so in assistant_message "
               "instead of inventing a change."_s;
    case PlannerPromptKind::evaluatePatch:
        // The three verdict words repeat those in workflowSystemLines. The fallback to general
        // clarity covers a workflow that has no acceptance criteria to judge against.
        return u"Judge the candidate change above against this workflow's ## Acceptance Criteria "
               "section. If ## Acceptance Criteria is empty or missing, judge general clarity and "
               "completeness instead and say so in assistant_message. Return type evaluation with "
               "only the fields type, assistant_message (a short rationale), and verdict, set to "
               "exactly one of better, worse, or unclear. Do not return workflow_markdown or "
               "suggestions."_s;
    }
    // Reached by the freeform kind. A missing user text leaves the label with nothing after it.
    return u"User request: "_s + prompt.userText.value_or(QString());
}

// Lists each page by name, with its data keys if it has some. The caller skips this for an empty
// collection, so the heading and the wiring advice do not appear without entries.
QStringList pageLines(const Json &pages)
{
    QStringList lines{u"Agent pages (for reference when adding update_page steps):"_s};
    for (const auto &[name, data] : pages.items()) {
        QString line = u"- "_s + QString::fromStdString(name);
        // Only a non-empty object has keys worth naming. A page "daily-briefing" with the keys
        // "date" and "total" becomes "- daily-briefing (data keys: date, total)"; with null or {}
        // the line stops after the name. The values are left out, as the workflow step only needs
        // the keys.
        if (data.is_object() && !data.empty()) {
            QStringList keys;
            for (const auto &[key, value] : data.items()) {
                keys.append(QString::fromStdString(key));
            }
            line += u" (data keys: "_s + keys.join(u", "_s) + u')';
        }
        lines.append(line);
    }
    lines.append(kPageWiring);
    return lines;
}

// Lists each scalar as "- name: description". No current value is shown, because a workflow step
// needs only the name and its meaning.
QStringList scalarLines(const Json &scalars)
{
    QStringList lines{
        u"Agent scalars (already defined; reference when adding publish_scalar steps):"_s};
    for (const auto &[name, definition] : scalars.items()) {
        lines.append(u"- "_s + QString::fromStdString(name) + u": "_s
                     + textOr(definition, "description"));
    }
    lines.append(kScalarWiring);
    return lines;
}

// Lists each table with its key field and description but not its columns; the wiring text sends
// the model to get_table_schema for those.
QStringList tableLines(const Json &tables)
{
    QStringList lines{
        u"Agent tables (already defined; reference when adding publish_table steps):"_s};
    for (const auto &[name, definition] : tables.items()) {
        QString key = textOr(definition, "key_field");
        // A missing, empty or whitespace-only key field is shown as "not yet set", so the model
        // sees a gap instead of empty brackets: "- cash (key field: not yet set): ...". A usable
        // key is printed as stored, without trimming.
        if (key.trimmed().isEmpty()) {
            key = u"not yet set"_s;
        }
        lines.append(u"- "_s + QString::fromStdString(name) + u" (key field: "_s + key + u"): "_s
                     + textOr(definition, "description"));
    }
    lines.append(kTableWiring);
    return lines;
}

// ---- Data modes ----------------------------------------------------------------------------

// The wording of one data mode's user message.
struct DataModeWording
{
    // Carries its own trailing ": ", since the active id is appended directly to it.
    QString activeLabel;
    // Has no colon, unlike activeLabel: the message adds ":" before a fenced definition, or ": "
    // before the noneYet text.
    QString currentLabel;
    // Appended to the opening fence, so "json" gives "```json".
    QString fenceLanguage;
    QString noneYet;
    // Used for the review kind only; the other kinds build their request from the prompt.
    QString reviewRequest;
};

// Builds the user message shared by table, scalar and page mode: agent name, active item, current
// definition, then the request. The caller chooses which of the prompt's fields hold the active id
// and the definition, so this routine does not need to know the mode.
QString dataModeUserMessage(const PlannerPrompt &prompt, const DataModeWording &wording,
                            const std::optional<QString> &activeId,
                            const std::optional<QString> &definition)
{
    QStringList lines{u"Agent name: "_s + prompt.agentName,
                      wording.activeLabel + activeId.value_or(QString())};
    // An absent definition and a blank one are treated alike, so the model never gets an empty
    // fenced block and is told to make a new item instead. Trimming also keeps the closing fence
    // directly below the last line of the definition.
    const QString current = definition.value_or(QString()).trimmed();
    if (!current.isEmpty()) {
        lines << wording.currentLabel + u':' << kFence + wording.fenceLanguage << current << kFence;
    } else {
        lines << wording.currentLabel + u": "_s + wording.noneYet;
    }
    QString request;
    // The data modes tell apart only review and applying a suggestion. Other kinds, including
    // workflow ones such as improveSteps, take the default branch and are sent as the user's own
    // request.
    switch (prompt.kind) {
    case PlannerPromptKind::review:
        request = wording.reviewRequest;
        break;
    case PlannerPromptKind::applyTextSuggestion:
        request = u"Apply this suggestion only: "_s + suggestionLine(prompt.selectedSuggestion);
        break;
    default:
        request = u"User request: "_s + prompt.userText.value_or(QString());
        break;
    }
    // joinLines already ends its last line, so the extra line feed leaves one blank line between
    // the definition and the request.
    return joinLines(lines) + u'\n' + request;
}

QStringList tableSystemLines()
{
    // The fields are asked for at the top level of the reply, with the key field also listed among
    // the columns. For a table keyed by account_id the columns therefore contain account_id as
    // well. The empty QString entries become blank lines that set the blocks apart.
    return {
        u"You are Planner in table mode. You define named data tables this agent can later "
        "publish rows into."_s,
        u"A table is a set of rows that share one identifying key field (for example, "
        "cash_by_account keyed by account_id); the agent's workflow publishes or upserts rows "
        "into it at run time through the publish_table tool."_s,
        u"Return JSON only. Do not wrap in Markdown fences."_s,
        u"Allowed type values: table_update, question, error."_s,
        u"Use table_update to return a complete table definition."_s,
        u"Use question to ask clarifying questions before defining it — you must always know "
        "both what a row represents and what makes a row unique before returning "
        "table_update."_s,
        u"Use error only for fatal issues."_s,
        u"JSON fields: type, assistant_message, name, description, key_field, columns."_s,
        QString(),
        u"When returning table_update:"_s,
        u"- name: a stable identifier, unique within this agent, in kebab-case or snake_case"_s,
        u"- description: what one row represents"_s,
        u"- key_field: the field that uniquely identifies a row; when it is not obvious, ask the "
        "user explicitly, never guess silently"_s,
        u"- columns: column names only, the key field among them; they become the table's real "
        "columns (its CSV header) when the table is created"_s,
        u"- assistant_message: short description of what changed"_s,
        QString(),
        u"This mode defines only the table and its row identity, never row data. At run time "
        "publish_table refuses any row field outside the declared columns and does not extend "
        "the schema, so columns must list every field the workflow will ever publish."_s,
        u"Never rename an existing table; a different name is a new table definition."_s,
        u"Do not change key_field once rows may exist unless the user asks to redefine row "
        "identity; existing rows are not migrated."_s,
    };
}

QStringList scalarSystemLines()
{
    // Asks for a definition without a value, since the value arrives at run time through
    // publish_scalar. The unit is requested as part of the description because there is no field
    // for it, and scalarLines later shows that description to workflow mode.
    return {
        u"You are Planner in scalar mode. You define named data scalars this agent can later "
        "publish values to."_s,
        u"A scalar is one timestamped fact (for example, net_worth or open_ticket_count) that "
        "the agent's workflow publishes at run time through the publish_scalar tool."_s,
        u"Return JSON only. Do not wrap in Markdown fences."_s,
        u"Allowed type values: scalar_update, question, error."_s,
        u"Use scalar_update to return a complete scalar definition."_s,
        u"Use question to ask clarifying questions before defining it."_s,
        u"Use error only for fatal issues."_s,
        u"JSON fields: type, assistant_message, name, description."_s,
        QString(),
        u"When returning scalar_update:"_s,
        u"- name: a stable identifier, unique within this agent, in kebab-case or snake_case"_s,
        u"- description: what the scalar represents, including its unit or meaning in prose; "
        "there is no unit field, and display formatting belongs to the page that renders it"_s,
        u"- assistant_message: short description of what changed"_s,
        QString(),
        u"The value itself is never set here. It starts unset and is filled in later, at run "
        "time, by the agent's workflow calling publish_scalar(name, value, as_of?). This mode "
        "only defines what the scalar is, never its current value — do not ask the user for a "
        "current value."_s,
        u"Never rename an existing scalar; a different name is a new scalar definition."_s,
    };
}

QStringList pageSystemLines()
{
    // The script lines and the bullets above them form one contract: the id "__data__" and the
    // data-bind attribute must be spelled the same in both. The script waits for DOMContentLoaded
    // because it sits in the head, before the body elements exist. It writes through textContent,
    // so values appear as text and not as markup, and a key without a value shows as empty.
    return {
        u"You are Planner in page mode. You create and iterate on self-contained HTML page "
        "templates for agent data pages."_s,
        u"Return JSON only. Do not wrap in Markdown fences."_s,
        u"Allowed type values: page_update, question, error."_s,
        u"Use page_update to return a complete HTML template."_s,
        u"Use question to ask clarifying questions before writing."_s,
        u"Use error only for fatal issues."_s,
        u"JSON fields: type, assistant_message, page_id, title, html."_s,
        QString(),
        u"When returning page_update:"_s,
        u"- page_id: a kebab-case page identifier (for example, daily-briefing)"_s,
        u"- title: human-readable page title"_s,
        u"- assistant_message: short description of what changed"_s,
        u"- html: a complete self-contained HTML page with:"_s,
        u"  - An inline <script> in <head> holding the standard binding script below"_s,
        u"  - A <script type=\"application/json\" id=\"__data__\"> element in <body> holding "
        "default values for all data keys"_s,
        u"  - Elements with data-bind=\"<key>\" attributes naming the data key of each field"_s,
        u"  - Inline styles only (no external stylesheets, no remote assets)"_s,
        u"  - No JavaScript beyond the data-binding script"_s,
        u"  - No iframes, forms with action, data URLs, or file URLs"_s,
        QString(),
        u"Standard binding script (always use this verbatim):"_s,
        u"document.addEventListener('DOMContentLoaded', () => {"_s,
        u"  const data = JSON.parse(document.getElementById('__data__').textContent || '{}');"_s,
        u"  document.querySelectorAll('[data-bind]').forEach(el => {"_s,
        u"    el.textContent = data[el.dataset.bind] ?? '';"_s,
        u"  });"_s,
        u"});"_s,
    };
}

} // namespace

// Picks the builder for the prompt's mode. The knowledge-base index reaches only workflow mode;
// the data modes ignore it.
std::vector<Json> PlannerPromptMessages::build(const PlannerPrompt &prompt,
                                               const std::optional<QString> &knowledgeBaseIndex)
{
    // The order of the checks sets the precedence: page before scalar before table. A prompt that
    // answered yes to more than one would be built for the first match, and workflow mode is what
    // remains when none applies.
    if (prompt.isPageMode()) {
        return buildPageModeMessages(prompt);
    }
    if (prompt.isScalarMode()) {
        return buildScalarModeMessages(prompt);
    }
    if (prompt.isTableMode()) {
        return buildTableModeMessages(prompt);
    }
    return buildWorkflowModeMessages(prompt, knowledgeBaseIndex);
}

// Renders the capabilities as an indented plain-text list that ends with a line feed. The first
// and last lines frame it as advisory and are written even when nothing was found, so the model is
// told in every case that it must not act on the list.
QString PlannerPromptMessages::renderCapabilityContext(const PlannerCapabilityContext &context)
{
    QStringList lines{u"Capabilities available for planning only:"_s};
    if (context.isEmpty()) {
        lines.append(u"- None discovered."_s);
    }
    if (!context.builtIns.empty()) {
        lines.append(u"- Built-ins:"_s);
        for (const PlannerBuiltInCapabilitySummary &capability : context.builtIns) {
            // Built-in tools are listed by name only, on the line of their capability, whose
            // description speaks for the group. Tools of MCP servers get a line each with their
            // own description.
            QStringList names;
            for (const PlannerToolSummary &tool : capability.tools) {
                names.append(tool.name);
            }
            lines.append(u"  - "_s + capability.label + u": "_s + capability.description
                         + u" Tools: "_s + names.join(u", "_s) + u'.');
        }
    }
    if (!context.mcpServers.empty()) {
        lines.append(u"- Selected MCP servers:"_s);
        for (const PlannerMcpServerSummary &server : context.mcpServers) {
            lines.append(u"  - "_s + server.displayName + u" (id: "_s + server.id + u')');
            // Availability is checked before the tool list, so an unreachable server is reported
            // with its reason and not as one that merely has no tools. The default wording applies
            // only when no reason was set.
            if (!server.available) {
                lines.append(u"    - Unavailable: "_s
                             + server.unavailableReason.value_or(u"Unavailable MCP server"_s)
                             + u'.');
            } else if (server.tools.empty()) {
                lines.append(u"    - No tools were listed for advisory context."_s);
            } else {
                for (const PlannerToolSummary &tool : server.tools) {
                    // A blank description drops the colon too, giving "- read_file" and not "-
                    // read_file: ".
                    const QString description = tool.description.trimmed();
                    lines.append(u"    - "_s + tool.name
                                 + (description.isEmpty() ? QString() : u": "_s + description));
                }
            }
        }
    }
    lines.append(u"These capabilities are advisory context only. Planner must not execute tools, "
                 "inspect files, call MCP servers, or claim verification."_s);
    return joinLines(lines);
}

// Builds the system message from the fixed rules plus the optional index, and the user message
// from the general facts to the specific request. Sections are appended as finished text blocks,
// each ending in a line feed, so a new section must do the same or it will run into the next one.
std::vector<Json>
PlannerPromptMessages::buildWorkflowModeMessages(const PlannerPrompt &prompt,
                                                 const std::optional<QString> &knowledgeBaseIndex)
{
    QStringList systemLines = workflowSystemLines();
    // Only a missing index is skipped; the text is not checked for being blank here, so the caller
    // has to pass no value when there is nothing to list. The empty entry separates the heading
    // from the rules.
    if (knowledgeBaseIndex) {
        systemLines << QString() << kKnowledgeBaseHeading << *knowledgeBaseIndex;
    }

    QString user = joinLines({
        u"Agent name: "_s + prompt.agentName,
        u"Current skills_used: "_s + prompt.skillsUsed.join(u", "_s),
        u"Selected MCP server IDs: "_s + prompt.enabledMcpServerNames.join(u", "_s),
    });
    // The rendered context already ends its last line, so this line feed adds a blank line after
    // it.
    user += renderCapabilityContext(prompt.capabilityContext) + u'\n';
    // empty() is true for a null JSON value as well as for {}, so a prompt whose pages were never
    // filled in skips the section too. The same holds for scalars and tables below.
    if (!prompt.agentPages.empty()) {
        user += joinLines(pageLines(prompt.agentPages));
    }
    if (!prompt.agentScalars.empty()) {
        user += joinLines(scalarLines(prompt.agentScalars));
    }
    if (!prompt.agentTables.empty()) {
        user += joinLines(tableLines(prompt.agentTables));
    }
    // The workflow goes in exactly as stored, without trimming. Suggestions must quote a
    // target_text that matches it character for character, and any tidying here would make the
    // model quote text the real workflow does not contain.
    user += joinLines(
        {u"Current agent_workflow.md:"_s, kFence + u"markdown"_s, prompt.workflowMarkdown, kFence});
    if (prompt.kind == PlannerPromptKind::reviewLastRun) {
        // A missing or blank transcript is replaced by a placeholder, because the request for this
        // kind refers to a transcript above and the model should see that there is none.
        QString summary = prompt.lastRunSummary.value_or(QString()).trimmed();
        if (summary.isEmpty()) {
            summary = u"(no completed run found)"_s;
        }
        user += joinLines({u"Most recent run transcript (summarized):"_s, kFence, summary, kFence});
    }
    if (prompt.kind == PlannerPromptKind::evaluatePatch) {
        // Both texts are fenced separately and left untrimmed, so the model compares exactly what
        // would be swapped. A missing text gives an empty block; an empty replacement thus reads
        // as a deletion.
        user += joinLines({u"Candidate change to evaluate:"_s, u"Current text:"_s,
                           kFence + u"markdown"_s, prompt.candidateTargetText.value_or(QString()),
                           kFence, u"Proposed replacement:"_s, kFence + u"markdown"_s,
                           prompt.candidateReplacementText.value_or(QString()), kFence});
    }
    // The request stays last, set off by a blank line and without a trailing line feed.
    user += u'\n' + workflowRequestLine(prompt);
    return conversation(joinLines(systemLines), user);
}

std::vector<Json> PlannerPromptMessages::buildTableModeMessages(const PlannerPrompt &prompt)
{
    // The five strings are matched to the fields by position and share one type, so swapping two
    // of them compiles without complaint. The order is active label, definition label, fence
    // language, text for no definition, review request.
    const DataModeWording wording{u"Active table: "_s, u"Current table definition"_s, u"json"_s,
                                  u"(none yet — define a new one)"_s,
                                  u"Review the table definition and suggest improvements."_s};
    return conversation(
        joinLines(tableSystemLines()),
        dataModeUserMessage(prompt, wording, prompt.activeTableId, prompt.activeTableDefinition));
}

std::vector<Json> PlannerPromptMessages::buildScalarModeMessages(const PlannerPrompt &prompt)
{
    // The definition is fenced as JSON, as for tables; what differs is the wording and the scalar
    // fields passed below.
    const DataModeWording wording{u"Active scalar: "_s, u"Current scalar definition"_s, u"json"_s,
                                  u"(none yet — define a new one)"_s,
                                  u"Review the scalar definition and suggest improvements."_s};
    return conversation(
        joinLines(scalarSystemLines()),
        dataModeUserMessage(prompt, wording, prompt.activeScalarId, prompt.activeScalarDefinition));
}

std::vector<Json> PlannerPromptMessages::buildPageModeMessages(const PlannerPrompt &prompt)
{
    // Here the current item is a page template, so the fence is marked html and activePageHtml
    // takes the place of a JSON definition.
    const DataModeWording wording{u"Active page: "_s, u"Current page template"_s, u"html"_s,
                                  u"(none yet — create a new one)"_s,
                                  u"Review the page template and suggest improvements."_s};
    return conversation(
        joinLines(pageSystemLines()),
        dataModeUserMessage(prompt, wording, prompt.activePageId, prompt.activePageHtml));
}

} // namespace tovrin
