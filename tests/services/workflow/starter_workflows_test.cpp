/*
 * Pins down the built-in starter list and the function that turns a drawn number into an index in
 * it. The first test walks the list in step with a table of titles, goals and headings and checks
 * that each body has the same Markdown shape. The second compares exact wording for a few entries,
 * and the third feeds small made-up lists to the draw function so that its results don't depend on
 * the real weights. Order matters throughout, because entries are matched by position.
 */
#include "services/workflow/starter_workflows.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The parts of a starter that differ from entry to entry; the surrounding body layout is rebuilt
// in the test from these.
struct Expected
{
    QString title;
    QString goal;
    QStringList headings;
};

// Row i is compared with starter i, so adding, removing or moving a starter means making the same
// change at the same place here. The headings are also in order, since the lists are compared as
// sequences.
const Expected kExpected[] = {
    {u"Write an Agent Mission Update"_s,
     u"Write a short mission update from an active agent."_s,
     {u"Status"_s, u"Priority"_s, u"Next Action"_s}},
    {u"Respond to an Incoming Signal"_s,
     u"Write a response to an incoming signal."_s,
     {u"Signal"_s, u"Interpretation"_s, u"Response"_s}},
    {u"Prepare an Agent Briefing"_s,
     u"Write a short briefing for an agent before a mission."_s,
     {u"Objective"_s, u"Constraint"_s, u"Expected Outcome"_s}},
    {u"Record an Agent Log"_s,
     u"Write a short log entry from an agent in the field."_s,
     {u"Situation"_s, u"Observation"_s, u"Next Move"_s}},
    {u"Describe an Anomaly"_s,
     u"Write a short report about a strange anomaly."_s,
     {u"Observation"_s, u"Why It Matters"_s, u"Next Step"_s}},
    {u"Send a Remote Agent Transmission"_s,
     u"Write a short transmission from an agent working remotely."_s,
     {u"Location"_s, u"Concern"_s, u"Priority"_s}},
    {u"Draft an Agent Directive"_s,
     u"Write a short directive for an agent to follow."_s,
     {u"Task"_s, u"Constraint"_s, u"Success Condition"_s}},
    {u"Write an Operator Handoff"_s,
     u"Write a short handoff note from one operator to another."_s,
     {u"Current State"_s, u"Needs Attention"_s, u"Recommended Action"_s}},
    {u"Prepare a Crew and Agent Brief"_s,
     u"Write a short briefing for a crew working alongside an agent."_s,
     {u"Situation"_s, u"Shared Priority"_s, u"Immediate Next Step"_s}},
    {u"Compose a Starship Log"_s,
     u"Write a short captain's log entry for a starship on assignment."_s,
     {u"Mission"_s, u"Concern"_s, u"Next Action"_s}},
    {u"Write a Mother System Status"_s,
     u"Write a ship system status update for the crew."_s,
     {u"System Status"_s, u"Operational Risk"_s, u"Crew Guidance"_s}},
    {u"Write a Causality Loop Drill"_s,
     u"Run a short causality loop drill and stop after 5 iterations."_s,
     {u"Iteration"_s, u"Warning Sign"_s, u"Adjustment"_s}},
    {u"Write a Cadet Orientation Brief"_s,
     u"Write a short orientation brief for a new cadet starting at the academy."_s,
     {u"Assignment"_s, u"Cadet Priority"_s, u"Next Exercise"_s}},
    {u"Write a First Contact Greeting"_s,
     u"Write a short greeting to an unknown intelligence."_s,
     {u"Greeting"_s, u"Intent"_s, u"Invitation"_s}},
    {u"Write a Q Continuum Trial"_s,
     u"Write a short trial briefing from a reality-bending judge."_s,
     {u"Charge"_s, u"Test"_s, u"Escape Clause"_s}},
    {u"Write a Pulp Space Adventure Announcement"_s,
     u"Write a dramatic introduction to a space adventure."_s,
     {u"Hero"_s, u"Threat"_s, u"Adventure Begins"_s}},
    {u"Write a Pandora Field Dispatch"_s,
     u"Write a short field dispatch from a remote outpost on Pandora."_s,
     {u"Location"_s, u"Tension"_s, u"Decision"_s}},
    {u"Write a Spice Trade Dispatch"_s,
     u"Write a short dispatch about a fragile interstellar trade mission."_s,
     {u"Situation"_s, u"Strategic Risk"_s, u"Next Move"_s}},
    {u"Write a Foundation Field Report"_s,
     u"Write a short field report from the edge of a fading empire."_s,
     {u"Local Crisis"_s, u"Larger Significance"_s, u"Prediction"_s}},
    {u"Write a Three-Law Incident Report"_s,
     u"Write a Three-Law incident report from the perspective of a service robot."_s,
     {u"Incident"_s, u"Resolution"_s, u"Law Applied"_s}},
    {u"Write a Replicant Case Note"_s,
     u"Write a case note for tracking a replicant lead."_s,
     {u"Lead"_s, u"Risk"_s, u"Assessment"_s}},
    {u"Write a Grid System Brief"_s,
     u"Write a short system brief from inside the Grid."_s,
     {u"Program Status"_s, u"Integrity Threat"_s, u"Next Command"_s}},
    {u"Write a Netrunner Brief"_s,
     u"Write a short netrunner brief before a risky run."_s,
     {u"Job"_s, u"Danger"_s, u"Payoff"_s}},
    {u"Write a Don't Panic Briefing"_s,
     u"Write a Don't Panic briefing for a confusing situation."_s,
     {u"What Happened"_s, u"Why Not to Panic"_s, u"Next Step"_s}},
};

