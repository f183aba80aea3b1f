/*
 * Checks how agent workflow documents are normalised, stored, migrated and split, using real files
 * under a temporary agents folder. Text passes through one canonical form: front matter with a
 * quoted title and a sorted skill list, then the body. Saving, reading and bulk migration can each
 * write that form to instructions/agent_workflow.md, and each write adds a line to
 * logs/workflow_changes.log. The tests read the caller tag in that line to learn which path wrote
 * the file, or that none did. Static helpers for titles, skills, execution text and splitting are
 * tested without files.
 */
#include "services/workflow/planner_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "service_test.h"
#include "services/config/app_paths.h"
#include "services/workflow/starter_workflows.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The canonical document for blank input. It has no final newline, and comparisons with it are
// exact.
const QString kStarter = u"---\nworkflow_title: \"New Agent\"\nskills_used: []\n---\n\n"
                         "## Goal\nDescribe what this agent should accomplish.\n\n## Steps\n"
                         "1. Define the first step.\n2. Define the next step.\n"
                         "3. Define what a finished result should include."_s;
// The head given to a body with neither title nor skills. It ends with the blank line that
// separates head and body, so tests can append the body directly.
const QString kUntitledHead = u"---\nworkflow_title: \"\"\nskills_used: []\n---\n\n"_s;

class PlannerServiceTest : public test::ServiceTest<PlannerService>
{
protected:
    PlannerService &planner() { return service(); }

    QString workflow(const QString &agentId) const
    {
        return readUnderAgents(agentId + u"/instructions/agent_workflow.md"_s);
    }

