#pragma once

#include "services/iim/services/iim_service.h"
#include "services/iim/tools/iim_tool.h"

#include <vector>

namespace tovrin::iim {

// The Incremental Intelligence Module as the tool catalogue holds it: its service and the tool
// that models call.
class IimModule final
{
public:
    // Without a factory the module's model calls go to the gateway (registered by the model
    // gateway).
    explicit IimModule(AppPaths &paths, IimService::AdapterFactory adapterFactory =
                                            IimService::defaultAdapterFactory());
    Q_DISABLE_COPY_MOVE(IimModule)

    // The five tool definitions.
    std::vector<Json> tools() const;
    IimService &service() { return m_service; }
    IimTool &tool() { return m_tool; }

private:
    IimService m_service;
    IimTool m_tool;
};

} // namespace tovrin::iim
