/*
 * Checks the rules for adding MCP servers by address and for listing registry packages. For an
 * address, parsing yields a URL, the URL a display name, the name an id, and the id a number if it
 * is taken; the dialog state applies this chain as the user types and validates the fields on
 * submit. An accepted draft becomes a server config, which is then encoded as a JSON snippet. The
 * registry rules are separate functions for summaries, search and version comparison.
 */
#include "controllers/mcp_setup/add_remote_mcp_server_dialog_state.h"
#include "controllers/mcp_setup/mcp_registry_rules.h"
#include "controllers/mcp_setup/mcp_remote_server_rules.h"
#include "controllers/mcp_setup/mcp_server_snippet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(McpRemoteServerRulesTest, NameAndIdFromAnAddress)
{
    struct Case
    {
        QString url;
        QString name;
        QString id;
    };
    // In these cases the name comes from the host label before the last one, or from the whole
    // host if it has no dots, followed by the path without mcp or sse in any letter case. So
    // a.b.c.d/MCP/Deep_Path/ gives C and Deep Path. Hyphens and underscores become spaces and each
    // word gets a capital.
    const Case cases[] = {
        {u"https://mcp.linear.app/mcp"_s, u"Linear"_s, u"linear"_s},
        {u"https://api.example.com/tools/sse"_s, u"Example Tools"_s, u"example-tools"_s},
        {u"https://mcp.my_team-hub.dev/sse/"_s, u"My Team Hub"_s, u"my-team-hub"_s},
        {u"http://localhost:8080/mcp"_s, u"Localhost"_s, u"localhost"_s},
        {u"http://[::1]:9000/github-issues"_s, u"::1 Github Issues"_s, u"1-github-issues"_s},
        {u"https://a.b.c.d/MCP/Deep_Path/"_s, u"C Deep Path"_s, u"c-deep-path"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const std::optional<QUrl> url = parseMcpUrl(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(deriveNameFromUrl(*url), c.name);
        // The id is made from the name and not from the address, which is why ::1 Github Issues
        // loses its colons and becomes 1-github-issues.
        EXPECT_EQ(slugifyServerId(deriveNameFromUrl(*url)), c.id);
    }
    // A host without labels (only dots) is "remote".
    QUrl dots;
    dots.setScheme(u"https"_s);
    dots.setHost(u"..."_s, QUrl::TolerantMode);
    EXPECT_EQ(deriveNameFromUrl(dots), u"Remote"_s);

    for (const QString &bad : {u""_s, u"mcp.linear.app/mcp"_s, u"https://"_s,
                               u"https://exa mple.com/mcp"_s, u"https:///mcp"_s}) {
        EXPECT_FALSE(parseMcpUrl(bad).has_value()) << bad.toStdString();
    }
}

TEST(McpRemoteServerRulesTest, SlugsAndDuplicates)
{
    // Letters are lowered, each run of other characters becomes one hyphen, and hyphens at the
    // ends are dropped. Underscores are kept.
    EXPECT_EQ(slugifyServerId(u"  Linear Issues!! "_s), u"linear-issues"_s);
    EXPECT_EQ(slugifyServerId(u"--a__b--"_s), u"a__b"_s);
    // Only ASCII letters survive, so the accented ones act as separators and leave n, c and d.
    EXPECT_EQ(slugifyServerId(u"Ünïcödé"_s), u"n-c-d"_s);
    // When no usable character is left, a fixed id is returned, so the result is not empty.
    EXPECT_EQ(slugifyServerId(u"!!! ###"_s), u"remote-mcp-server"_s);
    EXPECT_EQ(slugifyServerId(u""_s), u"remote-mcp-server"_s);

    EXPECT_EQ(dedupeServerId(u"linear"_s, {}), u"linear"_s);
    EXPECT_EQ(dedupeServerId(u"linear"_s, {u"linear"_s}), u"linear-2"_s);
    // Numbering starts at 2 and stops at the first free value: 2 and 3 are taken here, so the
    // result ends in 4. A base that is free stays as it is, even if its numbered form is taken.
    EXPECT_EQ(dedupeServerId(u"linear"_s, {u"linear"_s, u"linear-2"_s, u"linear-3"_s}),
              u"linear-4"_s);
    EXPECT_EQ(dedupeServerId(u"linear"_s, {u"linear-2"_s}), u"linear"_s);

    for (const QString &host : {u"localhost"_s, u"LOCALHOST"_s, u"127.0.0.1"_s, u"::1"_s}) {
        EXPECT_TRUE(isLocalhost(host)) << host.toStdString();
    }
    // The whole host has to match, so a longer name that begins with localhost fails. QUrl::host()
    // returns an IPv6 address without brackets, which is why ::1 is accepted and the bracketed
    // form is not.
    for (const QString &host : {u"127.0.0.2"_s, u"localhost.example.com"_s, u"[::1]"_s, u""_s}) {
        EXPECT_FALSE(isLocalhost(host)) << host.toStdString();
    }
}

TEST(McpRemoteServerRulesTest, SubmitChecksRunInOrder)
{
    struct Case
    {
        QString url;
        QString name;
        QString id;
        QString error;
    };
    const QSet<QString> taken{u"linear"_s};
    // Each rejected row passes the checks before the one it names, so the table fixes their order:
    // address present, valid, HTTP or HTTPS, plain HTTP on localhost only, then name, id present,
    // id characters and id not taken. The first row leaves all three fields blank and still
    // reports only the address. The last is accepted because Linear and the taken linear differ in
    // case.
    const Case cases[] = {
        {u"  "_s, u""_s, u""_s, u"MCP URL is required."_s},
        {u"https://exa mple.com"_s, u""_s, u""_s, u"Enter a valid MCP URL."_s},
        {u"example.com/mcp"_s, u"X"_s, u"x"_s, u"Enter a valid MCP URL."_s},
        {u"https://"_s, u"X"_s, u"x"_s, u"Enter a valid MCP URL."_s},
        {u"ftp://example.com/mcp"_s, u""_s, u""_s, u"MCP URL must use HTTP or HTTPS."_s},
        {u"http://example.com/mcp"_s, u""_s, u""_s,
         u"HTTP is only allowed for localhost development endpoints."_s},
        {u"http://127.0.0.1:3000/mcp"_s, u"  "_s, u"x"_s, u"Display name is required."_s},
        {u"HTTP://[::1]:3000/mcp"_s, u"Local"_s, u" "_s, u"Server ID is required."_s},
        {u"https://example.com/mcp"_s, u"Ex"_s, u"my server"_s,
         u"Server ID can use letters, numbers, underscores, and hyphens."_s},
        {u"https://example.com/mcp"_s, u"Ex"_s, u"sérver"_s,
         u"Server ID can use letters, numbers, underscores, and hyphens."_s},
        {u"https://example.com/mcp"_s, u"Ex"_s, u"linear"_s,
         u"A server with this ID already exists."_s},
        {u"https://example.com/mcp"_s, u"Ex"_s, u"Linear"_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.url + u" | "_s + c.id).toStdString());
        const RemoteMcpServerDraftCheck check =
            validateRemoteServerDraft(c.url, c.name, c.id, taken);
        EXPECT_EQ(check.error, c.error);
        // A check holds either an error or a draft: the draft is there exactly when the error text
        // is empty.
        EXPECT_EQ(check.draft.has_value(), c.error.isEmpty());
    }
    // All three fields are trimmed before they are checked and stored, so spaces around an
    // otherwise valid id do no harm.
    const RemoteMcpServerDraftCheck ok = validateRemoteServerDraft(
        u" https://mcp.linear.app/mcp "_s, u" Linear "_s, u" linear-2 "_s, taken);
    ASSERT_TRUE(ok.draft.has_value());
    EXPECT_EQ(*ok.draft,
              (RemoteMcpServerDraft{u"linear-2"_s, u"Linear"_s, u"https://mcp.linear.app/mcp"_s}));
}

TEST(McpRemoteServerRulesTest, TheDialogFillsNameAndIdUntilTheUserChangesThem)
{
    // The ids given here are the ones already in use, so the first address below yields linear-2.
    AddRemoteMcpServerDialogState state({u"linear"_s});
    state.handleUrlChanged(u"https://mcp.linear.app/mcp"_s);
    EXPECT_EQ(state.displayName(), u"Linear"_s);
    EXPECT_EQ(state.serverId(), u"linear-2"_s);

    // A name the user typed stays; the id still follows the address.
    state.setDisplayName(u"Team tracker"_s);
    // The id comes from the name derived from the address, Linear Issues, and not from the typed
    // Team tracker. It is free, so no number is added.
    state.handleUrlChanged(u"https://mcp.linear.app/issues/mcp"_s);
    EXPECT_EQ(state.displayName(), u"Team tracker"_s);
    EXPECT_EQ(state.serverId(), u"linear-issues"_s);

    // Cleared, the name is filled again; an unparsable address changes nothing.
    state.setDisplayName(u"  "_s);
    // A blank name counts as one the dialog may fill, but this text does not parse as an address,
    // so the blanks stay until the next valid one.
    state.handleUrlChanged(u"not a url"_s);
    EXPECT_EQ(state.displayName(), u"  "_s);
    state.handleUrlChanged(u"https://api.github.com/mcp"_s);
    EXPECT_EQ(state.displayName(), u"Github"_s);
    EXPECT_EQ(state.serverId(), u"github"_s);

    // With both fields the user's own, the address fills nothing and leaves the error.
    state.setDisplayName(u"GH"_s);
    state.setServerId(u"gh main"_s);
    // The space makes the id invalid; submit returns no draft and leaves the reason in error().
    EXPECT_FALSE(state.submit().has_value());
    EXPECT_EQ(state.error(), u"Server ID can use letters, numbers, underscores, and hyphens."_s);
    state.handleUrlChanged(u"https://api.gitlab.com/mcp"_s);
    EXPECT_EQ(state.serverId(), u"gh main"_s);
    EXPECT_FALSE(state.error().isEmpty());
    // A field the dialog can fill again clears the error.
    state.setServerId(QString());
    state.handleUrlChanged(u"https://api.gitlab.com/mcp"_s);
    EXPECT_EQ(state.serverId(), u"gitlab"_s);
    EXPECT_TRUE(state.error().isEmpty());
    const std::optional<RemoteMcpServerDraft> draft = state.submit();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->displayName, u"GH"_s);
}