TEST(StarterWorkflowsTest, TheTwentyFourThemedStarters)
{
    const QList<StarterWorkflow> &starters = themedStarterWorkflows();
    // An assertion that stops the test, not an expectation: with more starters than rows, the loop
    // below would read past the end of kExpected.
    ASSERT_EQ(starters.size(), std::size(kExpected));
    // Matches digits, a dot, one space and then some text, as in "1. Invent". It checks the shape
    // of a line and not whether the numbers count up. Being static, the pattern is built once and
    // reused for each line.
    static const QRegularExpression numberedStep(uR"(^\d+\. \S)"_s);
    for (qsizetype i = 0; i < starters.size(); ++i) {
        const StarterWorkflow &starter = starters[i];
        const Expected &expected = kExpected[i];
        SCOPED_TRACE(expected.title.toStdString());
        EXPECT_EQ(starter.title, expected.title);
        // Weights decide how many draws land on an entry, so one with weight 0 would have no draw
        // of its own.
        EXPECT_GT(starter.weight, 0);
        // Ends with "1. " so that the match also proves the steps start at 1, straight after the
        // heading.
        const QString head = u"## Goal\n"_s + expected.goal + u"\n\n## Steps\n1. "_s;
        EXPECT_TRUE(starter.body.startsWith(head)) << starter.body.toStdString();
        // A trailing newline would make the split below yield an empty last line, which is neither
        // a heading item nor a numbered step.
        EXPECT_FALSE(starter.body.endsWith(u'\n'));

        // After the head: numbered steps, with the three headings as items of one of them.
        QStringList headings;
        // The head's last three characters are "1. ", so backing up by 3 keeps the number on the
        // first step and lets it match the pattern like the others.
        for (const QString &line : starter.body.mid(head.size() - 3).split(u'\n')) {
            if (line.startsWith(u"   - `### "_s) && line.endsWith(u'`')) {
                // The prefix is 10 characters long and the closing backtick is 1 more, hence 10
                // and size - 11. For "   - `### Status`", 17 characters, this takes 6 from
                // position 10 and gives "Status".
                headings.append(line.mid(10, line.size() - 11));
            } else {
                // Everything that isn't a heading item must be a step, so blank lines, plain
                // paragraphs and other nested bullets fail here.
                EXPECT_TRUE(numberedStep.match(line).hasMatch()) << line.toStdString();
            }
        }
        // Comparing whole lists catches a missing, extra or reordered heading.
        EXPECT_EQ(headings, expected.headings);
        // Ties the first heading to the sentence that introduces it; the loop above would accept
        // the items under any step.
        EXPECT_TRUE(starter.body.contains(u"using exactly these Markdown headings:\n   - `### "_s
                                          + expected.headings.first()));
    }
}

