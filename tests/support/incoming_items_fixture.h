/*
 * Turns a short spec into an inbox item and, unless the status is none, a work payload, and writes
 * both as files under the shared AppPaths. A test sets only the fields it cares about and calls
 * putIncomingItem, which builds the item through incomingItemOf. The paths must already point at
 * the test's own folders by then.
 */
#pragma once

#include "models/a2a/agent2agent_item.h"
#include "models/a2a/work_payload.h"
#include "services/a2a/incoming_item_files.h"
#include "services/config/app_paths.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin::test {

// Items in an agent's inbox, written the way the exchange stores them.
struct IncomingItemSpec
{
    // Also names the payload file and the chain: "i1" gives "chain_i1". It has no default, so each
    // item of a recipient needs its own.
    QString id;
    QString recipient = QStringLiteral("a2");
    QString mode = QStringLiteral("peer");
    QString delivery = QStringLiteral("delivered");
    // The payload's execution status; none writes no payload.
    std::optional<QString> status = QStringLiteral("received");
    QString senderName = QStringLiteral("Boss");
    std::optional<QString> senderAlias = QStringLiteral("@boss");
    QString message;
    std::optional<QString> runId;
    QStringList expectedOutputs;
    std::vector<WorkAttachment> attachments;
    std::optional<WorkFailure> failure;
    // Minutes after 09:00 local time on a fixed day, to give items a known order: 90 means 10:30.
    int minute = 0;
};

inline Agent2AgentItem incomingItemOf(const IncomingItemSpec &spec)
{
    Agent2AgentItem item;
    item.id = spec.id;
    item.chainId = QStringLiteral("chain_") + spec.id;
    item.senderAgentId = QStringLiteral("a1");
    item.senderDisplaySnapshot = {spec.senderName, spec.senderAlias};
    item.recipientAgentId = spec.recipient;
    item.recipientDisplaySnapshot = {QStringLiteral("Writer"), QStringLiteral("@writer")};
    item.coordinationMode = spec.mode;
    // Any mode other than "peer" gets a supervisor, the same agent "a1" that sends the item.
    if (spec.mode != QStringLiteral("peer")) {
        item.supervisorRunId = QStringLiteral("exec_sup");
        item.supervisorAgentId = QStringLiteral("a1");
    }
    item.createdAt = Timestamp::fromLocal(2025, 3, 4, 9, 0).addSecs(spec.minute * 60);
    item.deliveryStatus = spec.delivery;
    return item;
}

inline void putIncomingItem(const IncomingItemSpec &spec)
{
    const AppPaths &paths = AppPaths::instance();
    const Agent2AgentItem item = incomingItemOf(spec);
    IncomingItemFiles::writeItem(paths, item);
    // The item is already on disk here, so a spec without a status leaves an item that has no
    // payload.
    if (!spec.status) {
        return;
    }
    WorkPayload payload;
    payload.agent2AgentItemId = spec.id;
    // An empty message becomes "Do i1" for the id "i1", so a payload written here never has an
    // empty message.
    payload.message = spec.message.isEmpty() ? QStringLiteral("Do ") + spec.id : spec.message;
    payload.executionStatus = *spec.status;
    payload.triggeredRunId = spec.runId;
    payload.expectedOutputs = spec.expectedOutputs;
    payload.attachments = spec.attachments;
    payload.failure = spec.failure;
    IncomingItemFiles::writeDocument(IncomingItemFiles::payloadFile(paths, spec.recipient, spec.id),
                                     payload.toJson());
}

} // namespace tovrin::test
