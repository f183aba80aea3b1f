/*
 * Parses registry entries written as inline JSON and checks the package record that results, from
 * a bare package name to an entry with nearly every member set. The entries pass through one
 * helper that supplies the same pair of index addresses, so expected defaults can be traced back
 * to those two constants. Wrong scalar types mostly fall back to defaults or are turned into text,
 * while a wrong container shape raises FormatException.
 */
#include "models/mcp_registry_package_metadata.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The first address becomes the registry URL of a package that names none. The second is passed on
// as the value of "--index" in the default arguments.
const McpRegistryPackageMetadata::Indexes kIndexes{u"https://site.test/simple"_s,
                                                   u"https://index.test/simple"_s};

McpRegistryPackageMetadata read(const char *json)
{
    return McpRegistryPackageMetadata::fromJson(Json::parse(json), kIndexes);
}

TEST(McpRegistryPackageMetadataTest, DefaultsOfAMinimalPackage)
{
    // The spaces around the name are trimmed, and the trimmed name then serves as display name and
    // as last launch argument.
    const McpRegistryPackageMetadata package = read(R"({"packageName": " notes-mcp "})");
    EXPECT_EQ(package.packageName, u"notes-mcp"_s);
    // The server id does not fall back to the package name; it stays empty.
    EXPECT_EQ(package.serverId, std::nullopt);
    EXPECT_EQ(package.displayName, u"notes-mcp"_s);
    EXPECT_EQ(package.summary, u""_s);
    EXPECT_EQ(package.registryUrl, u"https://site.test/simple"_s);
    // Without "commandTemplate": "uvx" and the five default arguments.
    EXPECT_EQ(package.command, u"uvx"_s);
    EXPECT_EQ(package.runtime, u"uvx"_s);
    EXPECT_EQ(package.args,
              (QStringList{u"--default-index"_s, u"https://site.test/simple"_s, u"--index"_s,
                           u"https://index.test/simple"_s, u"notes-mcp"_s}));
    EXPECT_TRUE(package.requirements.empty());
    EXPECT_EQ(package.trust, Json::object());
    EXPECT_TRUE(package.userInstallable);
    EXPECT_EQ(package.transport, u"stdio"_s);
    EXPECT_FALSE(package.alwaysLaunchCommand);
    EXPECT_EQ(package.defaultPort, std::nullopt);
    EXPECT_TRUE(package.env.isEmpty());
    EXPECT_EQ(package.auth, std::nullopt);
    EXPECT_TRUE(package.isListed());
}

