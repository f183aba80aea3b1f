#pragma once

#include "models/json_support.h"
#include "models/message.h"
#include "models/timestamp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin {

// The record of one agent: identity, settings, run and schedule state and, in memory only, its
// chat history. There is one object per agent, held by std::shared_ptr and changed in place by
// the screens, runs and the scheduler, so the record cannot be copied.
struct Agent
{
    Agent(QString id, QString name, Timestamp createdAt);
    Q_DISABLE_COPY_MOVE(Agent)

    QString id;
    QString name;
    std::optional<QString> alias;
    bool acceptsIncomingWork = false;
    bool archived = false;
    // Oldest first; kept in "output.jsonl", not in "agent.json".
    QList<Message> messages;
    Timestamp createdAt;
    bool isScheduled = false;
    std::optional<QString> cronSchedule;
    std::optional<Timestamp> lastExecutionTime;
    QString instructions = QStringLiteral("No instructions set");
    bool useWebSearch = false;
    bool useCodegen = false;
    QString codegenVerbosity = QStringLiteral("normal");
    QStringList mcpServers;
    std::optional<QString> folder;
    std::optional<QString> activePlanExecutionId;
    std::optional<QString> activeLlmSessionId;
    std::optional<QString> waitingRunExecutionId;
    qint64 unreadCount = 0;
    // A set kept in insertion order: no key appears twice.
    QStringList selectedCapabilityKeys;
    QString executionStatus = QStringLiteral("idle");
    std::optional<QString> lastExecutionSummary;
    std::optional<QString> lastExecutionError;
    std::optional<QString> activeRunLabel;
    std::optional<QString> activeRunDetail;
    std::optional<Timestamp> activeRunStartedAt;
    std::optional<QString> templateId;
    std::optional<QString> templateName;
    QStringList onboardingSteps;
    QStringList expectedDeliverables;
    std::optional<Timestamp> nextScheduledRunTime;
    std::optional<Timestamp> lastScheduledTriggerTime;
    std::optional<QString> lastScheduleOutcome;
    std::optional<QString> lastScheduleError;
    bool briskoAccessEnabled = false;
    std::optional<Timestamp> briskoVisibleSince;
    std::optional<Timestamp> briskoAccessUpdatedAt;
    std::optional<QString> role;
    std::optional<QString> intakeNamespace;
    QStringList subscribedNamespaces;
    bool suppressExtraPrompting = false;
    std::optional<QString> preferredLlmId;

    // The 42 persisted fields (all but messages) in order, every key present, absent values as
    // null, times as ISO-8601 with "Z" only for a UTC value. Encode it compactly.
    Json toJson() const;
    // Reads "agent.json" strictly: throws FormatException when "id", "name" or "createdAt" is
    // absent, a value has another JSON type than its field allows, or a time does not parse.
    // Unknown keys are ignored; messages start empty.
    static std::shared_ptr<Agent> fromJson(const Json &json);

private:
    // The capability set from "selectedCapabilityKeys", else from the older "selectedTools".
    static QStringList migrateCapabilityKeys(const Json &json);
};

} // namespace tovrin
