#include "runner/instance_claim.h"

#include "runner/private_folder_rule.h"

#include <QDir>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The user's runtime folder, else the temporary folder, with a folder of the program's own.
QString privateFolderPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        return runtime + u"/tovrinaistudio"_s;
    }
    return QDir::tempPath() + u"/tovrinaistudio-%1"_s.arg(getuid());
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes the folder owner-only when it is missing and checks one that exists; the reason it
// cannot be used, or empty.
QString preparePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return u"Cannot create %1: %2"_s.arg(path, systemError(errno));
    }
    struct stat status = {};
    // lstat: a symbolic link planted in a shared folder is refused like any other non-folder.
    if (lstat(native.constData(), &status) != 0) {
        return u"Cannot read %1: %2"_s.arg(path, systemError(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return u"Cannot use %1: it is not a folder"_s.arg(path);
    }
    const QString problem = PrivateFolderRule::problem(status.st_uid, status.st_mode, getuid());
    if (!problem.isEmpty()) {
        return u"Cannot use %1: %2"_s.arg(path, problem);
    }
    return {};
}

} // namespace

struct InstanceClaim::Native
{
    QString folder;
    QString error;
    std::unique_ptr<QLockFile> lock;
};

InstanceClaim::InstanceClaim()
    : m_native(std::make_unique<Native>())
{
}

InstanceClaim::~InstanceClaim() = default;

InstanceClaim::Result InstanceClaim::claim()
{
    Native &native = *m_native;
    if (isHeld()) {
        return Result::claimed;
    }
    native.error.clear();
    const QString folder = privateFolderPath();
    const QString problem = preparePrivateFolder(folder);
    if (!problem.isEmpty()) {
        native.error = problem;
        return Result::failed;
    }
    native.folder = folder;
    native.lock = std::make_unique<QLockFile>(folder + u"/instance.lock"_s);
    // Only a lock whose process is gone is stale, however long the program has run.
    native.lock->setStaleLockTime(0);
    if (native.lock->tryLock(0)) {
        return Result::claimed;
    }
    const QLockFile::LockError error = native.lock->error();
    native.lock.reset();
    if (error == QLockFile::LockFailedError) {
        return Result::heldElsewhere;
    }
    native.error = u"Cannot lock %1/instance.lock (%2)"_s.arg(
        folder, error == QLockFile::PermissionError ? u"permission denied"_s : u"unknown error"_s);
    return Result::failed;
}

void InstanceClaim::release()
{
    if (m_native->lock) {
        m_native->lock->unlock();
        m_native->lock.reset();
    }
}

bool InstanceClaim::isHeld() const
{
    return m_native->lock && m_native->lock->isLocked();
}

QString InstanceClaim::error() const
{
    return m_native->error;
}

QString InstanceClaim::handOverName() const
{
    return m_native->folder.isEmpty() ? QString() : m_native->folder + u"/instance.sock"_s;
}

} // namespace tovrin
