#include "services/a2a/activity_log_reader.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// What the listing must give for one line: the line decoded in full and converted.
std::optional<ActivityEvent> reference(const QByteArray &line)
{
    const std::optional<Json> value = tryParseJson(line.trimmed());
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    try {
        return ActivityEvent::fromJson(*value);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

TEST(ActivityLogReaderTest, ReadsEachLineAsTheFullDecoderDoes)
{
    const QByteArray valid =
        R"({"id":"act_1","agentId":"a1","type":"sent_work","createdAt":"2025-03-04T09:15:02.123",)"
        R"("summary":"Work to @rev","agent2AgentItemId":"a2a_1","workId":"a2a_1","runId":null,)"
        R"("chainId":"c","sourceAgentId":"a1","recipientAgentId":"r1","metadata":{"k":[1,2]}})";
    const QByteArray lines[] = {
        valid,
        "  " + valid + "\r",
        R"({"id":"act_2","createdAt":"2025-03-04T09:15:02.123456"})",
        R"({"createdAt":"2025-03-04T09:15:02.123","id":"act_3","unknown":{"deep":[true]}})",
        R"({"id":"act_4","createdAt":"2025-03-04T08:15:02Z"})",
        R"({"id":"act_5","createdAt":"2025-03-04T10:15:02+02:00"})",
        R"({"id":"act_6","createdAt":"2025-03-04"})",
        R"({"id":"act_7","createdAt":"2025-03-04T09:15:02.123","agentId":null,"metadata":null})",
        R"({"id":"ünï ✓","createdAt":"2025-03-04T09:15:02.123","summary":"\u00e9\ud83d\ude00"})",
        // A key given twice counts with its last value, both ways round.
        R"({"id":1,"createdAt":"2025-03-04T09:15:02.123","id":"act_8"})",
        R"({"id":"act_9","createdAt":"2025-03-04T09:15:02.123","id":2})",
        R"({"\u0069d":"act_10","createdAt":"2025-03-04T09:15:02.123"})",
        // Numbers beyond 64 bits and deep nesting in metadata.
        R"({"id":"act_11","createdAt":"2025-03-04T09:15:02.123","metadata":{"n":123456789012345678901234567890}})",
        R"({"id":"act_12","createdAt":"2025-03-04T09:15:02.123","metadata":{"n":1e400}})",
        "{\"id\":\"act_13\",\"createdAt\":\"2025-03-04T09:15:02.123\",\"metadata\":{\"d\":"
            + QByteArray(1100, '[') + QByteArray(1100, ']') + "}}",
        "\xEF\xBB\xBF"
        R"({"id":"act_14","createdAt":"2025-03-04T09:15:02.123"})",
        // Skipped lines.
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123")",
        R"([{"id":"act_x","createdAt":"2025-03-04T09:15:02.123"}])",
        R"("act_x")",
        "null",
        R"({"createdAt":"2025-03-04T09:15:02.123"})",
        R"({"id":null,"createdAt":"2025-03-04T09:15:02.123"})",
        R"({"id":"act_x"})",
        R"({"id":"act_x","createdAt":"noon"})",
        R"({"id":"act_x","createdAt":"2025-02-30T09:15:02"})",
        R"({"id":"act_x","createdAt":1741076102})",
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123","type":3})",
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123","runId":false})",
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123","metadata":[]})",
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123","metadata":"m"})",
        "{\"id\":\"act_x\",\"createdAt\":\"2025-03-04T09:15:02.123\",\"summary\":\"\xff\"}",
        "{\"id\":\"act_x\",\"createdAt\":\"2025-03-04T09:15:02.123\",\"summary\":\"a\x01\"}",
        R"({"id":"act_x","createdAt":"2025-03-04T09:15:02.123"} trailing)",
        R"({"id":"act_x",,"createdAt":"2025-03-04T09:15:02.123"})",
    };
    for (const QByteArray &line : lines) {
        SCOPED_TRACE(line.left(120).toStdString());
        const std::vector<ActivityEvent> listed = ActivityLogReader::newestEvents(line, 10);
        const std::optional<ActivityEvent> expected = reference(line);
        ASSERT_EQ(listed.size(), expected ? 1u : 0u);
        if (expected) {
            EXPECT_EQ(listed[0], *expected);
        }
    }
}

TEST(ActivityLogReaderTest, SortsNewestFirstKeepingTheLogOrderOfEqualTimes)
{
    const QByteArray log = R"({"id":"old","createdAt":"2025-03-04T09:00:00.000"}
{"id":"same_1","createdAt":"2025-03-04T10:00:00.000"}
{"id":"broken",
{"id":"new","createdAt":"2025-03-04T09:30:00.000Z"}
{"id":"same_2","createdAt":"2025-03-04T09:00:00.000Z"}
{"id":"micro","createdAt":"2025-03-04T09:00:00.000001"})";
    QStringList ids;
    for (const ActivityEvent &event : ActivityLogReader::newestEvents(log, 10)) {
        ids.append(event.id);
    }
    // 09:30Z is 10:30 local and 09:00Z is 10:00 local (Europe/Berlin).
    EXPECT_EQ(ids, (QStringList{u"new"_s, u"same_1"_s, u"same_2"_s, u"micro"_s, u"old"_s}));
    EXPECT_EQ(ActivityLogReader::newestEvents(log, 2).size(), 2u);
    EXPECT_TRUE(ActivityLogReader::newestEvents(QByteArray(), 10).empty());
    EXPECT_TRUE(ActivityLogReader::newestEvents("\n\n  \n", 10).empty());
}

} // namespace
