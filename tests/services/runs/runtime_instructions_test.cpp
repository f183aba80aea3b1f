/*
 * Checks the instruction text put together for an agent's run: profile, workspace rules, pages,
 * data, required skills and phase rules, joined by blank lines. The fixture runs the real
 * workspace and skill services on files in a test environment, while pages and scalars are written
 * through their shared services. The later tests call the static functions that supply the phase
 * and handoff texts, which need no agent. Much of the wording is compared literally, so a change
 * to a sentence in the builder has to be made here too.
 */
#include "services/runs/runtime_instructions.h"

#include "coro_test.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "test_environment.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// Placeholder lines for an agent without pages or scalars. The sections are kept with such a line
// when empty, so the model is told that there is nothing yet.
const QString kNoPages = u"Your pages: (none yet)"_s;
const QString kNoData = u"Your data: (no scalars defined yet \u2014 ask the user to define one via "
                        "Planner scalar mode before publishing to it)"_s;

class RuntimeInstructionsTest : public test::TestEnvironment
{
protected:
    // The agent's directory is made after the base set-up, and the builder last, because it is
    // constructed from the two services.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        QDir().mkpath(underAgents(u"a1"_s));
        workspace = std::make_unique<AgentWorkspaceService>(AppPaths::instance());
        skills = std::make_unique<SkillService>(AppPaths::instance());
        builder = std::make_unique<RuntimeInstructions>(*workspace, *skills);
    }

    // Taken from the service itself, so these tests check where the rules are placed and not their
    // full wording.
    QString workspaceRules() const { return workspace->workspaceInstructions(u"a1"_s); }

    // Fixes the agent to a1 and leaves the skills empty by default. A phase of std::nullopt means
    // that the run has no phase text.
    QCoro::Task<QString> build(QString profile, std::optional<QString> phase,
                               QStringList skillNames = {})
    {
        QString text = co_await builder->buildRuntimeAgentInstructions(
            u"a1"_s, std::move(profile), std::move(phase), std::move(skillNames));
        co_return text;
    }

    std::unique_ptr<AgentWorkspaceService> workspace;
    std::unique_ptr<SkillService> skills;
    // Declared last so that it is destroyed before the two services it was built from.
    std::unique_ptr<RuntimeInstructions> builder;
};

CORO_TEST_F(RuntimeInstructionsTest, ABareAgentGetsTheWorkspaceRulesAndEmptyPagesAndData)
{
    // What remains when there is no profile, phase or skill: three sections with one blank line
    // between neighbours.
    const QString body = workspaceRules() + u"\n\n"_s + kNoPages + u"\n\n"_s + kNoData;
    EXPECT_TRUE(workspaceRules().startsWith(u"Agent workspace rules:"_s));

    const QString bare = co_await build(QString(), std::nullopt);
    EXPECT_EQ(bare, body);
    // A profile or phase made up of blanks counts as absent and leaves no stray separators behind.
    const QString blankPhase = co_await build(u"  \n "_s, u" \n\t "_s);
    EXPECT_EQ(blankPhase, body);
    const QString profiled = co_await build(u"You are a1.\n"_s, u"\n Phase rules: \n"_s);
    // The profile is not trimmed: its own newline plus the two of the separator make three. The
    // phase text is trimmed, and it comes after the data section.
    EXPECT_EQ(profiled, u"You are a1.\n\n\n"_s + body + u"\n\nPhase rules:"_s);
}

CORO_TEST_F(RuntimeInstructionsTest, PagesAndDataAreListedWithTheirUsageLines)
{
    co_await AgentPageService::instance().writePage(u"a1"_s, u"summary"_s, u"<p>s</p>"_s);
    co_await AgentScalarService::instance().defineScalar(u"a1"_s, u"cash"_s, u"Cash on hand"_s);
    const QString text = co_await build(QString(), std::nullopt);
    // With a page and a scalar present, each placeholder gives way to a heading, one "- " line per
    // entry and a usage line. The scalar's line also carries its description, the page's line only
    // its name.
    EXPECT_EQ(text, workspaceRules()
                        + u"\n\nYour pages:\n- summary\nUse update_page(page, data={...}) to "
                          "update a page with fresh data values.\n\nYour data:\n- cash: Cash on "
                          "hand\nUse publish_scalar(name, value, as_of?) to publish a fresh value "
                          "\u2014 only for names listed above. If a fact worth publishing has no "
                          "matching scalar, tell the user to define one first via Planner scalar "
                          "mode; do not invent a new name."_s);
}

