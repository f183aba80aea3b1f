/*
 * Checks how an execution session is read from JSON, written back and altered through copyWith.
 * Reading tests mostly start from minimal() and change one key using with(), so a failure points
 * at that key. Copy tests start from fullSession(), whose optional fields are filled so that a
 * cleared value can be told from one that was never set. Reading is strict about missing required
 * keys and mistyped fields, but lenient about stray elements inside lists.
 */
#include "models/execution_session.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Carries just the keys this suite treats as required. The two times have no zone suffix and
// differ in precision, which the default-value test relies on.
Json minimal()
{
    return Json::parse(R"({"id": "exec_1", "agentId": "a1",
                           "createdAt": "2024-05-01T10:00:00.000",
                           "updatedAt": "2024-05-01T10:05:00.000123"})");
}

// The record is taken by value, so the caller's object stays unchanged. An existing key is
// overwritten in place and a new one is added.
Json with(Json json, const char *key, const Json &value)
{
    json[key] = value;
    return json;
}

// Leaves lastResponseId and some other optionals unset; the values set here are the ones the clear
// flags act on or must leave alone.
ExecutionSession fullSession()
{
    ExecutionSession session = ExecutionSession::fromJson(minimal());
    session.triggerType = u"userPrompt"_s;
    session.status = u"waiting_for_user"_s;
    session.messages = {Json::parse(R"({"role": "user", "content": "hi"})")};
    session.awaitingUserInput = true;
    session.waitingPrompt = u"Which file?"_s;
    session.waitingDeveloperMessage = u"need a name"_s;
    session.continuationPrompt = u"continue"_s;
    session.continuationDeveloperMessage = u"resume"_s;
    session.lastError = u"boom"_s;
    session.pendingRuntimeToolCall = Json::parse(R"({"id": "call_1"})");
    session.pendingSiblingToolOutputs = {Json::parse(R"({"call_id": "call_2"})")};
    return session;
}

} // namespace

TEST(ExecutionSessionTest, WritesAllKeysInOrderAndRoundTrips)
{
    // Apart from "unknown", the keys stand in the order the writer must produce, and lastError is
    // null to show that an absent value still gets a key.
    Json stored = Json::parse(R"({
        "id": "exec_1", "agentId": "a1", "triggerType": "schedule", "status": "completed",
        "messages": [{"role": "user", "content": "x"}], "lastResponseId": "resp_9",
        "awaitingUserInput": false, "llmSessionId": "llm_3", "initialPromptMode": "new_llm_session",
        "waitingPrompt": "w", "waitingDeveloperMessage": "wd", "workspaceReadEvents": [{"p": 1}],
        "terminalStatus": "completed", "createdAt": "2024-05-01T10:00:00.000",
        "updatedAt": "2024-05-01T10:05:00.000123", "lastError": null, "continuationPrompt": "c",
        "continuationDeveloperMessage": "cd", "remoteToolSnapshots": [{"tools": []}],
        "pendingRuntimeToolCall": {"id": "call_1"}, "pendingSiblingToolOutputs": [{"o": 2}],
        "mcpAccessGrants": [{"id": "grant_1", "path": "/x"}], "unknown": true})");
    const Json written = ExecutionSession::fromJson(stored).toJson();
    // An unknown key is ignored on reading and not written back, so it has to go before the
    // comparison.
    stored.erase("unknown");
    // Ordered JSON compares keys in order, so this also checks the written key order.
    EXPECT_EQ(written, stored);
    EXPECT_EQ(written.size(), 22u);
}

TEST(ExecutionSessionTest, ReadsMissingFieldsAsDefaults)
{
    const ExecutionSession session = ExecutionSession::fromJson(minimal());
    EXPECT_EQ(session.status, u"running"_s);
    EXPECT_FALSE(session.awaitingUserInput);
    EXPECT_TRUE(session.messages.empty());
    EXPECT_FALSE(session.triggerType);
    EXPECT_FALSE(session.pendingRuntimeToolCall);
    // A time without a zone suffix is read as local time, not UTC.
    EXPECT_FALSE(session.createdAt.isUtc());
    // Microseconds survive the round trip, while the whole-millisecond time below is written with
    // three digits, not padded to six.
    EXPECT_EQ(session.updatedAt.toIso8601(), u"2024-05-01T10:05:00.000123"_s);

    const Json written = session.toJson();
    // Absent optionals are written as null and empty lists as empty arrays, so the record keeps
    // its full set of keys.
    EXPECT_TRUE(written["triggerType"].is_null());
    EXPECT_EQ(written["status"], "running");
    EXPECT_EQ(written["mcpAccessGrants"], Json::array());
    EXPECT_EQ(written["createdAt"], "2024-05-01T10:00:00.000");
}

TEST(ExecutionSessionTest, ContinuationTextsStandInForMissingWaitingTexts)
{
    // The continuation prompt has no waiting counterpart here, while the developer message has
    // one, so a single record covers both the fallback and the case where it must not apply.
    Json json = with(minimal(), "continuationPrompt", "go on");
    json["continuationDeveloperMessage"] = "because";
    json["waitingDeveloperMessage"] = "own reason";
    const ExecutionSession session = ExecutionSession::fromJson(json);
    EXPECT_EQ(session.waitingPrompt, u"go on"_s);
    EXPECT_EQ(session.continuationPrompt, u"go on"_s);
    EXPECT_EQ(session.waitingDeveloperMessage, u"own reason"_s);
    const Json written = session.toJson();
    // The borrowed text is written under both keys, so after one save the waiting prompt no longer
    // depends on the fallback.
    EXPECT_EQ(written["waitingPrompt"], "go on");
    EXPECT_EQ(written["continuationPrompt"], "go on");
}

