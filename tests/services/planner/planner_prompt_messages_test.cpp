/*
 * Pins the text that PlannerPromptMessages::build produces from a PlannerPrompt: a system message
 * at index 0 and a user message at index 1. Small helpers make a base prompt, which the tests vary
 * by kind, context or active table, scalar or page, and then compare line by line or by exact
 * substring. The first tests cover workflow prompts, the later ones the data modes that an active
 * id switches on. The expected wording is written out here, so a change of words, spacing or order
 * in the builder has to be matched in these tests.
 */
#include "services/planner/planner_prompt_messages.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// One expected line: the whole line, or (for a line whose wording is only described) the
// sentence it begins with.
struct Line
{
    QString text;
    // Stays false when an expected line is written as one braced string, so exact comparison is
    // the default and startsWith() is needed to loosen it.
    bool prefix = false;
};

Line startsWith(const QString &text)
{
    return {text, true};
}

// Both lookups use at(), which throws when the message or its content key is absent, so a short
// result fails the test instead of reading past the end.
QString contentOf(const std::vector<Json> &messages, std::size_t index)
{
    return messages.at(index).at("content").get<QString>();
}

// Every line of the text, which ends with a line feed, against the expected lines in order.
void expectLines(const QString &text, const std::vector<Line> &expected, bool endsWithNewline)
{
    EXPECT_EQ(text.endsWith(u'\n'), endsWithNewline) << text.toStdString();
    QStringList lines = text.split(u'\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty string. That last piece marks the end of the
    // text and is no line of its own, so it is dropped before counting.
    if (endsWithNewline) {
        lines.removeLast();
    }
    // A different count ends the helper here, before the loop indexes both lists by the same
    // number. The assertion returns from this function only; the calling test continues.
    ASSERT_EQ(lines.size(), qsizetype(expected.size())) << text.toStdString();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QString &actual = lines.at(qsizetype(i));
        if (expected[i].prefix) {
            EXPECT_TRUE(actual.startsWith(expected[i].text))
                << "line " << i << ": " << actual.toStdString();
        } else {
            EXPECT_EQ(actual, expected[i].text) << "line " << i;
        }
    }
}

// Called with a name alone, it leaves the description empty, which suits the built-in groups
// because their expected lines list just tool names. MCP tools pass a description, since each of
// them gets its own line.
PlannerToolSummary tool(const QString &name, const QString &description = {})
{
    return {name, description, std::nullopt};
}

// Base prompt with a name and a document but no user text, skills, servers or data. No active id
// is set, which is what keeps build() in workflow mode. The document has no final line feed, so
// the closing fence on its own line in the expected messages shows that the builder supplies the
// break.
PlannerPrompt workflowPrompt(PlannerPromptKind kind)
{
    PlannerPrompt prompt;
    prompt.kind = kind;
    prompt.agentName = u"Ledger"_s;
    prompt.workflowMarkdown =
        u"---\nworkflow_title: \"\"\nskills_used: []\n---\n\n## Steps\n1. Go"_s;
    return prompt;
}

PlannerSuggestion suggestion()
{
    PlannerSuggestion selected;
    selected.title = u"Split step"_s;
    selected.description = u"Step 2 does two things."_s;
    return selected;
}

// Closes the capability section on a single line even when nothing was discovered, so the tests
// for full and empty context share it.
const QString kAdvisory =
    u"These capabilities are advisory context only. Planner must not "
    "execute tools, inspect files, call MCP servers, or claim verification."_s;

