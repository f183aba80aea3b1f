/*
 * Checks three rules for work passed between agents: which status a summary shows, which
 * coordination modes count as supervised, and what a run trigger takes from an item. The shown
 * status is resolved from the item's visibility first, then its delivery, then the payload's
 * execution status. The mode check and the trigger depend on nothing but their arguments here.
 */
#include "models/a2a/incoming_work_summary.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/agent_run_trigger.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// An earlier rule hides the later ones: dismissed with a failed delivery shows "dismissed", and
// active but pending shows "pending" even though the payload says "running".
TEST(IncomingWorkSummaryTest, VisibleStatusFollowsItsOrder)
{
    struct Case
    {
        const char *visibility;
        const char *delivery;
        // nullopt leaves the summary without a payload; a delivered item then shows "received".
        std::optional<QString> payloadStatus;
        QString expected;
    };
    const Case cases[] = {
        {"dismissed", "delivery_failed", u"failed"_s, u"dismissed"_s},
        {"dismissed", "delivered", u"running"_s, u"dismissed"_s},
        {"active", "pending", u"running"_s, u"pending"_s},
        {"active", "delivery_failed", u"received"_s, u"failed"_s},
        {"active", "delivery_failed", std::nullopt, u"failed"_s},
        {"active", "delivered", u"queued"_s, u"queued"_s},
        {"active", "delivered", u"blocked"_s, u"blocked"_s},
        {"active", "delivered", std::nullopt, u"received"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        IncomingWorkSummary summary;
        summary.item.visibilityStatus = QString::fromUtf8(c.visibility);
        summary.item.deliveryStatus = QString::fromUtf8(c.delivery);
        if (c.payloadStatus) {
            summary.payload = WorkPayload{};
            summary.payload->executionStatus = *c.payloadStatus;
        }
        EXPECT_EQ(summary.visibleStatus(), c.expected);
    }
}

TEST(Agent2AgentCoordinationModeTest, OnlyDelegatedAndChatAreSupervised)
{
    EXPECT_TRUE(Agent2AgentCoordinationMode::isSupervised(u"delegated"_s));
    EXPECT_TRUE(Agent2AgentCoordinationMode::isSupervised(u"chat"_s));
    // Matching is exact, so a capital letter, a leading space or empty text makes a mode
    // unsupervised.
    for (const QString &mode : {u"peer"_s, u"Chat"_s, u" delegated"_s, u""_s, u"work"_s}) {
        EXPECT_FALSE(Agent2AgentCoordinationMode::isSupervised(mode)) << mode.toStdString();
    }
}

TEST(AgentRunTriggerTest, IncomingWorkTriggerCopiesTheItem)
{
    // The parent id is left unset so that the metadata must show it as an explicit null.
    Agent2AgentItem item;
    item.id = u"a2a_5"_s;
    item.chainId = u"chain_a2a_1"_s;
    item.sourceRunId = u"exec_2"_s;
    const AgentRunTrigger trigger =
        AgentRunTrigger::forIncomingWork(u"trigger_7"_s, item, u"Do the work"_s);
    EXPECT_EQ(trigger.type, u"incomingWork"_s);
    EXPECT_EQ(trigger.promptContext.text, u"Do the work"_s);
    EXPECT_EQ(dumpCompact(trigger.source), uR"({"agent2AgentItemId":"a2a_5"})"_s);
    EXPECT_EQ(dumpCompact(trigger.metadata),
              uR"({"agent2AgentItemId":"a2a_5","chainId":"chain_a2a_1","sourceRunId":"exec_2",)"
              uR"("parentItemId":null})"_s);
}

} // namespace