TEST(McpRemoteServerRulesTest, TheAddedServerIsAStreamableHttpEntry)
{
    const McpServerConfig config = remoteServerConfig(
        RemoteMcpServerDraft{u"linear"_s, u"Linear"_s, u"https://mcp.linear.app/mcp"_s});
    EXPECT_EQ(config.name, u"Linear"_s);
    // The text is compared exactly, so key order, indentation and the null or empty fields all
    // matter. The id appears as the outer key and not as a field of the entry, and the values the
    // draft does not supply are the config's defaults for a remote server.
    EXPECT_EQ(encodeServerSnippet(config.serverId, config),
              u"{\n"
              "  \"linear\": {\n"
              "    \"transport\": \"streamable-http\",\n"
              "    \"displayName\": \"Linear\",\n"
              "    \"command\": null,\n"
              "    \"args\": [],\n"
              "    \"cwd\": null,\n"
              "    \"url\": \"https://mcp.linear.app/mcp\",\n"
              "    \"env\": {},\n"
              "    \"alwaysLaunchCommand\": false,\n"
              "    \"enabled\": true,\n"
              "    \"timeoutSeconds\": 20,\n"
              "    \"source\": \"remoteUrl\"\n"
              "  }\n"
              "}"_s);
}

TEST(McpRegistryRulesTest, RequirementAndTrustSummaries)
{
    EXPECT_EQ(requirementsSummary({}), u"No requirements listed."_s);
    EXPECT_EQ(requirementsSummary({{u"account"_s, u"Linear"_s, true}}),
              u"Linear (account, required)"_s);
    // An empty kind is shown as runtime, and the flag selects required or optional. Entries are
    // joined by commas in the order given.
    EXPECT_EQ(requirementsSummary({{u""_s, u"Python 3.11"_s, false}, {u"env"_s, u"TOKEN"_s, true}}),
              u"Python 3.11 (runtime, optional), TOKEN (env, required)"_s);

    EXPECT_EQ(trustSummary(Json::object()), u"No trust metadata listed."_s);
    // A null value is treated like an empty object.
    EXPECT_EQ(trustSummary(Json()), u"No trust metadata listed."_s);
    EXPECT_EQ(trustSummary(Json{{"publisher", "Linear"}}), u"publisher: Linear"_s);
    // The key z comes first in the text and stays first in the summary, so the document's order is
    // kept and not an alphabetical one. Booleans and numbers are printed as they appear in JSON.
    EXPECT_EQ(
        trustSummary(parseJson(QByteArray(R"({"z": "last", "verified": true, "score": 4.5})"))),
        u"z: last, verified: true, score: 4.5"_s);
}

