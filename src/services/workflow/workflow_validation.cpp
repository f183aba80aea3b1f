/*
 * Runs a proposed workflow through a chain of tests and stops at the first that fails. The text
 * loses its outer Markdown fence, is put into canonical form by PlannerService, and is then
 * reduced to a body without front matter and comments. The heading, claim and handoff tests look
 * at that reduced body, while the accepted result is the canonical text. The handoff test counts
 * directive fences itself and compares the counts with what SendMessageWorkflowParser finds.
 */
#include "services/workflow/workflow_validation.h"

#include "models/ecma_text.h"
#include "services/workflow/planner_service.h"
#include "services/workflow/send_message_workflow_parser.h"
#include "services/workflow/workflow_comment_stripper.h"

#include <QRegularExpression>

#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kFence = u"```"_s;
const QString kSendMessageOpener = u"```[!SEND_MESSAGE]"_s;
const QString kDelegateWorkOpener = u"```[!DELEGATE_WORK]"_s;

const QString kEmptyWorkflow = u"Planner returned an empty workflow."_s;
const QString kFrontmatterOnly = u"Planner returned frontmatter without workflow body text."_s;
const QString kNoHeadingOrStep =
    u"Planner returned workflow text without a heading or numbered step."_s;
const QString kClaimedExecution = u"Planner response claimed execution or workspace inspection."_s;
const QString kSendMessageBlock =
    u"Planner returned an invalid [!SEND_MESSAGE] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, and attachments:."_s;
const QString kDelegateWorkBlock =
    u"Planner returned an invalid [!DELEGATE_WORK] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, attachments:, and expected_outputs:."_s;

// These are looked up as plain substrings of the lowercased body, so a new phrase must be written
// in lower case or it can't match.
const std::array kClaimPhrases = {
    u"i read the file", u"i inspected",           u"i ran", u"i wrote", u"file was written",
    u"tool was run",    u"verified the workspace"};

// QString::replace changes its object in place, so it works on a copy and the caller's text stays
// as it was.
QString unixNewlines(const QString &text)
{
    return QString(text).replace(u"\r\n"_s, u"\n"_s);
}

// A heading of one or two hash marks, or a numbered step, at the start of some line. The
// classes are ECMAScript's, as the rule was written for that reading.
const QRegularExpression &headingOrStepPattern()
{
    const QString space = EcmaText::spaceClass();
    const QString nonSpace = EcmaText::nonSpaceClass();
    // MultilineOption lets "^" match at each line start. "## Plan" and "1. Open" match, but "###
    // Plan" does not, since white space must follow the second hash mark, and "1.Open" lacks the
    // space after the dot.
    static const QRegularExpression pattern(u"^"_s + space + u"*(?:#{1,2}|[0-9]+\\.)"_s + space
                                                + u'+' + nonSpace,
                                            QRegularExpression::MultilineOption);
    return pattern;
}

// A leading "---" block: optional white space, a line "---", any lines, a line "---" (the
// shortest such block), and the white space after it.
const QRegularExpression &frontmatterPattern()
{
    const QString space = EcmaText::spaceClass();
    // Without MultilineOption "^" ties the block to the start of the text, so a "---" rule further
    // down is not taken for front matter. The optional middle group lets a block with no lines
    // between its two markers match as well.
    static const QRegularExpression pattern(
        u"^"_s + space + u"*---\\n(?:[\\s\\S]*?\\n)?---(?:\\n|$)"_s + space + u'*');
    return pattern;
}

// Both are used before their definitions, which stand in a later unnamed namespace; within one
// source file that is the same namespace, so these declarations refer to them.
QString bodyAfterFrontmatter(const QString &text);
std::optional<QString> validateHandoffDirectives(const QString &strippedBody);

} // namespace

