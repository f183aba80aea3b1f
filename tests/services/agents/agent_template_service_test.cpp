/*
 * Checks the catalogue of agent templates and what is built from it: which templates are visible,
 * the fields and plan of every entry, the sample reports, the agent record made from a template,
 * and the workspace seeded on disk. The tests take definitions from the service through a shared
 * fixture, then either inspect them, pass them to the static buildAgent, or seed a workspace and
 * read the files back. Catalogue order is part of the contract, because several tests address
 * templates by position. Seeding order matters as well: the last test fixes which steps have
 * already run when a later one fails.
 */
#include "services/agents/agent_template_service.h"

#include "coro_test.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/html_report_message.h"
#include "models/markdown_report_message.h"
#include "models/message.h"
#include "models/svg_report_message.h"
#include "platform/build_settings.h"
#include "service_test.h"
#include "services/workflow/planner_service.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

// Order counts, since list equality compares element by element. These six come first in the full
// catalogue, so positions 0 to 5 are the ready templates and experimental ones start at 6; the
// index checks further down rely on that split.
const QStringList kReadyIds = {
    u"blank"_s,         u"sci-fi-agent"_s,           u"start-of-day"_s,
    u"visual-report"_s, u"visual-markdown-report"_s, u"visual-svg-report"_s};
// Sixteen ids which, added to the six ready ones, make the 22 entries the catalogue test insists
// on. A new template needs its id here and a row at the same position in that test's expected
// table.
const QStringList kExperimentalIds = {u"research"_s,
                                      u"file-ops"_s,
                                      u"monitor"_s,
                                      u"finance-watch"_s,
                                      u"inbox-digest"_s,
                                      u"calendar-prep"_s,
                                      u"expense-reviewer"_s,
                                      u"life-admin"_s,
                                      u"personal-finance"_s,
                                      u"health-routine"_s,
                                      u"family-coordinator"_s,
                                      u"home-operations"_s,
                                      u"personal-chief-of-staff"_s,
                                      u"travel-planner"_s,
                                      u"learning-curator"_s,
                                      u"relationship-manager"_s};

// Keeps order and duplicates, so comparing the result with an id list also catches a reordered or
// repeated template.
QStringList idsOf(const QList<AgentTemplateDefinition> &templates)
{
    QStringList ids;
    for (const AgentTemplateDefinition &definition : templates) {
        ids.append(definition.id);
    }
    return ids;
}

// Seeding tests use agent a1 and read it back through text(), which resolves paths with
// agentPath(). Files of another agent, such as a3, have to be reached from agentsRoot() instead.
class AgentTemplateServiceTest : public test::ServiceTest<AgentTemplateService>
{
protected:
    AgentTemplateService &templates() { return service(); }

    // Asks the service for the catalogue on each call, so settings changed before the call can
    // show up in the result. An unknown id records a non-fatal failure and yields a default
    // definition, so the test carries on and its later expectations run against empty fields.
    AgentTemplateDefinition byId(const QString &id)
    {
        for (const AgentTemplateDefinition &definition : templates().allTemplates()) {
            if (definition.id == id) {
                return definition;
            }
        }
        ADD_FAILURE() << "no template " << id.toStdString();
        return {};
    }

    // A file that cannot be opened gives a marker instead of an empty string. That keeps an
    // existing empty file, such as a .keep, distinct from one that was not written: comparing with
    // QString() passes for the first and fails for the second.
    QString text(const QString &relative) const
    {
        QFile file(agentPath(relative));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : u"<missing>"_s;
    }
};

TEST_F(AgentTemplateServiceTest, ExperimentalTemplatesOnlyWhenTheFlagIsOn)
{
    // With the flag off the result must equal the ready list exactly; with it on, the experimental
    // ids are appended after the ready ones, not mixed in.
    EXPECT_EQ(idsOf(templates().visibleTemplates(false)), kReadyIds);
    EXPECT_EQ(idsOf(templates().visibleTemplates(true)), kReadyIds + kExperimentalIds);
    EXPECT_EQ(idsOf(templates().defaultTemplates()), kReadyIds);
    EXPECT_EQ(idsOf(templates().experimentalTemplates()), kExperimentalIds);

    const QList<AgentTemplateDefinition> all = templates().allTemplates();
    EXPECT_EQ(idsOf(all), kReadyIds + kExperimentalIds);
    for (const AgentTemplateDefinition &definition : all) {
        EXPECT_EQ(toText(definition.visibility), kReadyIds.contains(definition.id)
                                                     ? u"AgentTemplateVisibility.ready"_s
                                                     : u"AgentTemplateVisibility.experimental"_s);
    }
}

