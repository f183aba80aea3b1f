/*
 * Derives the single status shown for an inbox item. Dismissal is tested before delivery state and
 * delivery state before the payload, so a dismissed item whose delivery also failed still shows as
 * dismissed.
 */
#include "models/a2a/incoming_work_summary.h"

namespace tovrin {

QString IncomingWorkSummary::visibleStatus() const
{
    if (item.visibilityStatus == Agent2AgentItem::kVisibilityDismissed) {
        return Agent2AgentItem::kVisibilityDismissed;
    }
    if (item.deliveryStatus == Agent2AgentItem::kDeliveryPending) {
        return Agent2AgentItem::kDeliveryPending;
    }
    if (item.deliveryStatus == Agent2AgentItem::kDeliveryFailed) {
        return WorkPayload::kFailed;
    }
    return payload ? payload->executionStatus : QString(WorkPayload::kReceived);
}

} // namespace tovrin
