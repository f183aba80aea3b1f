/*
 * Feeds hand-built JSON to the reader of Planner replies and to the stored console messages, then
 * compares the records or error texts with fixed expectations. A reply enters through
 * PlannerLlmResponse::fromJson, which refuses unknown types, keys and enumerated values with a
 * FormatException, but turns odd scalars into text and drops list entries it cannot use. Console
 * messages read role, time and flags more leniently, yet stay strict about their suggestions. The
 * tests share one piece of state, the Clock, which the suggestion test fixes and has to release
 * again.
 */
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/planner_console_message.h"
#include "models/planner_llm_response.h"
#include "models/planner_suggestion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace tovrin {

// Reaches the reply reader's private list step.
class PlannerLlmResponseTestPeer
{
public:
    // The list step takes a pointer, so the peer passes the address of the caller's value; the
    // result is a list of its own and does not depend on that value living on.
    static std::vector<Json> asList(const Json &value)
    {
        return PlannerLlmResponse::asList(&value);
    }
};

} // namespace tovrin

namespace {

// Builds a suggestion with no id on purpose: replies that contain it exercise both the generated
// ids and the default title and description.
Json patch(const char *target = "old", const char *replacement = "new")
{
    return Json{
        {"kind", "workflow_patch"}, {"target_text", target}, {"replacement_text", replacement}};
}

// Turns the outcome of a read into one comparable text, so accepted and refused replies fit in the
// same table. Only FormatException is caught; another exception type escapes and fails the test
// instead of passing for a refusal.
QString errorOf(const Json &reply)
{
    try {
        PlannerLlmResponse::fromJson(reply);
    } catch (const FormatException &error) {
        return error.message();
    }
    return u"<accepted>"_s;
}

// Each row pins the exact text and, where a reply has several faults, which one is reported first.
// The type is checked before the keys, so "chat" is named and not "extra". Keys are checked in the
// order they were written, so "zeta" is named before "alpha"; a sorted JSON type would break that
// row. A missing type or verdict gives the same message with nothing after the colon, and the
// numeric severity 3 is quoted as text.
TEST(PlannerRecordsTest, RepliesAreRefusedWithTheContractsMessages)
{
    struct Case
    {
        const char *name;
        Json reply;
        QString error;
    };
    const Case cases[] = {
        {"missing type", Json{{"assistant_message", "hi"}},
         u"Unsupported Planner response type: "_s},
        {"type read before keys", Json{{"type", "chat"}, {"extra", 1}},
         u"Unsupported Planner response type: chat"_s},
        {"extra key", Json{{"type", "review"}, {"zeta", 1}, {"alpha", 2}},
         u"Unsupported Planner response field: zeta"_s},
        {"evaluation without verdict", Json{{"type", "evaluation"}},
         u"Unsupported Planner evaluation verdict: "_s},
        {"odd verdict", Json{{"type", "evaluation"}, {"verdict", "same"}},
         u"Unsupported Planner evaluation verdict: same"_s},
        {"capability kind",
         Json{{"type", "review"},
              {"capabilities", Json::array({{{"kind", "plugin"}, {"id", "x"}}})}},
         u"Unsupported Planner capability change kind: plugin"_s},
        {"capability key",
         Json{{"type", "review"}, {"capability_changes", Json{{"id", "x"}, {"why", "y"}}}},
         u"Unsupported Planner response field: why"_s},
        {"suggestion key",
         Json{{"type", "review"}, {"suggestions", Json::array({{{"id", "a"}, {"tags", 1}}})}},
         u"Unsupported Planner suggestion field: tags"_s},
        {"suggestion kind",
         Json{{"type", "review"},
              {"suggestions", Json::array({{{"id", "a"}, {"kind", "rewrite"}}})}},
         u"Unsupported Planner suggestion kind: rewrite"_s},
        {"suggestion severity",
         Json{{"type", "review"}, {"suggestions", Json::array({{{"id", "a"}, {"severity", 3}}})}},
         u"Unsupported Planner suggestion severity: 3"_s},
        {"suggestion status",
         Json{{"type", "review"},
              {"suggestions", Json::array({{{"id", "a"}, {"status", "done"}}})}},
         u"Unsupported Planner suggestion status: done"_s},
        {"blank replacement text",
         Json{{"type", "retrospective_suggestion"},
              {"suggestions", Json::array({patch("old", " ")})}},
         u"Planner suggestion kind workflow_patch requires non-empty target_text and replacement_text."_s},
        {"notes and recommendation accepted",
         Json{{"type", "review"}, {"notes", "n"}, {"recommendation", "r"}, {"recommendatio", "x"}},
         u"<accepted>"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.reply), c.error);
    }
}