// Needs no fixture because the check is static and looks at a definition's id and name alone.
// Either one matching is enough, with case and outer spaces ignored, but the accepted spellings
// differ: an id may use a hyphen, an underscore or no separator, while a name may use a space or
// none. So "ghost writer" as an id and "Ghost-Writer" as a name are both rejected.
TEST(AgentTemplateGhostWriterTest, RetiredTemplatesAreRecognisedByIdOrName)
{
    const struct
    {
        QString id;
        QString name;
        bool ghostWriter;
    } cases[] = {
        {u" Ghost-Writer "_s, u"Writer"_s, true}, {u"ghost_writer"_s, u"x"_s, true},
        {u"GHOSTWRITER"_s, u"x"_s, true},         {u"x"_s, u" Ghost Writer"_s, true},
        {u"x"_s, u"ghostwriter"_s, true},         {u"ghost writer"_s, u"x"_s, false},
        {u"ghost"_s, u"Ghost-Writer"_s, false},   {u"blank"_s, u"New Agent"_s, false},
    };
    for (const auto &c : cases) {
        // Puts id and name into the failure output, as the loop would otherwise not tell which
        // case broke.
        SCOPED_TRACE((c.id + u'|' + c.name).toStdString());
        AgentTemplateDefinition definition;
        definition.id = c.id;
        definition.name = c.name;
        EXPECT_EQ(AgentTemplateService::isGhostWriterTemplate(definition), c.ghostWriter);
    }
}