CORO_TEST_F(RuntimeInstructionsTest, SkillsSectionNamesEachSkillOnceWithItsBlockOrError)
{
    // This skill has a body, "Be kind.", which must not show up in the instructions: only front
    // matter is included, and the model loads the rest with load_skill.
    putUnderAgents(u"a1/skills/tone_guide.md"_s,
                   u"---\nname: Tone\ndescription: House tone\nversion: 2\ntools: [grep, "
                   "read_file]\n---\nBe kind.\n"_s);
    putUnderAgents(u"a1/skills/inbox_rules.md"_s,
                   u"---\nname: Inbox\ndescription: Sorting\nversion: 1.0.0\ntools: []\n---\n"_s);
    // tone_guide is named twice and "missing" has no file. Extraction drops the repeat and keeps
    // the first-seen order, giving tone_guide, missing, inbox_rules.
    const QStringList required = PlannerService::extractSkillsNeeded(
        u"---\nworkflow_title: W\nskills_used: [tone_guide, missing, tone_guide, inbox_rules]\n"
        "---\n1. Go."_s);

    const QString text = co_await build(QString(), std::nullopt, required);
    // Cuts from the heading to the end of the text, so the comparison below also fails if anything
    // follows the skills section.
    const QString section = text.mid(text.indexOf(u"Execution-plan skill requirements:"_s));
    QStringList expected{u"Execution-plan skill requirements:"_s};
    for (const QString &skill : required) {
        expected.append(u"- "_s + skill);
    }
    expected.append(u"Loaded skill front matter:"_s);
    // The blocks come from the builder, so the comparison of the section covers the lines around
    // them. Their content is checked separately further down.
    const QString blocks = co_await builder->buildSkillFrontMatterBlocks(u"a1"_s, required);
    expected.append(blocks);
    expected.append(
        {u"You must use tool \"load_skill\" to load each listed skill before using its guidance."_s,
         u"Tools declared by loaded skills are available in this run; when a workflow step "
         "requires a skill-backed action, call the declared tool instead of answering from "
         "general model knowledge."_s,
         u"Do not ask the user to provide skill content manually."_s});
    EXPECT_EQ(section, expected.join(u'\n'));
    EXPECT_EQ(required.size(), 3);
    // The filename line in the block has no "- " before the name, so only the list entry is
    // counted.
    EXPECT_EQ(text.count(u"- tone_guide"_s), 1);

    const QStringList blockLines = blocks.split(u'\n');
    // A readable skill takes 7 lines: two fences, name, description, version, tools and filename.
    // The missing one takes 4: two fences, filename and error. That makes 7 + 7 + 4 = 18, with no
    // blank lines between blocks.
    EXPECT_EQ(blockLines.size(), 3 * 7 - 3);
    // The tools are written again from the parsed list, so the brackets of the source file are
    // gone. An empty list is shown as "[]", as the next check expects.
    EXPECT_TRUE(blocks.contains(u"---\nname: Tone\ndescription: House tone\nversion: 2\ntools: "
                                "grep, read_file\nfilename: tone_guide.md\n---"_s));
    EXPECT_TRUE(blocks.contains(u"tools: []\nfilename: inbox_rules.md\n---"_s));
    // A skill that can't be read still gets a block, so the model sees the failure instead of a
    // silent gap.
    EXPECT_TRUE(
        blocks.contains(u"---\nfilename: missing\nerror: skill_not_found_or_invalid\n---"_s));
}

TEST(RuntimeInstructionsPhases, CompositionDropsBlankTextsAndTrims)
{
    EXPECT_EQ(RuntimeInstructions::composePhaseInstructions({}), std::nullopt);
    // When nothing but blank texts is given, the result is an empty optional, not an empty string,
    // so callers can tell that there is no phase text.
    EXPECT_EQ(RuntimeInstructions::composePhaseInstructions({QString(), u" \n "_s}), std::nullopt);
    // Each text is trimmed first, then the remaining ones are joined with a blank line. The empty
    // one in the middle adds no second gap.
    EXPECT_EQ(RuntimeInstructions::composePhaseInstructions({u"\nA:\n- a\n"_s, u""_s, u" B:"_s}),
              u"A:\n- a\n\nB:"_s);
}

