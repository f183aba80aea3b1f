/*
 * Composes the instruction text that tells the model how to behave in a run. The builder reads the
 * agent's pages and scalars, turns them into blocks, adds the caller's phase text and the rules
 * for required skills, and puts the profile's own instructions in front. composePhaseInstructions
 * joins several texts into one optional of the kind the builder takes as phase text. The other
 * functions return rule texts for particular kinds of run; they read no stored state, so the same
 * arguments give the same text.
 */
#include "services/runs/runtime_instructions.h"

#include "models/ecma_text.h"
#include "services/agents/skill_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_workspace_service.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Uses the same trimming as the code that stores the texts, so a text judged not blank cannot
// become empty when it is trimmed afterwards.
bool isBlank(const QString &text)
{
    return EcmaText::trimmed(text).isEmpty();
}

QString pagesBlock(const QList<AgentPage> &pages)
{
    // An empty list still gives a line, so the model is told that there are no pages. The
    // update_page hint is left out, in step with RunToolResolver, which does not add that tool
    // from the always available ones when the agent has no pages.
    if (pages.isEmpty()) {
        return u"Your pages: (none yet)"_s;
    }
    QStringList lines{u"Your pages:"_s};
    for (const AgentPage &page : pages) {
        lines.append(u"- "_s + page.name);
    }
    lines.append(u"Use update_page(page, data={...}) to update a page with fresh data values."_s);
    return lines.join(u'\n');
}

// Lists each scalar with its description, so a scalar "price" described as "Daily close" becomes
// "- price: Daily close".
QString dataBlock(const QList<AgentScalar> &scalars)
{
    if (scalars.isEmpty()) {
        return u"Your data: (no scalars defined yet \u2014 ask the user to define one via Planner "
               "scalar mode before publishing to it)"_s;
    }
    QStringList lines{u"Your data:"_s};
    for (const AgentScalar &scalar : scalars) {
        lines.append(u"- "_s + scalar.name + u": "_s + scalar.description);
    }
    // The closing rule ties publishing to the names listed just above, so the list and this
    // sentence belong in the same block.
    lines.append(
        u"Use publish_scalar(name, value, as_of?) to publish a fresh value \u2014 only for "
        "names listed above. If a fact worth publishing has no matching scalar, tell the "
        "user to define one first via Planner scalar mode; do not invent a new name."_s);
    return lines.join(u'\n');
}

} // namespace

RuntimeInstructions::RuntimeInstructions(AgentWorkspaceService &workspaceService,
                                         SkillService &skillService)
    : m_workspaceService(workspaceService)
    , m_skillService(skillService)
{
}

// Strings and lists are taken by value because they are needed again after the awaits. Errors from
// reading pages or scalars are not caught here and reach the awaiting caller, whereas an
// unreadable skill only changes the text.
QCoro::Task<QString>
RuntimeInstructions::buildRuntimeAgentInstructions(QString agentId, QString profileInstructions,
                                                   std::optional<QString> phaseText,
                                                   QStringList requiredSkills)
{
    const QList<AgentPage> pages = co_await AgentPageService::instance().listPages(agentId);
    const QList<AgentScalar> scalars = co_await AgentScalarService::instance().listScalars(agentId);

    // The order here is the order in the finished text; phase text and skill rules are appended
    // behind these three.
    QStringList sections{m_workspaceService.workspaceInstructions(agentId), pagesBlock(pages),
                         dataBlock(scalars)};
    // An absent phase text and a blank one have the same effect: no section is added.
    if (phaseText && !isBlank(*phaseText)) {
        sections.append(EcmaText::trimmed(*phaseText));
    }
    if (!requiredSkills.isEmpty()) {
        QStringList lines{u"Execution-plan skill requirements:"_s};
        for (const QString &skill : requiredSkills) {
            lines.append(u"- "_s + skill);
        }
        // The blocks come back as one string with its own line breaks and go in as a single entry,
        // between the list of skills and the rules for loading them.
        const QString blocks = co_await buildSkillFrontMatterBlocks(agentId, requiredSkills);
        if (!blocks.isEmpty()) {
            lines.append(u"Loaded skill front matter:"_s);
            lines.append(blocks);
        }
        lines.append(u"You must use tool \"load_skill\" to load each listed skill before using its "
                     "guidance."_s);
        lines.append(u"Tools declared by loaded skills are available in this run; when a workflow "
                     "step requires a skill-backed action, call the declared tool instead of "
                     "answering from general model knowledge."_s);
        lines.append(u"Do not ask the user to provide skill content manually."_s);
        // Joined with single newlines so that the skill rules form one section; blank lines are
        // kept for the gaps between sections.
        sections.append(lines.join(u'\n'));
    }

    QStringList body;
    // Blank sections are dropped before joining, since each would otherwise leave an extra gap in
    // the text.
    for (const QString &section : sections) {
        if (!isBlank(section)) {
            body.append(section);
        }
    }
    const QString bodyText = body.join(u"\n\n"_s);
    // The profile text is tested for blankness but passed on untrimmed. A profile "P" with
    // sections "A" and "B" gives "P", "A" and "B" with a blank line between each two.
    if (isBlank(profileInstructions)) {
        co_return bodyText;
    }
    if (isBlank(bodyText)) {
        co_return profileInstructions;
    }
    co_return profileInstructions + u"\n\n"_s + bodyText;
}

