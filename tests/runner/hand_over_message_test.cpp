/*
 * Checks how a later start's arguments and activation token are packed into a single JSON line and
 * read back, and how raw program arguments become the UTF-8 strings such a message carries.
 * encode() ends the line with a break that parse() does not expect, so the reader strips it first.
 */
#include "runner/hand_over_message.h"

#include "runner/program_arguments.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(HandOverMessageTest, AMessageTravelsAsOneLineAndComesBackWhole)
{
    HandOverMessage message;
    // The empty argument must keep its place, and the line break inside the last one must be
    // escaped, or it would end the message early.
    message.arguments = {"tovrinai://open?x=1", "", "Grüße \"quoted\"\nnext line"};
    message.activationToken = "token-1";
    const QByteArray line = message.encode();
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const std::optional<HandOverMessage> back = HandOverMessage::parse(line.chopped(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->arguments, message.arguments);
    EXPECT_EQ(back->activationToken, "token-1");
}

TEST(HandOverMessageTest, AMessageLongerThanTheLimitIsNotEncoded)
{
    HandOverMessage message;
    // The limit covers the encoded line, not just the text: this argument fills it alone, and the
    // JSON around it goes over. With 100 bytes less, the roughly 40 bytes of wrapping fit.
    message.arguments = {std::string(HandOverMessage::kMaxBytes, 'a')};
    EXPECT_TRUE(message.encode().isEmpty());
    message.arguments = {std::string(HandOverMessage::kMaxBytes - 100, 'a')};
    EXPECT_FALSE(message.encode().isEmpty());
}

TEST(HandOverMessageTest, LinesOfAnotherShapeAreRefusedWithTheirReason)
{
    // The reasons show the order of the checks: JSON, object, arguments, then token. A line
    // lacking both fields would be refused for its arguments. Invalid UTF-8 inside a string counts
    // as invalid JSON.
    const std::pair<QByteArray, QString> cases[] = {
        {"", u"not valid JSON"_s},
        {"{\"arguments\":[\"a\"]", u"not valid JSON"_s},
        {"{\"arguments\":[\"\xc3\x28\"],\"activationToken\":\"\"}", u"not valid JSON"_s},
        {"[]", u"not a JSON object"_s},
        {"{\"activationToken\":\"\"}", u"\"arguments\" is not a list"_s},
        {"{\"arguments\":\"a\",\"activationToken\":\"\"}", u"\"arguments\" is not a list"_s},
        {"{\"arguments\":[\"a\",null],\"activationToken\":\"\"}", u"an argument is not a text"_s},
        {"{\"arguments\":[]}", u"\"activationToken\" is not a text"_s},
        {"{\"arguments\":[],\"activationToken\":7}", u"\"activationToken\" is not a text"_s},
    };
    for (const auto &[line, reason] : cases) {
        SCOPED_TRACE(line.toStdString());
        QString why;
        EXPECT_FALSE(HandOverMessage::parse(line, &why));
        EXPECT_EQ(why, reason);
    }
}

TEST(ProgramArgumentsTest, ArgumentsThatAreNotUtf8BecomeEmptyAndKeepTheirPlace)
{
    // Eight entries with the program's path first, so seven results. The refused ones are a byte
    // UTF-8 never uses, an overlong form, a surrogate and a sequence cut short, which empties its
    // whole argument. The literal before "e" is split because \x9f would otherwise swallow that
    // letter as another hex digit.
    const char *argv[] = {"/opt/tovrinaistudio",
                          "plain",
                          "Gr\xc3\xbc\xc3\x9f"
                          "e",
                          "\xff",
                          "\xc0\xaf",
                          "\xed\xa0\x80",
                          "cut \xe6\x97",
                          "\xf0\x9f\x98\x80",
                          nullptr};
    EXPECT_EQ(ProgramArguments::fromArgv(8, argv),
              (std::vector<std::string>{"plain", "Grüße", "", "", "", "", "\xf0\x9f\x98\x80"}));
    EXPECT_TRUE(ProgramArguments::fromArgv(1, argv).empty());
}

} // namespace
} // namespace tovrin
