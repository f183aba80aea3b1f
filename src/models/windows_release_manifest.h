#pragma once

#include "models/json_support.h"

#include <QString>

#include <optional>

namespace tovrin {

// The "windows" block of the update manifest.
struct WindowsReleaseArtifact
{
    QString installerUrl;
    QString installerSha256;
    qint64 sizeBytes = 0;
    std::optional<QString> packageUrl;

    // Forgiving: texts are the values' text forms, trimmed ("" when missing); "sizeBytes" is the
    // integer, else its text parsed as one, else 0; a blank package URL is absent.
    static WindowsReleaseArtifact fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const WindowsReleaseArtifact &,
                           const WindowsReleaseArtifact &) = default;
};

// The release manifest the updater fetches from the maker's web site.
struct WindowsReleaseManifest
{
    QString version;
    QString channel;
    QString publishedAt;
    std::optional<QString> releaseNotesUrl;
    std::optional<QString> minimumSupportedVersion;
    WindowsReleaseArtifact windows;

    // As the artifact; a "windows" value that is not an object throws FormatException "Release
    // manifest is missing a windows block.".
    static WindowsReleaseManifest fromJson(const Json &json);
    Json toJson() const;
    // Throws FormatException on the first rule that fails: version, channel, installer URL,
    // digest, positive size.
    void validate() const;

    friend bool operator==(const WindowsReleaseManifest &,
                           const WindowsReleaseManifest &) = default;
};

} // namespace tovrin
