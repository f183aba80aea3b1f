/*
 * Turns release manifest JSON into structs and back, and checks the result as a separate step.
 * Reading goes through the three helpers below, which turn missing or unreadable values into empty
 * ones, so a parsed manifest can still be unusable; a missing or non-object windows block stops
 * parsing. A caller that needs usable data therefore calls validate() after fromJson(), which does
 * not call it itself.
 */
#include "models/windows_release_manifest.h"

#include "models/exceptions.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

QString trimmedText(const Json &json, const char *key)
{
    return textFormOf(json, key).trimmed();
}

std::optional<QString> normalizeOptionalString(const Json &json, const char *key)
{
    const QString text = trimmedText(json, key);
    // Text of only spaces trims to nothing and counts as absent, so callers have one case for no
    // value.
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

qint64 parseInt(const Json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end()) {
        return 0;
    }
    if (found->is_number_integer()) {
        return found->get<qint64>();
    }
    // Whatever is not a JSON integer is tried as text: the string " 1024 " gives 1024, while "10
    // MB" does not parse and gives 0.
    bool ok = false;
    const qint64 value = textForm(*found).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

WindowsReleaseArtifact WindowsReleaseArtifact::fromJson(const Json &json)
{
    WindowsReleaseArtifact artifact;
    artifact.installerUrl = trimmedText(json, "installerUrl");
    artifact.installerSha256 = trimmedText(json, "installerSha256");
    artifact.sizeBytes = parseInt(json, "sizeBytes");
    artifact.packageUrl = normalizeOptionalString(json, "packageUrl");
    return artifact;
}

Json WindowsReleaseArtifact::toJson() const
{
    Json json = {
        {"installerUrl", installerUrl},
        {"installerSha256", installerSha256},
        {"sizeBytes", sizeBytes},
    };
    // An absent URL leaves the key out instead of writing null, and reading the result back gives
    // an absent value again.
    if (packageUrl) {
        json["packageUrl"] = *packageUrl;
    }
    return json;
}

WindowsReleaseManifest WindowsReleaseManifest::fromJson(const Json &json)
{
    WindowsReleaseManifest manifest;
    manifest.version = trimmedText(json, "version");
    manifest.channel = trimmedText(json, "channel");
    manifest.publishedAt = trimmedText(json, "publishedAt");
    manifest.releaseNotesUrl = normalizeOptionalString(json, "releaseNotesUrl");
    manifest.minimumSupportedVersion = normalizeOptionalString(json, "minimumSupportedVersion");
    const auto windows = json.find("windows");
    if (windows == json.end() || !windows->is_object()) {
        throw FormatException(u"Release manifest is missing a windows block."_s);
    }
    manifest.windows = WindowsReleaseArtifact::fromJson(*windows);
    return manifest;
}

Json WindowsReleaseManifest::toJson() const
{
    Json json = {{"version", version}, {"channel", channel}, {"publishedAt", publishedAt}};
    if (releaseNotesUrl) {
        json["releaseNotesUrl"] = *releaseNotesUrl;
    }
    if (minimumSupportedVersion) {
        json["minimumSupportedVersion"] = *minimumSupportedVersion;
    }
    json["windows"] = windows.toJson();
    return json;
}

void WindowsReleaseManifest::validate() const
{
    // fromJson() has trimmed these texts, so a value of only spaces is already empty here.
    if (version.isEmpty()) {
        throw FormatException(u"Release manifest version is required."_s);
    }
    if (channel.isEmpty()) {
        throw FormatException(u"Release manifest channel is required."_s);
    }
    if (windows.installerUrl.isEmpty()) {
        throw FormatException(u"Windows installer URL is required."_s);
    }
    if (windows.installerSha256.isEmpty()) {
        throw FormatException(u"Windows installer SHA-256 is required."_s);
    }
    // Zero is also what parseInt() yields for a missing or unreadable size, so this refuses those
    // along with negative numbers.
    if (windows.sizeBytes <= 0) {
        throw FormatException(u"Windows installer size must be positive."_s);
    }
}

} // namespace tovrin