// Gives one block per requested skill, in the order asked and with repeats kept. A failed read
// produces an error block and the loop goes on, so one bad skill does not hide the others.
QCoro::Task<QString> RuntimeInstructions::buildSkillFrontMatterBlocks(QString agentId,
                                                                      QStringList requiredSkills)
{
    QStringList blocks;
    for (const QString &skill : requiredSkills) {
        // Declared outside the try block and left empty when the read throws, which is how the
        // code below tells failure from success.
        std::optional<ParsedSkillFile> parsed;
        try {
            parsed = co_await m_skillService.readParsedSkill(agentId, skill);
        } catch (const std::exception &) {
            // Reported to the model below, in place of the skill's front matter.
        }
        if (!parsed) {
            // Only the requested name is known at this point, so it stands as the filename; a
            // successful block shows the filename from the parsed skill instead.
            blocks.append(QStringList{u"---"_s, u"filename: "_s + skill,
                                      u"error: skill_not_found_or_invalid"_s, u"---"_s}
                              .join(u'\n'));
            continue;
        }
        // A skill without tools shows "[]" rather than an empty value; two tools appear as "a, b",
        // without brackets.
        const QString tools = parsed->tools.isEmpty() ? u"[]"_s : parsed->tools.join(u", "_s);
        blocks.append(QStringList{u"---"_s, u"name: "_s + parsed->name,
                                  u"description: "_s + parsed->description,
                                  u"version: "_s + parsed->version, u"tools: "_s + tools,
                                  u"filename: "_s + parsed->filename, u"---"_s}
                          .join(u'\n'));
    }
    co_return blocks.join(u'\n');
}

// Trims each text and drops the blank ones, so " A ", "" and "B" become "A" and "B" with a blank
// line between them.
std::optional<QString> RuntimeInstructions::composePhaseInstructions(const QStringList &texts)
{
    QStringList kept;
    for (const QString &text : texts) {
        const QString trimmed = EcmaText::trimmed(text);
        if (!trimmed.isEmpty()) {
            kept.append(trimmed);
        }
    }
    // No value, rather than an empty string, says that there is nothing to add.
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept.join(u"\n\n"_s);
}

// The text names tools literally, among them run_agent_workflow and request_user_input, which
// RunToolResolver also compares by name, so a renamed tool must be changed in both places. A rule
// spread over several adjacent literals is one list entry; only a comma begins the next line.
QString RuntimeInstructions::userPromptRuntimeInstructions()
{
    return QStringList{
        u"Run Console userPrompt rules:"_s,
        u"- The workspace inventory lists inspectable materials, not known contents."_s,
        u"- Use read_agent_workspace_file(path) before relying on file or workflow contents."_s,
        u"- Read only the workspace files needed for the user request."_s,
        u"- Treat agent_workflow.md as workspace material unless the user asks to run or inspect "
        "it."_s,
        u"- When the user asks to run, follow, or execute the saved workflow, call "
        "run_agent_workflow and then use its returned workflow body as the governing procedure "
        "for this run."_s,
        u"- If a file or workflow reference is ambiguous, ask for clarification."_s,
        u"- Use request_user_input only for required input that blocks the run."_s,
        u"- Do not use ordinary assistant questions to create a waiting run."_s,
        u"- When a response would benefit from visual presentation, use the structured output "
        "format (text/html, text/markdown, or image/svg+xml) described in the developer "
        "instructions instead of plain prose."_s,
        u"- Use semantic HTML, compact CSS, readable tables, and inline SVG/CSS charts. Do not "
        "include JavaScript, event handlers, remote assets, external stylesheets, data URLs, file "
        "URLs, iframes, or forms."_s,
        u"- If send_message is unavailable, draft the message instead of claiming it was sent."_s,
    }
        .join(u'\n');
}

// While the general userPrompt rules tell the model to call run_agent_workflow first, these take
// the saved workflow as given and the user's request as its input.
QString RuntimeInstructions::userPromptWorkflowPhaseInstructions()
{
    return QStringList{
        u"Run Console saved workflow execution rules:"_s,
        u"- Treat the saved workflow as the governing procedure for this userPrompt run."_s,
        u"- Use the triggering user request as the current input/context for the workflow."_s,
        u"- Use request_user_input only for required input that blocks the workflow."_s,
    }
        .join(u'\n');
}

// Covers the part of a plan up to a [!USER_INPUT] step, where the reply should be the question
// alone. The heading is the same as in postUserInputPhaseInstructions(), but the two contradict
// each other if given together: this one stops before the input, the other resumes after it.
QString RuntimeInstructions::preUserInputPhaseInstructions()
{
    return QStringList{
        u"Interactive workflow rules:"_s,
        u"- The active execution-plan slice ends at a [!USER_INPUT] step."_s,
        u"- Execute only the currently provided workflow slice."_s,
        u"- Ask only for the needed user input and then stop."_s,
        u"- Do not perform steps that occur after the [!USER_INPUT] step."_s,
        u"- Do not draft, simulate, or summarize the later output yet."_s,
        u"- Do not include placeholder sections, bullet lists, options, or next actions."_s,
        u"- Do not invent scenario details beyond what is required to ask the question."_s,
        u"- Your response should be a concise request for the missing user input."_s,
        u"- End the final response with [[EXECUTION_STATUS:AWAITING_USER_INPUT]]."_s,
    }
        .join(u'\n');
}

