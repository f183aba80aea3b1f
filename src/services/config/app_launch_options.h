#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The launch options of one run: settings fixed when the program is built, each absent unless set.
// Each one takes precedence over the environment variable or default it replaces.
struct AppLaunchOptions
{
    std::optional<QString> appRoot;
    std::optional<QString> appDataRoot;
    std::optional<QString> bootstrapConfigPath;
    std::optional<QString> agentsRoot;
    std::optional<QString> llmConfigPath;
    std::optional<QString> mcpConfigPath;
    std::optional<QString> authConfigPath;
    std::optional<QString> updateManifestUrl;

    // Reads the build settings; each is trimmed and an empty value is absent.
    static AppLaunchOptions fromEnvironment();
    // The options in force, built by fromEnvironment() on first use.
    static AppLaunchOptions &current();
    static void setCurrent(const AppLaunchOptions &options);
    static void resetCurrent();

private:
    static std::optional<QString> normalizeOverride(const QString &value);
};

} // namespace tovrin