// The system message is compared as a whole list, so an added, dropped or moved rule fails even
// where its wording is pinned by a prefix alone. Rules given through startsWith() run on longer;
// parts of the rest are covered by the sentence search at the end.
TEST(PlannerPromptMessagesTest, WorkflowSystemMessageHoldsTheRulesInOrder)
{
    const std::vector<Line> rules = {
        {u"You are Planner, a workflow authoring assistant."_s},
        {u"You draft, revise, and review agent_workflow.md only."_s},
        {u"Return JSON only. Do not wrap the JSON response in Markdown fences."_s},
        {u"Allowed type values: workflow_update, question, review, error, "
         "retrospective_suggestion, section_suggestion, evaluation."_s},
        {u"Use workflow_update only when a concrete draft can be produced."_s},
        startsWith(
            u"Use retrospective_suggestion only when asked to review the most recent run."_s),
        startsWith(u"Use section_suggestion only when asked to improve one specific named section "
                   "of the workflow (Goal & Acceptance Criteria, or Steps — the request below "
                   "says which). Return AT MOST ONE suggestions[] entry"_s),
        startsWith(u"Use evaluation only when asked to judge a specific candidate change (shown "
                   "in the context below) against this workflow."_s),
        {u"Ask focused follow-up questions when key decisions are missing."_s},
        {u"Do not execute tools, inspect files, call MCP servers, or verify workspace state."_s},
        {u"Do not claim that files were read, written, or checked."_s},
        {u"Do not silently alter skills_used."_s},
        {u"Planner ignores agent_profile.md."_s},
        {u"Capability changes are advisory only."_s},
        {u"Use the capability catalog only as advisory planning context; it is not executable "
         "tool access."_s},
        {u"If returning workflow_markdown, return a complete workflow."_s},
        startsWith(u"Keep agent_workflow.md concise. Do not restate the same instruction"_s),
        {u"Do not wrap workflow_markdown itself in a Markdown code fence; the JSON string value "
         "must contain the raw complete agent_workflow.md content."_s},
        {u"JSON fields: type, assistant_message, workflow_markdown, suggestions, "
         "capability_changes."_s},
        {u"Workflow handoff directives:"_s},
        {u"- Peer Work handoff: write a normal workflow step containing [!SEND_MESSAGE]. The "
         "marker authorizes the runtime send_message action."_s},
        {u"- Supervised delegation: write a normal workflow step containing [!DELEGATE_WORK]. The "
         "marker authorizes the runtime delegate_work action."_s},
        {u"- Put recipient aliases, task message, full absolute file paths, and expected output "
         "names in the surrounding prose."_s},
        startsWith(u"- Worker agents run in their own separate workspace"_s),
        {u"- For delegate_work, name worker agents by alias such as @statement-importer and keep "
         "expected outputs to lightweight names."_s},
        // The example path in the native form.
        {u"- Canonical DELEGATE_WORK shape: 4. [!DELEGATE_WORK] Ask @worker-alias to complete the "
         "bounded task using the full absolute path of the file (e.g. "
         "/.../agents/<agent-id>/files/input.pdf, as reported by list_directory_files or "
         "read_file) and return result_name and warnings."_s},
        {u"Do not return diff fields such as added, changed, modified, removed, or deleted."_s},
    };
    const PlannerPrompt prompt = workflowPrompt(PlannerPromptKind::freeform);
    const std::vector<Json> plain = PlannerPromptMessages::build(prompt, std::nullopt);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].at("role"), "system");
    EXPECT_EQ(plain[1].at("role"), "user");
    expectLines(contentOf(plain, 0), rules, true);

    // An index extends the rules at the end with an empty line, a heading and the index's own
    // lines. The index passed in has no final line feed, yet the message must end with one.
    std::vector<Line> withIndex = rules;
    withIndex.push_back({QString()});
    withIndex.push_back({u"Knowledge base — use load_knowledgebase(name) to fetch a full file:"_s});
    withIndex.push_back({u"- tables.md: publishing tables"_s});
    withIndex.push_back({u"- pages.md"_s});
    expectLines(contentOf(PlannerPromptMessages::build(
                              prompt, u"- tables.md: publishing tables\n- pages.md"_s),
                          0),
                withIndex, true);

    // The sentences the described rules must carry whole and in order.
    const QString system = contentOf(plain, 0);
    const QStringList quoted = {
        u"A suggestion missing id, title, or description will be silently discarded, so never "
        "omit them."_s,
        u"target_text must be an exact, verbatim substring of the current agent_workflow.md "
        "above (matching whitespace and newlines exactly) that should change, and must appear in "
        "the current workflow exactly once."_s,
        u"replacement_text is its replacement."_s,
        u"Do not return a workflow_markdown field for this type, and do not restate or rewrite "
        "the whole workflow."_s,
        u"If nothing meaningful stands out, explain why in assistant_message and return an empty "
        "suggestions list.\n"_s,
    };
    // Each search starts at the previous hit, so a sentence that moved ahead of an earlier one is
    // not found and gives -1. Position 0 is refused as well, since the message opens with the line
    // that says who Planner is.
    qsizetype from = 0;
    for (const QString &sentence : quoted) {
        const qsizetype at = system.indexOf(sentence, from);
        EXPECT_GT(at, 0) << sentence.toStdString();
        // After a miss, at is -1 and the maximum keeps the last good position, so one missing
        // sentence does not restart the search and later ones are still held to the order.
        from = std::max(from, at);
    }
}