// The completed status is conditional here, because the resumed slice may itself need further
// input, for instance at a second [!USER_INPUT] step.
QString RuntimeInstructions::postUserInputPhaseInstructions()
{
    return QStringList{
        u"Interactive workflow rules:"_s,
        u"- You are resuming after a [!USER_INPUT] step in the execution plan."_s,
        u"- Execute only the currently provided post-user-input workflow slice."_s,
        u"- Treat the latest user message as the continuation input."_s,
        u"- Do not repeat the earlier pre-user-input steps."_s,
        u"- Unless the current slice requires more user input, end the final response with "
        "[[EXECUTION_STATUS:COMPLETED]]."_s,
    }
        .join(u'\n');
}

// Asks for the completed status without exception and forbids follow-up questions, so it does not
// go together with the rules that end a reply in AWAITING_USER_INPUT.
QString RuntimeInstructions::endWorkflowPhaseInstructions()
{
    return QStringList{
        u"End-workflow directive rules:"_s,
        u"- The active execution-plan slice includes a [!END_WORKFLOW] step."_s,
        u"- Execute the current slice completely, then stop."_s,
        u"- Do not ask a follow-up question."_s,
        u"- Do not offer next steps that require a user reply."_s,
        u"- Do not end with an optional prompt such as \"Would you like me to...?\"."_s,
        u"- End the final response with [[EXECUTION_STATUS:COMPLETED]]."_s,
    }
        .join(u'\n');
}

QString
RuntimeInstructions::incomingWorkPhaseInstructions(const std::optional<QString> &coordinationMode)
{
    QStringList lines{
        u"Incoming Work rules:"_s,
        u"- Execute the recipient workflow body included in the prompt."_s,
        u"- Treat the Incoming Work context as task input for that workflow."_s,
        u"- Use copied attachment paths from the Incoming Work context when the workflow needs the "
        "sender-provided files."_s,
        u"- Do not treat sender identity, source run metadata, or chain metadata as prompt context "
        "unless explicitly included in the Incoming Work message."_s,
    };
    // An optional without a value equals neither string, so a run with no coordination mode gets
    // just the general rules. "delegated" and "chat" add two more, because there another agent
    // waits for the reply and a question to a user would find nobody to answer it.
    if (coordinationMode == u"delegated"_s || coordinationMode == u"chat"_s) {
        lines.append(u"- This run has no human user. Your reply goes back to the agent that "
                     "delegated or messaged you, which is waiting on it \u2014 not to a person."_s);
        lines.append(u"- Always end the final response with [[EXECUTION_STATUS:COMPLETED]]. Never "
                     "use [[EXECUTION_STATUS:AWAITING_USER_INPUT]] here, even if your reply "
                     "includes a rhetorical or in-voice question addressed to whoever the "
                     "advice/work is for \u2014 there is no one on this run who can answer it "
                     "before you finish."_s);
    }
    return lines.join(u'\n');
}

// Describes the directives for the same steps that RunToolResolver::appendHandoffDefinitions()
// turns into tools, so both should be given the same value; otherwise the text could authorise an
// action the model is not offered. With no step present the result is empty, which
// composePhaseInstructions() drops.
QString RuntimeInstructions::handoffDirectiveRuntimeInstructions(const WorkflowHandoffSteps &steps)
{
    if (!steps.any()) {
        return {};
    }
    QStringList lines{u"Workflow handoff directive rules:"_s};
    if (steps.sendMessage) {
        lines.append(
            u"- [!SEND_MESSAGE] authorizes the send_message action for peer Work handoff."_s);
    }
    if (steps.delegateWork) {
        lines.append(u"- [!DELEGATE_WORK] authorizes the delegate_work action for supervised "
                     "worker delegation."_s);
    }
    if (steps.chatMessage) {
        lines.append(u"- [!CHAT_MESSAGE] authorizes the chat_message action for a multi-round "
                     "chat exchange. The platform automatically shares this run's chain "
                     "transcript with whichever recipient is messaged \u2014 do not retype any "
                     "prior reply into the message."_s);
    }
    // These last three rules apply to whichever directives are present. With delegateWork alone
    // the text has five lines: the heading, the delegation rule and these three.
    lines.append(u"- The directive marker is not the tool call. Use the corresponding action only "
                 "when executing that workflow step."_s);
    lines.append(u"- Use surrounding workflow prose and current run context to choose "
                 "recipientAlias, message, explicit attachments, and expectedOutputs."_s);
    lines.append(u"- Attachments must be explicit. Do not infer attachments from latest output "
                 "unless the workflow or current context names the file or artifact reference."_s);
    return lines.join(u'\n');
}

} // namespace tovrin
