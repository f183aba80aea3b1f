/*
 * Checks how a WorkPayload is read from JSON, written back and copied with changes. The record
 * kFullPayload supplies the filled-in case and minimalPayload the smallest readable one, and
 * withKey spoils or adds a single key. Reading is lenient about what lists and output maps contain
 * but strict about the type of each field, and a broken nested record makes the whole payload
 * unreadable. Errors name the payload's own key, which the refusal test relies on.
 */
#include "models/a2a/work_payload.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Serves as both input and expected output, so its order and spacing must match dumpPretty. The
// failure time keeps six decimals because its last digit is not zero; the other times, being whole
// milliseconds, are written with three.
const char *const kFullPayload = R"({
  "agent2AgentItemId": "a2a_1",
  "message": "Summarise the report",
  "attachments": [
    {
      "id": "att_1",
      "originalName": "report.md",
      "sourceKind": "workspaceFile",
      "sourceAgentId": "100",
      "sourceWorkspacePath": "docs/report.md",
      "sourceAuditPath": "/agents/100/workspace/docs/report.md",
      "copiedRelativePath": "./tovrinai/incoming/items/a2a_1/attachments/att_1__report.md",
      "sizeBytes": 2048,
      "copiedAt": "2025-03-04T09:15:02.123"
    }
  ],
  "triggeredRunId": "exec_7",
  "parentWorkId": null,
  "expectedOutputs": [
    "summary",
    "risk level"
  ],
  "resolvedOutputs": {
    "summary": "All fine",
    "risk level": "low"
  },
  "startedAt": "2025-03-04T09:16:00.000",
  "completedAt": null,
  "executionStatus": "failed",
  "failure": {
    "code": "recipient_run_failed",
    "message": "Recipient run failed.",
    "attachmentId": null,
    "runId": "exec_7",
    "occurredAt": "2025-03-04T09:17:00.000001",
    "details": {}
  }
})";

// The item id is the one key without a default, so this is the base for cases that add a single
// key.
Json minimalPayload()
{
    return Json{{"agent2AgentItemId", "a2a_1"}};
}

// Takes the record by value, so the caller's object stays as it was and calls can be used inline
// in a table. An existing key is overwritten.
Json withKey(Json json, const char *key, const Json &value)
{
    json[key] = value;
    return json;
}

TEST(WorkPayloadTest, WritesElevenKeysInOrderAndRoundTrips)
{
    const WorkPayload payload = WorkPayload::fromJson(Json::parse(kFullPayload));
    EXPECT_EQ(dumpPretty(payload.toJson()), QString::fromUtf8(kFullPayload));
    EXPECT_EQ(dumpCompact(payload.toJson()), dumpCompact(Json::parse(kFullPayload)));
    EXPECT_EQ(WorkPayload::fromJson(payload.toJson()), payload);
    // Asserted rather than expected, because the next line indexes the first element. The same
    // holds for the failure below, which is dereferenced.
    ASSERT_EQ(payload.attachments.size(), 1u);
    EXPECT_EQ(payload.attachments[0].sizeBytes, 2048);
    EXPECT_EQ(payload.resolvedOutputs,
              (TextMap{{u"summary"_s, u"All fine"_s}, {u"risk level"_s, u"low"_s}}));
    ASSERT_TRUE(payload.failure);
    // The sixth decimal survives reading: 09:17:00.000001 gives 1.
    EXPECT_EQ(payload.failure->occurredAt.microsecond(), 1);
}

TEST(WorkPayloadTest, MissingKeysTakeTheirDefaults)
{
    const WorkPayload payload = WorkPayload::fromJson(minimalPayload());
    EXPECT_EQ(payload.executionStatus, u"received"_s);
    EXPECT_EQ(payload.message, u""_s);
    EXPECT_TRUE(payload.attachments.empty());
    EXPECT_TRUE(payload.expectedOutputs.isEmpty());
    EXPECT_TRUE(payload.resolvedOutputs.empty());
    // The condition is true if even one of the three is set, so this passes when all of them are
    // unset.
    EXPECT_FALSE(payload.failure || payload.startedAt || payload.triggeredRunId);
    // Unset values are written as null and empty lists and maps as [] and {}, so a minimal record
    // gains all eleven keys once saved.
    EXPECT_EQ(dumpCompact(payload.toJson()),
              uR"({"agent2AgentItemId":"a2a_1","message":"","attachments":[],)"
              uR"("triggeredRunId":null,"parentWorkId":null,"expectedOutputs":[],)"
              uR"("resolvedOutputs":{},"startedAt":null,"completedAt":null,)"
              uR"("executionStatus":"received","failure":null})"_s);
}

