/*
 * Runs every operation the same way: engineFor builds an adapter, a store and a reasoner for the
 * calling agent, joins them in an engine, and the operation awaits that engine and returns its
 * result. The engine is discarded afterwards, so the service itself holds no instance state
 * between calls. The adapter comes from the service's own factory, which by default forwards to
 * one gateway factory shared by the whole process.
 */
#include "services/iim/services/iim_service.h"

#include "models/exceptions.h"
#include "services/iim/engine/iim_engine.h"
#include "services/iim/engine/iim_llm_adapter.h"
#include "services/iim/engine/iim_reasoner.h"
#include "services/iim/storage/iim_state_store.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

// Members are destroyed in reverse order, so the engine and its reasoner, which is built on the
// adapter, go before the adapter. Swapping the two would reverse that.
struct IimService::EngineForCall
{
    std::unique_ptr<IimLlmAdapter> adapter;
    std::unique_ptr<IimEngine> engine;
};

IimService::IimService(AppPaths &paths, AdapterFactory adapterFactory)
    : m_workspace(paths)
    , m_adapterFactory(std::move(adapterFactory))
{
}

IimService::~IimService() = default;

namespace {

IimService::AdapterFactory &gatewayAdapterFactory()
{
    // A function-local static is created on first use, so it exists whichever of registration and
    // lookup comes first. It starts empty.
    static IimService::AdapterFactory factory;
    return factory;
}

} // namespace

IimService::AdapterFactory IimService::defaultAdapterFactory()
{
    // Asked at each call, so a module made before the gateway registered itself still reaches it.
    return [](const QString &agentId) -> std::unique_ptr<IimLlmAdapter> {
        const AdapterFactory &gateway = gatewayAdapterFactory();
        return gateway ? gateway(agentId) : nullptr;
    };
}

void IimService::setGatewayAdapterFactory(AdapterFactory adapterFactory)
{
    gatewayAdapterFactory() = std::move(adapterFactory);
}

void IimService::setAdapterFactory(AdapterFactory adapterFactory)
{
    m_adapterFactory = std::move(adapterFactory);
}

std::unique_ptr<IimService::EngineForCall> IimService::engineFor(const QString &agentId)
{
    auto call = std::make_unique<EngineForCall>();
    call->adapter = m_adapterFactory ? m_adapterFactory(agentId) : nullptr;
    // An empty factory and a factory that returns null end here alike, before a store or reasoner
    // is built. Callers are coroutines, so the error reaches them when they await the task.
    if (!call->adapter) {
        throw StateError(u"No language model is available to the IIM."_s);
    }
    auto store = std::make_unique<FileBackedIimStateStore>(m_workspace.agentRootPath(agentId));
    auto reasoner = std::make_unique<LlmBackedIimReasoner>(agentId, *call->adapter, m_clock, m_ids);
    call->engine = std::make_unique<IimEngine>(m_ids, std::move(reasoner), std::move(store));
    return call;
}

// The arguments are taken by value because the coroutine may suspend after the caller's own
// variables are gone. The local call keeps the engine and adapter alive until the awaited work
// ends; the other operations rely on the same pattern.
QCoro::Task<IimInitResult> IimService::init(QString agentId, IimInitRequest request)
{
    const std::unique_ptr<EngineForCall> call = engineFor(agentId);
    IimInitResult result = co_await call->engine->init(std::move(request));
    co_return result;
}

QCoro::Task<IimObserveResult> IimService::observe(QString agentId, IimObserveRequest request)
{
    const std::unique_ptr<EngineForCall> call = engineFor(agentId);
    IimObserveResult result = co_await call->engine->observe(std::move(request));
    co_return result;
}

QCoro::Task<IimQaResult> IimService::qa(QString agentId, IimQaRequest request)
{
    const std::unique_ptr<EngineForCall> call = engineFor(agentId);
    IimQaResult result = co_await call->engine->qa(std::move(request));
    co_return result;
}

QCoro::Task<IimStateView> IimService::getState(QString agentId, IimStateReadRequest request)
{
    const std::unique_ptr<EngineForCall> call = engineFor(agentId);
    IimStateView result = co_await call->engine->getState(std::move(request));
    co_return result;
}

QCoro::Task<IimInformationNeedsResult>
IimService::getInformationNeeds(QString agentId, IimInformationNeedsRequest request)
{
    const std::unique_ptr<EngineForCall> call = engineFor(agentId);
    IimInformationNeedsResult result =
        co_await call->engine->getInformationNeeds(std::move(request));
    co_return result;
}

} // namespace tovrin::iim
