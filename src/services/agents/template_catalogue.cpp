/*
 * Builds the list of ready-made agent templates: a handful assembled field by field, the rest
 * passed through fileTemplate(), which adds the fields that follow one pattern. Small text
 * builders feed both kinds: workflowPlan() writes the numbered plan, brief() and document() the
 * seed files, readyMessage() the greeting. The three report templates also carry a finished sample
 * message, whose content is passed through the matching message class before it is stored. Paths
 * in seed files, ready sentences and plan steps are plain text with no link between them, so
 * renaming a folder or file means changing every place that spells it. builtInAgentTemplates()
 * joins the parts in a fixed order.
 */
#include "services/agents/template_catalogue.h"

#include "models/html_report_message.h"
#include "models/markdown_report_message.h"
#include "models/svg_report_message.h"
#include "platform/build_settings.h"
#include "platform/path_style.h"
#include "services/workflow/planner_service.h"

using namespace Qt::StringLiterals;
using tovrin::platform::BuildSettings;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

using SeedFiles = QList<std::pair<QString, QString>>;

// The tools recommended for templates that read their inputs from ./files and write results back
// there, so write_file must stay in the list or their last plan steps cannot be carried out with
// the recommended tools. This is a namespace-scope object filled during static initialisation, so
// the template functions have to be called after that, for example from main() onwards.
const QStringList kFileTools = {u"list_directory_files"_s, u"read_file"_s, u"write_file"_s};
// The report templates answer in chat with a JSON object, so this list holds reading tools and no
// write_file. The two lists share list_directory_files and read_file; a renamed tool has to be
// changed in both, and also in blankTemplate(), which spells out its own list.
const QStringList kReportTools = {u"read_agent_workspace_file"_s, u"list_directory_files"_s,
                                  u"read_file"_s};

// Puts the template's name before its own start instruction, with a blank line between them. For
// the name "Finance Watchlist" the result starts with "Finance Watchlist ready." and the sentence
// follows as a second paragraph. Callers pass t.name, so the name has to be set before this is
// called; an empty name would leave a message that starts with a space.
QString readyMessage(const QString &name, const QString &sentence)
{
    return name + u" ready.\n\n"_s + sentence;
}

// A workflow document without a title: empty skills, the goal and the numbered steps, ending
// with a newline.
QString workflowPlan(const QString &goal, const QStringList &steps)
{
    // The front matter has to be the very start of the text, which is why the string opens with
    // "---" and no newline before it. The goal is inserted as it stands, so it should be a single
    // paragraph: a line in it that looks like a heading would split the document into further
    // sections.
    QString text = u"---\nskills_used: []\n---\n\n## Goal\n"_s + goal + u"\n\n## Workflow\n"_s;
    // An empty step list skips the loop and leaves the text ending just after the "## Workflow"
    // heading, still with its final newline.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Steps are numbered from 1 while the index starts at 0, so {"Read", "Write"} gives "1.
        // Read" and "2. Write" on lines of their own. The step text may itself hold newlines; such
        // continuation lines need an indent of three spaces, the width of "1. ", so that Markdown
        // keeps them inside the numbered item. The start-of-day values and the demo data of the
        // reports rely on this.
        text += QString::number(i + 1) + u". "_s + steps.at(i) + u'\n';
    }
    return text;
}

// Lines joined by "\n" with a final newline.
QString document(const QStringList &lines)
{
    // An empty QString in the list becomes a blank line, since join() puts a newline on both sides
    // of it: {"# T", "", "x"} gives "# T", a blank line, then "x" and the final newline. An empty
    // list gives a single newline rather than an empty text.
    return lines.join(u'\n') + u'\n';
}

// A seed brief: a level-one heading, labelled lines to replace, and short bullet lists.
QString brief(const QString &title, const QStringList &labelled,
              const QList<std::pair<QString, QStringList>> &lists)
{
    // The empty string after the title becomes the blank line between the heading and the labelled
    // lines. The marker "# " is added here, so callers pass the bare title.
    QStringList lines = {u"# "_s + title, QString()};
    lines += labelled;
    // Lists keep the order in which the caller wrote them. With the title "Watchlist", one label
    // and one list of two items, the text is "# Watchlist", a blank line, the label, a blank line,
    // "Watch for:", then two "- " lines. Without lists the brief simply ends after the labels.
    for (const auto &[heading, items] : lists) {
        // The blank line comes before each list heading, so it separates the list from the labels
        // or from the list above it, and the brief never ends in an extra blank line.
        lines += QString();
        // The heading is added unchanged as a plain line. Callers bring their own colon, as in
        // "Triage rules:", and no Markdown marker is put before it.
        lines += heading;
        for (const QString &item : items) {
            lines += u"- "_s + item;
        }
    }
    // document() supplies the newlines, so none of the strings collected above may end in one, or
    // the brief would get stray blank lines.
    return document(lines);
}

// Makes a seed entry that stands for a folder. A seed entry is a pair of file path and text, so a
// folder that should exist before the first run can be expressed just through a file inside it;
// this one has the name ".keep" and no text. keep("input") gives the path "input/.keep", and the
// plans refer to the same folder as ./files/input/.
std::pair<QString, QString> keep(const QString &folder)
{
    // The folder is passed without a leading "./files/" and without a trailing slash, in the same
    // form as the seed file names next to it. A trailing slash would give a double one in the
    // path.
    return {folder + u"/.keep"_s, QString()};
}

// The sample bar chart of the report templates, captioned at the bottom.
QString sampleChartSvg(const QString &caption)
{
    // The caption replaces %1 as raw text inside an XML element, so it must not hold "<" or "&"
    // unescaped. The bars are fixed numbers rather than computed ones. They start at x 92, and a
    // value label stands 8 units after the end of its bar: 92 + 56 + 8 = 156 for SMB and 92 + 130
    // + 8 = 230 for Mid-Market. Rows are 26 units apart. A changed bar width therefore needs its
    // label moved as well.
    return uR"svg(<svg xmlns="http://www.w3.org/2000/svg" width="360" height="116" viewBox="0 0 360 116" role="img" aria-label="Revenue by segment bar chart">
  <g font-family="system-ui, -apple-system, Segoe UI, sans-serif" font-size="12" fill="#1f2937">
    <text x="84" y="25" text-anchor="end">SMB</text>
    <rect x="92" y="12" width="56" height="16" rx="4" fill="#93c5fd"/>
    <text x="156" y="25">$220K</text>
    <text x="84" y="51" text-anchor="end">Mid-Market</text>
    <rect x="92" y="38" width="130" height="16" rx="4" fill="#3b82f6"/>
    <text x="230" y="51">$510K</text>
    <text x="84" y="77" text-anchor="end">Enterprise</text>
    <rect x="92" y="64" width="244" height="16" rx="4" fill="#1d4ed8"/>
    <text x="12" y="106" font-size="11" fill="#6b7280">%1</text>
  </g>
</svg>)svg"_s.arg(caption);
}

