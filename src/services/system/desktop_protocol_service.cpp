/*
 * Registers the "tovrinai" scheme with the path of the running program. The path is resolved
 * first, so a failure there leaves the registrar uncalled. Nothing is awaited, so the work is done
 * within the call, and an exception reaches the caller through the returned task.
 */
#include "services/system/desktop_protocol_service.h"

#include "platform/running_program.h"

using namespace Qt::StringLiterals;

namespace tovrin {

DesktopProtocolService::DesktopProtocolService()
    : DesktopProtocolService(platform::UrlSchemeRegistrar::create(),
                             &platform::RunningProgram::executablePath)
{
}

DesktopProtocolService::DesktopProtocolService(
    std::unique_ptr<platform::UrlSchemeRegistrar> registrar, ProgramPathResolver programPath)
    : m_registrar(std::move(registrar))
    , m_programPath(std::move(programPath))
{
}

DesktopProtocolService::~DesktopProtocolService() = default;

QCoro::Task<> DesktopProtocolService::ensureRegistered()
{
    const QString programPath = m_programPath();
    m_registrar->registerScheme({u"tovrinai"_s, u"Tovrin AI Studio"_s, programPath});
    co_return;
}

} // namespace tovrin
