#include "platform/user_config_folder.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString userConfigFolder()
{
    // The base-directory rules ignore an empty or relative XDG_CONFIG_HOME.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !base.startsWith(u'/')) {
        base = QDir::homePath() + u"/.config"_s;
    }
    while (base.size() > 1 && base.endsWith(u'/')) {
        base.chop(1);
    }
    return base + u"/TovrinAIStudio"_s;
}

} // namespace tovrin::platform