// One prompt carries several forms of context at once, and the user message is compared line for
// line. It runs from the agent name and capabilities through pages, scalars and tables to the
// fenced document and the request.
TEST(PlannerPromptMessagesTest, WorkflowUserMessageShowsContextBlocksAndDocument)
{
    PlannerPrompt prompt = workflowPrompt(PlannerPromptKind::freeform);
    prompt.userText = u"Add a summary step"_s;
    prompt.skillsUsed = {u"a.md"_s, u"b.md"_s};
    prompt.enabledMcpServerNames = {u"srv-1"_s, u"gone"_s, u"off"_s, u"quiet"_s};
    prompt.capabilityContext.builtIns = {
        {u"Files"_s, u"Read and write files."_s, {tool(u"read_file"_s), tool(u"grep"_s)}},
        {u"Shell"_s, u"Run commands."_s, {tool(u"run_bash_command"_s)}},
    };
    // The servers cover a tool with a description, a tool whose description is blank and so shows
    // as "- add" without a colon, two unavailable servers whose reason gets a full stop appended,
    // and an available one without tools, which gets a line saying so.
    prompt.capabilityContext.mcpServers = {
        {u"srv-1"_s,
         u"Everything"_s,
         {tool(u"echo"_s, u"Echoes back."_s), tool(u"add"_s, u"  "_s)},
         true,
         std::nullopt},
        {u"gone"_s, u"gone"_s, {}, false, u"Deleted or unavailable MCP server"_s},
        {u"off"_s, u"Off server"_s, {}, false, u"Disabled MCP server"_s},
        {u"quiet"_s, u"Quiet"_s, {}, true, std::nullopt},
    };
    // The keys total, note and later net_worth, bare are not in alphabetical order and are
    // expected back as written, so a Json type that sorts its keys would fail here. A page without
    // keys is listed without the parenthesis.
    prompt.agentPages = Json::parse(R"({"brief": {"total": 1, "note": ""}, "empty": {}})");
    // A scalar without a description keeps the colon and a trailing space, "- bare: ". The null
    // value of net_worth does not show in its line.
    prompt.agentScalars =
        Json::parse(R"({"net_worth": {"description": "Total in EUR", "value": null}, "bare": {}})");
    // An empty key_field is spelled out, as in "- draft (key field: not yet set): Not ready",
    // while a filled one is shown as it stands.
    prompt.agentTables = Json::parse(R"({"cash": {"description": "Cash per account",
        "key_field": "account_id", "columns": ["account_id"]},
        "draft": {"description": "Not ready", "key_field": "", "columns": []}})");

    const std::vector<Line> expected = {
        {u"Agent name: Ledger"_s},
        {u"Current skills_used: a.md, b.md"_s},
        {u"Selected MCP server IDs: srv-1, gone, off, quiet"_s},
        {u"Capabilities available for planning only:"_s},
        {u"- Built-ins:"_s},
        {u"  - Files: Read and write files. Tools: read_file, grep."_s},
        {u"  - Shell: Run commands. Tools: run_bash_command."_s},
        {u"- Selected MCP servers:"_s},
        {u"  - Everything (id: srv-1)"_s},
        {u"    - echo: Echoes back."_s},
        {u"    - add"_s},
        {u"  - gone (id: gone)"_s},
        {u"    - Unavailable: Deleted or unavailable MCP server."_s},
        {u"  - Off server (id: off)"_s},
        {u"    - Unavailable: Disabled MCP server."_s},
        {u"  - Quiet (id: quiet)"_s},
        {u"    - No tools were listed for advisory context."_s},
        {kAdvisory},
        {QString()},
        {u"Agent pages (for reference when adding update_page steps):"_s},
        {u"- brief (data keys: total, note)"_s},
        {u"- empty"_s},
        {u"To wire a page into the workflow, add a step using update_page(page, data={...}) with "
         "the page's data keys as the data argument."_s},
        {u"Agent scalars (already defined; reference when adding publish_scalar steps):"_s},
        {u"- net_worth: Total in EUR"_s},
        {u"- bare: "_s},
        {u"To wire a scalar into the workflow, add a step using publish_scalar(name, value, "
         "as_of?) — only for names listed above. If a fact worth publishing has no matching "
         "scalar yet, tell the user to define one first via Planner scalar mode; do not invent a "
         "new name here."_s},
        {u"Agent tables (already defined; reference when adding publish_table steps):"_s},
        {u"- cash (key field: account_id): Cash per account"_s},
        {u"- draft (key field: not yet set): Not ready"_s},
        startsWith(u"To wire a table into the workflow, add a step using publish_table(name, "
                   "rows, as_of?) — only for names listed above, each row including that table's "
                   "key field."_s),
        {u"Current agent_workflow.md:"_s},
        {u"```markdown"_s},
        {u"---"_s},
        {u"workflow_title: \"\""_s},
        {u"skills_used: []"_s},
        {u"---"_s},
        {QString()},
        {u"## Steps"_s},
        {u"1. Go"_s},
        {u"```"_s},
        {QString()},
        {u"User request: Add a summary step"_s},
    };
    const QString user = contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 1);
    expectLines(user, expected, false);
    // Index 30 is the line on wiring tables, counted from zero over the expected list. The list
    // checks just its opening, so two later topics are looked up here. Adding or removing an
    // expected line above it shifts this number.
    const QString wiring = user.split(u'\n').at(30);
    for (const char *topic : {"get_table_schema(name)", "self-correction"}) {
        EXPECT_TRUE(wiring.contains(QString::fromUtf8(topic))) << topic;
    }
}

