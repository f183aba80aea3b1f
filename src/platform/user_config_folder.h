#pragma once

#include <QString>

namespace tovrin::platform {

// The program's folder inside the user's configuration folder, where the per-user secret key and
// the credential store live, apart from the data root. Linux: XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config, then "TovrinAIStudio". Windows: %APPDATA%\TovrinAIStudio.
// Only names the folder; nothing is created.
QString userConfigFolder();

} // namespace tovrin::platform
