/*
 * Looks a program name up in the folders of PATH, in their order, and returns the first regular
 * file that this process may execute.
 */
#include "platform/program_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

std::optional<QString> findProgramOnPath(const QString &name)
{
    if (name.isEmpty() || name.contains(u'/')) {
        return std::nullopt;
    }
    // Empty entries are skipped: the working folder is never searched by accident.
    const QStringList folders =
        QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QString candidate = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
        // The file test is needed because X_OK also succeeds on a folder that may be entered.
        if (QFileInfo(candidate).isFile()
            && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace tovrin::platform
