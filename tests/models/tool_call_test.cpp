/*
 * Checks the conversion of tool calls between the forms they take in conversation messages, along
 * with reading roles, writing provider replies and recognising a cancellation. Internally a
 * ToolCall keeps its arguments as text, whatever form they arrived in. Entries are read through
 * ConversationMessage::toolCalls, and each of the two forms can be written back unchanged with its
 * own method.
 */
#include "models/tool_call.h"

#include "models/conversation_message.h"
#include "models/exceptions.h"
#include "models/provider_reply.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// An object is encoded compactly, losing the spaces between its tokens but not those inside a
// string. Text is passed through even if it is not JSON, without added quotes. A null pointer
// stands for missing arguments and gives an empty object.
TEST(ToolCallTest, ArgumentsRuleKeepsTextEncodesValuesAndDefaultsMissing)
{
    const Json object = parseJson(QByteArray(R"({"path": "a b.txt", "n": [1, 2.5]})"));
    const Json notJson = "{not json";
    const Json number = 3;
    EXPECT_EQ(ToolCall::argumentsText(&object), uR"({"path":"a b.txt","n":[1,2.5]})"_s);
    EXPECT_EQ(ToolCall::argumentsText(&notJson), u"{not json"_s);
    EXPECT_EQ(ToolCall::argumentsText(&number), u"3"_s);
    EXPECT_EQ(ToolCall::argumentsText(nullptr), u"{}"_s);
}

TEST(ToolCallTest, ReadsBothEntryFormsAndWritesTheNormalisedOne)
{
    // The form an assistant message of a run keeps: index, decoded arguments, no empty id.
    const Json runEntry = parseJson(QByteArray(
        R"({"type":"function","function":{"index":1,"name":"read_file","arguments":{"filename":"a"}}})"));
    const Json normalised = parseJson(QByteArray(
        R"({"id":"call_1","type":"function","function":{"name":"list","arguments":"{\"q\":1}"}})"));
    // The third entry is not an object and is skipped, so two calls remain.
    const Json message{{"role", "assistant"},
                       {"tool_calls", Json::array({runEntry, normalised, "junk"})}};

    const QList<ToolCall> calls = ConversationMessage::toolCalls(message);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (ToolCall{QString(), u"read_file"_s, uR"({"filename":"a"})"_s}));
    EXPECT_EQ(calls[1], (ToolCall{u"call_1"_s, u"list"_s, uR"({"q":1})"_s}));
    EXPECT_EQ(calls[1].toJson(), normalised);
    // The index is not part of the ToolCall and has to be supplied again. This form decodes the
    // arguments and leaves the empty id out, which makes it equal to the entry that was read.
    EXPECT_EQ(calls[0].toConversationEntry(1), runEntry);
    EXPECT_EQ(ToolCall::fromJson(Json{{"id", "x"}}).arguments, u"{}"_s);
    EXPECT_TRUE(ConversationMessage::toolCalls(Json{{"role", "assistant"}}).isEmpty());
}

// The fallback is used when the role is missing. A message that is not an object gives an empty
// role instead of an error.
TEST(ToolCallTest, RolesAreComparedTrimmedAndLowerCased)
{
    EXPECT_EQ(ConversationMessage::role(Json{{"role", " Tool "}}), u"tool"_s);
    EXPECT_EQ(ConversationMessage::role(Json{{"content", "x"}}, u"user"_s), u"user"_s);
    EXPECT_EQ(ConversationMessage::role(Json("text")), QString());
}

TEST(ToolCallTest, ProviderReplyHasExactlyItsFiveKeys)
{
    ProviderReply reply;
    reply.responseId = u"resp_1"_s;
    reply.text = u"Hi"_s;
    reply.toolCalls = {ToolCall{u"c"_s, u"n"_s, u"{}"_s}};
    reply.usage.provider = u"openai"_s;
    const Json json = reply.toJson();
    // Collected in iteration order, so the comparison fixes the order of the keys as well as their
    // number. The output was not set and still appears, as an empty array.
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"response_id", "text", "output", "tool_calls", "usage"}));
    EXPECT_EQ(json["output"], Json::array());
    EXPECT_EQ(json["tool_calls"][0]["function"]["name"], "n");
    EXPECT_EQ(json["usage"], reply.usage.toJson());
}

TEST(ToolCallTest, CancellationIsRecognisedByItsType)
{
    try {
        throw ExecutionCancelledException();
    } catch (const Exception &error) {
        EXPECT_TRUE(dynamic_cast<const ExecutionCancelledException *>(&error));
        EXPECT_TRUE(error.message().isEmpty());
        EXPECT_EQ(errorText(error), u"ExecutionCancelledException"_s);
    }
}

} // namespace