TEST(McpRegistryRulesTest, FilterMatchesNameTitleAndSummary)
{
    std::vector<McpRegistryPackageMetadata> packages(3);
    packages[0].packageName = u"linear-mcp"_s;
    packages[0].displayName = u"Linear"_s;
    packages[0].summary = u"Issues and cycles"_s;
    // This package has no summary, and the search must still find it by name or title.
    packages[1].packageName = u"notes-mcp"_s;
    packages[1].displayName = u"Team Notes"_s;
    packages[2].packageName = u"gh"_s;
    packages[2].displayName = u"GitHub"_s;
    packages[2].summary = u"Pull requests and ISSUES"_s;
    const auto names = [&](const QString &search) {
        QStringList listed;
        for (const McpRegistryPackageMetadata &package : filterRegistryPackages(packages, search)) {
            listed.append(package.packageName);
        }
        return listed;
    };
    // A blank search keeps the packages in their original order.
    EXPECT_EQ(names(u"  "_s), (QStringList{u"linear-mcp"_s, u"notes-mcp"_s, u"gh"_s}));
    EXPECT_EQ(names(u" Issues "_s), (QStringList{u"linear-mcp"_s, u"gh"_s}));
    EXPECT_EQ(names(u"MCP"_s), (QStringList{u"linear-mcp"_s, u"notes-mcp"_s}));
    // The phrase with its space occurs only in the title Team Notes, so this match comes from the
    // title and not from the package name.
    EXPECT_EQ(names(u"team notes"_s), (QStringList{u"notes-mcp"_s}));
    EXPECT_TRUE(names(u"nothing"_s).isEmpty());
}