// A refusal fills result.error and returns at once, so the caller gets one reason at a time and
// the order of the tests decides which.
PlannerWorkflowValidationResult validateProposedWorkflow(const QString &currentText,
                                                         const QString &proposedText)
{
    PlannerWorkflowValidationResult result;
    const QString unwrapped = EcmaText::trimmed(unwrapWholeDocumentMarkdownFence(proposedText));
    if (unwrapped.isEmpty()) {
        result.error = kEmptyWorkflow;
        return result;
    }
    const QString normalized =
        PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(currentText, unwrapped);
    // The canonical form turns a text with neither body nor title into the starter document, so
    // the proposal's own body is tested as well: front matter alone never replaces a workflow.
    const QString body = EcmaText::trimmed(bodyAfterFrontmatter(normalized));
    if (body.isEmpty() || EcmaText::trimmed(bodyAfterFrontmatter(unwrapped)).isEmpty()) {
        result.error = kFrontmatterOnly;
        return result;
    }
    // Comments are removed for the tests alone. A heading inside a comment doesn't count as one,
    // and a claim phrase inside a comment doesn't cause a refusal.
    const QString stripped = EcmaText::trimmed(WorkflowCommentStripper::strip(body));
    if (!headingOrStepPattern().match(stripped).hasMatch()) {
        result.error = kNoHeadingOrStep;
        return result;
    }
    const QString lowered = stripped.toLower();
    for (const char16_t *phrase : kClaimPhrases) {
        if (lowered.contains(QStringView(phrase))) {
            result.error = kClaimedExecution;
            return result;
        }
    }
    if (std::optional<QString> handoffError = validateHandoffDirectives(stripped)) {
        result.error = *handoffError;
        return result;
    }
    result.ok = true;
    // The canonical text goes out with its front matter and comments, not the stripped body used
    // by the tests.
    result.markdown = normalized;
    return result;
}

QString unwrapWholeDocumentMarkdownFence(const QString &text)
{
    const QString trimmed = EcmaText::trimmed(unixNewlines(text));
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    const QStringList lines = trimmed.split(u'\n');
    // With a single line, first() and last() would be the same line, which can't be both opener
    // and closer.
    if (lines.size() < 2) {
        return trimmed;
    }
    const QString opener = EcmaText::trimmed(lines.first()).toLower();
    const bool fenced = (opener == u"```markdown"_s || opener == u"```md"_s)
                        && EcmaText::trimmed(lines.last()) == kFence;
    if (!fenced) {
        return trimmed;
    }
    // Of 5 lines this keeps the middle 3. A fence with nothing inside gives an empty string, which
    // validateProposedWorkflow refuses as an empty workflow.
    return EcmaText::trimmed(lines.mid(1, lines.size() - 2).join(u'\n'));
}

namespace {

// The front matter pattern knows "\n" alone, so line ends are converted first; the returned body
// therefore has "\n" line ends too, whether or not a block was found.
QString bodyAfterFrontmatter(const QString &text)
{
    const QString unix = unixNewlines(text);
    const QRegularExpressionMatch match = frontmatterPattern().match(unix);
    return match.hasMatch() ? unix.mid(match.capturedEnd()) : unix;
}

// Finds broken blocks by comparing counts: two exact openers of a kind for which the parser
// reports one step mean that a block could not be read, and that kind's error is returned. An
// empty optional means that the directives passed.
std::optional<QString> validateHandoffDirectives(const QString &strippedBody)
{
    const QString body = unixNewlines(strippedBody);
    int sendMessageFences = 0;
    int delegateWorkFences = 0;
    for (const QString &rawLine : body.split(u'\n')) {
        const QString line = EcmaText::trimmed(rawLine);
        if (line == kSendMessageOpener) {
            ++sendMessageFences;
        } else if (line == kDelegateWorkOpener) {
            ++delegateWorkFences;
        } else if (line.startsWith(kFence)
                   && (line.contains(u"[!SEND_MESSAGE]"_s)
                       || line.contains(u"[!DELEGATE_WORK]"_s))) {
            return u"Planner returned an invalid handoff directive fence. The opening fence must "
                   "be exactly %1 or %2."_s.arg(kSendMessageOpener, kDelegateWorkOpener);
        }
    }
    const SendMessageWorkflowParser handoffParser;
    if (handoffParser.findSendMessageSteps(body).size() != sendMessageFences) {
        return kSendMessageBlock;
    }
    if (handoffParser.findDelegateWorkSteps(body).size() != delegateWorkFences) {
        return kDelegateWorkBlock;
    }
    return std::nullopt;
}

} // namespace

} // namespace tovrin
