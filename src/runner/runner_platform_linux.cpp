#include "runner/runner_platform.h"

#include "runner/program_arguments.h"

#include <QByteArray>

#include <fontconfig/fontconfig.h>

namespace tovrin {

namespace {

// The icon font's package installs the font as TrueType and again as the compressed web fonts
// WOFF and WOFF2, and fontconfig hands the toolkit a compressed copy, which FreeType unpacks on
// first use: about ten milliseconds of the window's first paint. The process's configuration
// leaves those copies out. It must be current before the application object first asks for a
// font; where it cannot be made, the system's configuration stays.
void leaveOutCompressedIconFonts()
{
    static const char kRule[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont>
    <rejectfont>
      <glob>*/MaterialIcons-Regular.woff2</glob>
      <glob>*/MaterialIcons-Regular.woff</glob>
    </rejectfont>
  </selectfont>
</fontconfig>
)";
    FcConfig *config = FcInitLoadConfig();
    if (!config) {
        return;
    }
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kRule), FcFalse)
        && FcConfigBuildFonts(config)) {
        // The current configuration holds a reference of its own.
        FcConfigSetCurrent(config);
    }
    FcConfigDestroy(config);
}

} // namespace

void RunnerPlatform::prepareProcess()
{
    leaveOutCompressedIconFonts();
}

void RunnerPlatform::finishProcess() {}

std::vector<std::string> RunnerPlatform::arguments(int argc, char **argv)
{
    return ProgramArguments::fromArgv(argc, argv);
}

std::string RunnerPlatform::activationToken()
{
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray token = qgetenv(name);
        if (!token.isEmpty()) {
            return token.toStdString();
        }
    }
    return {};
}

void RunnerPlatform::useActivationToken(const std::string &token)
{
    // The Wayland platform plugin reads the token from the environment when it activates.
    if (!token.empty()) {
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    }
}

void RunnerPlatform::raiseRunningCopy() {}

void RunnerPlatform::prepareHostWindow(QWidget &) {}

} // namespace tovrin
