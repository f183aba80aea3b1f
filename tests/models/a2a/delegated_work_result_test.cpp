/*
 * Checks that DelegatedWorkResult survives reading and writing, fills in defaults and refuses
 * malformed input. Output values of any JSON type are accepted and turned into text.
 */
#include "models/a2a/delegated_work_result.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(DelegatedWorkResultTest, RoundTripsInKeyOrder)
{
    // The spaces and line breaks do not matter here because parsed values are compared, not text.
    const Json stored = Json::parse(R"({"agent2AgentItemId": "a2a_1", "status": "completed",
        "workerAgentId": "200", "workerDisplaySnapshot": {"displayName": "Reviewer", "alias": "@rev"},
        "triggeredRunId": "exec_3", "finalOutput": "summary: fine", "expectedOutputs": ["summary"],
        "resolvedOutputs": {"summary": "fine"}, "failure": null,
        "completedAt": "2025-03-04T09:15:02.123", "coordinationMode": "chat"})");
    const DelegatedWorkResult result = DelegatedWorkResult::fromJson(stored);
    EXPECT_EQ(result.toJson(), stored);
    EXPECT_EQ(DelegatedWorkResult::fromJson(result.toJson()), result);
    // The alias is shown in preference to the display name "Reviewer".
    EXPECT_EQ(result.workerDisplaySnapshot.shownAs(), u"@rev"_s);
}

TEST(DelegatedWorkResultTest, DefaultsAndOutputListsOfAnyValues)
{
    const DelegatedWorkResult result = DelegatedWorkResult::fromJson(Json::parse(
        R"({"completedAt": "2025-03-04T09:15:02.123", "expectedOutputs": ["count", 3, false],
            "resolvedOutputs": {"count": 3, "nested": {"a": [1, 2]}}})"));
    // A result that gives no status counts as failed, not as completed.
    EXPECT_EQ(result.status, u"failed"_s);
    EXPECT_EQ(result.coordinationMode, u"delegated"_s);
    EXPECT_EQ(result.workerDisplaySnapshot, (AgentDisplaySnapshot{u""_s, std::nullopt}));
    // Non-text entries become their text form: 3 gives "3", and a nested object gives {a: [1, 2]}
    // without quotes around its key.
    EXPECT_EQ(result.expectedOutputs, (QStringList{u"count"_s, u"3"_s, u"false"_s}));
    EXPECT_EQ(result.resolvedOutputs,
              (TextMap{{u"count"_s, u"3"_s}, {u"nested"_s, u"{a: [1, 2]}"_s}}));
    // All eleven keys are written, though just three were read.
    EXPECT_EQ(result.toJson().size(), 11u);

    EXPECT_THROW(DelegatedWorkResult::fromJson(Json::object()), FormatException);
    // completedAt is valid here, so the refusal comes from the failure object, which holds nothing
    // but a code.
    EXPECT_THROW(DelegatedWorkResult::fromJson(Json{{"completedAt", "2025-03-04T09:15:02"},
                                                    {"failure", Json{{"code", "x"}}}}),
                 FormatException);
    // List entries may be of any type, but the list itself may not be replaced by a text.
    EXPECT_THROW(DelegatedWorkResult::fromJson(
                     Json{{"completedAt", "2025-03-04T09:15:02"}, {"expectedOutputs", "count"}}),
                 FormatException);
}

} // namespace