// Covers the wording that the shape checks let through. Entry 0 is compared in full and the others
// only where their steps depart from its pattern.
TEST(StarterWorkflowsTest, BodiesOfTheNamedEntries)
{
    const QList<StarterWorkflow> &starters = themedStarterWorkflows();
    EXPECT_EQ(starters[0].body,
              u"## Goal\nWrite a short mission update from an active agent.\n\n## Steps\n"
              "1. Invent the agent's current assignment.\n"
              "2. Write the update using exactly these Markdown headings:\n"
              "   - `### Status`\n   - `### Priority`\n   - `### Next Action`\n"
              "3. Put each section in its own block with a blank line between sections.\n"
              "4. Keep each section to 1 or 2 short sentences.\n"
              "5. Make the update clear, concise, and easy to scan."_s);
    // This entry has two preparatory steps, so its writing step is number 3 and the step after the
    // headings is number 4, one higher than in entry 0.
    EXPECT_TRUE(starters[1].body.contains(
        u"## Steps\n1. Imagine a short message that has just arrived.\n"
        "2. Decide what it means or what action it requires.\n3. Write the "_s));
    EXPECT_TRUE(starters[1].body.contains(
        u"`\n4. Put each section in its own block with a blank line between sections.\n"_s));
    // The count of 5 in these steps has to agree with the goal text in kExpected, which also stops
    // after 5 iterations. Matching the end of the body shows that no step follows the fifth.
    EXPECT_TRUE(starters[11].body.endsWith(
        u"## Steps\n1. Invent a shipboard problem, warning, or collision risk that repeats in a "
        u"loop.\n"
        "2. Repeat the following sequence exactly 5 times, once for each iteration.\n"
        "3. For each iteration, write the result using exactly these Markdown headings:\n"
        "   - `### Iteration`\n   - `### Warning Sign`\n   - `### Adjustment`\n"
        "4. Put each iteration in its own block with a blank line between sections.\n"
        "5. On the 5th iteration, show the loop being broken and then stop."_s));
    EXPECT_TRUE(starters[13].body.contains(u"## Steps\n1. Introduce yourself peacefully.\n2. "_s));
}

TEST(StarterWorkflowsTest, DrawWalksTheWeights)
{
    // Builds a list in which only the weights vary; the title and body are fillers.
    const auto weighted = [](std::initializer_list<int> weights) {
        QList<StarterWorkflow> list;
        for (int weight : weights) {
            list.append(StarterWorkflow{u"t"_s, weight, u"b"_s});
        }
        return list;
    };
    // With equal weights of 1, each entry owns exactly one draw, so the index equals the draw.
    const QList<StarterWorkflow> even = weighted({1, 1, 1, 1, 1});
    for (int draw = 0; draw < 5; ++draw) {
        EXPECT_EQ(starterIndexForDraw(even, draw), draw);
    }
    // The weights add up to 6, so valid draws run from 0 to 5. Entry 0 takes draws 0 and 1, entry
    // 1 takes draw 2, and entry 2 takes draws 3 to 5, which makes the boundaries at 2 and 3 the
    // places where an off-by-one would show.
    const QList<StarterWorkflow> uneven = weighted({2, 1, 3});
    const qsizetype expected[] = {0, 0, 1, 2, 2, 2};
    for (int draw = 0; draw < 6; ++draw) {
        EXPECT_EQ(starterIndexForDraw(uneven, draw), expected[draw]) << draw;
    }
    // A draw past the end falls back to the first entry.
    EXPECT_EQ(starterIndexForDraw(uneven, 6), 0);
}

} // namespace
