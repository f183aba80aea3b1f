#include "platform/trash.h"

#include "models/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

const QString kMoveFailed = u"Failed to move path to recycle bin."_s;
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

[[noreturn]] void failMove(const QString &path, const QString &reason, int code)
{
    throw FileSystemException(kMoveFailed, path, reason, code);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates the folder and every missing parent with owner-only access, as the freedesktop trash
// asks of folders it creates. Throws when something else is in the way.
void ensureOwnerOnlyFolder(const QString &folder, const QString &sourcePath)
{
    QStringList missing;
    QString current = QDir::cleanPath(QDir(folder).absolutePath());
    while (true) {
        const QFileInfo info(current);
        if (info.isDir()) {
            break;
        }
        if (info.exists() || info.isSymLink()) {
            failMove(sourcePath, u"Cannot create the trash folder %1: not a folder"_s.arg(current),
                     ENOTDIR);
        }
        missing.prepend(current);
        const QString parent = info.absolutePath();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    for (const QString &path : std::as_const(missing)) {
        errno = 0;
        if (!QDir().mkdir(path, kOwnerOnly) && !QFileInfo(path).isDir()) {
            const int code = errno;
            failMove(sourcePath,
                     u"Cannot create the trash folder %1: %2"_s.arg(path, errnoText(code)), code);
        }
    }
}

// Qt keeps retrying for ever when the trash's info file name ("<name>.trashinfo", or
// "<name>-0001.trashinfo" beside an entry of the same name) is longer than a file name may be.
constexpr qsizetype kLongestTrashableName =
    NAME_MAX - qsizetype(sizeof(".trashinfo") - 1) - qsizetype(sizeof("-0001") - 1);

bool samePlace(const QString &a, const QString &b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// Qt 6.4 trashes into "files" and "info" below the working folder when it cannot make the trash
// folder of the user's data folder. Such a move is no trash at all: put the entry back.
bool landedInWorkingFolder(const QString &pathInTrash, const QString &trashFolder)
{
    const QString usedTrash = QFileInfo(QFileInfo(pathInTrash).absolutePath()).absolutePath();
    return samePlace(usedTrash, QDir::currentPath()) && !samePlace(usedTrash, trashFolder);
}

void putBack(const QString &pathInTrash, const QString &originalPath)
{
    const QString usedTrash = QFileInfo(QFileInfo(pathInTrash).absolutePath()).absolutePath();
    const QString infoFile =
        usedTrash + u"/info/"_s + QFileInfo(pathInTrash).fileName() + u".trashinfo"_s;
    if (!QDir().rename(pathInTrash, originalPath)) {
        failMove(
            originalPath,
            u"The trash folder could not be used and the entry was left at %1"_s.arg(pathInTrash),
            0);
    }
    QFile::remove(infoFile);
    // Only removes the two folders when they are empty, so nothing of the user's is touched.
    QDir().rmdir(usedTrash + u"/files"_s);
    QDir().rmdir(usedTrash + u"/info"_s);
}

class LinuxTrash final : public Trash
{
public:
    void moveToTrash(const QString &path) override
    {
        if (QFile::encodeName(QFileInfo(path).fileName()).size() > kLongestTrashableName) {
            failMove(path, errnoText(ENAMETOOLONG), ENAMETOOLONG);
        }

        // The same folder Qt picks for the home trash: XDG_DATA_HOME, else ~/.local/share.
        const QString dataFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataFolder.isEmpty()) {
            failMove(path, u"No user data folder for the trash"_s, 0);
        }
        const QString trashFolder = dataFolder + u"/Trash"_s;
        ensureOwnerOnlyFolder(trashFolder + u"/files"_s, path);
        ensureOwnerOnlyFolder(trashFolder + u"/info"_s, path);

        QFile entry(path);
        errno = 0;
        if (!entry.moveToTrash()) {
            const int code = errno;
            failMove(path, entry.errorString(), code);
        }
        const QString pathInTrash = entry.fileName();
        if (landedInWorkingFolder(pathInTrash, trashFolder)) {
            putBack(pathInTrash, path);
            failMove(path, u"The trash folder %1 could not be used"_s.arg(trashFolder), 0);
        }
    }
};

} // namespace

std::unique_ptr<Trash> Trash::create()
{
    return std::make_unique<LinuxTrash>();
}

} // namespace tovrin::platform
