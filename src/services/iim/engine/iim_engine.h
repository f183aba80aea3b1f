#pragma once

#include "services/iim/engine/iim_context_builder.h"
#include "services/iim/engine/iim_runtime_dependencies.h"
#include "services/iim/engine/iim_state_applier.h"
#include "services/iim/engine/iim_validator.h"
#include "services/iim/engine/world_model_registry.h"
#include "services/iim/models/iim_models.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::iim {

class IimReasoner;
class IimStateStore;

// The five operations of the module on one agent's instances. The model only proposes through
// the reasoner; the validator and the state applier decide what becomes the next version.
class IimEngine final
{
public:
    IimEngine(IimIdGenerator &ids, std::unique_ptr<IimReasoner> reasoner,
              std::unique_ptr<IimStateStore> store);
    ~IimEngine();

    QCoro::Task<IimInitResult> init(IimInitRequest request);
    QCoro::Task<IimObserveResult> observe(IimObserveRequest request);
    // Answers from the current state; fails when the state changed while the model answered.
    QCoro::Task<IimQaResult> qa(IimQaRequest request);
    QCoro::Task<IimStateView> getState(IimStateReadRequest request);
    QCoro::Task<IimInformationNeedsResult> getInformationNeeds(IimInformationNeedsRequest request);

    // How many evidence lines a model context carries.
    static constexpr qsizetype kRecentEvidenceLimit = 20;

private:
    IimState loadExisting(const QString &instanceId);

    std::unique_ptr<IimStateStore> m_store;
    std::unique_ptr<IimReasoner> m_reasoner;
    SystemIimClock m_clock;
    IimIdGenerator &m_ids;
    IimContextBuilder m_contextBuilder;
    IimValidator m_validator;
    IimStateApplier m_stateApplier;
    WorldModelRegistry m_worldModels;
};

} // namespace tovrin::iim
