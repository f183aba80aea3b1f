/*
 * Runs tables of small Markdown documents through one parser and checks how many send-message and
 * delegate-work blocks it finds, and whether it reports a directive at all. The first test judges
 * whole blocks, so fields, recipients, fences and comments all affect the count. The second asks
 * the looser question of whether a document names a directive, and there a block needs no message
 * field. Each case is traced by its name, so a failure points at its table row.
 */
#include "services/workflow/send_message_workflow_parser.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// One document with the number of blocks each finder should return. The pointers don't own their
// text, so whatever they point to must outlive the table.
struct BlockCase
{
    const char *name;
    const char *document;
    int sendMessageBlocks;
    int delegateWorkBlocks;
};

// A send-message block and a delegate-work block with the same body.
std::string both(const std::string &body)
{
    return "```[!SEND_MESSAGE]\n" + body + "```\n\n```[!DELEGATE_WORK]\n" + body + "```\n";
}

// A malformed block is expected to be missing from the result rather than returned half filled, so
// the count alone separates accepted from rejected input.
TEST(SendMessageWorkflowParserTest, CountsWellFormedBlocks)
{
    // These strings stay named locals because the table keeps their c_str() pointers; passing a
    // temporary from both() would leave the pointer dangling before the loop runs.
    const std::string simple = both("to: @writer\nmessage: Draft the report\n");
    // Keys may carry bullets, a message may hold a blank line, and attachment entries count with
    // or without a bullet as long as they are indented.
    const std::string multiLine =
        both("- to: @writer\n- message:\n  First line\n  - second line\n\nattachments:\n"
             "  - ./files/a.md\n  ./files/b.md\n");
    const std::string expectedList =
        both("to: @writer\nmessage: Draft\nexpected_outputs:\n  - report.md\n  - summary\n");
    const std::string expectedOne = both("to: @writer\nmessage: Draft\nexpectedOutputs: report\n");
    // The key alone decides here: even with no value after it, the send-message block is refused
    // while the delegate-work block stands.
    const std::string blankExpected = both("to: @writer\nmessage: Draft\nexpected_outputs:\n");
    const std::string upperCase = both("to: @Writer\nmessage: Draft\n");
    const std::string noAt = both("to: writer\nmessage: Draft\n");
    const std::string noMessage = both("to: @writer\n");
    const std::string blankMessage = both("to: @writer\nmessage:   \n");
    const std::string unknownKey = both("to: @writer\nmessage: Draft\npriority: high\n");
    // Indented text continues a field only when nothing follows the colon on the key's own line,
    // so this block is rejected, unlike the multi-line one above.
    const std::string lineAfterValue = both("to: @writer\nmessage: Draft\n  more text\n");
    const std::string flushLine = both("to: @writer\nmessage:\nnot indented\n");
    const std::string wordColon = both("to: @writer\nmessage:\n  - note: read this\n");
    // "to" and "recipient" fill the same field and the last one wins. The next string shows that a
    // blank later value also wins: falling back to @first would give 1 and 1 instead of 0 and 0.
    const std::string laterRecipient = both("to: @first\nrecipient: @second-2\nmessage: Hi\n");
    const std::string blankRecipient = both("to: @first\nrecipient:\nmessage: Hi\n");
    const BlockCase cases[] = {
        {"simple", simple.c_str(), 1, 1},
        {"bullets, multi-line message, attachment list", multiLine.c_str(), 1, 1},
        {"expected-output list: delegate only", expectedList.c_str(), 0, 1},
        {"one expected output: delegate only", expectedOne.c_str(), 0, 1},
        {"expected outputs field alone", blankExpected.c_str(), 0, 1},
        {"upper-case recipient", upperCase.c_str(), 0, 0},
        {"recipient without at sign", noAt.c_str(), 0, 0},
        {"missing message", noMessage.c_str(), 0, 0},
        {"blank message", blankMessage.c_str(), 0, 0},
        {"unknown key", unknownKey.c_str(), 0, 0},
        {"indented line after a field with a value", lineAfterValue.c_str(), 0, 0},
        {"line without indentation or bullet", flushLine.c_str(), 0, 0},
        {"word and colon in a continuation reads as a field", wordColon.c_str(), 0, 0},
        {"later recipient replaces earlier", laterRecipient.c_str(), 1, 1},
        {"blank later recipient", blankRecipient.c_str(), 0, 0},
        {"indented opener", "  ```[!SEND_MESSAGE]\nto: @writer\nmessage: Hi\n  ```\n", 1, 0},
        {"blank between backticks and directive",
         "``` [!SEND_MESSAGE]\nto: @writer\nmessage: Hi\n```\n", 0, 0},
        {"unclosed block", "```[!SEND_MESSAGE]\nto: @writer\nmessage: Hi\n", 0, 0},
        {"unclosed block ends the search",
         "```[!SEND_MESSAGE]\nto: @a\nmessage: Hi\n```\n```[!SEND_MESSAGE]\nto: @b\n"
         "```[!SEND_MESSAGE]\nto: @c\nmessage: Hi\n",
         1, 0},
        {"two blocks, CR LF line ends",
         "```[!SEND_MESSAGE]\r\nto: @a\r\nmessage: Hi\r\n```\r\n```[!SEND_MESSAGE]\r\nto: @b\r\n"
         "message: Yo\r\n```\r\n",
         2, 0},
        {"block inside a comment",
         "[!COMMENT]\n```[!SEND_MESSAGE]\nto: @writer\nmessage: Hi\n```\n[/!COMMENT]\n", 0, 0},
        {"comment line inside a block",
         "```[!SEND_MESSAGE]\nto: @writer\n[!COMMENT] who to ask\nmessage: Hi\n```\n", 1, 0},
        {"empty", "", 0, 0},
        {"lone carriage returns and non-ASCII",
         "```[!SEND_MESSAGE]\rto: @x\nmessage: Grüße \xe2\x80\x94 ok\n```\n", 0, 0},
    };
    const SendMessageWorkflowParser parser;
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString document = QString::fromUtf8(c.document);
        EXPECT_EQ(parser.findSendMessageSteps(document).size(), c.sendMessageBlocks);
        EXPECT_EQ(parser.findDelegateWorkSteps(document).size(), c.delegateWorkBlocks);
    }
}

