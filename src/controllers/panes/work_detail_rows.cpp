/*
 * Turns one work item into a flat list of rows in the order they are drawn. build writes the
 * status and route first, then the task from the payload, the delegated result, the attachments,
 * the buttons and, when switched on, the audit ids. Sections whose data is absent are left out,
 * headings included, so no empty section appears. The code keeps no state: the two switches come
 * in as arguments and go back out in the expanded fields, and a flipped switch takes effect
 * through a new call.
 */
#include "controllers/panes/work_detail_rows.h"

#include "controllers/panes/agent_snapshot_text.h"
#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/incoming_work_summary.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Kind = WorkDetailRow::Kind;

WorkDetailRow heading(const QString &text)
{
    return {.kind = Kind::heading, .label = text};
}

WorkDetailRow keyValue(const QString &label, const QString &value, bool emphasised = false)
{
    return {.kind = Kind::keyValue, .label = label, .value = value, .emphasised = emphasised};
}

WorkDetailRow workerRun(const QString &runId)
{
    // The run id is stored twice: value is the text shown, runId is what the row's button opens.
    return {.kind = Kind::runAction, .label = u"Worker run"_s, .value = runId, .runId = runId};
}

WorkDetailRow textLine(const QString &text)
{
    return {.kind = Kind::textLine, .value = text};
}

// Appends the result section to rows already collected. Status and worker are present for any
// result; the run, the failure and the final output each depend on their own data.
void addResult(std::vector<WorkDetailRow> &rows, const DelegatedWorkResult &result,
               bool finalOutputShown)
{
    rows.push_back(heading(u"Delegated result"_s));
    rows.push_back(keyValue(u"Result status"_s, result.status));
    rows.push_back(keyValue(u"Worker"_s, agentSnapshotText(result.workerDisplaySnapshot)));
    if (result.triggeredRunId) {
        rows.push_back(workerRun(*result.triggeredRunId));
    }
    if (result.failure) {
        // The failure's code takes the label's place and its message becomes the value, emphasised
        // as an error.
        rows.push_back(keyValue(result.failure->code, result.failure->message, true));
    }
    // An output of only whitespace counts as none, so no toggle is offered for it. The trimmed
    // copy serves this test alone; the row below carries the output as it came.
    if (result.finalOutput.trimmed().isEmpty()) {
        return;
    }
    rows.push_back({.kind = Kind::finalOutputToggle,
                    .label = finalOutputShown ? u"Hide final output"_s : u"Show final output"_s,
                    .expanded = finalOutputShown});
    if (finalOutputShown) {
        rows.push_back({.kind = Kind::finalOutput, .value = result.finalOutput});
    }
}

} // namespace

std::vector<WorkDetailRow> WorkDetailRows::build(const IncomingWorkSummary &summary,
                                                 const std::optional<DelegatedWorkResult> &result,
                                                 bool finalOutputShown, bool auditShown)
{
    const auto &item = summary.item;
    const auto &payload = summary.payload;
    // Decides both the title and the Coordination row, so the two agree: "Delegated Work detail"
    // with "Delegated Work", or "Incoming Work detail" with "Peer Work".
    const bool supervised = Agent2AgentCoordinationMode::isSupervised(item.coordinationMode);

    std::vector<WorkDetailRow> rows;
    rows.push_back(heading(supervised ? u"Delegated Work detail"_s : u"Incoming Work detail"_s));
    rows.push_back(keyValue(u"Status"_s, summary.visibleStatus()));
    rows.push_back(keyValue(u"Coordination"_s, supervised ? u"Delegated Work"_s : u"Peer Work"_s));
    rows.push_back(keyValue(u"Route"_s, agentSnapshotText(item.senderDisplaySnapshot) + u" -> "_s
                                            + agentSnapshotText(item.recipientDisplaySnapshot)));
    if (item.supervisorRunId) {
        rows.push_back(keyValue(u"Supervisor run"_s, *item.supervisorRunId));
    }
    if (payload && payload->triggeredRunId) {
        rows.push_back(workerRun(*payload->triggeredRunId));
    }

    rows.push_back(heading(u"Task context"_s));
    // The task section stays even without a payload and then says so, while the payload's other
    // sections vanish.
    rows.push_back(textLine(payload ? payload->message : u"Payload is not available."_s));
    if (payload && !payload->expectedOutputs.isEmpty()) {
        rows.push_back(heading(u"Expected outputs"_s));
        for (const QString &name : payload->expectedOutputs) {
            rows.push_back(textLine(u"- "_s + name));
        }
    }
    if (payload && !payload->resolvedOutputs.empty()) {
        rows.push_back(heading(u"Resolved outputs"_s));
        for (const auto &[name, value] : payload->resolvedOutputs) {
            rows.push_back(keyValue(name, value));
        }
    }

    if (result) {
        addResult(rows, *result, finalOutputShown);
    }

    if (payload && !payload->attachments.empty()) {
        rows.push_back(heading(u"Attachments"_s));
        for (const WorkAttachment &attachment : payload->attachments) {
            // The row carries the whole attachment beside its two texts, so whoever handles the
            // row needs no lookup by name.
            rows.push_back({.kind = Kind::attachment,
                            .label = attachment.originalName,
                            .value = attachment.copiedRelativePath,
                            .attachment = attachment});
        }
    }

    // Added for any item, with or without payload and result, because the audit is switched from
    // this row. The audit ids follow it and so appear below the buttons.
    rows.push_back({.kind = Kind::buttons, .expanded = auditShown});
    if (auditShown) {
        rows.push_back(keyValue(u"Work id"_s, item.id));
        rows.push_back(keyValue(u"Chain id"_s, item.chainId));
        if (item.parentItemId) {
            rows.push_back(keyValue(u"Parent item"_s, *item.parentItemId));
        }
        if (item.sourceRunId) {
            rows.push_back(keyValue(u"Source run"_s, *item.sourceRunId));
        }
    }
    return rows;
}

} // namespace tovrin
