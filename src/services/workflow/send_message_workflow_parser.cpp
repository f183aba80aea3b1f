/*
 * Finds the hand-over blocks of a workflow document and tells whether a directive occurs in it at
 * all. Both questions start from the same comment-stripped lines but are answered separately: the
 * step searches cut out each closed block and parse its fields, dropping a block that breaks a
 * rule without an error, while the directive checks look only at fences and bare mentions. A
 * directive can therefore be reported as present although no step is found for it. The only shared
 * state is constant strings and patterns built on first use.
 */
#include "services/workflow/send_message_workflow_parser.h"

#include "models/ecma_text.h"
#include "services/workflow/workflow_comment_stripper.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// An opener is this fence directly followed by the directive, so a line with a space between the
// two is no opener.
const QString kFence = u"```"_s;
const QString kSendMessage = u"[!SEND_MESSAGE]"_s;
const QString kDelegateWork = u"[!DELEGATE_WORK]"_s;
const QString kChatMessage = u"[!CHAT_MESSAGE]"_s;

// The patterns are read as ECMAScript reads them; see EcmaText for \s and ".".
const QRegularExpression &aliasPattern()
{
    // A lower-case letter must follow the @: "@ops-2" passes, while "@Ops", "@2ops" and "ops" do
    // not.
    static const QRegularExpression pattern(u"^@[a-z][a-z0-9-]*$"_s);
    return pattern;
}

const QRegularExpression &fieldLinePattern()
{
    // The tail is optional, so a key with nothing after its colon still matches and yields an
    // empty value.
    static const QRegularExpression pattern(u"^([A-Za-z_][A-Za-z0-9_]*):(?:"_s
                                            + EcmaText::spaceClass() + u"*("_s
                                            + EcmaText::anyCharClass() + u"*))?$"_s);
    return pattern;
}

const QRegularExpression &bulletPattern()
{
    // The white space is required, so "*urgent*" keeps its asterisk and is not taken for a bullet.
    static const QRegularExpression pattern(u"^[-*+]"_s + EcmaText::spaceClass() + u'+');
    return pattern;
}

const QRegularExpression &lineBreakPattern()
{
    static const QRegularExpression pattern(u"\\r?\\n"_s);
    return pattern;
}

// What a well-formed block holds; callers see only how many there are.
struct ParsedWorkflowBlock
{
    QString recipientAlias;
    QString message;
    QStringList attachments;
    QStringList expectedOutputs;
};

QStringList uncommentedLines(const QString &document)
{
    // Stripping comes first, so a commented-out fence can neither open nor close a block.
    return WorkflowCommentStripper::strip(document, true).split(lineBreakPattern());
}

// The trimmed line without one leading bullet, trimmed again.
QString stripOptionalBullet(const QString &line)
{
    QString text = EcmaText::trimmed(line);
    const QRegularExpressionMatch bullet = bulletPattern().match(text);
    if (bullet.hasMatch()) {
        text = EcmaText::trimmed(text.mid(bullet.capturedEnd()));
    }
    return text;
}

// A continuation line stands indented or bulleted and holds something besides them.
bool isAttachmentLine(const QString &line)
{
    if (line.isEmpty()) {
        return false;
    }
    const bool indented = EcmaText::trimmed(line.left(1)).isEmpty();
    const bool bulleted = bulletPattern().match(line).hasMatch();
    return (indented || bulleted) && !stripOptionalBullet(line).isEmpty();
}

enum class Continuation { none, message, attachments, expectedOutputs };