TEST(SendMessageWorkflowParserTest, DirectiveTests)
{
    // Holds yes-or-no answers instead of counts, since the contains functions only report whether
    // a directive is present.
    struct Case
    {
        const char *name;
        const char *document;
        bool sendMessage;
        bool chatMessage;
    };
    // The first row has no message field yet expects true, while the same omission gives a count
    // of 0 in the test above. In the second row the unclosed opener settles the answer, so the
    // later numbered step naming the directive doesn't turn it true.
    const Case cases[] = {
        {"closed block", "```[!SEND_MESSAGE]\nto: @a\n```\n", true, false},
        {"opener without closing fence decides false",
         "```[!SEND_MESSAGE]\nto: @a\n3. Then [!SEND_MESSAGE] again\n", false, false},
        {"numbered step naming the directive", "1. Read\n2. Use [!SEND_MESSAGE] to hand off\n",
         true, false},
        {"chat directive on a step", "1. Ask [!CHAT_MESSAGE] @peer\n", false, true},
        {"only inside a one-line comment", "[!COMMENT] use [!SEND_MESSAGE] later\n", false, false},
        {"only inside a comment block",
         "[!COMMENT]\n[!SEND_MESSAGE]\n[!CHAT_MESSAGE]\n[/!COMMENT]\n", false, false},
        {"other fence lines are passed over", "```python\n[x] ```[!SEND_MESSAGE]\n```\n", true,
         false},
        {"a fence line naming it is passed over", "``` [!SEND_MESSAGE]\n", false, false},
        {"empty", "", false, false},
    };
    const SendMessageWorkflowParser parser;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString document = QString::fromUtf8(c.document);
        EXPECT_EQ(parser.containsSendMessageDirective(document), c.sendMessage);
        EXPECT_EQ(parser.containsChatMessageDirective(document), c.chatMessage);
        // No document in this table names the delegate-work directive, so a true here would mean
        // one directive is being mistaken for another.
        EXPECT_FALSE(parser.containsDelegateWorkDirective(document));
    }
}

} // namespace
