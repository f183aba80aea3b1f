/*
 * Checks how Agent2AgentItem is read from JSON, written back and copied with changes. The tests
 * start either from kFullItem, which carries every key, or from minimalItem, the smallest input
 * that is accepted, and use with() to alter one key. Reading fills in defaults, writing puts out
 * all nineteen keys, and bad input must raise a FormatException that names the key.
 */
#include "models/a2a/agent2agent_item.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Compact and in writing order, since the round trip compares it character by character with
// dumpCompact. Its times carry six and three fraction digits, so both lengths must survive, and
// alias, parentItemId and dismissedAt cover explicit nulls.
const char *const kFullItem =
    R"({"id":"a2a_1741079702123456","type":"work","chainId":"chain_a2a_1",)"
    R"("senderAgentId":"100","senderDisplaySnapshot":{"displayName":"Writer",)"
    R"("alias":"@writer"},"recipientAgentId":"200",)"
    R"("recipientDisplaySnapshot":{"displayName":"Ünïcode ✓","alias":null},)"
    R"("sourceRunId":"exec_9","parentItemId":null,"coordinationMode":"delegated",)"
    R"("supervisorRunId":"exec_9","supervisorAgentId":"100",)"
    R"("delegatedResultRef":"delegated-result.json",)"
    R"("createdAt":"2025-03-04T09:15:02.123456","deliveredAt":"2025-03-04T09:15:02.200",)"
    R"("dismissedAt":null,"deliveryStatus":"delivered","visibilityStatus":"active",)"
    R"("payloadRef":"payload.json"})";

// These two keys have no default: the refusal test removes each in turn and expects an error.
Json minimalItem()
{
    return Json{{"id", "a2a_1"}, {"createdAt", "2025-03-04T09:15:02.123"}};
}

// Takes the JSON by value, so the caller's object stays as it was. A key already there is
// replaced; a new one is added.
Json with(Json json, const char *key, const Json &value)
{
    json[key] = value;
    return json;
}

TEST(Agent2AgentItemTest, WritesNineteenKeysInOrderAndRoundTrips)
{
    Json stored = Json::parse(kFullItem);
    // The extra key goes into the copy that is read, not into stored. The equality with stored
    // below therefore shows that unknown keys are dropped rather than carried along.
    const Agent2AgentItem item = Agent2AgentItem::fromJson(with(stored, "extra", true));
    EXPECT_EQ(item.recipientDisplaySnapshot.displayName, u"Ünïcode ✓"_s);
    // Holds just the digits after the milliseconds: .123456 is 123 ms and 456 µs.
    EXPECT_EQ(item.createdAt.microsecond(), 456);
    // Ordered JSON compares keys in order, and the compact text is the stored text.
    EXPECT_EQ(item.toJson(), stored);
    EXPECT_EQ(item.toJson().size(), 19u);
    EXPECT_EQ(dumpCompact(item.toJson()), QString::fromUtf8(kFullItem));
    EXPECT_EQ(Agent2AgentItem::fromJson(item.toJson()), item);

    // The pretty form indents by two spaces per level and ends at the closing brace, with no
    // newline after it.
    const QString pretty = dumpPretty(item.toJson());
    EXPECT_TRUE(
        pretty.startsWith(u"{\n  \"id\": \"a2a_1741079702123456\",\n  \"type\": \"work\","_s));
    EXPECT_TRUE(pretty.contains(
        u"  \"senderDisplaySnapshot\": {\n    \"displayName\": \"Writer\",\n    \"alias\": \"@writer\"\n  },"_s));
    EXPECT_TRUE(pretty.endsWith(u"  \"payloadRef\": \"payload.json\"\n}"_s));
}

