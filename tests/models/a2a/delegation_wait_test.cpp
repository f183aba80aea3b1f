/*
 * Checks how a DelegationWait is read from JSON, written back, and copied into a later state. The
 * tests start from the stored record kWait, which they parse afresh before altering, so one test
 * cannot disturb another. Reading fills in absent optional fields but throws FormatException for a
 * missing id or time and for a mistyped value. copyWith takes a status and an update time as plain
 * arguments, with the other changes in a struct whose unset members leave the old values in place.
 */
#include "models/a2a/delegation_wait.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Compared character by character with the output of dumpPretty, so key order, two-space indent
// and explicit nulls all matter here.
const char *const kWait = R"({
  "id": "a2a_1",
  "supervisorAgentId": "100",
  "supervisorRunId": "exec_9",
  "delegatedAgent2AgentItemId": "a2a_1",
  "workerAgentId": "200",
  "workerDisplaySnapshot": {
    "displayName": "Reviewer",
    "alias": null
  },
  "status": "waiting",
  "createdAt": "2025-03-04T09:15:02.123",
  "updatedAt": "2025-03-04T09:15:02.123",
  "cancelledAt": null,
  "resumedAt": null,
  "delegatedResultRef": null,
  "failure": null
})";

TEST(DelegationWaitTest, RoundTripsInKeyOrder)
{
    const DelegationWait wait = DelegationWait::fromJson(Json::parse(kWait));
    // The text comparison pins key order and layout; the value comparison below shows that a
    // second reading loses nothing.
    EXPECT_EQ(dumpPretty(wait.toJson()), QString::fromUtf8(kWait));
    EXPECT_EQ(DelegationWait::fromJson(wait.toJson()), wait);
    EXPECT_TRUE(wait.isUnresolved());
}

TEST(DelegationWaitTest, DefaultsAndRefusals)
{
    const DelegationWait wait =
        DelegationWait::fromJson(Json{{"id", "delegation_1"},
                                      {"createdAt", "2025-03-04T09:15:02"},
                                      {"updatedAt", "2025-03-04T09:15:03"}});
    // An absent status reads as "waiting" and an absent run id as empty text, while an absent
    // snapshot stays unset and is written as null, not left out.
    EXPECT_EQ(wait.status, u"waiting"_s);
    EXPECT_EQ(wait.supervisorRunId, u""_s);
    EXPECT_FALSE(wait.workerDisplaySnapshot);
    EXPECT_TRUE(wait.toJson()["workerDisplaySnapshot"].is_null());

    // Each pass drops one key from the full record, so the exception can come from that key alone.
    for (const char *key : {"id", "createdAt", "updatedAt"}) {
        SCOPED_TRACE(key);
        Json json = Json::parse(kWait);
        json.erase(key);
        EXPECT_THROW(DelegationWait::fromJson(json), FormatException);
    }
    // Being optional excuses absence, not a wrong type: text in place of the snapshot object is
    // refused, and the number 9 is not turned into "9".
    Json snapshotText = Json::parse(kWait);
    snapshotText["workerDisplaySnapshot"] = "Reviewer";
    EXPECT_THROW(DelegationWait::fromJson(snapshotText), FormatException);
    Json numericRun = Json::parse(kWait);
    numericRun["supervisorRunId"] = 9;
    EXPECT_THROW(DelegationWait::fromJson(numericRun), FormatException);
}

TEST(DelegationWaitTest, CopyAlwaysTakesStatusAndUpdateTime)
{
    const DelegationWait wait = DelegationWait::fromJson(Json::parse(kWait));
    const Timestamp later = wait.updatedAt.addSecs(60);
    const DelegationWait ready =
        wait.copyWith(u"resume_ready"_s, later, {.delegatedResultRef = u"delegated-result.json"_s});
    EXPECT_EQ(ready.status, u"resume_ready"_s);
    EXPECT_EQ(ready.updatedAt, later);
    EXPECT_EQ(ready.delegatedResultRef, u"delegated-result.json"_s);
    EXPECT_EQ(ready.createdAt, wait.createdAt);
    EXPECT_EQ(ready.workerDisplaySnapshot, wait.workerDisplaySnapshot);

    WorkFailure failure;
    failure.code = u"supervisor_wait_cancelled"_s;
    failure.occurredAt = later;
    // Built from ready, not wait, so the result reference has to survive two copies before it is
    // checked on again.
    const DelegationWait cancelled = ready.copyWith(u"cancelled"_s, later.addSecs(1),
                                                    {.cancelledAt = later, .failure = failure});
    // Left-out changes keep what the wait had: the result reference stays.
    const DelegationWait again = cancelled.copyWith(u"cancelled"_s, later.addSecs(2), {});
    EXPECT_EQ(again.cancelledAt, later);
    EXPECT_EQ(again.failure, failure);
    EXPECT_EQ(again.delegatedResultRef, u"delegated-result.json"_s);
    EXPECT_FALSE(again.isUnresolved());
}

} // namespace