TEST_F(AgentTemplateServiceTest, CatalogueFieldsAndTitledPlans)
{
    const QStringList fileTools = {u"list_directory_files"_s, u"read_file"_s, u"write_file"_s};
    // Rows are matched to templates by position, not by id, so they must follow the order of the
    // two id lists above. The names need not resemble the ids: "travel-planner" pairs with "Travel
    // Agent". The number is the count of recommended tools.
    const struct
    {
        QString name;
        bool web;
        bool codegen;
        int tools;
        QStringList seedFiles;
    } expected[] = {
        {u"New Agent"_s, false, false, 4, {}},
        {u"Sci-Fi Agent"_s, false, false, 0, {}},
        {u"Start-of-Day Agent"_s, false, false, 1, {}},
        {u"HTML Report Agent"_s, false, false, 3, {}},
        {u"Markdown Report Agent"_s, false, false, 3, {}},
        {u"SVG Chart Agent"_s, false, false, 3, {}},
        {u"Research Analyst"_s, true, false, 3, {u"research_brief.md"_s}},
        {u"File Operations Assistant"_s, false, true, 3, {u"input/.keep"_s, u"output/.keep"_s}},
        {u"Monitoring Agent"_s,
         true,
         false,
         3,
         {u"monitor_target.md"_s, u"monitor_reports/.keep"_s}},
        {u"Finance Watchlist"_s, true, false, 3, {u"watchlist.md"_s, u"reports/.keep"_s}},
        {u"Inbox Digest"_s,
         false,
         true,
         3,
         {u"digest_brief.md"_s, u"inbox_sources.md"_s, u"inbox/.keep"_s, u"reports/.keep"_s}},
        {u"Calendar Prep Agent"_s,
         false,
         true,
         3,
         {u"calendar_brief.md"_s, u"calendar_inputs/.keep"_s, u"briefs/.keep"_s}},
        {u"Expense Statement Reviewer"_s,
         false,
         true,
         3,
         {u"review_criteria.md"_s, u"statements/.keep"_s, u"reports/.keep"_s}},
        {u"Life Admin Agent"_s,
         false,
         true,
         3,
         {u"admin_brief.md"_s, u"open_loops.md"_s, u"inbox/.keep"_s, u"reports/.keep"_s}},
        {u"Personal Finance Agent"_s,
         false,
         true,
         3,
         {u"finance_brief.md"_s, u"transactions/.keep"_s, u"reports/.keep"_s}},
        {u"Health Routine Agent"_s,
         false,
         false,
         3,
         {u"health_brief.md"_s, u"health_inputs/.keep"_s, u"reports/.keep"_s}},
        {u"Family Coordinator"_s,
         false,
         true,
         3,
         {u"family_brief.md"_s, u"family_inputs/.keep"_s, u"reports/.keep"_s}},
        {u"Home Operations Agent"_s,
         false,
         true,
         3,
         {u"home_systems.md"_s, u"home_inputs/.keep"_s, u"reports/.keep"_s}},
        {u"Personal Chief of Staff"_s,
         false,
         true,
         3,
         {u"chief_of_staff_brief.md"_s, u"cos_inputs/.keep"_s, u"reports/.keep"_s}},
        {u"Travel Agent"_s,
         false,
         true,
         3,
         {u"trip_brief.md"_s, u"trip_inputs/.keep"_s, u"reports/.keep"_s}},
        {u"Learning Curator"_s,
         false,
         true,
         3,
         {u"learning_brief.md"_s, u"reading_queue/.keep"_s, u"reports/.keep"_s}},
        {u"Relationship Agent"_s,
         false,
         true,
         3,
         {u"relationship_brief.md"_s, u"people_notes/.keep"_s, u"reports/.keep"_s}},
    };
    const QList<AgentTemplateDefinition> all = templates().allTemplates();
    // Has to be fatal: the loop uses the same index for the table, which has 22 rows, and a longer
    // catalogue would read past its end.
    ASSERT_EQ(all.size(), 22);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const AgentTemplateDefinition &t = all.at(i);
        const auto &e = expected[i];
        SCOPED_TRACE(t.id.toStdString());
        EXPECT_EQ(t.name, e.name);
        EXPECT_EQ(t.useWebSearch, e.web);
        EXPECT_EQ(t.useCodegen, e.codegen);
        EXPECT_EQ(t.recommendedTools.size(), e.tools);
        // From position 6 on, the templates are experimental and must recommend the same three
        // file tools in the same order. For the ready ones this test checks just the count.
        if (i >= 6) {
            EXPECT_EQ(t.recommendedTools, fileTools);
        }
        QStringList seedNames;
        for (const auto &[name, content] : t.seedFiles) {
            seedNames.append(name);
            // Works in both directions: a .keep file must be empty, and a seed file with any other
            // name must have content.
            EXPECT_EQ(content.isEmpty(), name.endsWith(u".keep"_s));
            if (name.endsWith(u".md"_s)) {
                // Seeded notes open with a heading, end with a newline and hold at least one field
                // for the user to fill in, in the style of "Topic: Replace this with the topic to
                // investigate".
                EXPECT_TRUE(content.startsWith(u"# "_s) && content.endsWith(u'\n'));
                EXPECT_TRUE(content.contains(u": Replace "_s));
            }
        }
        // Compares names in order, so moving a seed file within its template also fails.
        EXPECT_EQ(seedNames, e.seedFiles);
        EXPECT_TRUE(t.seedSkills.isEmpty());
        EXPECT_FALSE(t.summary.isEmpty() || t.description.isEmpty() || t.instructions.isEmpty());
        EXPECT_GE(t.bestFor.size(), 2);
        // Every plan has a title; the blank and themed starters keep their own.
        const QString title = PlannerService::extractWorkflowTitle(t.executionPlan);
        // The blank plan is checked for its title alone. The sci-fi plan may differ from one
        // catalogue to the next, so neither its title nor its layout is fixed here. The rest must
        // be titled after the template and have the front matter followed directly by the Goal
        // section.
        if (t.id == u"blank"_s) {
            EXPECT_EQ(title, u"New Agent"_s);
        } else if (t.id != u"sci-fi-agent"_s) {
            EXPECT_EQ(title, t.name);
            EXPECT_TRUE(t.executionPlan.contains(u"\nskills_used: []\n---\n\n## Goal\n"_s));
            EXPECT_TRUE(t.executionPlan.endsWith(u'\n'));
        }
        // For the sci-fi template this is the one check on the title.
        EXPECT_FALSE(title.isEmpty());
        // Positions 3 to 5 are the HTML, Markdown and SVG report templates. They open with a
        // sample report in place of a ready message, so a template does not carry both; the blank
        // one at 0 has neither.
        const bool sample = i >= 3 && i <= 5;
        EXPECT_EQ(t.initialMessages.size(), sample ? 1 : 0);
        EXPECT_EQ(t.readyMessage.isEmpty(), i == 0 || sample);
        if (!t.readyMessage.isEmpty()) {
            // The greeting begins with the template's own name, so renaming a template means
            // changing this text too, for example "Research Analyst ready." and a blank line.
            EXPECT_TRUE(t.readyMessage.startsWith(t.name + u" ready.\n\n"_s));
        }
    }

    // Pins one complete plan character by character, which covers the blank lines, quoting and
    // step numbers that the looser checks in the loop leave open.
    EXPECT_EQ(all.at(6).executionPlan,
              u"---\nworkflow_title: \"Research Analyst\"\nskills_used: []\n---\n\n## Goal\n"
              "Turn the current research request into a clear written brief.\n\n## Workflow\n"
              "1. Read ./files/research_brief.md.\n"
              "2. Identify the topic, audience, and decisions this research should support.\n"
              "3. Gather the best available evidence.\n"
              "4. Write a concise report to ./files/research_output.md.\n"
              "5. End with open questions and recommended next actions.\n"_s);

    // Only the themed starter may change between two catalogues.
    const QList<AgentTemplateDefinition> again = templates().allTemplates();
    // The index is streamed into the failure because no trace is active in this loop.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).id != u"sci-fi-agent"_s) {
            EXPECT_EQ(again.at(i).executionPlan, all.at(i).executionPlan) << i;
        }
    }
}

