/*
 * Checks the JSON form of ActivityEvent and ChatChainEntry by passing values through fromJson and
 * back through toJson. Written text is compared exactly, so key order, defaults and explicit nulls
 * count. Refused input must raise FormatException. The event test reads a bare event with just an
 * id and a creation time, then reuses it as the valid base for its refusals.
 */
#include "models/a2a/activity_event.h"

#include "models/a2a/chat_chain_entry.h"
#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(ActivityEventTest, RoundTripsInKeyOrderAndDefaults)
{
    // The keys stand in the order toJson must write them, and runId is an explicit null, because
    // the comparison below is on text.
    const char *const line =
        R"({"id":"act_1741079702123456","agentId":"100","type":"sent_work",)"
        R"("createdAt":"2025-03-04T09:15:02.123456","summary":"Work to @rev",)"
        R"("agent2AgentItemId":"a2a_1","workId":"a2a_1","runId":null,"chainId":"chain_a2a_1",)"
        R"("sourceAgentId":"100","recipientAgentId":"200",)"
        R"("metadata":{"message":"hi","coordinationMode":"peer"}})";
    const ActivityEvent event = ActivityEvent::fromJson(Json::parse(line));
    EXPECT_EQ(dumpCompact(event.toJson()), QString::fromUtf8(line));
    EXPECT_EQ(ActivityEvent::fromJson(event.toJson()), event);

    const ActivityEvent bare =
        ActivityEvent::fromJson(Json{{"id", "act_1"}, {"createdAt", "2025-03-04T09:15:02.123"}});
    EXPECT_EQ(dumpCompact(bare.toJson()),
              uR"({"id":"act_1","agentId":"","type":"","createdAt":"2025-03-04T09:15:02.123",)"
              uR"("summary":"","agent2AgentItemId":null,"workId":null,"runId":null,)"
              uR"("chainId":null,"sourceAgentId":null,"recipientAgentId":null,"metadata":{}})"_s);

    // One key is broken per round on a fresh copy, so the throw can only come from that key. A
    // null id is refused, while the null runId above was read without error.
    for (const auto &[key, value] :
         std::vector<std::pair<const char *, Json>>{{"id", nullptr},
                                                    {"createdAt", "noon"},
                                                    {"metadata", "x"},
                                                    {"runId", 1},
                                                    {"summary", Json::array()}}) {
        SCOPED_TRACE(key);
        Json json = bare.toJson();
        json[key] = value;
        EXPECT_THROW(ActivityEvent::fromJson(json), FormatException);
    }
}

TEST(ChatChainEntryTest, RoundTripsDefaultsAndRefusals)
{
    const ChatChainEntry entry{u"@boss"_s, u"Draft the plan ✓"_s};
    EXPECT_EQ(dumpCompact(entry.toJson()),
              uR"({"senderAlias":"@boss","message":"Draft the plan ✓"})"_s);
    EXPECT_EQ(ChatChainEntry::fromJson(entry.toJson()), entry);
    // Missing keys give a default entry, but a message of the wrong type is refused.
    EXPECT_EQ(ChatChainEntry::fromJson(Json::object()), (ChatChainEntry{}));
    EXPECT_THROW(ChatChainEntry::fromJson(Json{{"message", 3}}), FormatException);
}

} // namespace