TEST(RuntimeInstructionsPhases, HandoffRulesHoldTheDirectivesPresentInFixedOrder)
{
    // Without a directive there is no text at all, not even the heading or the general rules.
    EXPECT_EQ(RuntimeInstructions::handoffDirectiveRuntimeInstructions({}), QString());
    const QString chatOnly =
        RuntimeInstructions::handoffDirectiveRuntimeInstructions({.chatMessage = true});
    // One heading, one line for the directive present, then three general rules that don't depend
    // on which directive it is.
    EXPECT_EQ(
        chatOnly,
        u"Workflow handoff directive rules:\n"
        "- [!CHAT_MESSAGE] authorizes the chat_message action for a multi-round chat exchange. "
        "The platform automatically shares this run's chain transcript with whichever recipient "
        "is messaged \u2014 do not retype any prior reply into the message.\n"
        "- The directive marker is not the tool call. Use the corresponding action only when "
        "executing that workflow step.\n"
        "- Use surrounding workflow prose and current run context to choose recipientAlias, "
        "message, explicit attachments, and expectedOutputs.\n"
        "- Attachments must be explicit. Do not infer attachments from latest output unless the "
        "workflow or current context names the file or artifact reference."_s);

    const QStringList all = RuntimeInstructions::handoffDirectiveRuntimeInstructions(
                                {.sendMessage = true, .delegateWork = true, .chatMessage = true})
                                .split(u'\n');
    // One heading, three directive lines and three general rules. The directives come in the order
    // send, delegate, chat.
    EXPECT_EQ(all.size(), 7);
    EXPECT_TRUE(all[1].startsWith(u"- [!SEND_MESSAGE] authorizes the send_message action"_s));
    EXPECT_TRUE(all[2].startsWith(u"- [!DELEGATE_WORK] authorizes the delegate_work action"_s));
    EXPECT_TRUE(all[3].startsWith(u"- [!CHAT_MESSAGE]"_s));
}

TEST(RuntimeInstructionsPhases, FixedTextsAndTheSupervisedIncomingWorkLines)
{
    struct Case
    {
        QString text;
        QString heading;
        qsizetype lines;
    };
    // Each row gives the heading and the total number of lines, heading included. For incoming
    // work, std::nullopt and "peer" both give 5 lines, while "delegated" and "chat" add two more.
    const Case cases[] = {
        {RuntimeInstructions::userPromptRuntimeInstructions(), u"Run Console userPrompt rules:"_s,
         12},
        {RuntimeInstructions::userPromptWorkflowPhaseInstructions(),
         u"Run Console saved workflow execution rules:"_s, 4},
        {RuntimeInstructions::preUserInputPhaseInstructions(), u"Interactive workflow rules:"_s,
         10},
        {RuntimeInstructions::postUserInputPhaseInstructions(), u"Interactive workflow rules:"_s,
         6},
        {RuntimeInstructions::endWorkflowPhaseInstructions(), u"End-workflow directive rules:"_s,
         7},
        {RuntimeInstructions::incomingWorkPhaseInstructions(std::nullopt),
         u"Incoming Work rules:"_s, 5},
        {RuntimeInstructions::incomingWorkPhaseInstructions(u"peer"_s), u"Incoming Work rules:"_s,
         5},
        {RuntimeInstructions::incomingWorkPhaseInstructions(u"delegated"_s),
         u"Incoming Work rules:"_s, 7},
        {RuntimeInstructions::incomingWorkPhaseInstructions(u"chat"_s), u"Incoming Work rules:"_s,
         7},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.heading.toStdString());
        const QStringList lines = row.text.split(u'\n');
        EXPECT_EQ(lines.first(), row.heading);
        EXPECT_EQ(lines.size(), row.lines);
        // Each line after the heading must be a list item, so a blank line or a rule broken over
        // two lines fails here.
        for (const QString &line : lines.mid(1)) {
            EXPECT_TRUE(line.startsWith(u"- "_s)) << line.toStdString();
        }
    }
    // Pins the closing words of the longer variant, which the line count alone would not notice.
    EXPECT_TRUE(RuntimeInstructions::incomingWorkPhaseInstructions(u"chat"_s).endsWith(
        u"there is no one on this run who can answer it before you finish."_s));
    EXPECT_TRUE(RuntimeInstructions::userPromptRuntimeInstructions().endsWith(
        u"- If send_message is unavailable, draft the message instead of claiming it was sent."_s));
}

} // namespace