    // A missing log gives an empty list, the same as "nothing was written". Skipping empty parts
    // drops the piece after the final newline.
    QStringList changeLog(const QString &agentId) const
    {
        const auto text =
            FileIo::readUtf8IfExists(underAgents(agentId + u"/logs/workflow_changes.log"_s));
        return text ? text->split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    QStringList callers(const QString &agentId) const
    {
        // Needs a space on both sides of the tag and takes the first match in the line. A line
        // without a match adds an empty string, so a malformed line still shows up in comparisons.
        static const QRegularExpression caller(uR"( caller=(\S+) )"_s);
        QStringList tags;
        for (const QString &line : changeLog(agentId)) {
            tags.append(caller.match(line).captured(1));
        }
        return tags;
    }
};

// Each input is saved, compared on disk, then read back, which shows both the canonical form and
// that it is a fixed point.
CORO_TEST_F(PlannerServiceTest, SaveWritesTheCanonicalForm)
{
    struct Case
    {
        const char *name;
        QString input;
        QString expected;
    };
    // Blank input, or front matter with no content and no body, becomes the starter. A block
    // counts as front matter only when it is closed and has a known key; otherwise it stays in the
    // body. The first title wins, so "Later" is dropped. Item lines count after "[]" but not after
    // a filled list. Skills are unique and sorted with capitals first, hence Zed before csv_tools.
    // Skill lines in steps or comments are ignored, while a skill_name argument inside a step
    // counts. CRLF becomes LF.
    const Case cases[] = {
        {"empty", u""_s, kStarter},
        {"whitespace", u"  \n\t\n"_s, kStarter},
        {"front matter without title, skills or body",
         u"---\nworkflow_title: \"\"\nskills_used: []\n---\n"_s, kStarter},
        {"weekly digest",
         u"---\nworkflow_title: Weekly digest\nskills_used: [tone_guide, inbox_rules]\n---\n1. Collect."_s,
         u"---\nworkflow_title: \"Weekly digest\"\nskills_used:\n  - inbox_rules\n  - tone_guide\n---\n\n1. Collect."_s},
        {"title only", u"---\nworkflow_title: Only\n---"_s,
         u"---\nworkflow_title: \"Only\"\nskills_used: []\n---\n"_s},
        {"no closing line keeps the block as body", u"---\nworkflow_title: X\n1. Step"_s,
         kUntitledHead + u"---\nworkflow_title: X\n1. Step"_s},
        {"block without a known key stays body", u"---\nauthor: me\n---\n1. Step"_s,
         kUntitledHead + u"---\nauthor: me\n---\n1. Step"_s},
        {"single quotes kept", u"---\nworkflow_title: 'Weekly'\n---\nBody"_s,
         u"---\nworkflow_title: \"'Weekly'\"\nskills_used: []\n---\n\nBody"_s},
        {"quote and newline survive",
         u"---\nworkflow_title: \"Say \\\"hi\\\"\\nthen\"\nskills_used: []\n---\n\nBody"_s,
         u"---\nworkflow_title: \"Say \\\"hi\\\"\\nthen\"\nskills_used: []\n---\n\nBody"_s},
        {"inline list sorted and unique",
         u"---\nworkflow_title: T\nskills_used: [b, a, a]\n---\nBody"_s,
         u"---\nworkflow_title: \"T\"\nskills_used:\n  - a\n  - b\n---\n\nBody"_s},
        {"item lines after an empty inline list",
         u"---\nworkflow_title: T\nskills_used: []\n  -   x  \ntools_used:\n  - bash\n---\nBody"_s,
         u"---\nworkflow_title: \"T\"\nskills_used:\n  - x\n---\n\nBody"_s},
        {"no item lines after a filled inline list",
         u"---\nskills_used: [a]\n- b\n# comment\nworkflow_title : \"T\"\nworkflow_title: Later\n---\nBody"_s,
         u"---\nworkflow_title: \"T\"\nskills_used:\n  - a\n---\n\nBody"_s},
        {"skills_needed moves to skills_used", u"---\nskills_needed:\n  - z\n---\nBody"_s,
         u"---\nworkflow_title: \"\"\nskills_used:\n  - z\n---\n\nBody"_s},
        {"skills_needed ignored when skills_used has some",
         u"---\nskills_used: [a]\nskills_needed: [z]\n---\nBody"_s,
         u"---\nworkflow_title: \"\"\nskills_used:\n  - a\n---\n\nBody"_s},
        {"tools_used only block is removed", u"---\ntools_used: [bash]\n---\n\n\nBody"_s,
         kUntitledHead + u"Body"_s},
        {"skill lines, not in steps or comments",
         u"Use skill: report_style\n  use SKILL:  tone \n3. Use skill: nope\n[!COMMENT]\nUse skill: hidden\n[/!COMMENT]\n[!COMMENT] Use skill: gone"_s,
         u"---\nworkflow_title: \"\"\nskills_used:\n  - report_style\n  - tone\n---\n\n"
         "Use skill: report_style\n  use SKILL:  tone \n3. Use skill: nope\n[!COMMENT]\nUse skill: hidden\n[/!COMMENT]\n[!COMMENT] Use skill: gone"_s},
        {"skill arguments",
         u"2. Call load_skill with {\"skill_name\": \"csv_tools\"}.\n3. Or {'Skill_Name' : ' Zed '}."_s,
         u"---\nworkflow_title: \"\"\nskills_used:\n  - Zed\n  - csv_tools\n---\n\n"
         "2. Call load_skill with {\"skill_name\": \"csv_tools\"}.\n3. Or {'Skill_Name' : ' Zed '}."_s},
        {"an open skill argument quote ends at its line",
         u"1. Use {\"skill_name\": \"x}\n---\n2. Say \"hi\""_s,
         kUntitledHead + u"1. Use {\"skill_name\": \"x}\n---\n2. Say \"hi\""_s},
        {"legacy requirements block removed",
         u"# Execution Requirements\n<!-- REQUIREMENTS:START -->\nUse skill: old\n<!-- REQUIREMENTS:END -->\n\n1. Step"_s,
         kUntitledHead + u"1. Step"_s},
        {"CRLF",
         u"---\r\nworkflow_title: \"A\"\r\nskills_used: []\r\n---\r\n\r\n1. x\r\n2. y\r\n"_s,
         u"---\nworkflow_title: \"A\"\nskills_used: []\n---\n\n1. x\n2. y\n"_s},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh agent per case keeps the logs apart. With a shared one, a blank save after a
        // real document would be skipped by the blank-save guard.
        const QString agentId = u"agent%1"_s.arg(++index);
        co_await planner().savePlan(agentId, c.input);
        EXPECT_EQ(workflow(agentId), c.expected);
        // The canonical form is stable: reading it back rewrites nothing.
        const QString readBack = co_await planner().readPlan(agentId);
        EXPECT_EQ(readBack, c.expected);
        // One savePlan entry and no readPlan entry: the read found nothing to rewrite.
        EXPECT_EQ(callers(agentId), QStringList{u"savePlan"_s});
    }
}

TEST_F(PlannerServiceTest, TitleAndSkillOperations)
{
    // Empty text is treated as the starter document, so its title is returned.
    EXPECT_EQ(PlannerService::extractWorkflowTitle(u""_s), u"New Agent"_s);
    EXPECT_TRUE(PlannerService::extractSkillsNeeded(u"  "_s).isEmpty());
    // The escapes of a double-quoted title are decoded: a backslash and quote give a quote, and a
    // backslash and "n" give a real newline.
    EXPECT_EQ(
        PlannerService::extractWorkflowTitle(u"---\nworkflow_title: \"a \\\"b\\\"\\nc\"\n---\nx"_s),
        u"a \"b\"\nc"_s);
    // An empty list in the title's place reads as an empty title.
    EXPECT_EQ(PlannerService::extractWorkflowTitle(u"---\nworkflow_title: []\n---\nx"_s), u""_s);
    // Merges the front matter with the skill lines of the body. b comes from both and appears
    // once.
    EXPECT_EQ(PlannerService::extractSkillsNeeded(
                  u"---\nskills_used: [b]\n---\nUse skill: a\nUse skill: b"_s),
              (QStringList{u"a"_s, u"b"_s}));

    // The title changes, the front matter's skills stay, and no skill is discovered.
    EXPECT_EQ(
        PlannerService::updateWorkflowTitle(
            u"---\r\nworkflow_title: Old\r\nskills_used: [s]\r\n---\r\n\r\nUse skill: t\r\n"_s,
            u"  Renamed \"now\"  "_s),
        u"---\nworkflow_title: \"Renamed \\\"now\\\"\"\nskills_used:\n  - s\n---\n\nUse skill: t\n"_s);
    // Setting a title on empty text does not bring in the starter's body. The result is front
    // matter alone, without the blank line that would precede a body.
    EXPECT_EQ(PlannerService::updateWorkflowTitle(u""_s, u"Fresh"_s),
              u"---\nworkflow_title: \"Fresh\"\nskills_used: []\n---\n"_s);
}

// A proposed text may change the title and body but not the skills.
TEST_F(PlannerServiceTest, PlannerNormalisationKeepsTheCurrentSkills)
{
    const QString current = u"---\nworkflow_title: Old\nskills_used: [b]\n---\n\nUse skill: a\n"_s;
    const QString proposed =
        u"---\nworkflow_title: New\nskills_used: [c]\n---\nUse skill: d\n1. x"_s;
    // a comes from the current body and b from the current front matter, so both stay. c and d are
    // named just by the proposal: c is dropped, and d is not added although its line remains in
    // the new body.
    EXPECT_EQ(
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(current, proposed),
        u"---\nworkflow_title: \"New\"\nskills_used:\n  - a\n  - b\n---\n\nUse skill: d\n1. x"_s);
    // With both texts blank, the starter is the result.
    EXPECT_EQ(PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(u""_s, u""_s),
              kStarter);
}

TEST_F(PlannerServiceTest, ExecutionBody)
{
    // Blank stays empty here, whereas saving or splitting blank text gives the starter.
    EXPECT_EQ(PlannerService::workflowExecutionBody(u" \r\n "_s), u""_s);
    // Front matter, the requirements block, one-line comments and comment blocks all go. The user
    // input marker stays, because splitting is a separate step.
    EXPECT_EQ(
        PlannerService::workflowExecutionBody(
            u"---\r\nworkflow_title: \"T\"\r\nskills_used: []\r\n---\r\n\r\n"
            "# Execution Requirements\n<!-- REQUIREMENTS:START -->\nx\n<!-- REQUIREMENTS:END -->\n"
            "[!COMMENT] note\n1. Do.\n[!COMMENT]\nhidden\n[/!COMMENT]\n2. [!USER_INPUT] Ask?\n"_s),
        u"1. Do.\n2. [!USER_INPUT] Ask?\n"_s);
    // Without a known key the block is body text, so it is kept.
    EXPECT_EQ(PlannerService::workflowExecutionBody(u"---\nauthor: me\n---\nx"_s),
              u"---\nauthor: me\n---\nx"_s);
}

TEST_F(PlannerServiceTest, SplitAtTheUserInputStep)
{
    struct Case
    {
        const char *name;
        QString input;
        // When false, the whole execution text is in the first part and the second is empty.
        bool hasUserInput;
        QString before;
        QString after;
        // Each flag tells whether its own part contained an end marker; the marker itself is cut
        // from the text.
        bool beforeEnds;
        bool afterEnds;
    };
    // The asking step belongs to the first part, without its marker: "2. [!USER_INPUT]
    // Which\tregion?" becomes "2. Which region?", with runs of white space reduced to one space. A
    // marker counts only directly after a step number and when followed by white space or the
    // line's end, so "1. [!USER_INPUT]x" is plain text. A bare marker takes the next line as its
    // text, unless that line is another step. Later user input markers stay in the second part.
    const Case cases[] = {
        {"no user input", u"1. Read\n2. Write\n"_s, false, u"1. Read\n2. Write\n"_s, u""_s, false,
         false},
        {"three steps",
         u"---\nworkflow_title: R\n---\n1. Read the brief.\n2. [!USER_INPUT]   Which\tregion?\n\n3. Write the report."_s,
         true, u"1. Read the brief.\n2. Which region?"_s, u"3. Write the report."_s, false, false},
        {"first step asks", u"1. [!USER_INPUT] Who?\n2. Go"_s, true, u"1. Who?"_s, u"2. Go"_s,
         false, false},
        {"last step asks", u"1. Go\n2. [!USER_INPUT]"_s, true, u"1. Go\n2."_s, u""_s, false, false},
        {"question on the next line", u"1. Read\n2. [!USER_INPUT]\n   Which region?\n3. Write"_s,
         true, u"1. Read\n2. Which region?"_s, u"3. Write"_s, false, false},
        {"only the first user input splits", u"1. [!USER_INPUT] A?\n2. [!USER_INPUT] B?"_s, true,
         u"1. A?"_s, u"2. [!USER_INPUT] B?"_s, false, false},
        {"marker outside a step", u"[!USER_INPUT] x\n1. [!USER_INPUT]x"_s, false,
         u"[!USER_INPUT] x\n1. [!USER_INPUT]x"_s, u""_s, false, false},
        {"user input in a comment", u"1. Read\n[!COMMENT] 2. [!USER_INPUT] hidden\n2. Write"_s,
         false, u"1. Read\n2. Write"_s, u""_s, false, false},
        {"end workflow without user input", u"1. Do\n2. [!END_WORKFLOW]   Stop   here  "_s, false,
         u"1. Do\n2. Stop here"_s, u""_s, true, false},
        {"end workflow after the question",
         u"1. Ask\n2. [!USER_INPUT] Go on?\n3. Do\n4. [!END_WORKFLOW]"_s, true,
         u"1. Ask\n2. Go on?"_s, u"3. Do\n4."_s, false, true},
        {"end workflow before the question",
         u"1. [!END_WORKFLOW] Maybe stop\n2. [!USER_INPUT] Go on?\n3. Do"_s, true,
         u"1. Maybe stop\n2. Go on?"_s, u"3. Do"_s, true, false},
        {"bare end marker takes the next line", u"1. [!END_WORKFLOW]\n  Wrap up"_s, false,
         u"1. Wrap up"_s, u""_s, true, false},
        {"empty text is the starter", u""_s, false, kStarter.mid(kStarter.indexOf(u"## Goal"_s)),
         u""_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const InteractivePlanSegments segments = PlannerService::splitOnUserInputDirective(c.input);
        EXPECT_EQ(segments.hasUserInput, c.hasUserInput);
        EXPECT_EQ(segments.beforeUserInput, c.before);
        EXPECT_EQ(segments.afterUserInput, c.after);
        EXPECT_EQ(segments.beforeEndsWorkflow, c.beforeEnds);
        EXPECT_EQ(segments.afterEndsWorkflow, c.afterEnds);
    }
}

// Each old location is tried with its own agent, then all three together to show which one wins.
CORO_TEST_F(PlannerServiceTest, ReadMigratesOlderLocations)
{
    struct Case
    {
        const char *name;
        QString legacyFile;
        QString tag;
        // plan.txt is copied and left in place, while the other two files are removed once the
        // canonical file exists.
        bool legacyKept;
    };
    const Case cases[] = {
        {"root copy", u"agent_workflow.md"_s, u"readPlan/migrate-instructions-dir"_s, false},
        {"compatibility copy", u"execution_plan.md"_s, u"readPlan/migrate-compatibility"_s, false},
        {"legacy plan", u"plan.txt"_s, u"readPlan/migrate-legacy"_s, true},
    };
    // The old texts have CRLF and no skills line, so the migration must normalise as well as move.
    const QString expected = u"---\nworkflow_title: \"Old\"\nskills_used: []\n---\n\n1. Step"_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the agent id, for example root_copy, which keeps the cases
        // apart on disk.
        const QString agentId = QString::fromLatin1(c.name).replace(u' ', u'_');
        putUnderAgents(agentId + u'/' + c.legacyFile,
                       u"---\r\nworkflow_title: Old\r\n---\r\n1. Step"_s);

        const QString text = co_await planner().readPlan(agentId);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(workflow(agentId), expected);
        EXPECT_EQ(FileIo::exists(underAgents(agentId + u'/' + c.legacyFile)), c.legacyKept);
        EXPECT_EQ(callers(agentId), QStringList{c.tag});

        // The second read finds the canonical file and changes nothing.
        const QString again = co_await planner().readPlan(agentId);
        EXPECT_EQ(again, expected);
        // Still the one migration line. For plan.txt this also shows that a kept old file is not
        // migrated twice.
        EXPECT_EQ(callers(agentId).size(), 1);
    }

    // The root copy wins over the others, and the compatibility copy goes with it.
    putUnderAgents(u"both/agent_workflow.md"_s, u"from root"_s);
    putUnderAgents(u"both/execution_plan.md"_s, u"from compatibility"_s);
    putUnderAgents(u"both/plan.txt"_s, u"from legacy"_s);
    const QString both = co_await planner().readPlan(u"both"_s);
    // The other two texts are not merged in; they are ignored.
    EXPECT_EQ(both, kUntitledHead + u"from root"_s);
    EXPECT_FALSE(FileIo::exists(underAgents(u"both/execution_plan.md"_s)));
    EXPECT_TRUE(FileIo::exists(underAgents(u"both/plan.txt"_s)));

    // Nothing anywhere: no document, and nothing is created.
    const QString none = co_await planner().readPlan(u"ghost"_s);
    EXPECT_EQ(none, u""_s);
    EXPECT_FALSE(FileIo::exists(underAgents(u"ghost"_s)));
}

CORO_TEST_F(PlannerServiceTest, ReadNormalisesTheCanonicalFile)
{
    // There is no front matter, so the read has to rewrite the file and log it.
    putUnderAgents(u"a/instructions/agent_workflow.md"_s, u"1. Use skill: tone\n"_s);
    putUnderAgents(u"a/execution_plan.md"_s, u"stale"_s);
    const QString text = co_await planner().readPlan(u"a"_s);
    // A skill line inside a step names no skill.
    EXPECT_EQ(text, kUntitledHead + u"1. Use skill: tone\n"_s);
    EXPECT_EQ(workflow(u"a"_s), text);
    EXPECT_EQ(callers(u"a"_s), QStringList{u"readPlan/normalize"_s});
    // The old copy is deleted although its text was not used, so it cannot be mistaken for the
    // current document.
    EXPECT_FALSE(FileIo::exists(underAgents(u"a/execution_plan.md"_s)));

    // A blank canonical file comes back as it is and is not rewritten.
    putUnderAgents(u"b/instructions/agent_workflow.md"_s, u" \n"_s);
    putUnderAgents(u"b/execution_plan.md"_s, u"stale"_s);
    const QString blank = co_await planner().readPlan(u"b"_s);
    // Reading does not put the starter in place of blank text, unlike saving.
    EXPECT_EQ(blank, u" \n"_s);
    EXPECT_EQ(workflow(u"b"_s), u" \n"_s);
    EXPECT_TRUE(changeLog(u"b"_s).isEmpty());
    // The old copy is removed even when the read writes nothing.
    EXPECT_FALSE(FileIo::exists(underAgents(u"b/execution_plan.md"_s)));
}

CORO_TEST_F(PlannerServiceTest, ReadFailuresGiveNothing)
{
    test::LogCapture log;
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so decoding must fail.
    QByteArray broken("1. Step \xff\xfe");
    // Written as raw bytes, since a QString could not carry this invalid sequence into the file.
    FileIo::writeBytesAtomic(underAgents(u"bad/instructions/agent_workflow.md"_s), broken);
    const QString text = co_await planner().readPlan(u"bad"_s);
    // A failed read is logged and gives empty text instead of throwing. The caller gets the same
    // result as for a missing document.
    EXPECT_EQ(text, u""_s);
    EXPECT_EQ(log.startingWith(u"Error reading plan: FormatException: Invalid UTF-8 data"_s).size(),
              1)
        << log.messages().join(u'\n').toStdString();

    // A folder where the old compatibility copy should go cannot be deleted: logged, the read
    // stands.
    putUnderAgents(u"c/instructions/agent_workflow.md"_s, kStarter);
    // A directory under the file's name makes the deletion fail while the canonical document stays
    // readable.
    FileIo::ensureDirectory(underAgents(u"c/execution_plan.md"_s));
    const QString kept = co_await planner().readPlan(u"c"_s);
    EXPECT_EQ(kept, kStarter);
    EXPECT_EQ(
        log.startingWith(u"Error deleting legacy execution plan: FileSystemException: "_s).size(),
        1);
}

// Saving blank text must not wipe out real steps, but it may replace a document that has none.
CORO_TEST_F(PlannerServiceTest, BlankSaveGuard)
{
    struct Case
    {
        const char *name;
        // The test below asks isNull, so QString() means no file, while an empty non-null string
        // would create an empty one.
        QString existing; // empty: no file
        bool guarded;
    };
    const QString steps = u"---\nworkflow_title: \"T\"\nskills_used: []\n---\n\n1. Real step."_s;
    // What counts is the execution text. Front matter, comments and the untouched starter, with
    // either kind of line ending, are no real steps. Plain steps are protected even without front
    // matter.
    const Case cases[] = {
        {"real steps", steps, true},
        {"real steps without front matter", u"1. Real step, no front matter"_s, true},
        {"no document", QString(), false},
        {"blank document", u"\n"_s, false},
        {"starter only", kStarter, false},
        {"starter with CRLF", QString(kStarter).replace(u"\n"_s, u"\r\n"_s), false},
        {"front matter only", u"---\nworkflow_title: \"T\"\nskills_used: []\n---\n"_s, false},
        {"comments only", u"[!COMMENT] nothing to do\n[!COMMENT]\n1. hidden\n[/!COMMENT]"_s, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString agentId = u"guard%1"_s.arg(++index);
        if (!c.existing.isNull()) {
            putUnderAgents(agentId + u"/instructions/agent_workflow.md"_s, c.existing);
        }
        // Opened after the old file is in place and anew for each case, so the exact message lists
        // below hold just what this save logged.
        test::LogCapture log;
        co_await planner().savePlan(agentId, u"  \r\n "_s);
        if (c.guarded) {
            // The skipped save leaves the file exactly as it was; even a text without front matter
            // is not normalised.
            EXPECT_EQ(workflow(agentId), c.existing);
            EXPECT_TRUE(changeLog(agentId).isEmpty());
            EXPECT_EQ(
                log.messages(),
                QStringList{
                    u"Skipped blank workflow save for agent %1 to preserve existing agent_workflow.md"_s
                        .arg(agentId)});
        } else {
            // The starter replaces the old text completely, including the title "T" of the case
            // with front matter only.
            EXPECT_EQ(workflow(agentId), kStarter);
            EXPECT_EQ(callers(agentId), QStringList{u"savePlan"_s});
            EXPECT_EQ(log.messages(), QStringList{u"Saved plan for agent "_s + agentId});
        }
    }
}

// Fixes the exact line format, the preview limit and the rule that each write appends. In March,
// before summer time, Berlin is one hour ahead of UTC.
CORO_TEST_F(PlannerServiceTest, ChangeLogLine)
{
    // 10:15:30.123456 UTC is 11:15:30.123456 in Berlin: the log writes local time without a zone.
    Clock::setFixedForTesting(
        Timestamp::fromUtc(2024, 3, 5, 10, 15, 30, 123, 456).microsSinceEpoch());
    // The untitled front matter is 44 characters, so these bodies make texts of 120 and 121.
    const QString body120 = u"é\"q\"\n"_s + QString(71, u'x');
    // The first body has 5 characters up to its newline and 71 x, which makes 76; with the head's
    // 44 that is 120. One more character crosses the preview limit.
    const QString body121 = body120 + u'y';
    co_await planner().savePlan(u"short"_s, body120);
    co_await planner().savePlan(u"long"_s, body121);

    // Newlines become backslash + "n"; double quotes stay as they are.
    const QString escapedHead = u"---\\nworkflow_title: \"\"\\nskills_used: []\\n---\\n\\n"_s;
    const QString escapedBody = u"é\"q\"\\n"_s + QString(71, u'x');
    // The "bytes" field counts characters: é takes two bytes in UTF-8, yet the figure is 120. The
    // limit applies before escaping, so this preview is complete although its six escaped newlines
    // stretch it to 126 characters.
    EXPECT_EQ(changeLog(u"short"_s),
              QStringList{
                  u"[2024-03-05T11:15:30.123456] agent=short caller=savePlan bytes=120 preview=\""_s
                  + escapedHead + escapedBody + u'"'});
    // The preview keeps the first 120 characters, so the final y is replaced by "...". The count
    // still gives the full 121.
    EXPECT_EQ(changeLog(u"long"_s),
              QStringList{
                  u"[2024-03-05T11:15:30.123456] agent=long caller=savePlan bytes=121 preview=\""_s
                  + escapedHead + escapedBody + u"...\""_s});

    // Every write appends, even one that leaves the file as it was.
    co_await planner().savePlan(u"short"_s, body120);
    EXPECT_EQ(changeLog(u"short"_s).size(), 2);
}

CORO_TEST_F(PlannerServiceTest, SaveFailures)
{
    test::LogCapture log;
    // A file where the agent folder should be.
    putUnderAgents(u"blocked"_s, u"not a folder"_s);
    // Saving logs the error and also passes it on, while reading swallows it. A caller must be
    // able to learn that its text was not stored.
    const std::optional<FileSystemException> error =
        co_await test::throwsA<FileSystemException>(planner().savePlan(u"blocked"_s, u"1. Step"_s));
    EXPECT_TRUE(error);
    EXPECT_EQ(log.startingWith(u"Error saving plan: FileSystemException: "_s).size(), 1)
        << log.messages().join(u'\n').toStdString();

    // A file where the logs folder should be: the document is written all the same.
    putUnderAgents(u"nolog/logs"_s, u"not a folder"_s);
    co_await planner().savePlan(u"nolog"_s, u"1. Step"_s);
    // The change log is secondary: failing to write it is reported but does not undo or fail the
    // save.
    EXPECT_EQ(workflow(u"nolog"_s), kUntitledHead + u"1. Step"_s);
    EXPECT_EQ(
        log.startingWith(u"workflow_changes.log write failed: FileSystemException: "_s).size(), 1);
    EXPECT_TRUE(log.anyContains(u"Saved plan for agent nolog"_s));
}

// One folder for each starting state is set up, then a single run has to handle them all and leave
// the shared folders untouched.
CORO_TEST_F(PlannerServiceTest, MigrateAllPlansSkipsTheSharedFolders)
{
    putUnderAgents(u"kb/incoming/notes_events.jsonl"_s, u"{}\n"_s);
    // Empty, just like the agent folder "empty" below, which does get a starter. So the name
    // decides here and not the content.
    FileIo::ensureDirectory(underAgents(u"mcpdata"_s));
    putUnderAgents(u"intake/orders_events.jsonl"_s, u"{}\n"_s);
    // Plain files directly under the agents folder must be passed over.
    putUnderAgents(u"notes.txt"_s, u"a file, not an agent"_s);
    // Already canonical, which shows that migration writes and logs even when the text does not
    // change. readPlan would leave this file alone.
    putUnderAgents(u"canon/instructions/agent_workflow.md"_s, kStarter);
    putUnderAgents(u"canon/execution_plan.md"_s, u"stale"_s);
    putUnderAgents(u"messy/instructions/agent_workflow.md"_s, u"1. Step\r\n"_s);
    putUnderAgents(u"rootcopy/agent_workflow.md"_s, u"1. Root"_s);
    putUnderAgents(u"compat/execution_plan.md"_s, u"1. Compat"_s);
    putUnderAgents(u"legacy/plan.txt"_s, u"1. Legacy"_s);
    // A leading dot does not exclude a folder; this one is seeded like any other agent.
    FileIo::ensureDirectory(underAgents(u".hidden"_s));
    FileIo::ensureDirectory(underAgents(u"empty"_s));

    co_await planner().migrateAllPlans();

    struct Expectation
    {
        QString agentId;
        QString document;
        QString tag;
    };
    // The tags match those of readPlan apart from the "migrate/" prefix. The seed-empty tag marks
    // folders that had no document in any location.
    const Expectation expectations[] = {
        {u"canon"_s, kStarter, u"migrate/normalize"_s},
        {u"messy"_s, kUntitledHead + u"1. Step\n"_s, u"migrate/normalize"_s},
        {u"rootcopy"_s, kUntitledHead + u"1. Root"_s, u"migrate/instructions-dir"_s},
        {u"compat"_s, kUntitledHead + u"1. Compat"_s, u"migrate/compatibility"_s},
        {u"legacy"_s, kUntitledHead + u"1. Legacy"_s, u"migrate/legacy"_s},
        {u".hidden"_s, kStarter, u"migrate/seed-empty"_s},
        {u"empty"_s, kStarter, u"migrate/seed-empty"_s},
    };
    for (const Expectation &e : expectations) {
        SCOPED_TRACE(e.agentId.toStdString());
        EXPECT_EQ(workflow(e.agentId), e.document);
        // One line per agent: moving an old file and normalising it is a single write.
        EXPECT_EQ(callers(e.agentId), QStringList{e.tag});
    }
    EXPECT_FALSE(FileIo::exists(underAgents(u"canon/execution_plan.md"_s)));
    EXPECT_FALSE(FileIo::exists(underAgents(u"rootcopy/agent_workflow.md"_s)));
    EXPECT_FALSE(FileIo::exists(underAgents(u"compat/execution_plan.md"_s)));
    // As with readPlan, plan.txt survives the migration.
    EXPECT_TRUE(FileIo::exists(underAgents(u"legacy/plan.txt"_s)));

    // Neither a document folder nor a log folder may appear in a shared folder.
    for (const QString &shared : {u"kb"_s, u"mcpdata"_s, u"intake"_s}) {
        SCOPED_TRACE(shared.toStdString());
        EXPECT_FALSE(FileIo::exists(underAgents(shared + u"/instructions"_s)));
        EXPECT_FALSE(FileIo::exists(underAgents(shared + u"/logs"_s)));
    }
    // The full listing also catches additions under other names.
    EXPECT_EQ(FileIo::listEntries(underAgents(u"kb"_s)), QStringList{u"incoming"_s});
    EXPECT_EQ(FileIo::listEntries(underAgents(u"intake"_s)), QStringList{u"orders_events.jsonl"_s});
    EXPECT_TRUE(FileIo::listEntries(underAgents(u"mcpdata"_s)).isEmpty());

    // The next start normalises every agent again and logs one more line each.
    co_await planner().migrateAllPlans();
    // plan.txt still exists, but the canonical file now comes first, so the second run normalises
    // instead of importing the old text again.
    EXPECT_EQ(callers(u"legacy"_s), (QStringList{u"migrate/legacy"_s, u"migrate/normalize"_s}));
    EXPECT_EQ(workflow(u"legacy"_s), kUntitledHead + u"1. Legacy"_s);
}

CORO_TEST_F(PlannerServiceTest, MigrateStopsAtTheFirstFailure)
{
    // "a_broken" sorts first; its instructions folder is a file, so its seed fails.
    putUnderAgents(u"a_broken/instructions"_s, u"not a folder"_s);
    // A healthy agent that sorts after the broken one; it would be seeded if the run went on.
    FileIo::ensureDirectory(underAgents(u"b_fine"_s));
    test::LogCapture log;
    co_await planner().migrateAllPlans();
    // The failure is logged and not thrown, so awaiting the migration succeeds.
    EXPECT_EQ(log.startingWith(u"Error migrating agent workflows: FileSystemException: "_s).size(),
              1)
        << log.messages().join(u'\n').toStdString();
    // No folder was made here, so the order of the agents decides which ones are done before a
    // failure.
    EXPECT_FALSE(FileIo::exists(underAgents(u"b_fine/instructions"_s)));

    // No agents root at all is no failure.
    setEnv("TOVRINAI_AGENTS_ROOT", tempRoot() + u"/nowhere"_s);
    // The paths are set up again so that the changed environment variable takes effect.
    co_await AppPaths::initialize();
    // Removes the failure logged above, which would break the check for an empty log.
    log.clear();
    co_await planner().migrateAllPlans();
    EXPECT_TRUE(log.messages().isEmpty());
    // Migration must not create a missing agents folder.
    EXPECT_FALSE(FileIo::exists(tempRoot() + u"/nowhere"_s));
}

TEST_F(PlannerServiceTest, StarterDocuments)
{
    // In spite of the name, the result is the fixed starter.
    EXPECT_EQ(PlannerService::randomStarterPlan(), kStarter);

    const QList<StarterWorkflow> &starters = themedStarterWorkflows();
    QSet<QString> seen;
    // The choice varies between calls, so many draws are needed to cover the list and to see a
    // difference. With just two equally likely documents, 300 equal draws would have a chance of 1
    // in 2^299.
    for (int i = 0; i < 300; ++i) {
        const QString document = PlannerService::sciFiStarterPlan();
        seen.insert(document);
        const QString title = PlannerService::extractWorkflowTitle(document);
        // The entry is found by its title, so the titles in the list have to be distinct for the
        // body comparison to use the right one.
        const auto entry = std::find_if(starters.begin(), starters.end(),
                                        [&](const StarterWorkflow &s) { return s.title == title; });
        // Stops before entry is dereferenced; the end iterator has no body. The plain assertion
        // works here because this test is not a coroutine.
        ASSERT_NE(entry, starters.end()) << title.toStdString();
        // The title is inserted without escaping, so this comparison holds for titles without
        // quotes, backslashes or newlines.
        EXPECT_EQ(document, u"---\nworkflow_title: \""_s + title + u"\"\nskills_used: []\n---\n\n"_s
                                + entry->body);
    }
    EXPECT_GT(seen.size(), 1);
}

} // namespace
