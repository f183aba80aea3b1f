/*
 * Stores small files that only their owner can reach, using POSIX calls directly so that modes,
 * syncing and errors stay under control. write() and createNew() both fill a synced temporary file
 * first and differ in how it gets its final name: a rename replaces an old file, a hard link
 * refuses to. Both then sync the folder, which must already exist, so ensureFolder() comes before
 * them. System errors become PlatformException through fail().
 */
#include "platform/owner_only_file_linux.h"

#include "models/exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw PlatformException(
        u"%1 '%2': %3"_s.arg(what, path, QString::fromLocal8Bit(std::strerror(error))), error);
}

// Closes a descriptor on every path.
class Descriptor final
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Q_DISABLE_COPY_MOVE(Descriptor)

    int get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    // Negative when opening failed or after release(), and then there is nothing to close.
    int m_fd;
};

void writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so each round continues after those already
        // written. A signal that interrupts it before any byte is written only repeats the round.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(u"Cannot write"_s, path, errno);
        }
        done += written;
    }
}

// Syncs the folder so that a rename or link survives a crash.
void syncFolder(const QString &folder)
{
    Descriptor dir(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is passed over silently: the file already has its
    // name by then, and only its survival of a crash is less certain.
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

// Writes bytes into a new synced 0600 temporary file beside path; gives its name.
QByteArray writeTemporary(const QString &path, const QByteArray &bytes)
{
    // mkostemp replaces the six X characters in place, so name holds the real file name
    // afterwards. Staying in the target's folder keeps both names on one file system, which rename
    // and link require.
    QByteArray name = QFile::encodeName(path) + ".tmp-XXXXXX";
    Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail(u"Cannot create a file beside"_s, path, errno);
    }
    try {
        // mkostemp makes the file 0600 already; say so in case that ever changes.
        if (::fchmod(fd.get(), kFileMode) != 0) {
            fail(u"Cannot restrict access to"_s, path, errno);
        }
        writeAll(fd.get(), bytes, path);
        // The data must reach the disk before the file gets its final name, or a crash could leave
        // that name on an incomplete file.
        if (::fsync(fd.get()) != 0) {
            fail(u"Cannot sync"_s, path, errno);
        }
        // Closing can report a late write error, so its result is checked. release() comes first
        // so that the destructor does not close the same number again.
        if (::close(fd.release()) != 0) {
            fail(u"Cannot write"_s, path, errno);
        }
    } catch (...) {
        ::unlink(name.constData());
        throw;
    }
    return name;
}

} // namespace

void OwnerOnlyFile::ensureFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    // stat follows links, so a link to a folder is accepted as a folder.
    if (::stat(native.constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            fail(u"Not a folder"_s, path, ENOTDIR);
        }
        return;
    }
    if (errno != ENOENT) {
        fail(u"Cannot reach folder"_s, path, errno);
    }
    // Parents are made from the top down: for "/a/b/c" with only "/a" present, the call for "/a/b"
    // finishes before "/a/b/c" is made. The recursion stops at the first folder that exists.
    const QString parent = QFileInfo(path).path();
    if (parent != path && !parent.isEmpty()) {
        ensureFolder(parent);
    }
    if (::mkdir(native.constData(), kFolderMode) != 0) {
        const int error = errno;
        // Someone else may have made the folder since the check above; that counts as success if
        // it really is a folder.
        if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return;
        }
        fail(u"Cannot create folder"_s, path, error);
    }
    // The creation mask may have taken bits away; never more than the owner's, though.
    ::chmod(native.constData(), kFolderMode);
}

std::optional<QByteArray> OwnerOnlyFile::read(const QString &path)
{
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(u"Cannot open"_s, path, errno);
    }
    struct stat info = {};
    // Checking the open descriptor, not the path, ensures that the file examined is the file read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        fail(u"Cannot read"_s, path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        fail(u"Not a regular file"_s, path, EISDIR);
    }
    // The mask covers all group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0
    // and passes.
    if ((info.st_mode & 077) != 0) {
        fail(u"Other users may access"_s, path, EACCES);
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(u"Cannot read"_s, path, errno);
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, count);
    }
    return bytes;
}

void OwnerOnlyFile::write(const QString &path, const QByteArray &bytes)
{
    const QByteArray temporary = writeTemporary(path, bytes);
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.constData());
        fail(u"Cannot replace"_s, path, error);
    }
    syncFolder(QFileInfo(path).path());
}

bool OwnerOnlyFile::createNew(const QString &path, const QByteArray &bytes)
{
    const QByteArray temporary = writeTemporary(path, bytes);
    // A hard link never replaces an existing file, so two writers racing on first use agree on
    // one file, and a reader never sees it half written.
    const int result = ::link(temporary.constData(), QFile::encodeName(path).constData());
    // The temporary name goes away whether or not the link succeeded; after success the data lives
    // on under path. errno is kept for the tests below.
    const int error = errno;
    ::unlink(temporary.constData());
    if (result != 0) {
        if (error == EEXIST) {
            return false;
        }
        fail(u"Cannot create"_s, path, error);
    }
    syncFolder(QFileInfo(path).path());
    return true;
}

bool OwnerOnlyFile::remove(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        fail(u"Cannot remove"_s, path, errno);
    }
    // Syncing the folder makes the removal itself last through a crash.
    syncFolder(QFileInfo(path).path());
    return true;
}

} // namespace tovrin::platform