TEST(PlannerRecordsTest, RepliesReadTheirFields)
{
    // For a question without an assistant_message the description becomes the message, and the
    // name is not taken as a scalar name.
    const PlannerLlmResponse question = PlannerLlmResponse::fromJson(
        Json{{"type", "question"}, {"name", "n"}, {"description", "Which table?"}});
    EXPECT_EQ(question.assistantMessage, u"Which table?"_s);
    EXPECT_FALSE(question.scalarName);

    // The same name and description under another type land in the scalar fields, and the message
    // stays empty. The type therefore decides where shared keys go.
    const PlannerLlmResponse scalar = PlannerLlmResponse::fromJson(
        Json{{"type", "scalar_update"}, {"name", "n"}, {"description", "Which table?"}});
    EXPECT_EQ(scalar.assistantMessage, QString());
    EXPECT_EQ(scalar.scalarName, u"n"_s);
    EXPECT_EQ(scalar.scalarDescription, u"Which table?"_s);

    // Column entries and the key field are converted to text instead of being refused: 5 becomes
    // "5", and a null entry becomes the word "null" and keeps its place in the list.
    const PlannerLlmResponse table =
        PlannerLlmResponse::fromJson(Json{{"type", "table_update"},
                                          {"name", "cash"},
                                          {"key_field", 7},
                                          {"columns", Json::array({"date", 5, nullptr})}});
    EXPECT_EQ(table.columns, (QStringList{u"date"_s, u"5"_s, u"null"_s}));
    EXPECT_EQ(table.keyField, u"7"_s);
    // Columns that are not an array leave the optional unset, which differs from an empty list of
    // columns.
    const PlannerLlmResponse noColumns =
        PlannerLlmResponse::fromJson(Json{{"type", "table_update"}, {"columns", "date"}});
    EXPECT_FALSE(noColumns.columns);

    const PlannerLlmResponse evaluation = PlannerLlmResponse::fromJson(
        Json{{"type", "evaluation"}, {"verdict", "worse"}, {"workflow_markdown", 2.5}});
    EXPECT_EQ(evaluation.verdict, PlannerEvaluationVerdict::worse);
    EXPECT_EQ(evaluation.workflowMarkdown, u"2.5"_s);

    // When both keys are present, capability_changes wins and the entry under capabilities is not
    // read. Of the four changes two survive: the entry with neither id nor label and the plain
    // text are dropped without an error. The last one shows the alternative spellings,
    // "capability" for the label and "type" for the kind.
    const PlannerLlmResponse capabilities = PlannerLlmResponse::fromJson(Json{
        {"type", "review"},
        {"capabilities", Json::array({{{"id", "ignored"}}})},
        {"capability_changes",
         Json::array({{{"id", "web"}, {"kind", "tool"}, {"name", "Web search"}, {"reason", "r"}},
                      {{"kind", ""}, {"reason", "no id, no label"}},
                      "not an object",
                      {{"capability", "memory"}, {"type", "skill"}}})}});
    EXPECT_EQ(capabilities.capabilityChanges,
              (QList<PlannerCapabilityChange>{{u"web"_s, u"Web search"_s, u"r"_s},
                                              {QString(), u"memory"_s, QString()}}));
}