TEST_F(AgentTemplateServiceTest, SampleReportsPassTheirChecks)
{
    const QList<AgentTemplateDefinition> all = templates().allTemplates();
    // value(0) returns a default message when the list is empty, so a missing sample shows up as a
    // wrong kind instead of an out-of-range access.
    const AgentTemplateInitialMessage html = all.at(3).initialMessages.value(0);
    EXPECT_EQ(html.kind, u"text/html"_s);
    // Normalizing must change nothing: the sample already has to be in the form toJson() produces,
    // with no field added, dropped or rewritten. The Markdown and SVG samples meet the same
    // condition below.
    EXPECT_EQ(HtmlReportMessage::normalize(html.payload).toJson(), html.payload);
    EXPECT_EQ(html.payload["type"], "text/html");
    EXPECT_EQ(html.payload["version"], 1);
    EXPECT_EQ(html.payload["sources"].size(), 2u);
    // The key must be absent altogether; an empty list under it would fail.
    EXPECT_FALSE(html.payload.contains("notices"));

    const AgentTemplateInitialMessage markdown = all.at(4).initialMessages.value(0);
    EXPECT_EQ(markdown.kind, u"text/markdown"_s);
    EXPECT_EQ(MarkdownReportMessage::normalize(markdown.payload).toJson(), markdown.payload);
    EXPECT_EQ(markdown.payload["title"], "Weekly Team Status");

    const AgentTemplateInitialMessage svg = all.at(5).initialMessages.value(0);
    EXPECT_EQ(svg.kind, u"image/svg+xml"_s);
    EXPECT_EQ(SvgReportMessage::normalize(svg.payload).toJson(), svg.payload);
    EXPECT_EQ(svg.payload["title"], "Revenue by Segment");
}

TEST_F(AgentTemplateServiceTest, StartOfDayCallsTheConfiguredWeatherService)
{
    // Must be set before byId() is called, because the plan text contains the URL. The base ends
    // in a slash and the ZIP placeholder and query follow it directly, so the command is expected
    // to hold "/weather/", the placeholder and "?format=j1" without a doubled slash.
    platform::BuildSettings::current().weatherServiceUrl = u"http://127.0.0.1:9/weather/"_s;
    const QString plan = byId(u"start-of-day"_s).executionPlan;
    // bash, not PowerShell: the Linux build has no PowerShell to count on.
    EXPECT_TRUE(plan.contains(u"2. Run `curl -s \"http://127.0.0.1:9/weather/<ZIP>?format=j1\"` "
                              "with `run_bash_command`"_s))
        << plan.toStdString();
    EXPECT_EQ(byId(u"start-of-day"_s).recommendedTools, QStringList{u"run_bash_command"_s});
    // The leading newline and the number pin this as step 9 at the start of a line, so inserting
    // or removing an earlier step fails here.
    EXPECT_TRUE(plan.contains(u"\n9. Avoid filler labels"_s));
    EXPECT_TRUE(plan.contains(u"   - `User name: <NAME>`\n   - `ZIP code: <ZIP>`\n"_s));
}