TEST(WorkPayloadTest, ListsAreReadForgivinglyWhereTheFormatSaysSo)
{
    // Attachments and outputs are lenient in different ways. Entries that are not objects are
    // dropped from attachments, so four entries leave one, whereas output values are kept and
    // turned into text.
    const Json attachment = Json::parse(kFullPayload)["attachments"][0];
    const WorkPayload payload = WorkPayload::fromJson(
        Json{{"agent2AgentItemId", "a2a_1"},
             {"attachments", Json::array({"loose text", attachment, 3, nullptr})},
             {"expectedOutputs", Json::parse(R"(["name", 7, 2.5, true, null, [1, 2], {"a": 1}])")},
             {"resolvedOutputs", Json::parse(R"({"count": 7, "ratio": 2.0, "ok": false,
                                            "list": [1, "x"], "none": null})")}});
    ASSERT_EQ(payload.attachments.size(), 1u);
    EXPECT_EQ(payload.attachments[0].id, u"att_1"_s);
    // Nested values lose their JSON quotes and gain spaces: {"a": 1} becomes "{a: 1}" here, and
    // [1, "x"] becomes "[1, x]" in the map below. A float keeps its decimal, so 2.0 reads as
    // "2.0".
    EXPECT_EQ(payload.expectedOutputs, (QStringList{u"name"_s, u"7"_s, u"2.5"_s, u"true"_s,
                                                    u"null"_s, u"[1, 2]"_s, u"{a: 1}"_s}));
    EXPECT_EQ(payload.resolvedOutputs, (TextMap{{u"count"_s, u"7"_s},
                                                {u"ratio"_s, u"2.0"_s},
                                                {u"ok"_s, u"false"_s},
                                                {u"list"_s, u"[1, x]"_s},
                                                {u"none"_s, u"null"_s}}));
    // Once read, the values are texts on disk too.
    EXPECT_EQ(payload.toJson()["resolvedOutputs"]["count"], Json("7"));
}

TEST(WorkPayloadTest, RefusesMistypedValuesAndUnreadableNestedRecords)
{
    struct Case
    {
        const char *name;
        Json json;
        const char *key;
    };
    // An entry that is an object is not skipped like loose text: if it cannot be read, the payload
    // is refused.
    Json attachmentWithoutTime = Json::parse(kFullPayload)["attachments"][0];
    attachmentWithoutTime.erase("copiedAt");
    Json failureWithoutTime = Json{{"code", "delivery_failed"}};
    // An empty container of the wrong kind is refused too, so {} does not pass for an empty list,
    // nor [] for an empty map.
    const Case cases[] = {
        {"missing item id", Json::object(), "agent2AgentItemId"},
        {"numeric item id", Json{{"agent2AgentItemId", 1}}, "agent2AgentItemId"},
        {"text attachments", withKey(minimalPayload(), "attachments", "att_1"), "attachments"},
        {"object expected outputs", withKey(minimalPayload(), "expectedOutputs", Json::object()),
         "expectedOutputs"},
        {"list resolved outputs", withKey(minimalPayload(), "resolvedOutputs", Json::array()),
         "resolvedOutputs"},
        {"attachment without copy time",
         withKey(minimalPayload(), "attachments", Json::array({attachmentWithoutTime})),
         "attachments"},
        {"failure without occurredAt", withKey(minimalPayload(), "failure", failureWithoutTime),
         "failure"},
        {"text failure", withKey(minimalPayload(), "failure", "boom"), "failure"},
        {"unparsable startedAt", withKey(minimalPayload(), "startedAt", "soon"), "startedAt"},
        {"numeric status", withKey(minimalPayload(), "executionStatus", 3), "executionStatus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WorkPayload::fromJson(c.json);
            // Reached when nothing was thrown; it records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << "read";
        } catch (const FormatException &error) {
            // The key is matched with its quotes. For the two nested records the name expected is
            // the outer one: a missing copiedAt must be reported under "attachments", so the
            // reader can tell which part of the payload broke.
            EXPECT_TRUE(error.message().contains(u"\"%1\""_s.arg(QString::fromUtf8(c.key))))
                << error.message().toStdString();
        }
    }
}

TEST(WorkPayloadTest, CopyReplacesOnlyTheGivenFields)
{
    const WorkPayload payload = WorkPayload::fromJson(Json::parse(kFullPayload));
    // With no changes given, the copy equals the original in full.
    EXPECT_EQ(payload.copyWith({}), payload);

    const Timestamp done = Timestamp::fromLocal(2025, 3, 4, 10);
    WorkFailure failure;
    failure.code = u"recipient_run_cancelled"_s;
    failure.occurredAt = done;
    // The empty list and empty map are given values, not omissions, so they clear what the payload
    // held. Leaving a member out of this struct is what keeps the old value, as the start time and
    // message show below.
    const WorkPayload changed = payload.copyWith({.attachments = std::vector<WorkAttachment>{},
                                                  .triggeredRunId = u"exec_8"_s,
                                                  .resolvedOutputs = TextMap{},
                                                  .completedAt = done,
                                                  .executionStatus = u"cancelled"_s,
                                                  .failure = failure});
    EXPECT_TRUE(changed.attachments.empty());
    EXPECT_EQ(changed.triggeredRunId, u"exec_8"_s);
    EXPECT_TRUE(changed.resolvedOutputs.empty());
    EXPECT_EQ(changed.startedAt, payload.startedAt);
    EXPECT_EQ(changed.completedAt, done);
    EXPECT_EQ(changed.executionStatus, u"cancelled"_s);
    EXPECT_EQ(changed.failure, failure);
    EXPECT_EQ(changed.message, payload.message);
    EXPECT_EQ(changed.expectedOutputs, payload.expectedOutputs);
    EXPECT_EQ(changed.parentWorkId, payload.parentWorkId);
}

} // namespace