// The list sits one level down, under "items". Five entries go in and three come out: the
// text_edit without an id and the number 42 are dropped, while the two patches without ids are
// kept because ids are generated for them.
TEST(PlannerRecordsTest, SuggestionsOfAReply)
{
    // The value is in microseconds. It has to be set before the reply is read, since the generated
    // ids are taken from the clock during reading.
    Clock::setFixedForTesting(1'700'000'000'000'000);
    const PlannerLlmResponse reply = PlannerLlmResponse::fromJson(
        Json{{"type", "retrospective_suggestion"},
             {"suggestions",
              Json{{"items", Json::array({
                                 {{"kind", "text_edit"}, {"title", "dropped: no id"}},
                                 patch(),
                                 patch("a", "b"),
                                 {{"id", "keep"}, {"type", "capability"}, {"severity", "warning"}},
                                 42,
                             })}}}});
    // Released before the first assertion, because a failed ASSERT_EQ leaves the test at once and
    // would keep the clock fixed for later tests.
    Clock::resetForTesting();
    ASSERT_EQ(reply.suggestions.size(), 3);
    const PlannerSuggestion &first = reply.suggestions[0];
    EXPECT_TRUE(first.id.startsWith(u"workflow-patch-"_s));
    // The prefix "workflow-patch-" is 15 characters long, so the rest must be a number. It may
    // exceed the fixed time: both patches are read at the same instant and still need different
    // ids, so equality cannot be demanded.
    EXPECT_GE(first.id.mid(15).toLongLong(), 1'700'000'000'000'000);
    EXPECT_NE(first.id, reply.suggestions[1].id);
    EXPECT_EQ(first.title, u"Workflow improvement"_s);
    EXPECT_EQ(first.description,
              u"Planner suggested a small workflow change based on the last run."_s);
    EXPECT_EQ(reply.suggestions[2].kind, PlannerSuggestionKind::capability);
    EXPECT_EQ(reply.suggestions[2].severity, PlannerSuggestionSeverity::warning);
}

// Scalars and null give an empty list, and an array is returned as it is. For an object the
// wrapper keys are tried in order: "items" wins over "suggestions", but an "items" of 5 is passed
// over and the object under "capability" becomes the single entry. With none of the wrapper keys
// present, the object itself is the entry.
TEST(PlannerRecordsTest, AsListShapes)
{
    struct Case
    {
        const char *name;
        Json value;
        std::vector<Json> list;
    };
    const Case cases[] = {
        {"null", nullptr, {}},
        {"text", "a", {}},
        {"number", 3, {}},
        {"array", Json::array({1, "x"}), {1, "x"}},
        {"object with items",
         Json{{"items", Json::array({1})}, {"suggestions", Json::array({2})}},
         {1}},
        {"object member object",
         Json{{"items", 5}, {"capability", Json{{"id", "c"}}}},
         {Json{{"id", "c"}}}},
        {"object without the four", Json{{"id", "s"}}, {Json{{"id", "s"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlannerLlmResponseTestPeer::asList(c.value), c.list);
    }
}

TEST(PlannerRecordsTest, ConsoleMessagesRoundTripAndReadForgivingly)
{
    PlannerSuggestion suggestion;
    suggestion.id = u"s1"_s;
    suggestion.title = u"T"_s;
    suggestion.description = u"D"_s;
    suggestion.kind = PlannerSuggestionKind::workflowPatch;
    suggestion.targetText = u"a"_s;
    suggestion.replacementText = u"b"_s;
    PlannerConsoleMessage message;
    message.id = u"planner-msg-1"_s;
    message.role = PlannerConsoleRole::user;
    message.createdAt = Timestamp::fromUtc(2024, 6, 10, 9, 0, 0).toLocal();
    message.content = u"Hello"_s;
    // The second suggestion differs from the first in its status alone, so the written text shows
    // both "pending" and "applied".
    message.suggestions = {suggestion, suggestion.copyWith(PlannerSuggestionStatus::applied)};
    const Json json = message.toJson();
    EXPECT_EQ(
        dumpCompact(json).toStdString(),
        uR"({"id":"planner-msg-1","role":"user","created_at":"2024-06-10T09:00:00.000Z","content":"Hello","suggestions":[{"id":"s1","title":"T","description":"D","kind":"workflow_patch","severity":"suggestion","status":"pending","target_text":"a","replacement_text":"b"},{"id":"s1","title":"T","description":"D","kind":"workflow_patch","severity":"suggestion","status":"applied","target_text":"a","replacement_text":"b"}],"is_tool_event":false})"_s
            .toStdString());
    PlannerConsoleMessage back = PlannerConsoleMessage::fromJson(json);
    EXPECT_EQ(back.createdAt.microsSinceEpoch(), message.createdAt.microsSinceEpoch());
    // The time was local when written but its text ends in Z, so the same moment comes back in UTC
    // form. Copying the original over lets the next line compare the remaining fields without
    // depending on that form.
    back.createdAt = message.createdAt;
    EXPECT_EQ(back, message);

    // Unusable values fall back instead of throwing: an unknown role becomes assistant, an
    // unreadable time becomes the UTC epoch, and the text "true" does not count as a boolean.
    const PlannerConsoleMessage odd =
        PlannerConsoleMessage::fromJson(Json{{"role", "planner"},
                                             {"created_at", "yesterday"},
                                             {"is_tool_event", "true"},
                                             {"content", 5}});
    EXPECT_EQ(odd.role, PlannerConsoleRole::assistant);
    EXPECT_EQ(odd.createdAt, Timestamp::fromMicrosSinceEpoch(0, true));
    EXPECT_FALSE(odd.isToolEvent);
    EXPECT_EQ(odd.content, u"5"_s);
    EXPECT_EQ(odd.copyWith(u"new"_s, std::nullopt).content, u"new"_s);

    // Leniency ends at the suggestions: an unknown status is refused, and so is a plain text in
    // place of the list, although asList would turn such a text into an empty list.
    EXPECT_THROW(
        PlannerConsoleMessage::fromJson(Json{{"suggestions", Json::array({{{"status", "lost"}}})}}),
        FormatException);
    EXPECT_THROW(PlannerConsoleMessage::fromJson(Json{{"suggestions", "none"}}), FormatException);
}

} // namespace
