#pragma once

#include "platform/url_scheme_registrar.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// Registers the "tovrinai" URL scheme for the current user so that its links start this program.
// Repeated at every start, so a moved program repairs its registration.
class DesktopProtocolService final
{
public:
    using ProgramPathResolver = std::function<QString()>;

    // Registers the running program through the system's registrar.
    DesktopProtocolService();
    DesktopProtocolService(std::unique_ptr<platform::UrlSchemeRegistrar> registrar,
                           ProgramPathResolver programPath);
    ~DesktopProtocolService();
    Q_DISABLE_COPY_MOVE(DesktopProtocolService)

    // Throws what resolving the program path or writing the registration throws; a failure part
    // way leaves the earlier steps written.
    QCoro::Task<> ensureRegistered();

private:
    std::unique_ptr<platform::UrlSchemeRegistrar> m_registrar;
    ProgramPathResolver m_programPath;
};

} // namespace tovrin
