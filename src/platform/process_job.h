#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;

namespace tovrin::platform {

// Ties the processes this program starts to its life, so that none outlives it. Linux: each
// process starts as the first of a process group of its own with a parent-death signal, and the
// job remembers the groups and kills them all when it is told to or destroyed. Windows: the
// application's one job object, which kills its processes when its handle closes with this
// program, and in it a job of each process's own that holds what that process starts.
class ProcessJob
{
public:
    // The variable that marks a process and its children as started by this program; its value
    // is the program's process id.
    static constexpr const char *kOwnerVariable = "TOVRINAI_PROCESS_OWNER";

    static std::unique_ptr<ProcessJob> create();

    virtual ~ProcessJob() = default;

    // Sets up the process before start(): its group, its parent-death signal and the owner
    // marker laid over the environment it was given.
    virtual void prepare(QProcess &process) = 0;
    // Takes the started process into the job. A process that cannot be guarded runs unguarded;
    // the failure is logged.
    virtual void assign(QProcess &process) = 0;
    // Forgets the group that the process with this id led, once no process is left in it.
    virtual void forgetIfEmpty(qint64 processId) = 0;
    // Ends what is left of the group that the process with this id led (the processes it
    // started), after the process itself has ended, and forgets the group.
    virtual void killGroupOf(qint64 processId) = 0;
    // Ends every process still in the job at once.
    virtual void killAll() = 0;
    // Whether the process runs in the job: in one of the groups (Linux) or nested jobs (Windows)
    // that this job started.
    virtual bool contains(qint64 processId) const = 0;
};

} // namespace tovrin::platform
