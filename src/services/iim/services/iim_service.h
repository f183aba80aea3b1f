#pragma once

#include "services/iim/engine/iim_runtime_dependencies.h"
#include "services/iim/models/iim_models.h"
#include "services/workspace/agent_workspace_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {
class AppPaths;
}

namespace tovrin::iim {

class IimEngine;
class IimLlmAdapter;

// Runs each module operation on a fresh engine for the calling agent, over the agent's folder
// and the model adapter that the factory gives for that agent.
class IimService final
{
public:
    using AdapterFactory = std::function<std::unique_ptr<IimLlmAdapter>(const QString &agentId)>;

    // Without a factory, every call reaches the model gateway through the factory the gateway
    // registered; before it has, a call fails with "No language model is available to the IIM.".
    IimService(AppPaths &paths, AdapterFactory adapterFactory = defaultAdapterFactory());
    static AdapterFactory defaultAdapterFactory();
    // The gateway's adapters; the model gateway registers them when the program starts.
    static void setGatewayAdapterFactory(AdapterFactory adapterFactory);
    ~IimService();
    Q_DISABLE_COPY_MOVE(IimService)

    // The factory of the next engines; calls already running keep their adapter.
    void setAdapterFactory(AdapterFactory adapterFactory);

    QCoro::Task<IimInitResult> init(QString agentId, IimInitRequest request);
    QCoro::Task<IimObserveResult> observe(QString agentId, IimObserveRequest request);
    QCoro::Task<IimQaResult> qa(QString agentId, IimQaRequest request);
    QCoro::Task<IimStateView> getState(QString agentId, IimStateReadRequest request);
    QCoro::Task<IimInformationNeedsResult> getInformationNeeds(QString agentId,
                                                               IimInformationNeedsRequest request);

private:
    // An engine, with its adapter, that lives for one call.
    struct EngineForCall;
    std::unique_ptr<EngineForCall> engineFor(const QString &agentId);

    AgentWorkspaceService m_workspace;
    AdapterFactory m_adapterFactory;
    SystemIimClock m_clock;
    ProductionIimIdGenerator m_ids;
};

} // namespace tovrin::iim