TEST(McpRegistryPackageMetadataTest, FullPackage)
{
    // Many members here are deliberately odd: blank, padded, fractional or of the wrong type. The
    // checks below show which are repaired, which are dropped and which give way to a default.
    const McpRegistryPackageMetadata package = read(R"({
        "packageName": "web-mcp", "serverId": "web", "displayName": " ", "summary": "S",
        "description": "D", "registryUrl": " https://other.test/simple/// ",
        "commandTemplate": {"command": "uv", "args": ["tool", "run", "--index",
            "{registryUrl}", "{packageName}", 3]},
        "requirements": [{"kind": "account", "name": "Google", "required": true},
            "skip", {"required": "yes"}],
        "trust": {"level": "verified", "publisher": {"name": "Maker"}},
        "userInstallable": "no", "latestStableVersion": "1.4.0",
        "transport": "streamable-http", "runtime": "python", "url": "http://127.0.0.1:9000",
        "urlTemplate": "http://127.0.0.1:{port}/mcp", "alwaysLaunchCommand": true,
        "defaultPort": 9100.8, "state": {"env": {"STATE_DIR": "{mcpStateRoot}/{serverId}",
            "N": 5}},
        "auth": {"mode": "stdio_provider", "provider": "google"}})");
    EXPECT_EQ(package.serverId, u"web"_s);
    // A display name of one space counts as absent, so the package name takes its place.
    EXPECT_EQ(package.displayName, u"web-mcp"_s);
    EXPECT_EQ(package.description, u"D"_s);
    // The outer spaces and all three trailing slashes are removed.
    EXPECT_EQ(package.registryUrl, u"https://other.test/simple"_s);
    EXPECT_EQ(package.command, u"uv"_s);
    EXPECT_EQ(package.runtime, u"python"_s);
    // "{registryUrl}" is filled with the already normalized address, not the raw text, and the
    // number 3 becomes the argument "3".
    EXPECT_EQ(package.args, (QStringList{u"tool"_s, u"run"_s, u"--index"_s,
                                         u"https://other.test/simple"_s, u"web-mcp"_s, u"3"_s}));
    // The string "skip" is dropped because it is not an object. The last entry is kept with empty
    // texts, and its "required" is false because the text "yes" is not the boolean true.
    EXPECT_EQ(package.requirements, (std::vector<McpRegistryRequirement>{
                                        {u"account"_s, u"Google"_s, true}, {u""_s, u""_s, false}}));
    EXPECT_EQ(package.trust["publisher"]["name"], "Maker");
    // The text "no" is not a boolean, so the default of true holds; the real false in the next
    // package is respected.
    EXPECT_TRUE(package.userInstallable);
    EXPECT_EQ(package.latestStableVersion, u"1.4.0"_s);
    EXPECT_EQ(package.transport, u"streamable-http"_s);
    EXPECT_EQ(package.urlTemplate, u"http://127.0.0.1:{port}/mcp"_s);
    EXPECT_TRUE(package.alwaysLaunchCommand);
    // A fractional port is truncated, not rounded: 9100.8 gives 9100.
    EXPECT_EQ(package.defaultPort, 9100);
    // Variables keep the order of the entry. Their placeholders are left unfilled at this stage,
    // unlike those in the arguments, and the number 5 becomes text.
    EXPECT_EQ(package.env,
              (QList<QPair<QString, QString>>{{u"STATE_DIR"_s, u"{mcpStateRoot}/{serverId}"_s},
                                              {u"N"_s, u"5"_s}}));
    EXPECT_TRUE(package.auth && package.auth->isStdioProvider());

    // The command falls back to the runtime; a port that is not a number is ignored.
    const McpRegistryPackageMetadata runtime =
        read(R"({"packageName": "p", "runtime": "pipx", "commandTemplate": {},
                 "defaultPort": "9000", "userInstallable": false})");
    EXPECT_EQ(runtime.command, u"pipx"_s);
    // An empty command template counts as having no arguments, so the five default ones are used.
    EXPECT_EQ(runtime.args.size(), 5);
    EXPECT_EQ(runtime.defaultPort, std::nullopt);
    // Being listed takes both a package name and permission for users to install; this check and
    // the next each remove one of the two.
    EXPECT_FALSE(runtime.isListed());
    EXPECT_FALSE(read(R"({"displayName": "No package"})").isListed());
}

TEST(McpRegistryPackageMetadataTest, ShapesThatBreakTheManifest)
{
    // Each entry puts a list, text or number where an object is expected. These are refused
    // outright instead of being replaced by a default.
    for (const char *json : {R"({"packageName": "p", "trust": ["x"]})",
                             R"({"packageName": "p", "commandTemplate": "uvx p"})",
                             R"({"packageName": "p", "state": 1})",
                             R"({"packageName": "p", "state": {"env": ["A=1"]}})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(read(json), FormatException);
    }
    // Null counts as absent.
    EXPECT_NO_THROW(read(R"({"packageName": "p", "trust": null, "state": {"env": null}})"));
}

TEST(McpRegistryPackageMetadataTest, NormalizeRegistryUrl)
{
    const QString fallback = u"https://site.test/simple"_s;
    EXPECT_EQ(McpRegistryPackageMetadata::normalizeRegistryUrl(u" https://r.test/x// "_s, fallback),
              u"https://r.test/x"_s);
    EXPECT_EQ(McpRegistryPackageMetadata::normalizeRegistryUrl(u"  "_s, fallback), fallback);
    // The fallback goes through the same clean-up, so its trailing slash is removed too.
    EXPECT_EQ(McpRegistryPackageMetadata::normalizeRegistryUrl(u""_s, fallback + u"/"_s), fallback);
}

} // namespace
} // namespace tovrin