TEST(Agent2AgentItemTest, AnIdAndACreationTimeAreEnough)
{
    const Agent2AgentItem item = Agent2AgentItem::fromJson(minimalItem());
    EXPECT_EQ(item.type, u"work"_s);
    EXPECT_EQ(item.coordinationMode, u"peer"_s);
    EXPECT_EQ(item.deliveryStatus, u"pending"_s);
    EXPECT_EQ(item.visibilityStatus, u"active"_s);
    EXPECT_EQ(item.payloadRef, u"payload.json"_s);
    EXPECT_EQ(item.chainId, u""_s);
    EXPECT_EQ(item.senderAgentId, u""_s);
    EXPECT_EQ(item.recipientAgentId, u""_s);
    EXPECT_EQ(item.senderDisplaySnapshot, (AgentDisplaySnapshot{u""_s, std::nullopt}));
    EXPECT_EQ(item.recipientDisplaySnapshot, (AgentDisplaySnapshot{u""_s, std::nullopt}));
    // The test is for presence, not content, so an optional holding an empty text would fail here
    // too. That keeps "not given" apart from the empty texts checked above.
    EXPECT_FALSE(item.sourceRunId || item.parentItemId || item.supervisorRunId
                 || item.supervisorAgentId || item.delegatedResultRef || item.deliveredAt
                 || item.dismissedAt);

    // Nulls are written, never left out, and JSON null reads as absent for defaulted keys.
    const Json written = item.toJson();
    EXPECT_EQ(written.size(), 19u);
    EXPECT_TRUE(written["dismissedAt"].is_null());
    EXPECT_EQ(Agent2AgentItem::fromJson(with(minimalItem(), "type", nullptr)).type, u"work"_s);
    EXPECT_EQ(Agent2AgentItem::fromJson(with(minimalItem(), "senderDisplaySnapshot", nullptr))
                  .senderDisplaySnapshot.displayName,
              u""_s);
}

