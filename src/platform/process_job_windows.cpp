#include "platform/process_job.h"

#include <windows.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>

#include <map>
#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

Q_LOGGING_CATEGORY(lcPlatform, "tovrin.platform")

constexpr DWORD kProcessAccess =
    PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// One started process: its handle (kept open, so its id cannot name another process while the
// job holds it) and the job nested in the application's job that holds it and everything it
// starts. The nested job is absent when it could not be made; the process alone is then ended.
struct Member
{
    HANDLE process = nullptr;
    HANDLE group = nullptr;
};

bool groupIsEmpty(HANDLE group)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(group, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), nullptr)) {
        return false;
    }
    return accounting.ActiveProcesses == 0;
}

bool processHasEnded(HANDLE process)
{
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Ends what is left of the member and releases its handles.
void endMember(const Member &member)
{
    if (member.group != nullptr) {
        ::TerminateJobObject(member.group, 1);
        ::CloseHandle(member.group);
    } else if (!processHasEnded(member.process)) {
        ::TerminateProcess(member.process, 1);
    }
    ::CloseHandle(member.process);
}

void releaseMember(const Member &member)
{
    if (member.group != nullptr) {
        ::CloseHandle(member.group);
    }
    ::CloseHandle(member.process);
}

// Every process goes into the application's one job object, which kills its processes when the
// system closes its handle with this program (it is never closed here), and into a job of its own
// nested in it. A process's children inherit both, so the nested job ends exactly what one
// process left behind, and each instance ends only the processes it took in.
class WindowsProcessJob final : public ProcessJob
{
public:
    ~WindowsProcessJob() override { killAll(); }

    void prepare(QProcess &process) override
    {
        QProcessEnvironment environment = process.processEnvironment();
        if (environment.isEmpty()) {
            environment = QProcessEnvironment::systemEnvironment();
        }
        environment.insert(QString::fromLatin1(kOwnerVariable),
                           QString::number(QCoreApplication::applicationPid()));
        process.setProcessEnvironment(environment);
    }

    void assign(QProcess &process) override
    {
        const std::optional<HANDLE> job = ensureJobHandle();
        if (!job) {
            return;
        }
        const DWORD pid = static_cast<DWORD>(process.processId());
        HANDLE handle = ::OpenProcess(kProcessAccess, FALSE, pid);
        if (handle == nullptr) {
            qCWarning(lcPlatform).noquote()
                << u"Unable to open process %1 for job assignment (error: %2)."_s.arg(pid).arg(
                       ::GetLastError());
            return;
        }
        if (!::AssignProcessToJobObject(*job, handle)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            qCWarning(lcPlatform).noquote()
                << u"Failed to assign process %1 to Windows job object (error: %2)."_s.arg(pid).arg(
                       error);
            return;
        }
        Member member;
        member.process = handle;
        member.group = nestedJobFor(handle, pid);
        const auto previous = m_members.find(pid);
        if (previous != m_members.end()) {
            releaseMember(previous->second);
            m_members.erase(previous);
        }
        m_members.emplace(pid, member);
    }

    void forgetIfEmpty(qint64 processId) override
    {
        const auto found = m_members.find(static_cast<DWORD>(processId));
        if (found == m_members.end()) {
            return;
        }
        const Member &member = found->second;
        const bool empty =
            member.group != nullptr ? groupIsEmpty(member.group) : processHasEnded(member.process);
        if (empty) {
            releaseMember(member);
            m_members.erase(found);
        }
    }

    void killGroupOf(qint64 processId) override
    {
        const auto found = m_members.find(static_cast<DWORD>(processId));
        if (found == m_members.end()) {
            return;
        }
        endMember(found->second);
        m_members.erase(found);
    }

    void killAll() override
    {
        for (const auto &[pid, member] : m_members) {
            endMember(member);
        }
        m_members.clear();
    }

    bool contains(qint64 processId) const override
    {
        if (m_members.empty()) {
            return false;
        }
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
        if (process == nullptr) {
            return false;
        }
        bool found = false;
        for (const auto &[pid, member] : m_members) {
            if (member.group == nullptr) {
                found = pid == static_cast<DWORD>(processId) && !processHasEnded(member.process);
            } else {
                BOOL inJob = FALSE;
                found = ::IsProcessInJob(process, member.group, &inJob) && inJob;
            }
            if (found) {
                break;
            }
        }
        ::CloseHandle(process);
        return found;
    }

private:
    // A job of the process's own inside the application's job, or null (logged) when the
    // system refuses one: the process is then still guarded by the application's job.
    static HANDLE nestedJobFor(HANDLE process, DWORD pid)
    {
        HANDLE group = ::CreateJobObjectW(nullptr, nullptr);
        if (group == nullptr) {
            qCWarning(lcPlatform).noquote()
                << u"Failed to create a job object for process %1 (error: %2); only the process "
                   u"itself can be ended early."_s.arg(pid)
                       .arg(::GetLastError());
            return nullptr;
        }
        if (!::AssignProcessToJobObject(group, process)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(group);
            qCWarning(lcPlatform).noquote()
                << u"Failed to assign process %1 to a job object of its own (error: %2); only "
                   u"the process itself can be ended early."_s.arg(pid)
                       .arg(error);
            return nullptr;
        }
        return group;
    }

    std::optional<HANDLE> ensureJobHandle()
    {
        if (m_handle) {
            return m_handle;
        }
        const QString name = u"TovrinAI-MCP-%1"_s.arg(QCoreApplication::applicationPid());
        HANDLE job = ::CreateJobObjectW(nullptr, reinterpret_cast<LPCWSTR>(name.utf16()));
        if (job == nullptr) {
            qCWarning(lcPlatform).noquote()
                << u"Failed to create Windows job object (error: %1)."_s.arg(::GetLastError());
            return std::nullopt;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                       sizeof(limits))) {
            qCWarning(lcPlatform).noquote()
                << u"Failed to configure Windows job object kill-on-close (error: %1)."_s.arg(
                       ::GetLastError());
            ::CloseHandle(job);
            return std::nullopt;
        }
        m_handle = job;
        return m_handle;
    }

    // The application's job (one per application process: every instance opens it by name).
    std::optional<HANDLE> m_handle;
    std::map<DWORD, Member> m_members;
};

} // namespace

std::unique_ptr<ProcessJob> ProcessJob::create()
{
    return std::make_unique<WindowsProcessJob>();
}

} // namespace tovrin::platform
