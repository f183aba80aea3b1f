/*
 * Checks how a WorkFailure is stored, the fixed texts that go with failures, and the exception
 * that carries a failure code. The defaults of a new WorkFailure are tied to Agent2AgentFailures,
 * so the stored defaults and the shared texts have to change together.
 */
#include "models/a2a/work_failure.h"

#include "models/a2a/agent2agent_failures.h"
#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(WorkFailureTest, RoundTripsAndDefaultsCodeAndMessage)
{
    const Json stored = Json::parse(R"({"code": "supervisor_wait_cancelled",
        "message": "The supervisor stopped waiting for this delegated Work.",
        "attachmentId": "att_2", "runId": null, "occurredAt": "2025-03-04T09:15:02.123",
        "details": {"attempt": 2}})");
    const WorkFailure failure = WorkFailure::fromJson(stored);
    EXPECT_EQ(failure.toJson(), stored);
    EXPECT_EQ(WorkFailure::fromJson(failure.toJson()), failure);

    // A null code takes the same default as an absent one, and the absent message and details get
    // theirs. The time has no default, so it must be given.
    const WorkFailure bare =
        WorkFailure::fromJson(Json{{"occurredAt", "2025-03-04T09:15:02.123"}, {"code", nullptr}});
    EXPECT_EQ(bare.code, u"delivery_failed"_s);
    EXPECT_EQ(bare.message, u"Work failed."_s);
    EXPECT_EQ(bare.details, Json::object());
    EXPECT_EQ(dumpCompact(bare.toJson()),
              uR"({"code":"delivery_failed","message":"Work failed.","attachmentId":null,)"
              uR"("runId":null,"occurredAt":"2025-03-04T09:15:02.123","details":{}})"_s);

    EXPECT_THROW(WorkFailure::fromJson(Json{{"code", "x"}}), FormatException);
    // Each of these records has a valid time, so the refusal comes from the text given as details
    // or the number given as runId.
    EXPECT_THROW(
        WorkFailure::fromJson(Json{{"occurredAt", "2025-03-04T09:15:02"}, {"details", "none"}}),
        FormatException);
    EXPECT_THROW(WorkFailure::fromJson(Json{{"occurredAt", "2025-03-04T09:15:02"}, {"runId", 5}}),
                 FormatException);
}

TEST(WorkFailureTest, FixedMessagesAreWrittenExactly)
{
    // The escape is an em dash, which keeps this check independent of the source file's encoding.
    EXPECT_TRUE(Agent2AgentFailures::delegationStillInProgress().contains(
        u" now \u2014 wait for that item"_s));
    EXPECT_EQ(Agent2AgentFailures::noAgentMatches(u"@nobody"_s), u"No agent matches @nobody."_s);
    EXPECT_EQ(Agent2AgentFailures::doesNotExist(u"docs/a.md"_s), u"docs/a.md does not exist."_s);
    const WorkFailure failure;
    EXPECT_EQ(failure.code, Agent2AgentFailures::kDeliveryFailed);
    EXPECT_EQ(failure.message, Agent2AgentFailures::workFailed());
}

TEST(WorkAttachmentExceptionTest, CarriesItsCodeAndMessage)
{
    try {
        throw WorkAttachmentException(Agent2AgentFailures::kAttachmentMissing,
                                      Agent2AgentFailures::doesNotExist(u"a.txt"_s));
    } catch (const Exception &error) {
        const auto *attachment = dynamic_cast<const WorkAttachmentException *>(&error);
        // Stops the test here on a failed cast, before the pointer is used below.
        ASSERT_NE(attachment, nullptr);
        EXPECT_EQ(attachment->code(), u"attachment_missing"_s);
        EXPECT_EQ(error.message(), u"a.txt does not exist."_s);
    }
}

} // namespace