// With built-ins and servers both empty, the two group headings give way to "None discovered". A
// prompt without pages, scalars or tables has no headings for them either, so the document follows
// the advisory after one empty line.
TEST(PlannerPromptMessagesTest, EmptyContextAndAgentWithoutDataShowOnlyTheAdvisory)
{
    EXPECT_EQ(PlannerPromptMessages::renderCapabilityContext({}),
              u"Capabilities available for planning only:\n- None discovered.\n"_s + kAdvisory
                  + u'\n');
    // An unavailable server without a reason.
    PlannerCapabilityContext context;
    // The server is marked unavailable but gives no reason, so a fallback wording takes the
    // reason's place, with the same full stop.
    context.mcpServers = {{u"x"_s, u"X"_s, {}, false, std::nullopt}};
    EXPECT_TRUE(PlannerPromptMessages::renderCapabilityContext(context).contains(
        u"\n    - Unavailable: Unavailable MCP server.\n"_s));

    PlannerPrompt prompt = workflowPrompt(PlannerPromptKind::freeform);
    prompt.workflowMarkdown = u"## Steps"_s;
    // Empty skill and server lists keep their labels with a trailing space, and so does the
    // request when there is no user text.
    EXPECT_EQ(contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 1),
              u"Agent name: Ledger\nCurrent skills_used: \nSelected MCP server IDs: \n"
              "Capabilities available for planning only:\n- None discovered.\n"_s
                  + kAdvisory
                  + u"\n\nCurrent agent_workflow.md:\n```markdown\n## Steps\n```\n\n"
                    "User request: "_s);
}

