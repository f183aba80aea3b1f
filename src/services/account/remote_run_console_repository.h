#pragma once

#include "models/remote_run_console_access_record.h"
#include "models/remote_run_console_message.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// Where mirrored Run Console messages and access changes go.
class RemoteRunConsoleRepository
{
public:
    virtual ~RemoteRunConsoleRepository() = default;

    virtual QCoro::Task<> publishRunMessage(RemoteRunConsolePublishRequest request) = 0;
    virtual QCoro::Task<> publishAgentAccess(RemoteRunConsoleAccessRecord record) = 0;
};

} // namespace tovrin
