/*
 * Holds the built-in workflow texts that a new document can start from and turns a number into a
 * choice among weighted entries. One plain body with placeholder steps stands apart from the
 * themed list, whose entries each carry a name, a weight and a body. The selection draws no random
 * number itself: the caller supplies the draw, gets an index back and looks the entry up in the
 * same list. The texts are built on first use and do not change afterwards.
 */
#include "services/workflow/starter_workflows.h"

using namespace Qt::StringLiterals;

namespace tovrin {

// Gives the plain starter: a goal line and three numbered steps, all of them prompts to be
// overwritten. The text begins at the Goal heading and has neither a title nor front matter, so
// whoever makes a full document of it has to add these. Each call returns a reference to the same
// string; a caller that wants to alter the text has to take a copy.
const QString &newAgentStarterBody()
{
    // A raw literal keeps line breaks and leading blanks as they stand, so what looks like source
    // layout is document text. The lines have to begin at the left margin, because four blanks
    // before a heading would turn it into a code block in Markdown. The text starts right after
    // the opening parenthesis and stops right before the closing one, so there is no line feed at
    // either end.
    static const QString body = uR"md(## Goal
Describe what this agent should accomplish.

## Steps
1. Define the first step.
2. Define the next step.
3. Define what a finished result should include.)md"_s;
    return body;
}