TEST(PlannerPromptMessagesTest, WorkflowRequestLineOfEveryKind)
{
    struct Case
    {
        PlannerPromptKind kind;
        QString requestStart;
        // True when requestStart must be the entire request, false when it is just the opening of
        // a longer one.
        bool whole;
    };
    const Case cases[] = {
        {PlannerPromptKind::freeform, u"User request: "_s, true},
        {PlannerPromptKind::review,
         u"Review the workflow. Return type review with advisory suggestions."_s, true},
        {PlannerPromptKind::applyTextSuggestion,
         u"Return type workflow_update with a complete replacement workflow implementing this "
         "selected suggestion only: Split step - Step 2 does two things."_s,
         true},
        {PlannerPromptKind::reviewLastRun,
         u"Review the most recent run transcript above and return type retrospective_suggestion "
         "with a fix for each distinct root cause of anything that failed or misbehaved, plus a "
         "suggestion for each real improvement opportunity you notice even if nothing failed. If "
         "nothing meaningful stands out, say so in assistant_message and return an empty "
         "suggestions list."_s,
         true},
        {PlannerPromptKind::improveGoalAndAcceptanceCriteria,
         u"Improve only the ## Goal and ## Acceptance Criteria sections above. Make the goal "
         "specific and unambiguous. Make the acceptance criteria concrete enough that a person "
         "could tell, after a run, whether the workflow succeeded. If ## Acceptance Criteria does "
         "not exist yet, add it directly after ## Goal. Return type section_suggestion with at "
         "most one suggestions[] entry — never more than one — whose target_text spans both "
         "headings as one contiguous block if both are changing. Do not touch ## Steps or any "
         "other section. If the goal and acceptance criteria already look clear and complete, "
         "return an empty suggestions list and say so in assistant_message instead of inventing "
         "a change."_s,
         true},
        {PlannerPromptKind::improveSteps,
         u"Improve only the ## Steps section above: clearer ordering, splitting overly broad "
         "steps, naming required tools/skills per step where obvious, and flagging where a "
         "[!USER_INPUT] pause or [!END_WORKFLOW] stop belongs. Return type section_suggestion "
         "with at most one suggestions[] entry — never more than one — whose target_text covers "
         "the whole ## Steps section. Do not touch ## Goal, ## Acceptance Criteria, or any other "
         "section. If the steps already look clear and complete, return an empty suggestions list "
         "and say so in assistant_message instead of inventing a change."_s,
         true},
        {PlannerPromptKind::evaluatePatch,
         u"Judge the candidate change above against this workflow's ## Acceptance Criteria "
         "section. If ## Acceptance Criteria is empty or missing, judge general clarity and "
         "completeness instead and say so in assistant_message."_s,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        PlannerPrompt prompt = workflowPrompt(c.kind);
        // The suggestion is set for each kind, yet among the cases above just applyTextSuggestion
        // quotes it. The whole-text comparisons show that those other kinds leave it out.
        prompt.selectedSuggestion = suggestion();
        const QString user = contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 1);
        // The request starts after the last closing fence and the empty line behind it. The
        // searched text is six characters long, hence the 6. The last occurrence is needed because
        // a transcript or candidate block puts further fences between the document and the
        // request.
        const QString request = user.mid(user.lastIndexOf(u"\n```\n\n"_s) + 6);
        if (c.whole) {
            EXPECT_EQ(request, c.requestStart);
        } else {
            EXPECT_TRUE(request.startsWith(c.requestStart)) << request.toStdString();
        }
    }
}

// The blocks are matched together with the document before them and the start of the request after
// them, so a wrong position or a stray empty line fails as well as wrong text.
TEST(PlannerPromptMessagesTest, TranscriptAndCandidateBlocksFollowTheDocument)
{
    const QString document = u"```markdown\n## Steps\n1. Go\n```\n"_s;
    // No summary and a summary of white space must read the same: " \n " trims to nothing, and the
    // placeholder line stands where the transcript would be.
    for (const std::optional<QString> &summary :
         {std::optional<QString>(), std::optional<QString>(u" \n "_s)}) {
        PlannerPrompt prompt = workflowPrompt(PlannerPromptKind::reviewLastRun);
        prompt.workflowMarkdown = u"## Steps\n1. Go"_s;
        prompt.lastRunSummary = summary;
        EXPECT_TRUE(contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 1)
                        .contains(document
                                  + u"Most recent run transcript (summarized):\n```\n"
                                    "(no completed run found)\n```\n\nReview the most"_s));
    }
    PlannerPrompt review = workflowPrompt(PlannerPromptKind::reviewLastRun);
    // Outer white space is cut before fencing, so the text sits directly between the fence lines.
    review.lastRunSummary = u"\n  Run failed at step 2.  \n"_s;
    EXPECT_TRUE(contentOf(PlannerPromptMessages::build(review, std::nullopt), 1)
                    .contains(u"```\nRun failed at step 2.\n```\n"_s));

    PlannerPrompt evaluate = workflowPrompt(PlannerPromptKind::evaluatePatch);
    evaluate.workflowMarkdown = u"## Steps\n1. Go"_s;
    // The replacement is left unset, and the expected block still has its fence with one empty
    // line inside: an absent replacement is shown as empty text and not left out.
    evaluate.candidateTargetText = u"1. Go"_s;
    const QString user = contentOf(PlannerPromptMessages::build(evaluate, std::nullopt), 1);
    EXPECT_TRUE(
        user.contains(document
                      + u"Candidate change to evaluate:\nCurrent text:\n```markdown\n1. Go\n"
                        "```\nProposed replacement:\n```markdown\n\n```\n\nJudge the"_s))
        << user.toStdString();
    // Neither block appears for the other kinds.
    const QString plain = contentOf(
        PlannerPromptMessages::build(workflowPrompt(PlannerPromptKind::review), std::nullopt), 1);
    EXPECT_FALSE(plain.contains(u"Most recent run transcript"_s));
    EXPECT_FALSE(plain.contains(u"Candidate change"_s));
}

