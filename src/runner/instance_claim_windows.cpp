#include "runner/instance_claim.h"

#include "runner/win32/single_instance_mutex.h"

#include <windows.h>

#include <QString>

#include <lmcons.h>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A pipe name of this session and user: the hand-over reaches the copy that holds the
// session-local mutex of the same user.
QString handOverPipeName()
{
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    wchar_t user[UNLEN + 1] = {};
    DWORD length = UNLEN + 1;
    if (!::GetUserNameW(user, &length)) {
        length = 1;
    }
    return u"TovrinAI.Quennel.HandOver.%1.%2"_s.arg(session).arg(
        QString::fromWCharArray(user, int(length) - 1));
}

} // namespace

struct InstanceClaim::Native
{
    HANDLE mutex = nullptr;
    QString error;
};

InstanceClaim::InstanceClaim()
    : m_native(std::make_unique<Native>())
{
}

InstanceClaim::~InstanceClaim()
{
    release();
}

InstanceClaim::Result InstanceClaim::claim()
{
    if (isHeld()) {
        return Result::claimed;
    }
    m_native->error.clear();
    const win32::SingleInstanceMutex mutex = win32::CreateSingleInstanceMutex();
    if (mutex.handle == nullptr) {
        m_native->error =
            u"Cannot create the single-instance mutex (error %1)"_s.arg(::GetLastError());
        return Result::failed;
    }
    if (mutex.alreadyExists) {
        ::CloseHandle(mutex.handle);
        return Result::heldElsewhere;
    }
    m_native->mutex = mutex.handle;
    return Result::claimed;
}

void InstanceClaim::release()
{
    // Closing the handle ends the mark; ownership is not released separately.
    if (m_native->mutex != nullptr) {
        ::CloseHandle(m_native->mutex);
        m_native->mutex = nullptr;
    }
}

bool InstanceClaim::isHeld() const
{
    return m_native->mutex != nullptr;
}

QString InstanceClaim::error() const
{
    return m_native->error;
}

QString InstanceClaim::handOverName() const
{
    return handOverPipeName();
}

} // namespace tovrin