// Gives the themed entries, whose bodies share one pattern: a goal, then numbered steps that
// prescribe three headings for the result. Those headings stand in backticks, so Markdown shows
// them as code and does not take them for headings of the workflow itself. Their bullets are
// indented by three blanks, which nests them under the numbered step; with less indent they would
// break the numbered list apart. The causality loop entry differs in repeating its headings for 5
// iterations.
const QList<StarterWorkflow> &themedStarterWorkflows()
{
    // Each entry gives its name, its weight and its body, in that order. All 24 weights are 1, so
    // they add up to 24, and the draws 0 to 23 pick each entry exactly once. Raising the first
    // weight to 3 would make the sum 26 and give that entry the draws 0 to 2. The range of the
    // draw has to grow with the sum: if it stayed at 0 to 23, the last two entries could no longer
    // be reached.
    static const QList<StarterWorkflow> starters = {
        {u"Write an Agent Mission Update"_s, 1, uR"md(## Goal
Write a short mission update from an active agent.

## Steps
1. Invent the agent's current assignment.
2. Write the update using exactly these Markdown headings:
   - `### Status`
   - `### Priority`
   - `### Next Action`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the update clear, concise, and easy to scan.)md"_s},
        {u"Respond to an Incoming Signal"_s, 1, uR"md(## Goal
Write a response to an incoming signal.

## Steps
1. Imagine a short message that has just arrived.
2. Decide what it means or what action it requires.
3. Write the response using exactly these Markdown headings:
   - `### Signal`
   - `### Interpretation`
   - `### Response`
4. Put each section in its own block with a blank line between sections.
5. Keep each section to 1 or 2 short sentences.
6. Make the response calm, clear, and easy to act on.)md"_s},
        {u"Prepare an Agent Briefing"_s, 1, uR"md(## Goal
Write a short briefing for an agent before a mission.

## Steps
1. Invent the mission the agent is about to begin.
2. Write the briefing using exactly these Markdown headings:
   - `### Objective`
   - `### Constraint`
   - `### Expected Outcome`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the briefing focused, direct, and easy to follow.)md"_s},
        {u"Record an Agent Log"_s, 1, uR"md(## Goal
Write a short log entry from an agent in the field.

## Steps
1. Invent where the agent is and what it is doing.
2. Write the log entry using exactly these Markdown headings:
   - `### Situation`
   - `### Observation`
   - `### Next Move`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the log entry factual, vivid, and easy to scan.)md"_s},
        {u"Describe an Anomaly"_s, 1, uR"md(## Goal
Write a short report about a strange anomaly.

## Steps
1. Invent a strange anomaly the agent has just encountered.
2. Write the report using exactly these Markdown headings:
   - `### Observation`
   - `### Why It Matters`
   - `### Next Step`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the report precise, curious, and easy to scan.)md"_s},
        {u"Send a Remote Agent Transmission"_s, 1, uR"md(## Goal
Write a short transmission from an agent working remotely.

## Steps
1. Invent where the agent is working and what it has found.
2. Write the transmission using exactly these Markdown headings:
   - `### Location`
   - `### Concern`
   - `### Priority`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the transmission brief, urgent, and easy to scan.)md"_s},
        {u"Draft an Agent Directive"_s, 1, uR"md(## Goal
Write a short directive for an agent to follow.

## Steps
1. Invent a task that an agent must carry out.
2. Write the directive using exactly these Markdown headings:
   - `### Task`
   - `### Constraint`
   - `### Success Condition`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the directive unambiguous, concise, and easy to follow.)md"_s},
        {u"Write an Operator Handoff"_s, 1, uR"md(## Goal
Write a short handoff note from one operator to another.

## Steps
1. Invent the shift that is ending and the work still in progress.
2. Write the handoff note using exactly these Markdown headings:
   - `### Current State`
   - `### Needs Attention`
   - `### Recommended Action`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the handoff note practical, concise, and easy to scan.)md"_s},
        {u"Prepare a Crew and Agent Brief"_s, 1, uR"md(## Goal
Write a short briefing for a crew working alongside an agent.

## Steps
1. Invent a situation that a crew and an agent must handle together.
2. Write the briefing using exactly these Markdown headings:
   - `### Situation`
   - `### Shared Priority`
   - `### Immediate Next Step`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the briefing cooperative, clear, and easy to scan.)md"_s},
        {u"Compose a Starship Log"_s, 1, uR"md(## Goal
Write a short captain's log entry for a starship on assignment.

## Steps
1. Invent the starship's current assignment.
2. Write the log entry using exactly these Markdown headings:
   - `### Mission`
   - `### Concern`
   - `### Next Action`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the log entry composed, concise, and easy to scan.)md"_s},
        {u"Write a Mother System Status"_s, 1, uR"md(## Goal
Write a ship system status update for the crew.

## Steps
1. Invent the state of the ship's main systems.
2. Write the status update using exactly these Markdown headings:
   - `### System Status`
   - `### Operational Risk`
   - `### Crew Guidance`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the status update calm, precise, and easy to scan.)md"_s},
        {u"Write a Causality Loop Drill"_s, 1, uR"md(## Goal
Run a short causality loop drill and stop after 5 iterations.

## Steps
1. Invent a shipboard problem, warning, or collision risk that repeats in a loop.
2. Repeat the following sequence exactly 5 times, once for each iteration.
3. For each iteration, write the result using exactly these Markdown headings:
   - `### Iteration`
   - `### Warning Sign`
   - `### Adjustment`
4. Put each iteration in its own block with a blank line between sections.
5. On the 5th iteration, show the loop being broken and then stop.)md"_s},
        {u"Write a Cadet Orientation Brief"_s, 1, uR"md(## Goal
Write a short orientation brief for a new cadet starting at the academy.

## Steps
1. Invent the cadet's first assignment at the academy.
2. Write the brief using exactly these Markdown headings:
   - `### Assignment`
   - `### Cadet Priority`
   - `### Next Exercise`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the brief encouraging, clear, and easy to scan.)md"_s},
        {u"Write a First Contact Greeting"_s, 1, uR"md(## Goal
Write a short greeting to an unknown intelligence.

## Steps
1. Introduce yourself peacefully.
2. Write the greeting using exactly these Markdown headings:
   - `### Greeting`
   - `### Intent`
   - `### Invitation`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the greeting friendly, respectful, and easy to understand.)md"_s},
        {u"Write a Q Continuum Trial"_s, 1, uR"md(## Goal
Write a short trial briefing from a reality-bending judge.

## Steps
1. Invent the charge that the judge brings against the crew.
2. Write the trial briefing using exactly these Markdown headings:
   - `### Charge`
   - `### Test`
   - `### Escape Clause`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the trial briefing theatrical, playful, and easy to scan.)md"_s},
        {u"Write a Pulp Space Adventure Announcement"_s, 1, uR"md(## Goal
Write a dramatic introduction to a space adventure.

## Steps
1. Invent a bold hero and the danger ahead.
2. Write the announcement using exactly these Markdown headings:
   - `### Hero`
   - `### Threat`
   - `### Adventure Begins`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the announcement dramatic, lively, and easy to read aloud.)md"_s},
        {u"Write a Pandora Field Dispatch"_s, 1, uR"md(## Goal
Write a short field dispatch from a remote outpost on Pandora.

## Steps
1. Invent what is happening at the outpost.
2. Write the dispatch using exactly these Markdown headings:
   - `### Location`
   - `### Tension`
   - `### Decision`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the dispatch vivid, tense, and easy to scan.)md"_s},
        {u"Write a Spice Trade Dispatch"_s, 1, uR"md(## Goal
Write a short dispatch about a fragile interstellar trade mission.

## Steps
1. Invent the trade mission and what threatens it.
2. Write the dispatch using exactly these Markdown headings:
   - `### Situation`
   - `### Strategic Risk`
   - `### Next Move`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the dispatch measured, strategic, and easy to scan.)md"_s},
        {u"Write a Foundation Field Report"_s, 1, uR"md(## Goal
Write a short field report from the edge of a fading empire.

## Steps
1. Invent a crisis at the edge of the empire.
2. Write the field report using exactly these Markdown headings:
   - `### Local Crisis`
   - `### Larger Significance`
   - `### Prediction`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the field report calm, far-sighted, and easy to scan.)md"_s},
        {u"Write a Three-Law Incident Report"_s, 1, uR"md(## Goal
Write a Three-Law incident report from the perspective of a service robot.

## Steps
1. Invent an incident in which the robot had to choose how to act.
2. Write the incident report using exactly these Markdown headings:
   - `### Incident`
   - `### Resolution`
   - `### Law Applied`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the incident report logical, polite, and easy to scan.)md"_s},
        {u"Write a Replicant Case Note"_s, 1, uR"md(## Goal
Write a case note for tracking a replicant lead.

## Steps
1. Invent a lead that points to a hidden replicant.
2. Write the case note using exactly these Markdown headings:
   - `### Lead`
   - `### Risk`
   - `### Assessment`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the case note terse, moody, and easy to scan.)md"_s},
        {u"Write a Grid System Brief"_s, 1, uR"md(## Goal
Write a short system brief from inside the Grid.

## Steps
1. Invent the state of the program you are running.
2. Write the system brief using exactly these Markdown headings:
   - `### Program Status`
   - `### Integrity Threat`
   - `### Next Command`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the system brief sharp, precise, and easy to scan.)md"_s},
        {u"Write a Netrunner Brief"_s, 1, uR"md(## Goal
Write a short netrunner brief before a risky run.

## Steps
1. Invent the job the netrunner is about to take.
2. Write the brief using exactly these Markdown headings:
   - `### Job`
   - `### Danger`
   - `### Payoff`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the brief fast, edgy, and easy to scan.)md"_s},
        {u"Write a Don't Panic Briefing"_s, 1, uR"md(## Goal
Write a Don't Panic briefing for a confusing situation.

## Steps
1. Invent a confusing situation that has just happened.
2. Write the briefing using exactly these Markdown headings:
   - `### What Happened`
   - `### Why Not to Panic`
   - `### Next Step`
3. Put each section in its own block with a blank line between sections.
4. Keep each section to 1 or 2 short sentences.
5. Make the briefing reassuring, light-hearted, and easy to scan.)md"_s},
    };
    // The reference stays valid between calls, and the language guarantees that the list is built
    // once even if several threads make the first call together. As the list is constant, an index
    // computed for it still names the same entry on a later call.
    return starters;
}