// Runs each mode with each request and each definition, 3 x 4 x 3 = 36 prompts. The user message
// is short in these modes: agent name, active id, definition and request, without skills, servers
// or capabilities.
TEST(PlannerPromptMessagesTest, DataModesShowTheActiveDefinitionAndTheirRequestLines)
{
    struct Mode
    {
        QString name;
        QString systemFirstLine;
        QString activeLine;
        QString currentLabel;
        QString fence;
        // Takes the place of both the label and the fenced block when there is no definition to
        // show.
        QString noneLine;
        QString review;
    };
    const Mode modes[] = {
        {u"table"_s,
         u"You are Planner in table mode. You define named data tables this agent can later "
         "publish rows into."_s,
         u"Active table: cash"_s, u"Current table definition:"_s, u"```json"_s,
         u"Current table definition: (none yet — define a new one)"_s,
         u"Review the table definition and suggest improvements."_s},
        {u"scalar"_s,
         u"You are Planner in scalar mode. You define named data scalars this agent can later "
         "publish values to."_s,
         u"Active scalar: cash"_s, u"Current scalar definition:"_s, u"```json"_s,
         u"Current scalar definition: (none yet — define a new one)"_s,
         u"Review the scalar definition and suggest improvements."_s},
        {u"page"_s,
         u"You are Planner in page mode. You create and iterate on self-contained HTML page "
         "templates for agent data pages."_s,
         u"Active page: cash"_s, u"Current page template:"_s, u"```html"_s,
         u"Current page template: (none yet — create a new one)"_s,
         u"Review the page template and suggest improvements."_s},
    };
    struct Request
    {
        PlannerPromptKind kind;
        QString line;
    };
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name.toStdString());
        // Unlike in workflow mode, reviewLastRun has no wording of its own here and gives the same
        // line as a freeform request.
        const Request requests[] = {
            {PlannerPromptKind::review, mode.review},
            {PlannerPromptKind::applyTextSuggestion,
             u"Apply this suggestion only: Split step - Step 2 does two things."_s},
            {PlannerPromptKind::freeform, u"User request: make it daily"_s},
            {PlannerPromptKind::reviewLastRun, u"User request: make it daily"_s},
        };
        for (const Request &request : requests) {
            // The first definition is trimmed to {"a":1} before it is fenced; the blank one and
            // the absent one both count as no definition.
            for (const std::optional<QString> &definition :
                 {std::optional<QString>(u"  {\"a\":1}\n"_s), std::optional<QString>(u" "_s),
                  std::optional<QString>()}) {
                // The mode's name picks the fields to fill. Each conditional expression below
                // yields the chosen member itself and not a copy, so the two assignments set one
                // id and its matching definition and leave the other modes' fields unset.
                PlannerPrompt prompt;
                prompt.kind = request.kind;
                prompt.agentName = u"Ledger"_s;
                prompt.userText = u"make it daily"_s;
                prompt.selectedSuggestion = suggestion();
                (mode.name == u"table"_s    ? prompt.activeTableId
                 : mode.name == u"scalar"_s ? prompt.activeScalarId
                                            : prompt.activePageId) = u"cash"_s;
                (mode.name == u"table"_s    ? prompt.activeTableDefinition
                 : mode.name == u"scalar"_s ? prompt.activeScalarDefinition
                                            : prompt.activePageHtml) = definition;
                // The index passed here must leave no trace in the system message: a data mode
                // does not get the knowledge base section that workflow prompts carry.
                const std::vector<Json> messages = PlannerPromptMessages::build(prompt, u"index"_s);
                EXPECT_TRUE(contentOf(messages, 0).startsWith(mode.systemFirstLine + u'\n'));
                EXPECT_FALSE(contentOf(messages, 0).contains(u"Knowledge base"_s));
                const QString expected = definition && !definition->trimmed().isEmpty()
                                             ? u"Agent name: Ledger\n"_s + mode.activeLine + u'\n'
                                                   + mode.currentLabel + u'\n' + mode.fence
                                                   + u"\n{\"a\":1}\n```\n\n"_s + request.line
                                             : u"Agent name: Ledger\n"_s + mode.activeLine + u'\n'
                                                   + mode.noneLine + u"\n\n"_s + request.line;
                EXPECT_EQ(contentOf(messages, 1), expected);
            }
        }
    }
}