TEST_F(AgentTemplateServiceTest, BuildAgentFromTemplates)
{
    const Timestamp created = Timestamp::fromLocal(2026, 5, 6, 7, 8, 9);

    // A name made of spaces counts as no name, so the agent takes the template's: "   " becomes
    // "New Agent". The blank template has no ready or initial message, hence the empty history.
    const auto blank =
        AgentTemplateService::buildAgent(u"100"_s, u"   "_s, created, byId(u"blank"_s));
    EXPECT_EQ(blank->id, u"100"_s);
    EXPECT_EQ(blank->name, u"New Agent"_s);
    EXPECT_TRUE(blank->messages.isEmpty());
    EXPECT_EQ(blank->createdAt, created);
    EXPECT_EQ(blank->instructions,
              u"You are a persistent desktop agent. Work carefully inside the agent workspace, "
              "keep outputs organized, and be explicit about what you changed or created."_s);
    EXPECT_EQ(blank->templateId, u"blank"_s);
    EXPECT_EQ(blank->templateName, u"New Agent"_s);
    EXPECT_EQ(blank->onboardingSteps.size(), 3);
    EXPECT_EQ(blank->expectedDeliverables.size(), 3);
    EXPECT_EQ(blank->codegenVerbosity, u"normal"_s);
    EXPECT_EQ(blank->executionStatus, u"idle"_s);
    // None of these follow from the template chosen; a new agent starts idle, unscheduled and
    // closed to incoming work until something turns them on.
    EXPECT_FALSE(blank->acceptsIncomingWork || blank->archived || blank->isScheduled
                 || blank->briskoAccessEnabled || blank->suppressExtraPrompting);
    EXPECT_TRUE(blank->mcpServers.isEmpty() && blank->subscribedNamespaces.isEmpty()
                && blank->selectedCapabilityKeys.isEmpty());
    EXPECT_EQ(blank->unreadCount, 0);
    EXPECT_FALSE(blank->alias || blank->folder || blank->cronSchedule || blank->preferredLlmId);

    // A given name is trimmed, " Scout " to "Scout", and applies to the agent alone. The template
    // name is stored separately, and the ready message still says "Research Analyst", not "Scout".
    const auto research =
        AgentTemplateService::buildAgent(u"101"_s, u" Scout "_s, created, byId(u"research"_s));
    EXPECT_EQ(research->name, u"Scout"_s);
    EXPECT_EQ(research->templateName, u"Research Analyst"_s);
    EXPECT_TRUE(research->useWebSearch);
    EXPECT_FALSE(research->useCodegen);
    // Fatal, since the next line takes the first element.
    ASSERT_EQ(research->messages.size(), 1);
    const Message &ready = research->messages.at(0);
    EXPECT_EQ(ready.text, u"Research Analyst ready.\n\nStart by editing ./files/research_brief.md "
                          "with the topic, audience, and deadline. Then review agent_workflow.md "
                          "and run the plan."_s);
    EXPECT_EQ(ready.kind, u"text"_s);
    EXPECT_FALSE(ready.isUser || ready.isToolEvent || ready.payload || ready.usage);
    // The message carries the creation time passed in, not the time of the call, so agent and
    // first message agree.
    EXPECT_EQ(ready.timestamp, created);

    // An empty name falls back to the template's just as spaces do. The single message here is the
    // sample report, carried over with its kind and payload.
    const auto report =
        AgentTemplateService::buildAgent(u"102"_s, {}, created, byId(u"visual-report"_s));
    EXPECT_EQ(report->name, u"HTML Report Agent"_s);
    ASSERT_EQ(report->messages.size(), 1);
    const Message &sample = report->messages.at(0);
    EXPECT_EQ(sample.kind, u"text/html"_s);
    EXPECT_FALSE(sample.isUser || sample.isToolEvent);
    EXPECT_EQ(sample.timestamp, created);
    // Stops the test before the payload is dereferenced below.
    ASSERT_TRUE(sample.payload.has_value());
    EXPECT_NO_THROW(HtmlReportMessage::normalize(*sample.payload));
    const std::optional<HtmlReportMessage> html = sample.htmlReport();
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(html->title, u"HTML Report Sample"_s);
    // The record's own form round-trips, so the saved history reads back the same.
    EXPECT_EQ(Message::fromJson(sample.toJson()), sample);
}

