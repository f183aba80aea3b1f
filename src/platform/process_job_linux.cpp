/*
 * Guards started processes through Linux process groups. prepare() must come before start(), since
 * it installs the code that makes the child lead its own group; assign() comes after it and
 * records that group, and the killing methods then signal whole groups by negative id. A group has
 * the id of the process that leads it, so one set of ids serves lookups by process and by group.
 */
#include "platform/process_job.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

Q_LOGGING_CATEGORY(lcPlatform, "tovrin.platform")

bool groupHasProcesses(pid_t group)
{
    // Signal 0 delivers nothing and only tests for existence; EPERM means the group is there but
    // may not be signalled.
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

class LinuxProcessJob final : public ProcessJob
{
public:
    ~LinuxProcessJob() override { killAll(); }

    void prepare(QProcess &process) override
    {
        QProcessEnvironment environment = process.processEnvironment();
        // Setting an environment replaces the inherited one, so the marker alone would leave the
        // child without PATH and the rest.
        if (environment.isEmpty()) {
            environment = QProcessEnvironment::systemEnvironment();
        }
        environment.insert(QString::fromLatin1(kOwnerVariable),
                           QString::number(QCoreApplication::applicationPid()));
        process.setProcessEnvironment(environment);
        // Read before the fork: once the parent has died, getppid() in the child names another
        // process and the comparison shows it.
        const pid_t parent = ::getpid();
        // Runs in the child between fork and exec: only async-signal-safe calls.
        process.setChildProcessModifier([parent] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127); // the parent died before the signal was set
            }
        });
    }

    void assign(QProcess &process) override
    {
        const pid_t pid = static_cast<pid_t>(process.processId());
        if (pid <= 0) {
            return;
        }
        // Also true for a process already gone and reaped, as getpgid then gives -1.
        if (::getpgid(pid) != pid) {
            qCWarning(lcPlatform).noquote()
                << u"Failed to start process %1 in a process group of its own; it runs unguarded."_s
                       .arg(pid);
            return;
        }
        m_groups.insert(pid);
    }

    void forgetIfEmpty(qint64 processId) override
    {
        const auto found = m_groups.find(static_cast<pid_t>(processId));
        if (found != m_groups.end() && !groupHasProcesses(*found)) {
            m_groups.erase(found);
        }
    }

    void killGroupOf(qint64 processId) override
    {
        const auto found = m_groups.find(static_cast<pid_t>(processId));
        if (found == m_groups.end()) {
            return;
        }
        // Only a live group is hit: an empty group's number may since name another group.
        if (groupHasProcesses(*found) && *found != ::getpgrp()) {
            ::kill(-*found, SIGKILL);
        }
        // Dropped even when no signal was sent, so that a reused number is not hit later.
        m_groups.erase(found);
    }

    void killAll() override
    {
        for (const pid_t group : m_groups) {
            // An empty group's number may since name another group: only live groups are hit.
            if (groupHasProcesses(group) && group != ::getpgrp()) {
                ::kill(-group, SIGKILL);
            }
        }
        m_groups.clear();
    }

    bool contains(qint64 processId) const override
    {
        // A child of 4200 that stays in group 4200 is found though only 4200 was assigned; one
        // that moved to a group of its own is not.
        const pid_t group = ::getpgid(static_cast<pid_t>(processId));
        return group > 0 && m_groups.count(group) > 0 && groupHasProcesses(group);
    }

private:
    std::set<pid_t> m_groups;
};

} // namespace

std::unique_ptr<ProcessJob> ProcessJob::create()
{
    return std::make_unique<LinuxProcessJob>();
}

} // namespace tovrin::platform
