/*
 * Builds the launch options from the build settings and keeps one set for the whole process.
 * current() fills the holder on first use and registers resetCurrent(), which empties it so that
 * the next use reads the settings anew. Blank settings become absent on the way in.
 */
#include "services/config/app_launch_options.h"

#include "models/singletons.h"
#include "platform/build_settings.h"

namespace tovrin {

namespace {

std::optional<AppLaunchOptions> &holder()
{
    static std::optional<AppLaunchOptions> options;
    return options;
}

} // namespace

std::optional<QString> AppLaunchOptions::normalizeOverride(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

AppLaunchOptions AppLaunchOptions::fromEnvironment()
{
    const platform::BuildSettings &settings = platform::BuildSettings::current();
    AppLaunchOptions options;
    options.appRoot = normalizeOverride(settings.launchAppRoot);
    options.appDataRoot = normalizeOverride(settings.launchAppDataRoot);
    options.bootstrapConfigPath = normalizeOverride(settings.launchBootstrapConfigPath);
    options.agentsRoot = normalizeOverride(settings.launchAgentsRoot);
    options.llmConfigPath = normalizeOverride(settings.launchLlmConfigPath);
    options.mcpConfigPath = normalizeOverride(settings.launchMcpConfigPath);
    options.authConfigPath = normalizeOverride(settings.launchAuthConfigPath);
    options.updateManifestUrl = normalizeOverride(settings.launchUpdateManifestUrl);
    return options;
}

AppLaunchOptions &AppLaunchOptions::current()
{
    auto &options = holder();
    if (!options) {
        options = fromEnvironment();
        Singletons::registerReset(&AppLaunchOptions::resetCurrent);
    }
    return *options;
}

void AppLaunchOptions::setCurrent(const AppLaunchOptions &options)
{
    // Going through current() registers the reset even when this is the first use. The given
    // values are stored as they are, without the trimming of normalizeOverride(), so a blank
    // option can be present here.
    current() = options;
}

void AppLaunchOptions::resetCurrent()
{
    holder().reset();
}

} // namespace tovrin
