#pragma once

#include "services/iim/engine/iim_context_builder.h"
#include "services/iim/models/iim_models.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <vector>

namespace tovrin::iim {

class IimClock;
class IimIdGenerator;
class IimLlmAdapter;

// Turns model replies into proposals; the engine validates them before anything is stored.
class IimReasoner
{
public:
    virtual ~IimReasoner() = default;
    virtual QCoro::Task<std::vector<IimInformationNeed>>
    deriveInitialInformationNeeds(QString focus, QString worldModelId) = 0;
    virtual QCoro::Task<IimUpdateProposal> proposeObservationUpdate(IimObserveContext context) = 0;
    virtual QCoro::Task<IimQaResult> answerQuestion(IimQaContext context) = 0;
};

// A reasoner that asks the agent's model through an adapter and reads its JSON replies.
class LlmBackedIimReasoner final : public IimReasoner
{
public:
    LlmBackedIimReasoner(QString agentId, IimLlmAdapter &adapter, const IimClock &clock,
                         IimIdGenerator &ids);

    QCoro::Task<std::vector<IimInformationNeed>>
    deriveInitialInformationNeeds(QString focus, QString worldModelId) override;
    QCoro::Task<IimUpdateProposal> proposeObservationUpdate(IimObserveContext context) override;
    QCoro::Task<IimQaResult> answerQuestion(IimQaContext context) override;

    // The system text sent with every call.
    static QString systemText();
    // The object a reply holds: the whole trimmed reply, else the stretch from its first "{" to
    // its last "}", else an empty object.
    static Json readReplyObject(const QString &reply);

private:
    QString m_agentId;
    IimLlmAdapter &m_adapter;
    const IimClock &m_clock;
    IimIdGenerator &m_ids;
};

} // namespace tovrin::iim