// Builds the body of the HTML sample as a fragment: a style block and one section, without html,
// head or body elements. The figures are the same ones that the demo data in htmlReportTemplate()
// lists, so the sample in chat and a first demo run tell the same story as long as both are edited
// together.
QString sampleHtmlFragment()
{
    // The style rules are all prefixed with .report-sample, so they reach just the elements inside
    // this section and not the page around it. The chart goes in at %1 through arg(). The other
    // percent signs, as in "100%;" and "+18% vs", are not followed by a digit and so are no place
    // markers; new text should keep to that.
    return uR"html(<style>
.report-sample { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; color: #1f2937; line-height: 1.45; }
.report-sample .kpis { display: flex; flex-wrap: wrap; gap: 12px; margin-bottom: 16px; }
.report-sample .kpi { flex: 1 1 140px; border: 1px solid #e5e7eb; border-radius: 8px; padding: 10px 12px; }
.report-sample .kpi .label { color: #6b7280; font-size: 12px; }
.report-sample .kpi .value { display: block; font-size: 22px; font-weight: 600; }
.report-sample .kpi .delta { color: #047857; font-size: 12px; }
.report-sample h3 { font-size: 15px; margin: 16px 0 8px; }
.report-sample table { border-collapse: collapse; width: 100%; font-size: 13px; }
.report-sample th, .report-sample td { border-bottom: 1px solid #e5e7eb; padding: 6px 8px; text-align: left; }
.report-sample th { color: #4b5563; font-weight: 600; }
.report-sample .callout { background: #eff6ff; border-left: 4px solid #3b82f6; border-radius: 4px; margin: 16px 0 8px; padding: 10px 12px; }
.report-sample .sources { color: #6b7280; font-size: 12px; }
</style>
<section class="report-sample">
  <div class="kpis">
    <div class="kpi"><span class="label">Revenue</span><span class="value">$1.84M</span><span class="delta">+18% vs Q1</span></div>
    <div class="kpi"><span class="label">Active users</span><span class="value">42.6K</span><span class="delta">+9% in 30 days</span></div>
    <div class="kpi"><span class="label">Error rate</span><span class="value">0.7%</span><span class="delta">-0.3 pts WoW</span></div>
  </div>
  <h3>Revenue by segment</h3>
  %1
  <h3>Open support tickets</h3>
  <table>
    <thead><tr><th>Ticket</th><th>Priority</th><th>Owner</th><th>Status</th></tr></thead>
    <tbody>
      <tr><td>#1842</td><td>High</td><td>Support lead</td><td>Waiting</td></tr>
      <tr><td>#1848</td><td>Medium</td><td>Billing specialist</td><td>In progress</td></tr>
      <tr><td>#1851</td><td>Low</td><td>Customer success manager</td><td>New</td></tr>
    </tbody>
  </table>
  <div class="callout"><strong>Recommendation</strong><br>Prioritize renewal outreach for accounts with open high-priority tickets before increasing paid acquisition.</div>
  <p class="sources">Sources: Q2 Revenue Export; Support Queue Snapshot.</p>
</section>)html"_s.arg(sampleChartSvg(u"Enterprise leads sample revenue."_s));
}

// Gives the body of the Markdown sample. Its first line is the same title that
// markdownSampleMessage() stores in the payload, and its closing quote line names the template, so
// a renamed template or title has to be changed here too.
QString sampleMarkdown()
{
    // A raw string, so the line breaks in the source are the line breaks of the report, and
    // indenting these lines to match the code would put spaces before the headings and bullets.
    // The heading starts right after the opening parenthesis to keep a blank line from coming
    // first. The text ends without a final newline.
    return uR"md(# Weekly Team Status

## Shipped this week
- Shipped the new export flow to every workspace.
- Cut dashboard load time by a third with cached summary queries.

## Blocked
- The payments integration is waiting for our partner's production API keys.

## Next up
- Start the onboarding revamp with the first two setup screens.
- Review the open support backlog with the customer success team.

> This is sample data from the Markdown Report Agent template.)md"_s;
}

// Assembles the chat message that shows a user an HTML report before anything has been run. It
// fills a JSON object with the report's parts, lets HtmlReportMessage::normalize() process it, and
// stores the JSON form of that result together with the message type and a plain text. A change to
// the keys the message class reads has to be followed here, since these are string keys that the
// compiler does not check.
AgentTemplateInitialMessage htmlSampleMessage()
{
    Json sample = Json::object();
    sample["title"] = "HTML Report Sample";
    // The summary and the source list are given for the HTML sample alone; the Markdown and SVG
    // samples carry neither.
    sample["summary"] = "A static HTML report can combine KPIs, inline SVG charts, tables, "
                        "recommendations, and sources.";
    // A text version of the report. The templates' instructions demand "fallbackText" in every
    // reply, and the sample follows the same rule so that it shows the complete form of a message.
    sample["fallbackText"] = "HTML reports can show KPIs, chart-like SVG visuals, tables, "
                             "recommendations, and sources in chat.";
    // Put in as the whole fragment, chart included: sampleHtmlFragment() has already replaced its
    // marker, so no "%1" is left by the time the text reaches the payload.
    sample["html"] = sampleHtmlFragment();
    // An explicit array of two objects, where each inner pair of strings is one key with its
    // value. The two titles are the ones printed in the "Sources:" line at the foot of the
    // fragment, so a source that is added or renamed needs both places changed.
    sample["sources"] = Json::array({
        {{"title", "Q2 Revenue Export"},
         {"description", "Used for segment revenue calculations."},
         {"kind", "file"}},
        {{"title", "Support Queue Snapshot"},
         {"description", "Used for open ticket status and priority."},
         {"kind", "file"}},
    });
    // The three values are positional: the plain message text, the type name, then the payload.
    // The payload object holds no "type" key of its own, unlike the JSON that the template's
    // instructions ask the agent for; here the type travels beside it. Storing the normalised
    // form, and not the object built above, means the sample has the shape that HtmlReportMessage
    // gives to a report.
    return {u"HTML Report Sample\n\nThis sample shows the static HTML reports this agent can "
            "create in chat."_s,
            HtmlReportMessage::kType.toString(), HtmlReportMessage::normalize(sample).toJson()};
}

// The Markdown counterpart of htmlSampleMessage(), built in the same three stages: fill the
// object, normalise it through the message class, store it with that class's type. The type and
// the normaliser must come from the same class, or the payload would not match the type it is
// stored under.
AgentTemplateInitialMessage markdownSampleMessage()
{
    Json sample = Json::object();
    sample["title"] = "Weekly Team Status";
    // Condenses the three sections of the sample, shipped, blocked and next up, into one sentence.
    // It repeats facts from sampleMarkdown() by hand, so it has to be edited along with that text.
    sample["fallbackText"] = "Weekly team status: shipped the export flow, blocked on API keys, "
                             "next up is the onboarding revamp.";
    sample["markdown"] = sampleMarkdown();
    // The opening "Markdown Report Sample" differs from the payload title "Weekly Team Status":
    // the first introduces the message in chat, the second is the title of the report itself.
    return {u"Markdown Report Sample\n\nThis sample shows the markdown reports this agent can "
            "create in chat."_s,
            MarkdownReportMessage::kType.toString(),
            MarkdownReportMessage::normalize(sample).toJson()};
}

// Shows the chart on its own as a message, using the same drawing that the HTML sample embeds. A
// change in sampleChartSvg() therefore alters both samples, while the captions stay separate
// because each caller passes its own.
AgentTemplateInitialMessage svgSampleMessage()
{
    Json sample = Json::object();
    sample["title"] = "Revenue by Segment";
    // Gives the figures in words, including the Enterprise amount, which the drawing shows as a
    // bar without a value label. Readers of the sample get that number from this text alone.
    sample["fallbackText"] = "Revenue by segment: SMB $220K, Mid-Market $510K, Enterprise $1.07M. "
                             "Sample data from the SVG Chart Agent template.";
    // The caption says that the numbers are sample data, which the chart would otherwise not show,
    // as a standalone chart has no text around it inside the payload.
    sample["svg"] = sampleChartSvg(u"Sample data from the SVG Chart Agent template."_s);
    return {u"SVG Chart Sample\n\nThis sample shows the standalone SVG charts this agent can "
            "create in chat."_s,
            SvgReportMessage::kType.toString(), SvgReportMessage::normalize(sample).toJson()};
}

// The steps shared by the three report workflows after their own composing step.
QStringList reportSteps(const QString &source, const QString &compose, const QString &emit,
                        const QString &demoTitle, const QString &demoData)
{
    // Six steps result, of which the second and third are alternatives: named source material is
    // used if there is some, otherwise the demo data. The caller's noun completes the second step,
    // so "chart" gives "base the chart on it." The demo data is glued straight onto the third
    // step, so it must begin with a newline, three spaces and "- " to become a nested list there.
    // The composing and emitting texts fill steps four and five, and the last step labels demo
    // output as sample data.
    return {
        u"Check whether the request or the workspace names source material (for example files "
        "under ./files/)."_s,
        u"If source material is named, read it with the file tools and base the "_s + source
            + u" on it."_s,
        u"Otherwise use the demo data below."_s + demoData,
        compose,
        emit,
        u"When demo data is used, title the result \""_s + demoTitle
            + u"\" and note that it is sample data."_s,
    };
}

// The template for users who bring their own workflow. It sets no ready message, seed files or
// sample messages, so those fields keep the defaults of AgentTemplateDefinition, and its
// onboarding steps tell the user to fill in the profile and workflow documents instead.
AgentTemplateDefinition blankTemplate()
{
    AgentTemplateDefinition t;
    t.id = u"blank"_s;
    t.name = u"New Agent"_s;
    t.summary = u"Start with a clean agent and no preset workflow."_s;
    t.description =
        u"Start here to define your own workflow, instructions, and files from scratch."_s;
    t.bestFor = {u"Custom workflows"_s, u"Testing new tool setups"_s, u"Building from scratch"_s};
    // These steps name agent_profile.md and agent_workflow.md without a folder, while source files
    // belong under ./files. The other templates' texts keep the same distinction between the
    // agent's own documents and its working files.
    t.onboardingSteps = {u"Write the core behavior in agent_profile.md."_s,
                         u"Add the execution steps in agent_workflow.md."_s,
                         u"Drop source files into ./files before you run the agent."_s};
    t.expectedDeliverables = {u"A reusable agent_profile.md"_s, u"A tailored agent_workflow.md"_s,
                              u"Workspace files organized under ./files"_s};
    // Deliberately general wording that fits a workflow not yet known: it sets working habits,
    // such as staying inside the workspace and reporting changes, and names no files. Templates
    // with a fixed workflow put their paths and limits into this field instead.
    t.instructions = u"You are a persistent desktop agent. Work carefully inside the agent "
                     "workspace, keep outputs organized, and be explicit about what you changed "
                     "or created."_s;
    // The plan comes from PlannerService and is requested again whenever the catalogue is built,
    // since nothing here stores it. Code that compares two catalogues should therefore not count
    // on this field being equal in both.
    t.executionPlan = PlannerService::randomStarterPlan();
    // Written out in full because this set is neither of the two shared lists: it adds
    // run_shell_command to the three file tools. Its members have to be kept in step by hand when
    // a file tool is renamed.
    t.recommendedTools = {u"read_file"_s, u"write_file"_s, u"list_directory_files"_s,
                          u"run_shell_command"_s};
    return t;
}

// A writing starter whose plan is supplied by PlannerService, while the surrounding texts are set
// here. It leaves recommendedTools, seed files and sample messages at their defaults: the result
// is a short Markdown reply, so there are no input files to prepare.
AgentTemplateDefinition sciFiTemplate()
{
    AgentTemplateDefinition t;
    t.id = u"sci-fi-agent"_s;
    t.name = u"Sci-Fi Agent"_s;
    t.summary = u"Start from a themed writing workflow with sci-fi mission framing."_s;
    t.description = u"Use this starter when you want an agent workspace seeded with a "
                    "science-fiction mission, log, briefing, or dispatch workflow."_s;
    t.bestFor = {u"Themed writing"_s, u"Creative workflow examples"_s, u"Sci-fi mission prompts"_s};
    t.onboardingSteps = {u"Review the themed goal and steps in agent_workflow.md."_s,
                         u"Run the workflow once to see the sci-fi example output."_s,
                         u"Edit the goal, sections, or tone to fit your own scenario."_s};
    t.expectedDeliverables = {u"A short themed Markdown response"_s,
                              u"A reusable sci-fi workflow example"_s};
    // Uses t.name as set above, so this line has to stay below the assignment of the name. The
    // text points the user to agent_workflow.md, the document that holds the plan.
    t.readyMessage = readyMessage(t.name, u"Review agent_workflow.md and run the workflow to "
                                          "generate the themed starter output."_s);
    // Tells the agent to use the headings that the workflow names instead of listing them here, so
    // another plan from PlannerService::sciFiStarterPlan() needs no change in this text.
    t.instructions = u"You are a science-fiction writing agent. Follow the themed workflow "
                     "exactly, use the Markdown headings it names, and keep every section short, "
                     "vivid, and easy to scan."_s;
    // This is the one other plan that does not go through workflowPlan(). Its front matter and
    // layout are decided in PlannerService, so a change to the document format made in
    // workflowPlan() does not reach it.
    t.executionPlan = PlannerService::sciFiStarterPlan();
    return t;
}

// Builds a template whose plan depends on the running system and on a setting: the program name,
// the shell tool and the weather address are worked out first and then written into one plan step.
// The finished plan is plain text, so a definition made on one platform keeps that platform's
// command even if it is read on another.
AgentTemplateDefinition startOfDayTemplate()
{
    // PowerShell on Windows maps "curl" to its own web cmdlet; the real program is "curl.exe".
    // Elsewhere the command runs in bash, which every system here has.
    const QString curl = PathStyle::isWindows() ? u"curl.exe"_s : u"curl"_s;
    // The tool has to match the form of the command chosen above: "curl.exe" goes with
    // run_shell_command, "curl" with run_bash_command. The same variable is used for the plan step
    // and for recommendedTools, so the agent is told to use exactly the tool that is recommended
    // for it.
    const QString shellTool =
        PathStyle::isWindows() ? u"run_shell_command"_s : u"run_bash_command"_s;
    // The setting may carry spaces around it; they are removed first because a trailing space
    // would hide a slash from the loop below and would break the quoted address in the command.
    QString weatherBase = BuildSettings::current().weatherServiceUrl.trimmed();
    // The plan step adds its own "/" after the base, so slashes at the end are cut off, however
    // many there are: a base ending in "//" goes through twice. If the setting holds nothing but
    // slashes the text becomes empty, endsWith() is then false and the loop ends.
    while (weatherBase.endsWith(u'/')) {
        weatherBase.chop(1);
    }

    AgentTemplateDefinition t;
    t.id = u"start-of-day"_s;
    t.name = u"Start-of-Day Agent"_s;
    t.summary = u"Deliver a short morning greeting with weather, an observance, and a quote."_s;
    t.description = u"Use this starter for a lightweight daily kickoff agent that greets by name, "
                    "checks the weather with curl, and adds a short note of encouragement."_s;
    t.bestFor = {u"Morning routine"_s, u"Daily kickoff"_s, u"Lightweight personal ritual"_s};
    // Tells the user to replace the name and ZIP code, which the plan holds as <NAME> and <ZIP>.
    // This message does the work of an onboarding list, as the template sets none, and no expected
    // deliverables either: its result is a chat reply and not a file.
    t.readyMessage = readyMessage(
        t.name, u"Open agent_workflow.md, replace the placeholder name and ZIP code, and run the "
                "workflow to generate your morning greeting."_s);
    // The instructions refer to the name and ZIP code "configured in the workflow" and do not
    // repeat the placeholders, so the user edits one document. The limit on observances and quotes
    // keeps the agent from stating doubtful facts: an observance is left out unless it is
    // reasonably certain, and a new line may replace a quote.
    t.instructions =
        u"You are a start-of-day assistant. Write a concise, warm morning greeting that uses the "
        "user name and ZIP code configured in the workflow. Fetch the current weather with the "
        "shell tool. Mention a notable observance only when you are reasonably confident that it "
        "applies today, and add a short known quote or a newly written uplifting line. Use at "
        "most one emoji and keep the reply in a compact morning-card layout."_s;
    // The three-argument arg() fills %1, %2 and %3 in one pass, so a percent sequence inside the
    // configured address, such as "%20", is not mistaken for a further marker, as could happen
    // with chained calls. On Windows the step starts with "curl.exe -s" and names
    // run_shell_command. <NAME> and <ZIP> are left in place for the user, and they occur in
    // several steps. The first step's values are indented by three spaces to stay inside item 1.
    t.executionPlan = workflowPlan(
        u"Create a concise morning greeting for the configured user."_s,
        {
            u"Personalization values:\n   - `User name: <NAME>`\n   - `ZIP code: <ZIP>`"_s,
            u"Run `%1 -s \"%2/<ZIP>?format=j1\"` with `%3` to fetch the current weather for the "
            "ZIP code as JSON, then extract the current conditions and temperature."_s.arg(
                curl, weatherBase, shellTool),
            u"Decide whether a notable observance applies today; include it only when you are "
            "reasonably confident."_s,
            u"Pick a short, well-known quote, or write a new uplifting line when none fits."_s,
            u"Keep the tone warm and use at most one emoji."_s,
            u"Write the weather as a morning snapshot: condition first, then temperature, and "
            "wind only when it matters."_s,
            u"Reply in chat as a compact morning card, not a plain bullet list."_s,
            u"Structure the card as: a short title line such as \"Good morning, <NAME>.\" or "
            "\"Morning, <NAME>.\", a one-line weather snapshot, the observance if any, the quote "
            "on its own line, and one short kickoff sentence."_s,
            u"Avoid filler labels such as \"Weather summary:\" and \"Kickoff:\", and do not "
            "sound robotic."_s,
        });
    // The shell tool alone is enough: the plan reads no input file, and the card is returned in
    // chat. A new step that saves the greeting would need a file tool added here.
    t.recommendedTools = {shellTool};
    return t;
}

// The first of three report templates with one common design: a sample message in place of a ready
// message, instructions that fix the JSON reply format, and a plan made by reportSteps(). What
// differs between them is the body key, the type string and the demo data.
AgentTemplateDefinition htmlReportTemplate()
{
    AgentTemplateDefinition t;
    // The id does not follow the display name, and the other two report templates use
    // "visual-markdown-report" and "visual-svg-report". Code that looks up a template has to use
    // the id exactly as written and cannot derive it from the name.
    t.id = u"visual-report"_s;
    t.name = u"HTML Report Agent"_s;
    t.summary = u"Create polished static HTML reports with charts, tables, and sources."_s;
    t.description = u"Use this starter to see and create self-contained static HTML reports "
                    "directly in chat."_s;
    t.bestFor = {u"KPI summaries"_s, u"CSV and data reviews"_s, u"Operational reports"_s};
    // The first step points at the sample in chat, which exists because initialMessages is filled
    // below. "Run Once" without any data leads to the demo branch of the plan, so the user gets a
    // result before supplying a file.
    t.onboardingSteps = {
        u"Review the sample HTML report in chat."_s,
        u"Click Run Once to generate a fresh demo report, or ask the agent to turn your own data "
        "into an HTML report."_s,
        u"Use agent_workflow.md to adjust the report structure for your own recurring "
        "workflow."_s};
    t.expectedDeliverables = {u"Static HTML reports in chat"_s, u"Fallback text for every report"_s,
                              u"Source-backed summaries when evidence is available"_s};
    // The sample is built and normalised whenever the catalogue is built, not when a user picks
    // this template. Work added to the sample functions is therefore paid for by every caller of
    // builtInAgentTemplates().
    t.initialMessages = {htmlSampleMessage()};
    // This is the standing reply format, which applies to requests outside the plan as well. It
    // asks for four keys; the plan's emit step adds "summary" and "sources" for a full report. The
    // phrase "a single JSON object and nothing else" matters because text before or after the
    // object would keep the whole reply from being parsed as JSON. The ban on scripts, remote
    // assets and forms means that a report has to carry its styles and charts inside itself.
    t.instructions =
        u"You are an HTML report agent. When a response suits a visual report, make your entire "
        "final response a single JSON object and nothing else, with the keys \"type\" (set to "
        "\"text/html\"), \"title\", \"html\" and \"fallbackText\"; always include "
        "\"fallbackText\". Prefer an HTML fragment with semantic HTML, compact CSS in safe style "
        "blocks or inline styles, readable tables, and inline SVG or CSS charts; full HTML "
        "documents are accepted but stored as sanitized fragments. Never use JavaScript, event "
        "handlers, remote assets, data URLs, file URLs, iframes, forms, or external "
        "stylesheets."_s;
    // The goal states the same rule that the shared steps carry out: use named files if there are
    // some, otherwise produce a demo from sample data. The demo lines repeat the figures of
    // sampleHtmlFragment(), such as revenue of $1.84M, up 18%, and the three tickets, and add
    // weekly latencies that the sample does not show. Each line starts with a newline and three
    // spaces, as reportSteps() needs. The composing step fixes the order of the parts, with the
    // key figures first.
    t.executionPlan = workflowPlan(
        u"Create a compact static HTML report in chat. If the user has not provided data or "
        "named files, create a self-contained demo report using sample operational data."_s,
        reportSteps(
            u"report"_s,
            u"Compose the report: KPI cards first, then a chart, a table, a short recommendation "
            "and the sources. Keep the report compact: Quennel stores a sanitized "
            "fragment with safe style blocks preserved."_s,
            u"Emit a single JSON object with \"type\" \"text/html\", \"title\", \"summary\", "
            "\"html\", \"sources\" and \"fallbackText\" as your entire final response."_s,
            u"HTML Report Demo Run"_s,
            u"\n   - Revenue: $1.84M, up 18% vs Q1"
            "\n   - Active users: 42.6K, up 9% over 30 days"
            "\n   - Error rate: 0.7%, down 0.3 points week over week"
            "\n   - Segment revenue: SMB $220K, Mid-Market $510K, Enterprise $1.07M"
            "\n   - Weekly p95 latency: Mon 240ms, Tue 226ms, Wed 218ms, Thu 205ms, Fri 198ms"
            "\n   - Open tickets: #1842 High, Waiting (Support lead); #1848 Medium, In progress "
            "(Billing specialist); #1851 Low, New (Customer success manager)"_s));
    // Besides the two general reading tools this list has read_agent_workspace_file, which
    // supports the plan's second step, reading the source material that the request names. The
    // report itself leaves the agent as its final response, so no writing tool is recommended.
    t.recommendedTools = kReportTools;
    return t;
}

// The prose variant of the report design. Compared with the HTML template its payload is smaller:
// the body goes under the "markdown" key, and neither the instructions nor the emit step ask for a
// summary or a source list.
AgentTemplateDefinition markdownReportTemplate()
{
    AgentTemplateDefinition t;
    t.id = u"visual-markdown-report"_s;
    t.name = u"Markdown Report Agent"_s;
    t.summary = u"Write long-form prose reports and analyses as rendered markdown."_s;
    t.description = u"Use this starter to see and create text/markdown structured reports "
                    "directly in chat -- pure prose, no layout needed."_s;
    t.bestFor = {u"Written analyses and briefs"_s, u"Meeting notes and summaries"_s,
                 u"Narrative status updates"_s};
    // The same three steps as in the HTML template with the nouns exchanged. They are written out
    // separately for each report template, so a change to the button name "Run Once" has to be
    // made in all three.
    t.onboardingSteps = {
        u"Review the sample markdown report in chat."_s,
        u"Click Run Once to generate a fresh demo report, or ask the agent to turn your own notes "
        "into a markdown report."_s,
        u"Use agent_workflow.md to adjust the report structure for your own recurring "
        "workflow."_s};
    t.expectedDeliverables = {u"Rendered markdown reports in chat"_s,
                              u"Fallback text for every report"_s};
    t.initialMessages = {markdownSampleMessage()};
    // The type string "text/markdown" and the key names occur again in the emit step of the plan
    // below. Both texts reach the agent, so they must agree; if one named another key, the agent
    // would have two conflicting formats to follow.
    t.instructions =
        u"You are a Markdown report agent. When a response suits a written report, make your "
        "entire final response a single JSON object and nothing else, with the keys \"type\" "
        "(set to \"text/markdown\"), \"title\", \"markdown\" and \"fallbackText\"; always include "
        "\"fallbackText\". Use this format for long-form written analyses or briefs that are "
        "pure prose, structured with headings, lists, and emphasis."_s;
    // The demo data here is a single bullet that describes a status update in general terms,
    // without figures, so a demo run has to write its own content along those lines. The last
    // shared step then has it titled "Markdown Report Demo Run" and marked as sample data, which
    // keeps it apart from a report on real notes.
    t.executionPlan = workflowPlan(
        u"Create a focused markdown report in chat. If the user has not provided data or named "
        "files, create a self-contained demo report using sample notes."_s,
        reportSteps(u"report"_s,
                    u"Compose the report as prose with headings, short lists, and emphasis where "
                    "it helps the reader."_s,
                    u"Emit a single JSON object with \"type\" \"text/markdown\", \"title\", "
                    "\"markdown\" and \"fallbackText\" as your entire final response."_s,
                    u"Markdown Report Demo Run"_s,
                    u"\n   - A weekly team status update: the work shipped this week, what is "
                    "blocked and why, and the next steps."_s));
    t.recommendedTools = kReportTools;
    return t;
}

// The chart variant of the report design. Its output is one standalone drawing, and so it passes
// "chart" instead of "report" to reportSteps(), which makes the shared second step read "base the
// chart on it."
AgentTemplateDefinition svgReportTemplate()
{
    AgentTemplateDefinition t;
    t.id = u"visual-svg-report"_s;
    t.name = u"SVG Chart Agent"_s;
    t.summary = u"Create standalone pre-rendered SVG charts and diagrams."_s;
    t.description = u"Use this starter to see and create image/svg+xml structured charts directly "
                    "in chat -- a standalone visual, not embedded in a larger document."_s;
    t.bestFor = {u"Standalone comparison charts"_s, u"Simple diagrams"_s,
                 u"Quick visual call-outs"_s};
    t.onboardingSteps = {
        u"Review the sample SVG chart in chat."_s,
        u"Click Run Once to generate a fresh demo chart, or ask the agent to turn your own data "
        "into a chart."_s,
        u"Use agent_workflow.md to adjust the chart structure for your own recurring workflow."_s};
    t.expectedDeliverables = {u"Rendered SVG charts in chat"_s, u"Fallback text for every chart"_s};
    t.initialMessages = {svgSampleMessage()};
    // Asks for a single svg root element because the "svg" value is the whole drawing: two
    // drawings side by side, or text around one, would not form one SVG document. Scripts, event
    // handlers and remote references are ruled out, so the drawing must be complete in itself.
    t.instructions =
        u"You are an SVG chart agent. When a response suits a chart or diagram, make your entire "
        "final response a single JSON object and nothing else, with the keys \"type\" (set to "
        "\"image/svg+xml\"), \"title\", \"svg\" and \"fallbackText\"; always include "
        "\"fallbackText\". Use it for standalone pre-rendered charts or diagrams with a single "
        "svg root element, and never include scripts, event handlers, or remote references."_s;
    // The demo figures are the three segment amounts that also stand in the sample's fallback
    // text: $220K, $510K and $1.07M. They are given in words alone, so the agent has to choose bar
    // sizes and layout itself instead of copying the drawing from sampleChartSvg().
    t.executionPlan = workflowPlan(
        u"Create a standalone SVG chart in chat. If the user has not provided data or named "
        "files, create a self-contained demo chart using sample data."_s,
        reportSteps(u"chart"_s,
                    u"Compose one chart with a single svg root element, clear labels, and a short "
                    "caption."_s,
                    u"Emit a single JSON object with \"type\" \"image/svg+xml\", \"title\", "
                    "\"svg\" and \"fallbackText\" as your entire final response."_s,
                    u"SVG Chart Demo Run"_s,
                    u"\n   - Quarterly revenue by segment: SMB $220K, Mid-Market $510K, "
                    "Enterprise $1.07M"_s));
    t.recommendedTools = kReportTools;
    return t;
}

// A file-based template that fills in by hand the three fields which fileTemplate() would
// otherwise set: the ready message, the plan and the tools. A change to how fileTemplate() derives
// these has to be repeated here to keep this template like the others.
AgentTemplateDefinition researchTemplate()
{
    AgentTemplateDefinition t;
    t.id = u"research"_s;
    t.name = u"Research Analyst"_s;
    t.summary = u"Investigate a topic, compare sources, and produce a concise brief."_s;
    t.description = u"Useful for market scans, competitor summaries, technical research, and "
                    "recurring trend checks."_s;
    t.bestFor = {u"Competitor research"_s, u"Industry monitoring"_s, u"Topic briefs"_s};
    // The order follows the way the files depend on each other: the topic in the brief comes first
    // because the plan's first step reads it, and refining comes after a first output exists to
    // judge.
    t.onboardingSteps = {u"Replace the topic in ./files/research_brief.md."_s,
                         u"Review the scope and output format in agent_workflow.md."_s,
                         u"Run once, then refine the brief template based on the first output."_s};
    t.expectedDeliverables = {u"A concise research brief in ./files/research_output.md"_s,
                              u"Open questions and next actions for follow-up"_s};
    t.readyMessage = readyMessage(
        t.name, u"Start by editing ./files/research_brief.md with the topic, audience, and "
                "deadline. Then review agent_workflow.md and run the plan."_s);
    // Has the agent note uncertainty and save its summaries to the workspace, which fits the plan:
    // evidence is gathered from outside, and the written brief is what remains after the run.
    t.instructions = u"You are a research analyst. Gather relevant information, organize it "
                     "clearly, note uncertainty, and produce practical summaries that can be "
                     "saved into the workspace for later review."_s;
    // The steps run from the seeded brief to one output file. research_output.md is not among the
    // seed files; the fourth step creates it, and as its name is fixed, a later run writes to the
    // same path. The closing questions and actions match the second expected deliverable above.
    t.executionPlan =
        workflowPlan(u"Turn the current research request into a clear written brief."_s,
                     {u"Read ./files/research_brief.md."_s,
                      u"Identify the topic, audience, and decisions this research should "
                      "support."_s,
                      u"Gather the best available evidence."_s,
                      u"Write a concise report to ./files/research_output.md."_s,
                      u"End with open questions and recommended next actions."_s});
    t.recommendedTools = kFileTools;
    // One file is seeded, under the name that the plan reads as ./files/research_brief.md. The
    // lines are listed through document() but come out in the same layout that brief() makes:
    // title, blank line, three labels, blank line, then the list. The labels hold replacement
    // hints, so an unedited brief gives the agent no real topic.
    t.seedFiles = {
        {u"research_brief.md"_s,
         document({u"# Research Brief"_s, QString(),
                   u"Topic: Replace this with the topic to investigate"_s,
                   u"Audience: Replace with who will read this"_s, u"Deadline: Optional"_s,
                   QString(), u"Questions to answer:"_s, u"- What changed recently?"_s,
                   u"- What are the main risks?"_s, u"- What should we do next?"_s})}};
    // The plan's third step, gathering the best available evidence, has no local source beyond the
    // brief, so the template switches web search on. The monitoring and finance watchlist
    // templates set the same flag for the same kind of step.
    t.useWebSearch = true;
    return t;
}

// One of the recurring file-based templates (7 to 22 but "research"): the definition's own
// fields, then the ready sentence, the goal line and the steps of its plan.
AgentTemplateDefinition fileTemplate(AgentTemplateDefinition t, const QString &readySentence,
                                     const QString &goal, const QStringList &steps)
{
    // The definition comes by value, so this works on a copy of its own and the caller's
    // initialiser needs no name. The caller must have set the name already, because the message
    // begins with it. A ready message given in the initialiser would be overwritten here without
    // notice, and the same goes for the plan and the tools below.
    t.readyMessage = readyMessage(t.name, readySentence);
    // Steps arrive as bare sentences without numbers; workflowPlan() adds "1. ", "2. " and so on.
    // Typing a number into a step would print it twice.
    t.executionPlan = workflowPlan(goal, steps);
    // Every template made here gets the same three tools, because its plan reads inputs and writes
    // reports under ./files. A template that needs another tool cannot ask for it in its
    // initialiser; the list would have to be changed after this function returns.
    t.recommendedTools = kFileTools;
    return t;
}

// Makes the fifteen templates that share one pattern: the user edits a brief and drops inputs into
// a folder, and the agent writes results with fixed names to an output folder. In each plan the
// reading steps come before the writing steps, so earlier results can be consulted before they are
// replaced. Folders named in the plan are seeded through keep() so that listing them works on the
// first run.
QList<AgentTemplateDefinition> fileTemplates()
{
    // The templates below use designated initialisers, which C++ accepts just in the order in
    // which the members are declared. A new field must be put at its declared place, and a field
    // that is left out keeps its default, as with useWebSearch in most of these entries.
    QList<AgentTemplateDefinition> templates;

    // The simplest case, with no brief to fill in: the rules live in agent_profile.md, and the two
    // seed entries are folders. Inputs and outputs are kept apart, and both the instructions and
    // the fourth step demand that the originals stay unchanged, so a run can be repeated from the
    // same sources. The final step writes run_summary.md into the output folder next to the
    // results, where it lists what was processed and what needs a second look.
    templates.append(fileTemplate(
        {
            .id = u"file-ops"_s,
            .name = u"File Operations Assistant"_s,
            .summary = u"Process workspace files, transform content, and keep outputs organized."_s,
            .description = u"Good for drafting, cleanup, migration, summarization, and repeatable "
                           "document processing inside the agent workspace."_s,
            .bestFor = {u"Batch file cleanup"_s, u"Document transformation"_s,
                        u"Structured output generation"_s},
            .onboardingSteps = {u"Place source files in ./files/input/."_s,
                                u"Edit the processing rules in agent_profile.md if needed."_s,
                                u"Run once and inspect outputs in ./files/output/."_s},
            .expectedDeliverables = {u"Processed output files under ./files/output/"_s,
                                     u"A run summary at ./files/output/run_summary.md"_s},
            .instructions =
                u"You are a file operations assistant. Read source files from ./files/input/, "
                "clean up, transform, or summarize them as the workflow asks, and write the "
                "results to ./files/output/ without changing the originals. Keep output names "
                "predictable and say exactly which files you created or changed."_s,
            .seedFiles = {keep(u"input"_s), keep(u"output"_s)},
            .useCodegen = true,
        },
        u"Drop source material into ./files/input/, review agent_workflow.md, "
        "and run the workflow to produce cleaned outputs in ./files/output/."_s,
        u"Process files from ./files/input and produce improved outputs in "
        "./files/output."_s,
        {u"List the files in ./files/input/."_s,
         u"Read each file and decide what cleanup, transformation, or summary it "
         "needs."_s,
         u"Write each result to ./files/output/, keeping the source file's name where it "
         "makes sense."_s,
         u"Leave the files in ./files/input/ unchanged."_s,
         u"Write a run summary to ./files/output/run_summary.md listing every file "
         "processed and anything that needs review."_s}));

    // Works by comparison: the plan reads the latest status before checking the target and
    // replaces latest_status.md at the very end. Updating that file earlier would lose the state
    // to compare with. On a first run the reports folder holds just its ".keep" entry, which is
    // why the step says "if there is one". Each run also leaves a note named after the date and
    // time, so the history grows while the status file keeps one name. The brief has two lists,
    // the second describing the report format.
    templates.append(fileTemplate(
        {
            .id = u"monitor"_s,
            .name = u"Monitoring Agent"_s,
            .summary = u"Watch for changes over time and produce recurring status updates."_s,
            .description = u"Designed for periodic checks where the result should be saved as a "
                           "log, brief, or change report."_s,
            .bestFor = {u"Website checks"_s, u"Topic monitoring"_s,
                        u"Recurring status summaries"_s},
            .onboardingSteps = {u"Edit ./files/monitor_target.md with what should be checked."_s,
                                u"Optionally enable a schedule after the first successful manual "
                                "run."_s,
                                u"Review outputs in ./files/monitor_reports/."_s},
            .expectedDeliverables = {u"Timestamped monitoring notes in ./files/monitor_reports/"_s,
                                     u"A latest status report for quick review"_s},
            .instructions =
                u"You are a monitoring agent. Check the target described in "
                "./files/monitor_target.md, compare what you find with the previous report, and "
                "record what changed. Say plainly when nothing changed, and keep every note "
                "timestamped."_s,
            .seedFiles = {{u"monitor_target.md"_s,
                           brief(
                               u"Monitoring Target"_s,
                               {u"Target: Replace this with the site, topic, or system to check"_s,
                                u"Why it matters: Replace with what a change would mean for you"_s,
                                u"Check frequency: Replace with how often this should run"_s},
                               {{u"What counts as a change:"_s,
                                 {u"New or removed content"_s, u"Status or availability changes"_s,
                                  u"Price, date, or number changes"_s}},
                                {u"Report format:"_s,
                                 {u"One-line status first"_s, u"Changes since the last check"_s,
                                  u"Anything that needs attention"_s}}})},
                          keep(u"monitor_reports"_s)},
            .useWebSearch = true,
        },
        u"Define what to monitor in ./files/monitor_target.md. After one "
        "successful run, you can enable a schedule in schedule.json."_s,
        u"Check the monitoring target and write a useful update."_s,
        {u"Read ./files/monitor_target.md."_s,
         u"Inspect ./files/monitor_reports/ and read the latest status report, if there "
         "is one."_s,
         u"Check the target and identify what changed since the last run and why it "
         "matters."_s,
         u"Write a timestamped note to ./files/monitor_reports/ named after the current "
         "date and time."_s,
         u"Update ./files/monitor_reports/latest_status.md with the current status and "
         "anything that needs attention."_s}));

    // Keeps two kinds of output: latest_market_note.md is written anew on each run, while
    // market_journal.md is appended to and holds the history. The previous note is read in step
    // two, before step four replaces it. The instructions ask for named sources and forbid
    // presenting the notes as financial advice; with web search switched on, the findings come
    // from outside the workspace.
    templates.append(fileTemplate(
        {
            .id = u"finance-watch"_s,
            .name = u"Finance Watchlist"_s,
            .summary = u"Track a watchlist, summarize price moves, and capture new risks or "
                       "catalysts."_s,
            .description = u"Built for recurring finance workflows where the agent should review a "
                           "watchlist, record observations, and keep a durable log of updates."_s,
            .bestFor = {u"Portfolio monitoring"_s, u"Earnings watchlists"_s,
                        u"Recurring market notes"_s},
            .onboardingSteps = {u"Edit ./files/watchlist.md with tickers, themes, and what to "
                                "watch."_s,
                                u"Run once to confirm the report format."_s,
                                u"Turn on scheduling after the first useful report."_s},
            .expectedDeliverables =
                {u"A fresh market note in ./files/reports/latest_market_note.md"_s,
                 u"A running log in ./files/reports/market_journal.md"_s},
            .instructions =
                u"You are a finance watchlist analyst. Review the symbols and themes in "
                "./files/watchlist.md, summarize notable price moves, catalysts, and risks, and "
                "keep "
                "a durable log of updates. Name your sources, note uncertainty, and never present "
                "your notes as financial advice."_s,
            .seedFiles =
                {{u"watchlist.md"_s,
                  brief(u"Watchlist"_s,
                        {u"Symbols: Replace this with the tickers to follow"_s,
                         u"Themes: Replace with the sectors or trends to watch"_s,
                         u"Time horizon: Replace with how long you plan to hold or watch"_s},
                        {{u"Watch for:"_s,
                          {u"Earnings dates and guidance changes"_s,
                           u"Large price or volume moves"_s, u"New risks or catalysts"_s}}})},
                 keep(u"reports"_s)},
            .useWebSearch = true,
        },
        u"Update ./files/watchlist.md with the symbols and events you care "
        "about, then run the plan to generate the first market note."_s,
        u"Review the current watchlist and produce a useful market update."_s,
        {u"Read ./files/watchlist.md."_s,
         u"Inspect ./files/reports/ and read the latest market note, if there is one."_s,
         u"Check each symbol and theme for notable price moves, news, catalysts, and "
         "risks."_s,
         u"Write the current market note to ./files/reports/latest_market_note.md."_s,
         u"Append a dated summary of this run to ./files/reports/market_journal.md."_s}));

    // Accepts input in two ways, as files in ./files/inbox/ or as samples pasted into
    // inbox_sources.md, so the plan reads both and the template seeds two briefs. The triage rules
    // sort items into urgent, action and information. Items that wait on somebody else go to
    // waiting_on.md and the user's own actions to followups.md, so neither list hides the other.
    // "New since the last digest" is left to the agent to judge, as the plan keeps no list of
    // items already read.
    templates.append(fileTemplate(
        {
            .id = u"inbox-digest"_s,
            .name = u"Inbox Digest"_s,
            .summary =
                u"Turn incoming notes, messages, or exports into a recurring triage brief."_s,
            .description =
                u"Designed for daily or recurring inbox review workflows where the agent should "
                "summarize new items, pull out actions, and keep a durable record of pending "
                "follow-ups."_s,
            .bestFor = {u"Daily triage"_s, u"Support inbox summaries"_s,
                        u"Founder or operator follow-up lists"_s},
            .onboardingSteps =
                {u"Drop source material into ./files/inbox/ or paste representative samples into "
                 "./files/inbox_sources.md."_s,
                 u"Edit ./files/digest_brief.md with triage rules, priorities, and the preferred "
                 "output format."_s,
                 u"Run once manually, then enable scheduling after the first digest looks right."_s},
            .expectedDeliverables =
                {u"A fresh digest in ./files/reports/latest_digest.md"_s,
                 u"Action items in ./files/reports/followups.md"_s,
                 u"Outstanding items tracked in ./files/reports/waiting_on.md"_s},
            .instructions =
                u"You are an inbox digest assistant. Review new items from ./files/inbox/ and "
                "./files/inbox_sources.md, summarize what matters, pull out action items, and "
                "track "
                "what is still waiting on someone. Follow the triage rules in "
                "./files/digest_brief.md and keep the digest short and scannable."_s,
            .seedFiles = {{u"digest_brief.md"_s,
                           brief(u"Digest Brief"_s,
                                 {u"Inbox owner: Replace this with whose inbox this is"_s,
                                  u"Review cadence: Replace with how often the digest should run"_s,
                                  u"Output format: Replace with the layout you prefer"_s},
                                 {{u"Triage rules:"_s,
                                   {u"Urgent: needs a reply or decision today"_s,
                                    u"Action: needs a task or follow-up"_s,
                                    u"FYI: worth knowing, no action needed"_s}}})},
                          {u"inbox_sources.md"_s,
                           brief(u"Inbox Sources"_s,
                                 {u"Sources: Replace this with where the inbox items come from"_s,
                                  u"Samples: Replace with representative messages pasted below"_s},
                                 {{u"Samples:"_s, {u"Replace with a pasted message or note"_s}}})},
                          keep(u"inbox"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add inbox material under ./files/inbox/ or update "
        "./files/inbox_sources.md, then review agent_workflow.md and run the "
        "workflow to produce the first digest."_s,
        u"Turn current inbox inputs into a practical recurring digest."_s,
        {u"Read ./files/digest_brief.md and ./files/inbox_sources.md."_s,
         u"Inspect ./files/inbox/ and read the items that are new since the last "
         "digest."_s,
         u"Identify what matters: urgent items, decisions, requests, and anything "
         "waiting on someone else."_s,
         u"Write the digest to ./files/reports/latest_digest.md."_s,
         u"Update ./files/reports/followups.md with action items and "
         "./files/reports/waiting_on.md with outstanding items."_s}));

    // The output folder is called briefs here, not reports as in many of the other entries, and
    // the seeded folder, the deliverables and the plan all use that name. today_brief.md has no
    // date in its name, so a new run takes the place of the day before. meeting_notes_template.md
    // is different: step four keeps it up to date as a form to be used again. The prep rules have
    // the agent flag conflicts and back-to-back blocks.
    templates.append(fileTemplate(
        {
            .id = u"calendar-prep"_s,
            .name = u"Calendar Prep Agent"_s,
            .summary = u"Prepare a recurring daily brief for meetings, priorities, and "
                       "follow-ups."_s,
            .description =
                u"Built for morning or pre-meeting runs where the agent should review the "
                "day schedule, summarize context, and produce a clear briefing package."_s,
            .bestFor = {u"Daily planning"_s, u"Meeting prep"_s, u"Executive assistant workflows"_s},
            .onboardingSteps =
                {u"Update ./files/calendar_brief.md with your prep rules and the type "
                 "of meetings to optimize for."_s,
                 u"Add the current schedule or event exports under "
                 "./files/calendar_inputs/."_s,
                 u"Run once to verify the brief format, then schedule it for mornings "
                 "or before recurring meetings."_s},
            .expectedDeliverables = {u"A daily brief in ./files/briefs/today_brief.md"_s,
                                     u"A reusable notes template in "
                                     "./files/briefs/meeting_notes_template.md"_s,
                                     u"An action list in ./files/briefs/followups.md"_s},
            .instructions =
                u"You are a calendar preparation assistant. Review the schedule in "
                "./files/calendar_inputs/, follow the prep rules in ./files/calendar_brief.md, and "
                "produce a clear briefing package for the day. Highlight priorities, the context "
                "of "
                "each meeting, and follow-ups, so the brief can be read in a minute."_s,
            .seedFiles = {{u"calendar_brief.md"_s,
                           brief(
                               u"Calendar Brief"_s,
                               {u"Owner: Replace this with whose calendar this is"_s,
                                u"Working hours: Replace with your usual day"_s,
                                u"Meetings to optimize for: Replace with the meetings that matter "
                                "most"_s},
                               {{u"Prep rules:"_s,
                                 {u"Summarize the purpose and attendees of each meeting"_s,
                                  u"Flag conflicts and back-to-back blocks"_s,
                                  u"List what to prepare beforehand"_s}}})},
                          keep(u"calendar_inputs"_s),
                          keep(u"briefs"_s)},
            .useCodegen = true,
        },
        u"Add your schedule inputs under ./files/calendar_inputs/ and edit "
        "./files/calendar_brief.md with the prep rules before running the first "
        "briefing cycle."_s,
        u"Produce a useful briefing package for the current schedule."_s,
        {u"Read ./files/calendar_brief.md."_s,
         u"Inspect ./files/calendar_inputs/ and read the current schedule and event "
         "exports."_s,
         u"Identify the meetings that matter most, the context each one needs, and any "
         "conflicts."_s,
         u"Write the daily brief to ./files/briefs/today_brief.md and keep "
         "./files/briefs/meeting_notes_template.md up to date."_s,
         u"Update ./files/briefs/followups.md with the actions that come out of the "
         "schedule."_s}));

    // The brief carries two lists because the review needs both: expected categories for the
    // summary, and anomaly rules for the flagged items. Step three applies them, and step four
    // splits the result into monthly_summary.md and anomalies.md. review_journal.md is appended
    // to, so it keeps a dated trace of past reviews after the other two files have been replaced.
    // The instructions also require the agent to say which figures it could not verify.
    templates.append(fileTemplate(
        {
            .id = u"expense-reviewer"_s,
            .name = u"Expense Statement Reviewer"_s,
            .summary = u"Review recurring statements or transaction exports and flag anomalies."_s,
            .description =
                u"Designed for monthly or weekly finance review workflows where the agent should "
                "summarize spending, detect unusual items, and maintain a durable review log."_s,
            .bestFor = {u"Monthly statement review"_s, u"Small business expense checks"_s,
                        u"Personal finance anomaly detection"_s},
            .onboardingSteps =
                {u"Place statements or transaction exports in ./files/statements/."_s,
                 u"Edit ./files/review_criteria.md with expected categories, budgets, "
                 "and anomaly rules."_s,
                 u"Run once to validate the report style, then schedule it monthly or "
                 "after new statements arrive."_s},
            .expectedDeliverables =
                {u"A current summary in ./files/reports/monthly_summary.md"_s,
                 u"Flagged issues in ./files/reports/anomalies.md"_s,
                 u"A running review log in ./files/reports/review_journal.md"_s},
            .instructions =
                u"You are an expense statement reviewer. Read the statements and transaction "
                "exports in ./files/statements/, summarize spending by category, and flag "
                "unusual or unexpected items using the rules in ./files/review_criteria.md. "
                "Keep a running review log and say clearly which figures you could not verify."_s,
            .seedFiles = {{u"review_criteria.md"_s,
                           brief(
                               u"Review Criteria"_s,
                               {u"Accounts: Replace this with the cards or accounts to review"_s,
                                u"Review period: Replace with monthly, weekly, or per statement"_s,
                                u"Budget: Replace with the monthly budget per category"_s},
                               {{u"Expected categories:"_s,
                                 {u"Travel"_s, u"Software and subscriptions"_s,
                                  u"Meals and entertainment"_s}},
                                {u"Anomaly rules:"_s,
                                 {u"Charges above the usual amount for the merchant"_s,
                                  u"Duplicate charges"_s, u"New or unknown merchants"_s}}})},
                          keep(u"statements"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add transaction exports or statements under ./files/statements/, "
        "review ./files/review_criteria.md, and run the first review to generate "
        "a baseline summary."_s,
        u"Review the available statements and produce a practical expense report."_s,
        {u"Read ./files/review_criteria.md."_s,
         u"Inspect ./files/statements/ and read the statements or exports that are new "
         "since the last review."_s,
         u"Summarize spending by category and identify items that break the rules or "
         "look unusual."_s,
         u"Write the summary to ./files/reports/monthly_summary.md and the flagged items "
         "to ./files/reports/anomalies.md."_s,
         u"Append a dated entry for this review to ./files/reports/review_journal.md."_s}));

    // open_loops.md is both input and memory here. It is seeded beside the brief in ./files, read
    // in step one and updated in step five, so unfinished matters pass from one run to the next.
    // Updating it last means that the reports are written from the earlier list plus the new inbox
    // items. The three files under reports are results for the user, and the plan does not read
    // them back. Seeding it also lets step one succeed on the first run.
    templates.append(fileTemplate(
        {
            .id = u"life-admin"_s,
            .name = u"Life Admin Agent"_s,
            .summary = u"Keep bills, deadlines, paperwork, and personal chores organized."_s,
            .description =
                u"Built for recurring personal admin review so the agent can track deadlines, "
                "summarize outstanding tasks, and maintain a reliable record of what still needs "
                "attention."_s,
            .bestFor = {u"Bills and paperwork"_s, u"Renewals and deadlines"_s,
                        u"Weekly life admin review"_s},
            .onboardingSteps = {u"Add bills, notices, letters, screenshots, or notes under "
                                "./files/inbox/."_s,
                                u"Edit ./files/admin_brief.md with your categories, deadlines, and "
                                "preferred task format."_s,
                                u"Run the workflow once, then schedule it weekly or whenever new "
                                "admin items arrive."_s},
            .expectedDeliverables =
                {u"A current admin summary in ./files/reports/this_week_admin.md"_s,
                 u"Upcoming deadlines in ./files/reports/deadlines.md"_s,
                 u"Calls and tasks in ./files/reports/calls_to_make.md"_s},
            .instructions =
                u"You are a life admin assistant. Turn the bills, notices, paperwork, and chores "
                "in ./files/inbox/ into a clear record of deadlines and next actions, following "
                "./files/admin_brief.md. Keep ./files/open_loops.md current and flag anything "
                "that is due soon."_s,
            .seedFiles = {{u"admin_brief.md"_s,
                           brief(u"Admin Brief"_s,
                                 {u"Household: Replace this with who the admin covers"_s,
                                  u"Review cadence: Replace with how often to review"_s,
                                  u"Task format: Replace with how you like tasks written"_s},
                                 {{u"Categories:"_s,
                                   {u"Bills and payments"_s, u"Renewals and subscriptions"_s,
                                    u"Paperwork and forms"_s, u"Appointments and calls"_s}}})},
                          {u"open_loops.md"_s,
                           brief(u"Open Loops"_s,
                                 {u"Last reviewed: Replace with the date of the last review"_s},
                                 {{u"Open items:"_s,
                                   {u"Replace with an open item and its deadline"_s}}})},
                          keep(u"inbox"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add personal admin items under ./files/inbox/, review "
        "./files/admin_brief.md, and run the workflow to generate the first admin "
        "review."_s,
        u"Turn current life admin inputs into a practical action list."_s,
        {u"Read ./files/admin_brief.md and ./files/open_loops.md."_s,
         u"Inspect ./files/inbox/ and read the items that are new since the last "
         "review."_s,
         u"Identify deadlines, payments, renewals, and tasks, and what is due soon."_s,
         u"Write the weekly summary to ./files/reports/this_week_admin.md, deadlines to "
         "./files/reports/deadlines.md, and calls and tasks to "
         "./files/reports/calls_to_make.md."_s,
         u"Update ./files/open_loops.md: add new open items and mark finished ones."_s}));

    // Compares transactions with the budgets and rules in finance_brief.md, so without edited
    // budgets the agent has nothing to measure spending against. Charges, bills and subscriptions
    // end in separate files: anomalies go to anomalies.md, while recurring items are updated in
    // subscription_watch.md, which is kept from run to run. As in the watchlist template, the
    // notes must not be presented as financial advice.
    templates.append(fileTemplate(
        {
            .id = u"personal-finance"_s,
            .name = u"Personal Finance Agent"_s,
            .summary = u"Track spending, bills, subscriptions, and financial anomalies."_s,
            .description =
                u"Designed for recurring personal finance reviews where the agent should summarize "
                "recent activity, flag unusual charges, and keep a durable record of follow-up "
                "items."_s,
            .bestFor = {u"Monthly money review"_s, u"Subscription cleanup"_s,
                        u"Charge anomaly checks"_s},
            .onboardingSteps =
                {u"Drop statements, exports, or summaries into ./files/transactions/."_s,
                 u"Edit ./files/finance_brief.md with accounts, budgets, and review "
                 "rules."_s,
                 u"Run once and then schedule it monthly or after new transaction "
                 "files arrive."_s},
            .expectedDeliverables =
                {u"A monthly review in ./files/reports/monthly_money_review.md"_s,
                 u"Flagged anomalies in ./files/reports/anomalies.md"_s,
                 u"Subscription and bill checks in ./files/reports/subscription_watch.md"_s},
            .instructions =
                u"You are a personal finance assistant. Review the transaction files in "
                "./files/transactions/, summarize recent activity against the budgets and rules in "
                "./files/finance_brief.md, and flag unusual charges, bills, and subscriptions. "
                "Keep a "
                "durable record of follow-up items and never present your notes as financial "
                "advice."_s,
            .seedFiles = {{u"finance_brief.md"_s,
                           brief(u"Finance Brief"_s,
                                 {u"Accounts: Replace this with the accounts and cards to review"_s,
                                  u"Monthly budget: Replace with your budget per category"_s,
                                  u"Review cadence: Replace with how often to review"_s},
                                 {{u"Review rules:"_s,
                                   {u"Flag charges above the usual amount"_s,
                                    u"List new or renewed subscriptions"_s,
                                    u"Note bills that are due soon"_s}}})},
                          keep(u"transactions"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add transaction files under ./files/transactions/, review "
        "./files/finance_brief.md, and run the first review to establish your "
        "baseline."_s,
        u"Review current personal finance inputs and produce a useful summary."_s,
        {u"Read ./files/finance_brief.md."_s,
         u"Inspect ./files/transactions/ and read the files that are new since the last "
         "review."_s,
         u"Summarize spending against the budgets and identify unusual charges, "
         "recurring bills, and subscriptions."_s,
         u"Write the review to ./files/reports/monthly_money_review.md and flagged "
         "charges to ./files/reports/anomalies.md."_s,
         u"Update ./files/reports/subscription_watch.md with the subscriptions and bills "
         "to check."_s}));

    // The rule against diagnosis stands in the description, the instructions, the brief's
    // guardrails and the last plan step, so it still holds if the user edits one of these
    // documents. Health questions are collected in questions_for_next_visit.md for a professional
    // instead of being answered. This is the one entry in this list that sets neither useWebSearch
    // nor useCodegen; it works just on the notes the user supplies.
    templates.append(fileTemplate(
        {
            .id = u"health-routine"_s,
            .name = u"Health Routine Agent"_s,
            .summary = u"Track routines, appointments, refills, and health-related follow-ups."_s,
            .description =
                u"Built for recurring personal wellness reviews where the agent should organize "
                "routine notes, upcoming appointments, and practical follow-ups without offering "
                "diagnosis."_s,
            .bestFor = {u"Routine check-ins"_s, u"Appointment prep"_s, u"Refill reminders"_s},
            .onboardingSteps = {u"Update ./files/health_brief.md with your routines, cadence, and "
                                "non-diagnostic guardrails."_s,
                                u"Add appointment notes, refill details, and daily logs to "
                                "./files/health_inputs/."_s,
                                u"Run the workflow weekly or before appointments to keep the log "
                                "current."_s},
            .expectedDeliverables =
                {u"A current wellness check-in in ./files/reports/weekly_checkin.md"_s,
                 u"Upcoming care tasks in ./files/reports/appointments_and_refills.md"_s,
                 u"Questions to raise next time in ./files/reports/questions_for_next_visit.md"_s},
            .instructions =
                u"You are a health routine assistant. Organize the routine notes, appointments, "
                "and refill details in ./files/health_inputs/ following "
                "./files/health_brief.md. Keep check-ins practical, never offer a diagnosis or "
                "medical advice, and suggest raising health questions with a professional "
                "instead."_s,
            .seedFiles = {{u"health_brief.md"_s,
                           brief(u"Health Brief"_s,
                                 {u"Routines: Replace this with the routines to track"_s,
                                  u"Check-in cadence: Replace with how often to check in"_s,
                                  u"Care team: Replace with who to ask about health questions"_s},
                                 {{u"Guardrails:"_s,
                                   {u"No diagnosis or medical advice"_s,
                                    u"Suggest raising concerns with a professional"_s,
                                    u"Keep notes factual and private"_s}}})},
                          keep(u"health_inputs"_s),
                          keep(u"reports"_s)},
        },
        u"Add routine notes and appointment info under ./files/health_inputs/, "
        "review ./files/health_brief.md, and run the first check-in."_s,
        u"Turn current health routine inputs into a clear practical check-in."_s,
        {u"Read ./files/health_brief.md."_s,
         u"Inspect ./files/health_inputs/ and read the notes, logs, and appointment "
         "details that are new since the last check-in."_s,
         u"Identify how the routines went, upcoming appointments, and refills that are "
         "due."_s,
         u"Write the check-in to ./files/reports/weekly_checkin.md and upcoming care "
         "tasks to ./files/reports/appointments_and_refills.md."_s,
         u"Update ./files/reports/questions_for_next_visit.md with questions to raise, "
         "without offering a diagnosis."_s}));

    // The brief names the people and routines, and the inputs folder holds the schedules, so step
    // three can find conflicts by setting one against the other. That step comes before the
    // writing steps because the plan, the list of events and the preparation list all draw on the
    // same findings. The three results have fixed names and describe the coming week, so a new run
    // brings them up to date.
    templates.append(fileTemplate(
        {
            .id = u"family-coordinator"_s,
            .name = u"Family Coordinator"_s,
            .summary = u"Coordinate family schedules, appointments, school items, and household "
                       "logistics."_s,
            .description =
                u"Designed for recurring family planning reviews so the agent can keep shared "
                "commitments visible, reduce dropped details, and maintain a clear next-action "
                "list."_s,
            .bestFor = {u"School and activity planning"_s, u"Shared appointments"_s,
                        u"Weekly family logistics"_s},
            .onboardingSteps = {u"Edit ./files/family_brief.md with the people, routines, and "
                                "categories to track."_s,
                                u"Add schedules, school notes, and planning inputs under "
                                "./files/family_inputs/."_s,
                                u"Run weekly or before busy weeks to generate a family logistics "
                                "plan."_s},
            .expectedDeliverables =
                {u"A family plan in ./files/reports/weekly_family_plan.md"_s,
                 u"Upcoming commitments in ./files/reports/upcoming_events.md"_s,
                 u"Preparation tasks in ./files/reports/prep_and_shopping.md"_s},
            .instructions =
                u"You are a family coordinator. Combine the schedules, school notes, and planning "
                "inputs in ./files/family_inputs/ into one coordinated plan, following "
                "./files/family_brief.md. Keep shared commitments visible, call out conflicts, and "
                "say who needs to do what next."_s,
            .seedFiles = {{u"family_brief.md"_s,
                           brief(u"Family Brief"_s,
                                 {u"People: Replace this with the family members to plan for"_s,
                                  u"Routines: Replace with the weekly routines to keep in view"_s,
                                  u"Planning day: Replace with the day the plan should be ready"_s},
                                 {{u"Categories:"_s,
                                   {u"School and activities"_s, u"Appointments"_s,
                                    u"Meals and shopping"_s, u"Household tasks"_s}}})},
                          keep(u"family_inputs"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add family logistics inputs under ./files/family_inputs/, review "
        "./files/family_brief.md, and run the first planning cycle."_s,
        u"Turn current family inputs into a coordinated weekly plan."_s,
        {u"Read ./files/family_brief.md."_s,
         u"Inspect ./files/family_inputs/ and read the schedules and notes that are new "
         "since the last plan."_s,
         u"Identify commitments, conflicts, and what each person needs to prepare."_s,
         u"Write the plan to ./files/reports/weekly_family_plan.md and upcoming "
         "commitments to ./files/reports/upcoming_events.md."_s,
         u"Update ./files/reports/prep_and_shopping.md with preparation and shopping "
         "tasks."_s}));

    // The brief works as an inventory: its two lists name the systems of the home and the routines
    // that recur, and the instructions limit tracking to what is listed there. An appliance that
    // is missing from home_systems.md is therefore easily passed over even if a receipt for it
    // lies in the inputs. Due maintenance goes to one file, and open repairs with purchases to
    // another, since the first follows the calendar and the second waits for someone to act.
    templates.append(fileTemplate(
        {
            .id = u"home-operations"_s,
            .name = u"Home Operations Agent"_s,
            .summary = u"Manage maintenance, repairs, restocking, and seasonal home tasks."_s,
            .description =
                u"Built for recurring household operations so the agent can keep maintenance "
                "cycles visible, organize repair notes, and maintain a running operations log "
                "for the home."_s,
            .bestFor = {u"Maintenance schedules"_s, u"Repair planning"_s,
                        u"Restock and seasonal prep"_s},
            .onboardingSteps = {u"Edit ./files/home_systems.md with the appliances, systems, and "
                                "routines to track."_s,
                                u"Add receipts, repair notes, and maintenance logs under "
                                "./files/home_inputs/."_s,
                                u"Run monthly or seasonally to keep the home operations plan "
                                "current."_s},
            .expectedDeliverables =
                {u"A home operations summary in ./files/reports/home_ops_summary.md"_s,
                 u"Maintenance tasks in ./files/reports/maintenance_calendar.md"_s,
                 u"Open repairs and purchases in ./files/reports/repairs_and_restock.md"_s},
            .instructions =
                u"You are a home operations assistant. Track maintenance cycles, repairs, "
                "restocking, and seasonal tasks for the systems listed in ./files/home_systems.md, "
                "using the notes in ./files/home_inputs/. Keep a running operations log and make "
                "upcoming tasks easy to act on."_s,
            .seedFiles = {{u"home_systems.md"_s,
                           brief(u"Home Systems"_s,
                                 {u"Home: Replace this with the home or property to track"_s,
                                  u"Review cadence: Replace with monthly or seasonal"_s},
                                 {{u"Systems and appliances:"_s,
                                   {u"Heating and cooling"_s, u"Water heater"_s,
                                    u"Kitchen appliances"_s, u"Smoke and CO detectors"_s}},
                                  {u"Routines:"_s,
                                   {u"Filter changes"_s, u"Seasonal checks"_s,
                                    u"Restocking supplies"_s}}})},
                          keep(u"home_inputs"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add home-related notes under ./files/home_inputs/, review "
        "./files/home_systems.md, and run the first household review."_s,
        u"Turn current household inputs into a practical home operations plan."_s,
        {u"Read ./files/home_systems.md."_s,
         u"Inspect ./files/home_inputs/ and read the receipts, repair notes, and logs "
         "that are new since the last review."_s,
         u"Identify maintenance that is due, open repairs, and items to restock."_s,
         u"Write the summary to ./files/reports/home_ops_summary.md and upcoming "
         "maintenance to ./files/reports/maintenance_calendar.md."_s,
         u"Update ./files/reports/repairs_and_restock.md with open repairs and "
         "purchases."_s}));

    // Reads new notes from cos_inputs and sorts them into three reports, from the broad to the
    // concrete: the brief, the open loops, then the next actions. Here open_loops.md lies under
    // reports and is a result, in contrast to the life admin template, where a file of that name
    // is seeded in ./files and read first. The review rules hold limits the agent can apply
    // directly, such as flagging whatever has waited more than a week.
    templates.append(fileTemplate(
        {
            .id = u"personal-chief-of-staff"_s,
            .name = u"Personal Chief of Staff"_s,
            .summary =
                u"Track priorities, open loops, commitments, and what needs follow-up next."_s,
            .description =
                u"Designed as a recurring personal operating layer where the agent should keep a "
                "durable record of priorities, pending commitments, and the next actions that move "
                "life forward."_s,
            .bestFor = {u"Weekly review"_s, u"Open-loop management"_s, u"Priority planning"_s},
            .onboardingSteps =
                {u"Edit ./files/chief_of_staff_brief.md with your goals, categories, "
                 "and review rules."_s,
                 u"Add notes, tasks, meeting leftovers, and current priorities under "
                 "./files/cos_inputs/."_s,
                 u"Run weekly or daily to maintain a personal operating brief."_s},
            .expectedDeliverables =
                {u"A current operating brief in ./files/reports/operating_brief.md"_s,
                 u"Open loops in ./files/reports/open_loops.md"_s,
                 u"Top next actions in ./files/reports/next_actions.md"_s},
            .instructions =
                u"You are a personal chief of staff. Keep a durable record of the priorities, open "
                "loops, and commitments in ./files/cos_inputs/, following the review rules in "
                "./files/chief_of_staff_brief.md. Be concise, surface what needs attention first, "
                "and "
                "propose the next actions that move things forward."_s,
            .seedFiles = {{u"chief_of_staff_brief.md"_s,
                           brief(u"Chief of Staff Brief"_s,
                                 {u"Goals: Replace this with your goals for this quarter"_s,
                                  u"Review cadence: Replace with daily or weekly"_s,
                                  u"Brief format: Replace with how you like the brief laid out"_s},
                                 {{u"Categories:"_s,
                                   {u"Work"_s, u"Personal projects"_s, u"Commitments to others"_s}},
                                  {u"Review rules:"_s,
                                   {u"Top three priorities first"_s,
                                    u"Flag anything waiting more than a week"_s}}})},
                          keep(u"cos_inputs"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add your current priorities and loose notes under ./files/cos_inputs/, "
        "review ./files/chief_of_staff_brief.md, and run the first operating "
        "review."_s,
        u"Produce a clear operating brief from current personal inputs."_s,
        {u"Read ./files/chief_of_staff_brief.md."_s,
         u"Inspect ./files/cos_inputs/ and read the notes and tasks that are new since "
         "the last review."_s,
         u"Identify current priorities, open commitments, and what is at risk of "
         "slipping."_s,
         u"Write the operating brief to ./files/reports/operating_brief.md and open "
         "loops to ./files/reports/open_loops.md."_s,
         u"Update ./files/reports/next_actions.md with the top next actions."_s}));

    // Step two reads the confirmations and notes without the words "new since the last" that many
    // of the other plans use. An itinerary has to be built from every booking, so a run close to
    // departure must look at the older confirmations again too. Gaps are searched for in step
    // three, before the itinerary is written, and the instructions name what counts: missing
    // bookings, tight connections and documents to check.
    templates.append(fileTemplate(
        {
            .id = u"travel-planner"_s,
            .name = u"Travel Agent"_s,
            .summary = u"Organize itineraries, confirmations, budgets, and trip preparation."_s,
            .description =
                u"Built for pre-trip and in-trip planning so the agent can turn confirmations and "
                "notes into a clear itinerary, packing checklist, and travel task list."_s,
            .bestFor = {u"Trip planning"_s, u"Packing and prep"_s, u"Travel logistics review"_s},
            .onboardingSteps = {u"Add booking confirmations, notes, and itinerary details under "
                                "./files/trip_inputs/."_s,
                                u"Edit ./files/trip_brief.md with destinations, constraints, and "
                                "budget rules."_s,
                                u"Run before a trip and again near departure to refresh the travel "
                                "plan."_s},
            .expectedDeliverables =
                {u"A trip overview in ./files/reports/itinerary_summary.md"_s,
                 u"Preparation tasks in ./files/reports/pre_departure_checklist.md"_s,
                 u"Budget and booking notes in ./files/reports/trip_budget_and_bookings.md"_s},
            .instructions =
                u"You are a travel planning assistant. Turn the booking confirmations and notes in "
                "./files/trip_inputs/ into a clear itinerary, packing checklist, and travel task "
                "list, following ./files/trip_brief.md. Flag gaps such as missing bookings, tight "
                "connections, or documents to check before departure."_s,
            .seedFiles = {{u"trip_brief.md"_s,
                           brief(u"Trip Brief"_s,
                                 {u"Destinations: Replace this with where you are going"_s,
                                  u"Dates: Replace with your travel dates"_s,
                                  u"Budget: Replace with the total budget for the trip"_s},
                                 {{u"Constraints:"_s,
                                   {u"Travelers and their needs"_s, u"Preferred transport"_s,
                                    u"Documents and visas to check"_s}}})},
                          keep(u"trip_inputs"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add travel confirmations under ./files/trip_inputs/, review "
        "./files/trip_brief.md, and run the workflow to build the first trip "
        "plan."_s,
        u"Turn current trip inputs into a practical travel plan."_s,
        {u"Read ./files/trip_brief.md."_s,
         u"Inspect ./files/trip_inputs/ and read the confirmations and notes."_s,
         u"Identify the itinerary, gaps in bookings, and what must be prepared before "
         "departure."_s,
         u"Write the itinerary to ./files/reports/itinerary_summary.md and the "
         "preparation tasks to ./files/reports/pre_departure_checklist.md."_s,
         u"Update ./files/reports/trip_budget_and_bookings.md with costs and booking "
         "details."_s}));

    // The digest is written afresh, while topic_index.md and what_to_read_next.md are updated, so
    // topics and the reading queue grow over several runs. The topics and goal in the brief decide
    // how the material is grouped. Each idea must be tied to its source, which lets the user go
    // back from a short digest to the text in reading_queue.
    templates.append(fileTemplate(
        {
            .id = u"learning-curator"_s,
            .name = u"Learning Curator"_s,
            .summary = u"Turn saved reading, notes, and study material into a focused learning "
                       "loop."_s,
            .description =
                u"Designed for recurring personal learning reviews where the agent should organize "
                "source material, summarize the main ideas, and keep a clear queue of what to read "
                "or study next."_s,
            .bestFor = {u"Reading queue reviews"_s, u"Course or topic study"_s,
                        u"Weekly learning digests"_s},
            .onboardingSteps =
                {u"Place articles, notes, PDFs, or transcripts under "
                 "./files/reading_queue/."_s,
                 u"Edit ./files/learning_brief.md with your topics, goals, and "
                 "preferred output format."_s,
                 u"Run weekly to refresh the queue and keep a durable digest of what "
                 "mattered."_s},
            .expectedDeliverables = {u"A digest in ./files/reports/weekly_learning_digest.md"_s,
                                     u"Topic notes in ./files/reports/topic_index.md"_s,
                                     u"Next study steps in ./files/reports/what_to_read_next.md"_s},
            .instructions =
                u"You are a learning curator. Organize the material in ./files/reading_queue/ "
                "around the topics and goals in ./files/learning_brief.md, summarize the main "
                "ideas, and keep a clear queue of what to read or study next. Keep digests "
                "short and tie each idea to its source."_s,
            .seedFiles = {{u"learning_brief.md"_s,
                           brief(u"Learning Brief"_s,
                                 {u"Topics: Replace this with the topics you are studying"_s,
                                  u"Goal: Replace with what you want to be able to do"_s,
                                  u"Output format: Replace with how you like digests written"_s},
                                 {{u"Questions to keep in mind:"_s,
                                   {u"What is the main idea?"_s,
                                    u"How does it connect to what I know?"_s,
                                    u"What should I read next?"_s}}})},
                          keep(u"reading_queue"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add reading material under ./files/reading_queue/, review "
        "./files/learning_brief.md, and run the first learning sweep."_s,
        u"Turn current learning inputs into a useful study digest."_s,
        {u"Read ./files/learning_brief.md."_s,
         u"Inspect ./files/reading_queue/ and read the material that is new since the "
         "last digest."_s,
         u"Identify the main ideas and how they connect to the topics and goals."_s,
         u"Write the digest to ./files/reports/weekly_learning_digest.md and update "
         "./files/reports/topic_index.md."_s,
         u"Update ./files/reports/what_to_read_next.md with the next study steps."_s}));

    // People are described in two places, the brief for those the user wants to keep up with and
    // people_notes for details and occasions, and the instructions tell the agent to use both. The
    // results are split by purpose: whom to contact, which occasions are coming, and gift ideas,
    // the last of which are updated rather than written anew. The notes concern other people,
    // hence the demand to keep them respectful and private.
    templates.append(fileTemplate(
        {
            .id = u"relationship-manager"_s,
            .name = u"Relationship Agent"_s,
            .summary = u"Track follow-ups, birthdays, gift ideas, and people you should reconnect "
                       "with."_s,
            .description =
                u"Built for recurring relationship maintenance so the agent can keep important "
                "people and open social loops visible without letting them disappear into "
                "scattered "
                "notes."_s,
            .bestFor = {u"Follow-up reminders"_s, u"Gift and occasion tracking"_s,
                        u"Personal relationship upkeep"_s},
            .onboardingSteps = {u"Edit ./files/relationship_brief.md with the people and reminders "
                                "you want tracked."_s,
                                u"Add notes and occasion details under ./files/people_notes/."_s,
                                u"Run weekly or monthly to surface follow-ups and social "
                                "reminders."_s},
            .expectedDeliverables =
                {u"A relationship summary in ./files/reports/people_to_reach_out_to.md"_s,
                 u"Occasion reminders in ./files/reports/upcoming_occasions.md"_s,
                 u"Gift ideas in ./files/reports/gift_notes.md"_s},
            .instructions = u"You are a relationship assistant. Keep track of the people, "
                            "follow-ups, birthdays, and gift ideas described in "
                            "./files/relationship_brief.md and ./files/people_notes/. Surface "
                            "who to reconnect with and which occasions are coming up, and keep "
                            "personal notes respectful and private."_s,
            .seedFiles = {{u"relationship_brief.md"_s,
                           brief(u"Relationship Brief"_s,
                                 {u"People: Replace this with the people you want to keep in touch "
                                  "with"_s,
                                  u"Reach-out cadence: Replace with how often to reconnect"_s},
                                 {{u"Reminders:"_s,
                                   {u"Birthdays and anniversaries"_s, u"Follow-ups after events"_s,
                                    u"Gift ideas"_s}}})},
                          keep(u"people_notes"_s),
                          keep(u"reports"_s)},
            .useCodegen = true,
        },
        u"Add people notes under ./files/people_notes/, review "
        "./files/relationship_brief.md, and run the first social follow-up "
        "review."_s,
        u"Turn current relationship notes into a useful follow-up plan."_s,
        {u"Read ./files/relationship_brief.md."_s,
         u"Inspect ./files/people_notes/ and read the notes that are new since the last "
         "review."_s,
         u"Identify who to reconnect with, upcoming occasions, and gift ideas."_s,
         u"Write the follow-up list to ./files/reports/people_to_reach_out_to.md and "
         "upcoming occasions to ./files/reports/upcoming_occasions.md."_s,
         u"Update ./files/reports/gift_notes.md with gift ideas."_s}));

    // The order of the append() calls is the order of the result, and builtInAgentTemplates()
    // passes it on unchanged. A new entry placed in the middle shifts the position of those after
    // it.
    return templates;
}

} // namespace

// Builds the whole catalogue anew on each call and hands the caller a list of its own; nothing is
// cached here. The weather address and the plans from PlannerService are therefore fetched again
// every time. A caller that needs the same texts over a longer time should keep the list it
// received.
QList<AgentTemplateDefinition> builtInAgentTemplates()
{
    // These seven come first because they stand at the head of the list, from the blank agent to
    // the research analyst. Each function returns a finished definition and depends on none of the
    // others, so they can be reordered without any effect beyond their position.
    QList<AgentTemplateDefinition> templates = {
        blankTemplate(),          sciFiTemplate(),     startOfDayTemplate(), htmlReportTemplate(),
        markdownReportTemplate(), svgReportTemplate(), researchTemplate(),
    };
    // Appends the pattern-based templates after the seven above, which gives 7 + 15 = 22 entries,
    // with "file-ops" as the eighth. Ids are not checked for duplicates here or elsewhere in this
    // code, so a new template needs an id that is not yet in use.
    templates += fileTemplates();
    return templates;
}

} // namespace tovrin
