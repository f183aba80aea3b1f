#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin::iim {

// Records of the Incremental Intelligence Module: an instance's state, its knowledge items,
// information needs and evidence, and the results its operations return to models. Readers are
// lenient: an absent or unusable field takes its default.

// A piece of understanding stored under a path, as the model proposed it.
struct IimKnowledgeItem
{
    QString id;
    QString path;
    Json value;
    QString status = QStringLiteral("stated");
    std::optional<double> confidence;
    QStringList evidenceRefs;
    Timestamp updatedAt = Timestamp::fromMicrosSinceEpoch(0, true);

    Json toJson() const;
    static IimKnowledgeItem fromJson(const Json &json);
};

// Something not yet known that matters for the focus.
struct IimInformationNeed
{
    QString id;
    QString unknown;
    QString whyItMatters;
    QString priority = QStringLiteral("medium");
    QString status = QStringLiteral("open");
    std::optional<QString> causedBy;
    QStringList evidenceRefs;

    Json toJson() const;
    static IimInformationNeed fromJson(const Json &json);
};

// One observation of the evidence log.
struct IimEvidenceItem
{
    QString id;
    QString content;
    QString source = QStringLiteral("unspecified");
    std::optional<QString> actor;
    Timestamp timestamp = Timestamp::fromMicrosSinceEpoch(0, true);
    Json metadata = Json::object();

    Json toJson() const;
    static IimEvidenceItem fromJson(const Json &json);
};

// Knowledge keyed by path, in insertion order.
using IimKnowledge = std::vector<std::pair<QString, IimKnowledgeItem>>;

// One instance: its focus, knowledge, information needs and version.
struct IimState
{
    QString instanceId = QStringLiteral("default");
    QString focus;
    QString worldModelId = QStringLiteral("generic");
    IimKnowledge knowledge;
    std::vector<IimInformationNeed> informationNeeds;
    qint64 version = 1;
    Timestamp createdAt = Timestamp::fromMicrosSinceEpoch(0, true);
    Timestamp updatedAt = Timestamp::fromMicrosSinceEpoch(0, true);

    // A new instance at version 1 with no knowledge, created and updated at time.
    static IimState initial(const QString &focus, std::vector<IimInformationNeed> informationNeeds,
                            const QString &instanceId, const Timestamp &time);
    // The same instance with these parts replaced.
    IimState copyWith(std::vector<IimInformationNeed> informationNeeds, IimKnowledge knowledge,
                      const Timestamp &updatedAt, qint64 version) const;
    // One line naming the instance, its focus and its counts of knowledge and open needs.
    QString summary() const;
    Json knowledgeJson() const;

    Json toJson() const;
    static IimState fromJson(const Json &json);
};

// The guidance under which a model interprets observations.
struct IimWorldModel
{
    QString id;
    QString name;
    QString description;
    QStringList extractionGuidance;
    QStringList informationNeedGuidance;

    Json toJson() const;
};

struct IimInitResult
{
    QString instanceId;
    QString focus;
    QString stateSummary;
    std::vector<IimInformationNeed> informationNeeds;
    bool alreadyInitialized = false;

    Json toJson() const;
};

struct IimAcceptedUpdate
{
    QString path;
    Json value;
    QString status;
    QStringList evidenceRefs;

    Json toJson() const;
};

struct IimRejectedUpdate
{
    QString reason;
    Json proposedUpdate;

    Json toJson() const;
};

struct IimObserveResult
{
    std::vector<IimAcceptedUpdate> acceptedUpdates;
    std::vector<IimRejectedUpdate> rejectedUpdates;
    std::vector<IimInformationNeed> informationNeeds;
    QString stateSummary;

    Json toJson() const;
};

struct IimQaResult
{
    QString answer;
    QStringList evidenceRefs;
    std::optional<QString> uncertainty;
    std::vector<IimInformationNeed> relatedInformationNeeds;

    Json toJson() const;
};

struct IimStateView
{
    QString stateSummary;
    Json kbState = Json::object();
    std::vector<IimInformationNeed> informationNeeds;
    Json evidenceSummary = Json::object();

    Json toJson() const;
};

struct IimInformationNeedsResult
{
    std::vector<IimInformationNeed> informationNeeds;

    Json toJson() const;
};

struct IimInitRequest
{
    std::optional<QString> instanceId;
    QString focus;
    std::optional<QString> worldModelId;
    QStringList bootstrapObservations;
    bool forceReset = false;
};

struct IimObserveRequest
{
    std::optional<QString> instanceId;
    QString observation;
    std::optional<QString> source;
    std::optional<QString> actor;
};

struct IimQaRequest
{
    std::optional<QString> instanceId;
    QString question;
};

struct IimStateReadRequest
{
    std::optional<QString> instanceId;
    std::optional<QString> view;
};

struct IimInformationNeedsRequest
{
    std::optional<QString> instanceId;
    std::optional<QString> priority;
    std::optional<QString> status;
};

// What a reasoner proposes for one observation.
struct IimUpdateProposal
{
    std::vector<IimKnowledgeItem> knowledgeItems;
    std::vector<IimInformationNeed> informationNeeds;
};

// The proposal split into what may enter the state and what was refused.
struct IimValidationResult
{
    std::vector<IimKnowledgeItem> acceptedKnowledgeItems;
    std::vector<IimInformationNeed> acceptedInformationNeeds;
    std::vector<IimRejectedUpdate> rejectedUpdates;
};

// JSON text indented with two spaces: the state file, tool output and prompt contexts.
QString iimJsonEncode(const Json &value);

// The JSON list of the needs, in order.
Json iimNeedsJson(const std::vector<IimInformationNeed> &needs);

// The lenient readers shared by the records and the reasoner: a number or numeric text as a
// floating-point value, else none.
std::optional<double> iimReadNumber(const Json *value);

} // namespace tovrin::iim
