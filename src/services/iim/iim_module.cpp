/*
 * Builds the service before the tool that takes it, so m_service must stay declared ahead of
 * m_tool.
 */
#include "services/iim/iim_module.h"

namespace tovrin::iim {

IimModule::IimModule(AppPaths &paths, IimService::AdapterFactory adapterFactory)
    : m_service(paths, std::move(adapterFactory))
    , m_tool(m_service)
{
}

std::vector<Json> IimModule::tools() const
{
    return IimTool::definitions();
}

} // namespace tovrin::iim
