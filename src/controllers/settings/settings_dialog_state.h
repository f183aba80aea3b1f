#pragma once

#include "models/app_config.h"
#include "models/mcp_oauth_grant_status.h"
#include "models/mcp_server_config.h"

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tovrin {

// The sections of the settings dialog, in the order the navigation lists them.
enum class SettingsSection {
    general,
    mcp,
    llm,
    auth,
    about,
};

// The size range of the settings dialog in a window of a given size (logical pixels).
struct SettingsDialogLimits
{
    qreal minWidth = 0;
    qreal maxWidth = 0;
    qreal minHeight = 0;
    qreal maxHeight = 0;

    // The size clamped to the limits, each side on its own.
    QSizeF clamp(QSizeF size) const;

    bool operator==(const SettingsDialogLimits &) const = default;
};

// The limits for a window of windowSize: the widest is the window less 48 within [420, 1800], the
// highest the window less 120 within [420, 1400]; the least 820 by 520, or the most when smaller.
SettingsDialogLimits settingsDialogLimits(QSizeF windowSize);

// What one opening of the settings dialog shows and edits; made afresh at every opening.
struct SettingsDialogState
{
    bool dialogOpen = true;
    SettingsSection selectedSection = SettingsSection::general;
    // The wanted size, set at the first build of the opening.
    qreal dialogWidth = 0;
    qreal dialogHeight = 0;
    bool dialogSizeInitialised = false;
    bool initialLoadStarted = false;

    bool generalBusy = false;
    QString generalStatus;
    QString savedAgentsRootPath;
    // The text of the agents directory field.
    QString agentsDirectoryText;
    AppConfig::FeatureFlags featureFlags;
    AppConfig::FeatureFlags savedFeatureFlags;
    bool pendingTelemetryEnabled = true;
    bool savedTelemetryEnabled = true;
    bool pendingShowMessageTimestamps = true;
    bool savedShowMessageTimestamps = true;
    bool pendingAutoExpandToolEvents = false;
    bool savedAutoExpandToolEvents = false;
    bool agentsRootOverridden = false;
    QString selectedThemeName;

    QList<McpServerConfig> loadedMcpServers;
    QMap<QString, bool> mcpServerRunning;
    QMap<QString, std::optional<int>> mcpToolCounts;
    QMap<QString, McpOAuthGrantStatus> mcpOAuthStatus;
    bool mcpBusy = false;
};

} // namespace tovrin
