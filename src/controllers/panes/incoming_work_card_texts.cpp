/*
 * Builds the texts of one card in a single pass over a work summary. Lines that depend only on the
 * item and its status come first, then those that need the payload, so a summary without one still
 * gives a usable card.
 */
#include "controllers/panes/incoming_work_card_texts.h"

#include "controllers/panes/agent_snapshot_text.h"
#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/incoming_work_summary.h"

using namespace Qt::StringLiterals;

namespace tovrin {

IncomingWorkCardTexts IncomingWorkCardTexts::of(const IncomingWorkSummary &summary)
{
    const Agent2AgentItem &item = summary.item;
    IncomingWorkCardTexts texts;
    texts.itemId = item.id;
    texts.status = summary.visibleStatus();
    texts.supervised = Agent2AgentCoordinationMode::isSupervised(item.coordinationMode);
    if (texts.supervised) {
        texts.chips << u"Delegated Work"_s;
        // Tests the visible status computed above, the same value the card shows.
        if (texts.status == u"queued"_s || texts.status == u"running"_s) {
            texts.chips << u"Supervisor waiting"_s;
        }
        // With snapshot texts A and B this reads "Supervisor A -> Worker B".
        texts.supervisorLine = u"Supervisor "_s + agentSnapshotText(item.senderDisplaySnapshot)
                               + u" -> Worker "_s
                               + agentSnapshotText(item.recipientDisplaySnapshot);
    }
    texts.fromLine = u"From "_s + item.senderDisplaySnapshot.displayName + u" "_s
                     + item.senderDisplaySnapshot.alias.value_or(QString());
    // Set before the payload check so that a failed or blocked item keeps its error border even
    // when its payload is absent.
    texts.errorBorder = texts.status == u"failed"_s || texts.status == u"blocked"_s;
    // Returning here leaves outputs, attachments, failure and run id empty, so the card omits
    // those lines.
    if (!summary.payload) {
        texts.message = u"Payload is not available."_s;
        return texts;
    }
    const WorkPayload &payload = *summary.payload;
    texts.message = payload.message;
    if (!payload.expectedOutputs.isEmpty()) {
        texts.expectedOutputsLine = u"Expected outputs: "_s + payload.expectedOutputs.join(u", "_s);
    }
    for (const WorkAttachment &attachment : payload.attachments) {
        texts.attachmentLines << attachment.originalName + u"  "_s + attachment.copiedRelativePath;
    }
    if (payload.failure) {
        texts.failure = payload.failure->message;
    }
    texts.triggeredRunId = payload.triggeredRunId.value_or(QString());
    return texts;
}

} // namespace tovrin
