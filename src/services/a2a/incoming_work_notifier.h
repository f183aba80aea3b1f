#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Where the home screen announces that an agent may have incoming work to start: the trigger
// coordinator resumes the supervisors whose delegated work with the agent has ended, then starts
// the agent's next queued work if it is free. Completes when the runs it started have ended or
// paused.
class IncomingWorkNotifier
{
public:
    virtual ~IncomingWorkNotifier() = default;

    virtual QCoro::Task<> notifyIncomingWorkAvailable(QString agentId) = 0;
};

} // namespace tovrin