TEST(McpRegistryRulesTest, UpdateAvailableComparesVersions)
{
    struct Case
    {
        const char *name;
        std::optional<QString> source;
        std::optional<QString> packageName;
        std::optional<QString> installed;
        bool update;
    };
    // Version parts are compared as numbers: 1.10.0 is newer than 1.2.0 because 10 is more than 2,
    // although it would sort first as text. A missing part counts as 0, so 1.2 equals 1.2.0. For a
    // listed registry package, an unknown or blank installed version means an update is available;
    // any other source, or a package not in this map, means none.
    const QMap<QString, QString> latest{{u"linear-mcp"_s, u"1.10.0"_s}, {u"b"_s, u"1.2"_s}};
    const Case cases[] = {
        {"older minor", u"tovrinaiRegistry"_s, u"linear-mcp"_s, u"1.2.0"_s, true},
        {"same", u"tovrinaiRegistry"_s, u"linear-mcp"_s, u" 1.10.0 "_s, false},
        {"newer", u"tovrinaiRegistry"_s, u"linear-mcp"_s, u"2.0"_s, false},
        {"missing parts count 0", u"tovrinaiRegistry"_s, u"b"_s, u"1.2.0"_s, false},
        {"no installed version", u"tovrinaiRegistry"_s, u"linear-mcp"_s, std::nullopt, true},
        {"blank installed version", u"tovrinaiRegistry"_s, u"linear-mcp"_s, u" "_s, true},
        {"package name trimmed", u"tovrinaiRegistry"_s, u" linear-mcp "_s, u"1.0"_s, true},
        {"not listed", u"tovrinaiRegistry"_s, u"other"_s, std::nullopt, false},
        {"custom source", u"custom"_s, u"linear-mcp"_s, u"1.0"_s, false},
        {"no source", std::nullopt, u"linear-mcp"_s, u"1.0"_s, false},
        {"blank package", u"tovrinaiRegistry"_s, u" "_s, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        McpServerConfig config;
        config.serverId = u"s"_s;
        config.source = c.source;
        config.packageName = c.packageName;
        config.packageVersion = c.installed;
        EXPECT_EQ(hasUpdateAvailable(config, latest), c.update);
    }

    std::vector<McpRegistryPackageMetadata> packages(3);
    packages[0].packageName = u"a"_s;
    packages[0].latestStableVersion = u" 2.0.1 "_s;
    packages[1].packageName = u"b"_s;
    packages[1].latestStableVersion = u"  "_s;
    packages[2].packageName = u"c"_s;
    // Versions are trimmed, and packages with a blank or unset one are left out. The update check
    // then treats b and c as not listed and offers no update for them.
    EXPECT_EQ(latestVersionsOf(packages), (QMap<QString, QString>{{u"a"_s, u"2.0.1"_s}}));
}

} // namespace
} // namespace tovrin
