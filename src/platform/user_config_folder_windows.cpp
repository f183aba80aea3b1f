/*
 * Builds the path from APPDATA, or from the home folder when that is unset or empty, and strips
 * trailing separators so that just one precedes the program's folder.
 */
#include "platform/user_config_folder.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString userConfigFolder()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) {
        base = QDir::toNativeSeparators(QDir::homePath()) + u"\\AppData\\Roaming"_s;
    }
    while (base.endsWith(u'\\') || base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + u"\\TovrinAIStudio"_s;
}

} // namespace tovrin::platform