TEST(Agent2AgentItemTest, RefusesMissingMistypedAndUnparsableValues)
{
    // The name labels the case in a failure trace; key is the JSON key that the error message has
    // to mention.
    struct Case
    {
        const char *name;
        Json json;
        const char *key;
    };
    // with() can only set a value, so a missing key needs its own copy with the key erased.
    Json withoutId = minimalItem();
    withoutId.erase("id");
    Json withoutCreation = minimalItem();
    withoutCreation.erase("createdAt");
    // For a fault inside a snapshot the expected key is the outer one, such as
    // recipientDisplaySnapshot, not displayName or alias. The unparsable deliveredAt has the right
    // general shape but month 13 and hour 99, so a value out of range must be refused as well.
    const Case cases[] = {
        {"missing id", withoutId, "id"},
        {"null id", with(minimalItem(), "id", nullptr), "id"},
        {"missing createdAt", withoutCreation, "createdAt"},
        {"unparsable createdAt", with(minimalItem(), "createdAt", "yesterday"), "createdAt"},
        {"numeric createdAt", with(minimalItem(), "createdAt", 1741079702), "createdAt"},
        {"numeric chainId", with(minimalItem(), "chainId", 7), "chainId"},
        {"object coordinationMode", with(minimalItem(), "coordinationMode", Json::object()),
         "coordinationMode"},
        {"text snapshot", with(minimalItem(), "senderDisplaySnapshot", "Writer"),
         "senderDisplaySnapshot"},
        {"snapshot with numeric name",
         with(minimalItem(), "recipientDisplaySnapshot", Json{{"displayName", 3}}),
         "recipientDisplaySnapshot"},
        {"snapshot with boolean alias",
         with(minimalItem(), "recipientDisplaySnapshot", Json{{"alias", false}}),
         "recipientDisplaySnapshot"},
        {"unparsable deliveredAt", with(minimalItem(), "deliveredAt", "2025-13-45T99:00"),
         "deliveredAt"},
        {"boolean deliveryStatus", with(minimalItem(), "deliveryStatus", true), "deliveryStatus"},
        {"list sourceRunId", with(minimalItem(), "sourceRunId", Json::array()), "sourceRunId"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because EXPECT_THROW would not give access to the message. If reading
        // succeeds, ADD_FAILURE records it and the loop goes on with the next case.
        try {
            Agent2AgentItem::fromJson(c.json);
            ADD_FAILURE() << "read";
        } catch (const FormatException &error) {
            // The quotes are part of the search: a bare id could also match inside a word such as
            // "invalid".
            EXPECT_TRUE(error.message().contains(u"\"%1\""_s.arg(QString::fromUtf8(c.key))))
                << error.message().toStdString();
        }
    }
    // The top level must be an object; a list or a plain text is refused before any key matters.
    EXPECT_THROW(Agent2AgentItem::fromJson(Json::array()), FormatException);
    EXPECT_THROW(Agent2AgentItem::fromJson(Json("a2a_1")), FormatException);
}

TEST(Agent2AgentItemTest, WritesTimesAsLocalTimeWithoutZone)
{
    // Input without a zone is taken as local time; input with one is converted. For example,
    // 10:15:02.123+02:00 is 08:15:02.123 in UTC and so 09:15:02.123 in Berlin, and 03:15:02.5-0500
    // is 08:15:02.5 in UTC, written as 09:15:02.500.
    struct Case
    {
        const char *stored;
        const char *written;
    };
    // The tests run in Europe/Berlin, one hour ahead of UTC in March.
    const Case cases[] = {
        {"2025-03-04T09:15:02.123", "2025-03-04T09:15:02.123"},
        {"2025-03-04T09:15:02.123456", "2025-03-04T09:15:02.123456"},
        {"2025-03-04T09:15:02.123000", "2025-03-04T09:15:02.123"},
        {"2025-03-04T09:15:02", "2025-03-04T09:15:02.000"},
        {"2025-03-04 09:15", "2025-03-04T09:15:00.000"},
        {"2025-03-04", "2025-03-04T00:00:00.000"},
        {"2025-03-04T08:15:02.123Z", "2025-03-04T09:15:02.123"},
        {"2025-03-04T10:15:02.123+02:00", "2025-03-04T09:15:02.123"},
        {"2025-03-04T03:15:02.5-0500", "2025-03-04T09:15:02.500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const Agent2AgentItem item =
            Agent2AgentItem::fromJson(with(minimalItem(), "createdAt", c.stored));
        // At least three fraction digits are written, and six when there are microseconds: .123000
        // shortens to .123, while .123456 stays.
        EXPECT_EQ(item.toJson()["createdAt"], Json(c.written));
        // The second read sees the zoneless local text, so equality means that the original offset
        // is not part of the item's value.
        EXPECT_EQ(Agent2AgentItem::fromJson(item.toJson()), item);
    }
}

TEST(Agent2AgentItemTest, CopyReplacesOnlyTheGivenFields)
{
    const Agent2AgentItem item = Agent2AgentItem::fromJson(Json::parse(kFullItem));
    const Agent2AgentItem same = item.copyWith({});
    EXPECT_EQ(same, item);

    // A change left out keeps the old value: no copy clears the delivery time.
    const Agent2AgentItem keptTime =
        item.copyWith({.deliveredAt = std::nullopt, .deliveryStatus = u"delivery_failed"_s});
    // The full item has a delivery time, so this compares a real value and not two empty ones.
    EXPECT_EQ(keptTime.deliveredAt, item.deliveredAt);
    EXPECT_EQ(keptTime.deliveryStatus, u"delivery_failed"_s);

    const Timestamp dismissed = Timestamp::fromLocal(2025, 3, 5, 10);
    const Agent2AgentItem changed = item.copyWith({.delegatedResultRef = u"other.json"_s,
                                                   .deliveredAt = dismissed,
                                                   .deliveryStatus = u"delivered"_s,
                                                   .dismissedAt = dismissed,
                                                   .visibilityStatus = u"dismissed"_s});
    EXPECT_EQ(changed.delegatedResultRef, u"other.json"_s);
    EXPECT_EQ(changed.deliveredAt, dismissed);
    EXPECT_EQ(changed.dismissedAt, dismissed);
    EXPECT_EQ(changed.visibilityStatus, u"dismissed"_s);
    // Putting the four changed fields back must give the original item, which proves that the copy
    // touched nothing else. deliveryStatus needs no reset, as the change set it to the value it
    // already had.
    Agent2AgentItem unchanged = changed;
    unchanged.delegatedResultRef = item.delegatedResultRef;
    unchanged.deliveredAt = item.deliveredAt;
    unchanged.dismissedAt = item.dismissedAt;
    unchanged.visibilityStatus = item.visibilityStatus;
    EXPECT_EQ(unchanged, item);
}

} // namespace
