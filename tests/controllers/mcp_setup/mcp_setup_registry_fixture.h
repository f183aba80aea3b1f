#pragma once

#include "controllers/mcp_setup/install_from_registry_dialog_state.h"
#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_setup_dialogs.h"
#include "fake_http_server.h"
#include "mcp_setup_controller_fixture.h"
#include "platform/build_settings.h"
#include "services/mcp/mcp_registry_install_service.h"

#include <nlohmann/json.hpp>

namespace tovrin::test {

inline QString encodeSnippetOf(const McpServerConfig &config)
{
    return encodeServerSnippet(config.serverId, config);
}

// The page's add dialogs answered by the test: the URL dialog with a scripted draft, the
// registry dialog through its real logic over the page's catalog, choosing a package by name.
class ScriptedMcpSetupDialogs final : public McpSetupDialogs
{
public:
    QCoro::Task<std::optional<RemoteMcpServerDraft>>
    askRemoteServer(QSet<QString> existingIds) override
    {
        askedIds = existingIds;
        co_return draft;
    }
    QCoro::Task<std::optional<McpServerConfig>>
    askRegistryInstall(McpRegistryCatalogService *catalog, McpRegistryInstallService *install,
                       std::vector<McpServerConfig> servers) override
    {
        InstallFromRegistryDialogState state(*catalog, *install, std::move(servers));
        co_await state.load();
        if (!choose) {
            co_return std::nullopt;
        }
        state.handleSelect(*choose);
        const std::optional<McpRegistryPackageMetadata> shown = state.shownPackage();
        preview = shown ? state.snippetFor(*shown) : QString();
        co_return state.result();
    }

    std::optional<RemoteMcpServerDraft> draft;
    QSet<QString> askedIds;
    std::optional<QString> choose;
    QString preview;
};

// The MCP setup page with a registry: a loopback web site serving the manifest, the real catalog
// and install services, and the add dialogs answered by the test.
class McpSetupRegistryTest : public McpSetupControllerTest
{
protected:
    static inline const QString kManifestPath = QStringLiteral("/simple/manifest.json");

    void SetUp() override
    {
        McpSetupControllerTest::SetUp();
        install = std::make_unique<McpRegistryInstallService>(AppPaths::instance());
        platform::BuildSettings::current().webSiteBaseUrl = site.baseUrl();
        platform::BuildSettings::current().pythonPackageIndexUrl =
            QStringLiteral("https://index.test/simple");
        serveManifest(true);
    }

    // "linear-mcp" (Linear, latest 1.10.0, one requirement, trust) and "notes-mcp" (Notes, no
    // latest version); without Linear when withLinear is false.
    void serveManifest(bool withLinear)
    {
        Json packages = Json::array();
        if (withLinear) {
            packages.push_back(Json{
                {"packageName", "linear-mcp"},
                {"serverId", "linear"},
                {"displayName", "Linear"},
                {"summary", "Issues and cycles"},
                {"latestStableVersion", "1.10.0"},
                {"requirements",
                 Json::array({Json{{"kind", "account"}, {"name", "Linear"}, {"required", true}}})},
                {"trust", Json{{"publisher", "Linear"}}}});
        }
        packages.push_back(Json{{"packageName", "notes-mcp"}, {"displayName", "Notes"}});
        site.on("GET", kManifestPath, FakeResponse::json(Json{{"packages", packages}}));
    }
    qsizetype manifestRequests() const { return site.requestsTo(kManifestPath).size(); }

    QCoro::Task<> openRegistryPage()
    {
        McpSetupPageInputs given = inputs();
        given.registryInstallService = install.get();
        page = std::make_unique<McpSetupController>(given);
        page->setDialogs(&dialogs);
        co_await page->open();
    }

    // Linear as installing version 1.2.0 of it gave it.
    McpServerConfig installedLinear() const
    {
        McpRegistryPackageMetadata package =
            McpRegistryPackageMetadata::fromJson(Json{{"packageName", "linear-mcp"},
                                                      {"serverId", "linear"},
                                                      {"displayName", "Linear"},
                                                      {"latestStableVersion", "1.2.0"}},
                                                 {site.baseUrl() + QStringLiteral("/simple"),
                                                  QStringLiteral("https://index.test/simple")});
        return install->createConfig(package);
    }

    FakeHttpServer site;
    std::unique_ptr<McpRegistryInstallService> install;
    ScriptedMcpSetupDialogs dialogs;
};

} // namespace tovrin::test
