#include "platform/process_job.h"

#include <windows.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

Q_LOGGING_CATEGORY(lcPlatform, "tovrin.platform")

// The job object lives until this program ends; its handle is never closed by us, so the system
// kills every process in it when the program goes.
class WindowsProcessJob final : public ProcessJob
{
public:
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
        HANDLE handle = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
        if (handle == nullptr) {
            qCWarning(lcPlatform).noquote()
                << u"Unable to open process %1 for job assignment (error: %2)."_s.arg(pid).arg(
                       ::GetLastError());
            return;
        }
        const BOOL assigned = ::AssignProcessToJobObject(*job, handle);
        const DWORD error = assigned ? 0 : ::GetLastError();
        ::CloseHandle(handle);
        if (!assigned) {
            qCWarning(lcPlatform).noquote()
                << u"Failed to assign process %1 to Windows job object (error: %2)."_s.arg(pid).arg(
                       error);
        }
    }

    void forgetIfEmpty(qint64) override {}
    void killGroupOf(qint64) override {}

    bool contains(qint64 processId) const override
    {
        if (!m_handle) {
            return false;
        }
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
        if (!process) {
            return false;
        }
        BOOL inJob = FALSE;
        const BOOL asked = ::IsProcessInJob(process, *m_handle, &inJob);
        ::CloseHandle(process);
        return asked && inJob;
    }

    void killAll() override
    {
        if (m_handle) {
            ::TerminateJobObject(*m_handle, 1);
        }
    }

private:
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

    std::optional<HANDLE> m_handle;
};

} // namespace

std::unique_ptr<ProcessJob> ProcessJob::create()
{
    return std::make_unique<WindowsProcessJob>();
}

} // namespace tovrin::platform