TEST(ExecutionSessionTest, DropsNonObjectsFromListsAndPendingCall)
{
    Json json =
        with(minimal(), "messages", Json::parse(R"([{"role": "user"}, "text", 3, null, []])"));
    // A list in place of the pending call reads as no call at all instead of raising an error.
    json["pendingRuntimeToolCall"] = Json::array({1});
    json["mcpAccessGrants"] = Json::parse(R"([{"id": "g"}, "g2"])");
    const ExecutionSession session = ExecutionSession::fromJson(json);
    // Five elements leave one: text, number, null and the inner empty list are not objects.
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0]["role"], "user");
    EXPECT_FALSE(session.pendingRuntimeToolCall);
    EXPECT_EQ(session.mcpAccessGrants.size(), 1u);
}

TEST(ExecutionSessionTest, RefusesMissingOrMistypedFields)
{
    Json noId = minimal();
    noId.erase("id");
    Json noUpdatedAt = minimal();
    noUpdatedAt.erase("updatedAt");
    // Rows break one thing at a time. A messages value that is itself an object is refused,
    // although wrong elements within a proper list are merely dropped.
    const std::pair<const char *, Json> cases[] = {
        {"missing id", noId},
        {"numeric agentId", with(minimal(), "agentId", 7)},
        {"missing updatedAt", noUpdatedAt},
        {"unparsable createdAt", with(minimal(), "createdAt", "yesterday")},
        {"numeric status", with(minimal(), "status", 5)},
        {"text awaitingUserInput", with(minimal(), "awaitingUserInput", "yes")},
        {"object messages", with(minimal(), "messages", Json::object())},
        {"numeric lastError", with(minimal(), "lastError", 3)},
        {"list continuationPrompt", with(minimal(), "continuationPrompt", Json::array())},
        {"not an object", Json::array()},
    };
    for (const auto &[name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ExecutionSession::fromJson(json), FormatException);
    }
    // Throws once more because EXPECT_THROW does not hand over the exception, and the message has
    // to name the key and show the offending value.
    try {
        ExecutionSession::fromJson(with(minimal(), "status", 5));
        ADD_FAILURE() << "nothing thrown";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(),
                  u"Invalid execution session record: \"status\" must be text, not 5"_s);
    }
    // JSON null counts as absent for optional fields.
    EXPECT_EQ(ExecutionSession::fromJson(with(minimal(), "status", nullptr)).status, u"running"_s);
}

TEST(ExecutionSessionTest, CopyWithKeepsOmittedAndNullValues)
{
    const ExecutionSession session = fullSession();
    // A JSON null given for the pending call counts as not given, so the old call stays; removing
    // it takes the clear flag.
    const ExecutionSession same = session.copyWith({.pendingRuntimeToolCall = Json(nullptr)});
    EXPECT_EQ(same.toJson(), session.toJson());

    // The false here must be told apart from an omitted value, otherwise a copy could not switch
    // awaitingUserInput off. Designated initialisers have to follow the declaration order of the
    // fields.
    const ExecutionSession changed = session.copyWith(
        {.status = u"running"_s, .awaitingUserInput = false, .lastError = u"new"_s});
    EXPECT_EQ(changed.status, u"running"_s);
    EXPECT_FALSE(changed.awaitingUserInput);
    EXPECT_EQ(changed.lastError, u"new"_s);
    EXPECT_EQ(changed.waitingPrompt, u"Which file?"_s);
    EXPECT_EQ(changed.messages, session.messages);
}

TEST(ExecutionSessionTest, CopyWithClearFlagsWinOverGivenValues)
{
    const ExecutionSession session = fullSession();

    // One flag clears both waiting texts and both continuation texts, including values passed in
    // the same call, but leaves the last error and the pending call alone.
    const ExecutionSession continuation = session.copyWith({.waitingPrompt = u"ignored"_s,
                                                            .continuationPrompt = u"ignored"_s,
                                                            .clearContinuationData = true});
    EXPECT_FALSE(continuation.waitingPrompt);
    EXPECT_FALSE(continuation.waitingDeveloperMessage);
    EXPECT_FALSE(continuation.continuationPrompt);
    EXPECT_FALSE(continuation.continuationDeveloperMessage);
    EXPECT_EQ(continuation.lastError, u"boom"_s);
    EXPECT_TRUE(continuation.pendingRuntimeToolCall);

    const ExecutionSession noError =
        session.copyWith({.lastError = u"ignored"_s, .clearLastError = true});
    EXPECT_FALSE(noError.lastError);
    EXPECT_EQ(noError.waitingPrompt, u"Which file?"_s);

    // Clearing the pending call also empties the sibling outputs, even though new values are
    // supplied for both, so no outputs remain without their call.
    const ExecutionSession noPending =
        session.copyWith({.pendingRuntimeToolCall = Json::parse(R"({"id": "other"})"),
                          .pendingSiblingToolOutputs = JsonObjectList{Json::parse(R"({"o": 1})")},
                          .clearPendingRuntimeToolCall = true});
    EXPECT_FALSE(noPending.pendingRuntimeToolCall);
    EXPECT_TRUE(noPending.pendingSiblingToolOutputs.empty());
    // The cleared call is still written as a null key.
    EXPECT_TRUE(noPending.toJson()["pendingRuntimeToolCall"].is_null());
}
