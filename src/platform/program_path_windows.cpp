/*
 * Looks a program name up in the folders of PATH, trying the name itself and then its PATHEXT
 * variants in each folder before moving to the next.
 */
#include "platform/program_path.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

std::optional<QString> findProgramOnPath(const QString &name)
{
    // The colon rules out drive-relative names such as C:tool.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(u':')) {
        return std::nullopt;
    }
    QStringList names{name};
    // With PATHEXT .COM;.EXE, tool gives tool, tool.com and tool.exe, while tool.exe is tried only
    // as it stands.
    if (QFileInfo(name).suffix().isEmpty()) {
        const QStringList extensions =
            QString::fromLocal8Bit(qgetenv("PATHEXT")).split(u';', Qt::SkipEmptyParts);
        for (const QString &extension : extensions) {
            names.append(name + extension.toLower());
        }
    }
    const QStringList folders =
        QString::fromLocal8Bit(qgetenv("PATH")).split(u';', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        for (const QString &candidateName : names) {
            const QString candidate = QDir::toNativeSeparators(
                QDir::cleanPath(QDir(folder).absoluteFilePath(candidateName)));
            if (QFileInfo(candidate).isFile()) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace tovrin::platform