// The ids pile up on one prompt: the scalar is checked while the table id is still set, and the
// page while both are. Clearing them between the steps would take away the precedence being
// tested.
TEST(PlannerPromptMessagesTest, PageWinsOverScalarAndScalarOverTable)
{
    PlannerPrompt prompt = workflowPrompt(PlannerPromptKind::freeform);
    prompt.activeTableId = u"t"_s;
    EXPECT_TRUE(contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 0)
                    .startsWith(u"You are Planner in table mode."_s));
    prompt.activeScalarId = u"s"_s;
    EXPECT_TRUE(contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 0)
                    .startsWith(u"You are Planner in scalar mode."_s));
    prompt.activePageId = u"p"_s;
    const std::vector<Json> page = PlannerPromptMessages::build(prompt, std::nullopt);
    EXPECT_TRUE(contentOf(page, 0).startsWith(u"You are Planner in page mode."_s));
    EXPECT_TRUE(contentOf(page, 1).contains(u"\nActive page: p\n"_s));
}

// Fragments are matched with their line feeds, so neighbouring lines and the empty lines between
// sections are fixed too, while text outside the fragments can change without failing here.
TEST(PlannerPromptMessagesTest, DataModeSystemMessagesKeepTheirQuotedLines)
{
    PlannerPrompt prompt;
    prompt.activePageId = u"p"_s;
    const QString page = contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 0);
    // Matching at the end also fixes the script as the last thing in the page message, so nothing
    // can follow it without a change here.
    EXPECT_TRUE(page.endsWith(
        u"\n\nStandard binding script (always use this verbatim):\n"
        "document.addEventListener('DOMContentLoaded', () => {\n"
        "  const data = JSON.parse(document.getElementById('__data__').textContent || '{}');\n"
        "  document.querySelectorAll('[data-bind]').forEach(el => {\n"
        "    el.textContent = data[el.dataset.bind] ?? '';\n"
        "  });\n"
        "});\n"_s));
    EXPECT_TRUE(page.contains(u"\n  - Inline styles only (no external stylesheets, no remote "
                              "assets)\n  - No JavaScript beyond the data-binding script\n  - No "
                              "iframes, forms with action, data URLs, or file URLs\n"_s));

    // The prompt is emptied first because a page id left over would keep page mode, which wins
    // over the other two.
    prompt = {};
    prompt.activeScalarId = u"s"_s;
    const QString scalar = contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 0);
    EXPECT_TRUE(scalar.contains(
        u"\nJSON fields: type, assistant_message, name, description.\n\nWhen returning "
        "scalar_update:\n"_s));
    EXPECT_TRUE(scalar.contains(
        u"\n\nThe value itself is never set here. It starts unset and is filled in later, at run "
        "time, by the agent's workflow calling publish_scalar(name, value, as_of?). This mode "
        "only defines what the scalar is, never its current value — do not ask the user for a "
        "current value.\n"_s));

    // Emptied again, as a remaining scalar id would win over the table id.
    prompt = {};
    prompt.activeTableId = u"t"_s;
    const QString table = contentOf(PlannerPromptMessages::build(prompt, std::nullopt), 0);
    EXPECT_TRUE(table.contains(
        u"\nReturn JSON only. Do not wrap in Markdown fences.\nAllowed type values: table_update, "
        "question, error.\nUse table_update to return a complete table definition.\nUse question "
        "to ask clarifying questions before defining it — you must always know both what a row "
        "represents and what makes a row unique before returning table_update.\nUse error only "
        "for fatal issues.\nJSON fields: type, assistant_message, name, description, key_field, "
        "columns.\n\nWhen returning table_update:\n"_s));
    EXPECT_TRUE(table.contains(u"\n- assistant_message: short description of what changed\n\n"_s));
}

} // namespace