TEST_F(AgentTemplateServiceTest, SeedingFileOps)
{
    // errorOf() gives an empty string when seeding succeeds, and otherwise text with the exception
    // type and message, as the failure test below shows.
    EXPECT_EQ(errorOf(templates().seedWorkspace(u"a1"_s, byId(u"file-ops"_s))), QString());
    // Seed file names are relative to the agent's "files" folder: "input/.keep" ends up as
    // files/input/.keep, with the parent folder created on the way.
    EXPECT_EQ(text(u"files/input/.keep"_s), QString());
    EXPECT_EQ(text(u"files/output/.keep"_s), QString());
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{}\n"_s);
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), QString());
    EXPECT_TRUE(FileIo::isDirectory(agentPath(u"tovrinai"_s)));
    const QString plan = text(u"instructions/agent_workflow.md"_s);
    EXPECT_EQ(PlannerService::extractWorkflowTitle(plan), u"File Operations Assistant"_s);
    EXPECT_TRUE(plan.contains(u"Process files from ./files/input and produce improved outputs in "
                              "./files/output."_s));
    // Skipping empty parts drops the piece after a final newline, so the size is the number of log
    // entries. One entry means seeding saved the plan exactly once, through savePlan.
    const QStringList log = text(u"logs/workflow_changes.log"_s).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.at(0).contains(u" agent=a1 caller=savePlan "_s)) << log.at(0).toStdString();
}

TEST_F(AgentTemplateServiceTest, SeedingResearch)
{
    const AgentTemplateDefinition research = byId(u"research"_s);
    EXPECT_EQ(errorOf(templates().seedWorkspace(u"a1"_s, research)), QString());
    EXPECT_EQ(text(u"files/research_brief.md"_s),
              u"# Research Brief\n\nTopic: Replace this with the topic to investigate\n"
              "Audience: Replace with who will read this\nDeadline: Optional\n\n"
              "Questions to answer:\n- What changed recently?\n- What are the main risks?\n"
              "- What should we do next?\n"_s);
    // The plan must reach the disk unchanged from the definition, with no rewriting on save.
    EXPECT_EQ(text(u"instructions/agent_workflow.md"_s), research.executionPlan);
    EXPECT_EQ(text(u"logs/workflow_changes.log"_s).count(u"caller=savePlan"_s), 1);
}

TEST_F(AgentTemplateServiceTest, FirstFailingStepEndsSeedingAndEarlierStepsStay)
{
    AgentTemplateDefinition definition = byId(u"research"_s);
    // The nested seed file comes before the skills in the seeding order, so it has to survive the
    // skill failure that follows.
    definition.seedFiles.append({u"notes/a.md"_s, u"kept"_s});
    // The bad skill is placed first on purpose: the valid one after it must not be written, which
    // shows that the loop ends at the failure instead of skipping the entry.
    definition.seedSkills = {{u"bad"_s, u"no front matter"_s},
                             {u"good"_s, SkillService::skeleton(u"good"_s)}};
    EXPECT_EQ(errorOf(templates().seedWorkspace(u"a1"_s, definition)),
              u"SkillFormatException: Skill must start with YAML front matter delimited by ---"_s);
    // Nothing is rolled back. Files and memory written before the failure stay in the workspace.
    EXPECT_EQ(text(u"files/notes/a.md"_s), u"kept"_s);
    EXPECT_EQ(text(u"skills/good.md"_s), u"<missing>"_s);
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{}\n"_s);

    // A file where the "files" folder belongs stops seeding at the first seed file.
    FileIo::writeTextAtomic(agentsRoot() + u"/a3/files"_s, u"in the way"_s);
    // Expects some error without fixing its wording. What is left behind shows the order: the
    // tovrinai folder, the plan and the memory files come before the seed files, and the skills
    // folder is not created until those have been written.
    EXPECT_FALSE(errorOf(templates().seedWorkspace(u"a3"_s, definition)).isEmpty());
    EXPECT_TRUE(FileIo::isDirectory(agentsRoot() + u"/a3/tovrinai"_s));
    EXPECT_TRUE(FileIo::isFile(agentsRoot() + u"/a3/instructions/agent_workflow.md"_s));
    EXPECT_TRUE(FileIo::isFile(agentsRoot() + u"/a3/memory/memory_freeform.md"_s));
    EXPECT_FALSE(FileIo::exists(agentsRoot() + u"/a3/skills"_s));
}

} // namespace