// Maps a draw to an index by laying the weights end to end: each entry owns as many consecutive
// draws as its weight, starting at the sum of the weights before it. With weights 2, 1 and 3, the
// draws 0 and 1 give index 0, draw 2 gives index 1, and draws 3 to 5 give index 2. The draw should
// run from 0 to one less than the sum, and no weight may be negative, or these stretches would
// overlap.
qsizetype starterIndexForDraw(const QList<StarterWorkflow> &starters, int draw)
{
    // The position of the draw counted from the start of the entry being looked at. With weights
    // 2, 1 and 3 and a draw of 4 it goes from 4 to 2 to 1, and 1 lies within the last weight, so
    // the result is index 2.
    int remaining = draw;
    for (qsizetype i = 0; i < starters.size(); ++i) {
        // The comparison is strict because positions count from 0: an entry of weight 1 owns
        // position 0 alone, and a "less or equal" would also give it the first draw of its
        // neighbour. An entry of weight 0 is passed over for every draw in range. A negative draw
        // is below the first weight at once and gives index 0.
        if (remaining < starters[i].weight) {
            return i;
        }
        // The test above has shown that the rest is at least this weight, so the subtraction
        // cannot take it below 0.
        remaining -= starters[i].weight;
    }
    // Reached when the draw is not below the sum of the weights, such as 24 for the themed list,
    // and when the list is empty. A draw that is too large falls back to the first entry. For an
    // empty list 0 is no valid index, so a caller has to know that the list holds an entry before
    // using the result.
    return 0;
}

} // namespace tovrin