// Reads the lines between the fences as fields in any order; one line that fits nowhere rejects
// the whole block. A repeated recipient or message replaces the earlier one, while attachments and
// expected outputs add up. A valid alias and a message with some text are required, the rest may
// be absent.
std::optional<ParsedWorkflowBlock> parseBody(const QStringList &body, bool allowExpectedOutputs)
{
    ParsedWorkflowBlock block;
    QStringList messageLines;
    bool hasRecipient = false;
    Continuation continuation = Continuation::none;
    for (const QString &line : body) {
        if (EcmaText::trimmed(line).isEmpty()) {
            continue;
        }
        const QString text = stripOptionalBullet(line);
        // The field test runs before the continuation test, so an indented "Note: later" below an
        // empty message key counts as an unknown field and rejects the block.
        const QRegularExpressionMatch field = fieldLinePattern().match(text);
        if (field.hasMatch()) {
            const QString key = field.captured(1);
            const QString value = EcmaText::trimmed(field.captured(2));
            // Every field ends the continuation before it, and only an empty value starts a new
            // one: after "message: hi" an indented line has nowhere to go and rejects the block.
            continuation = Continuation::none;
            if (key == u"to"_s || key == u"recipientAlias"_s || key == u"recipient"_s) {
                block.recipientAlias = value;
                hasRecipient = true;
            } else if (key == u"message"_s) {
                messageLines = value.isEmpty() ? QStringList() : QStringList{value};
                if (value.isEmpty()) {
                    continuation = Continuation::message;
                }
            } else if (key == u"attachments"_s) {
                if (value.isEmpty()) {
                    continuation = Continuation::attachments;
                } else {
                    block.attachments.append(value);
                }
            } else if (key == u"expected_outputs"_s || key == u"expectedOutputs"_s) {
                if (!allowExpectedOutputs) {
                    return std::nullopt;
                }
                if (value.isEmpty()) {
                    continuation = Continuation::expectedOutputs;
                } else {
                    block.expectedOutputs.append(value);
                }
            } else {
                return std::nullopt;
            }
            continue;
        }
        if (continuation == Continuation::none || !isAttachmentLine(line)) {
            return std::nullopt;
        }
        switch (continuation) {
        case Continuation::message:
            // Bullet and indent are already gone: "- a" and "- b" give a message of the two lines
            // "a" and "b".
            messageLines.append(text);
            break;
        case Continuation::attachments:
            block.attachments.append(text);
            break;
        case Continuation::expectedOutputs:
            block.expectedOutputs.append(text);
            break;
        case Continuation::none:
            break;
        }
    }
    block.message = messageLines.join(u'\n');
    if (!hasRecipient || !aliasPattern().match(block.recipientAlias).hasMatch()
        || EcmaText::trimmed(block.message).isEmpty()) {
        return std::nullopt;
    }
    for (const QString &output : std::as_const(block.expectedOutputs)) {
        if (EcmaText::trimmed(output).isEmpty()) {
            return std::nullopt;
        }
    }
    return block;
}

// Collects the closed blocks that parse, in document order. A malformed block leaves no gap: of
// three blocks with a bad second one, the others come out at positions 0 and 1.
QList<ParsedWorkflowBlock> findBlocks(const QString &document, const QString &directive,
                                      bool allowExpectedOutputs)
{
    const QString opener = kFence + directive;
    const QStringList lines = uncommentedLines(document);
    QList<ParsedWorkflowBlock> blocks;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (EcmaText::trimmed(lines[i]) != opener) {
            continue;
        }
        qsizetype close = i + 1;
        while (close < lines.size() && EcmaText::trimmed(lines[close]) != kFence) {
            ++close;
        }
        if (close >= lines.size()) {
            break; // an unclosed block runs to the end of the text
        }
        if (std::optional<ParsedWorkflowBlock> block =
                parseBody(lines.mid(i + 1, close - i - 1), allowExpectedOutputs)) {
            blocks.append(std::move(*block));
        }
        // A rejected block is skipped as a whole too, so the search resumes after its closing
        // fence.
        i = close;
    }
    return blocks;
}

// Never parses the block, so a closed fence counts even if its fields are malformed.
bool containsDirective(const QString &document, const QString &directive)
{
    const QString opener = kFence + directive;
    const QStringList lines = uncommentedLines(document);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = EcmaText::trimmed(lines[i]);
        if (line == opener) {
            for (qsizetype j = i + 1; j < lines.size(); ++j) {
                if (EcmaText::trimmed(lines[j]) == kFence) {
                    return true;
                }
            }
            // No closing fence follows here, so a later opener could not be closed either; bare
            // mentions further down no longer count.
            return false;
        }
        // Only the fence line itself is passed over; the lines inside some other fenced block are
        // still searched for the bare directive.
        if (line.startsWith(kFence)) {
            continue;
        }
        if (line.contains(directive)) {
            return true;
        }
    }
    return false;
}

template <typename Reference> QList<Reference> referencesFor(qsizetype count)
{
    QList<Reference> references;
    references.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        references.append(Reference{int(i)});
    }
    return references;
}

} // namespace

QList<SendMessageStepReference>
SendMessageWorkflowParser::findSendMessageSteps(const QString &document) const
{
    // Expected outputs are not allowed here, so a send-message block naming them yields no step.
    return referencesFor<SendMessageStepReference>(
        findBlocks(document, kSendMessage, false).size());
}

QList<DelegateWorkStepReference>
SendMessageWorkflowParser::findDelegateWorkSteps(const QString &document) const
{
    return referencesFor<DelegateWorkStepReference>(
        findBlocks(document, kDelegateWork, true).size());
}

bool SendMessageWorkflowParser::containsSendMessageDirective(const QString &document) const
{
    return containsDirective(document, kSendMessage);
}

bool SendMessageWorkflowParser::containsDelegateWorkDirective(const QString &document) const
{
    return containsDirective(document, kDelegateWork);
}

bool SendMessageWorkflowParser::containsChatMessageDirective(const QString &document) const
{
    return containsDirective(document, kChatMessage);
}

} // namespace tovrin
