/*
 * Tests the state behind the registry install dialog, from loading the catalog to the server entry
 * that would be installed. Loading ends in ready or unavailable; once ready, the search text and
 * the selection decide which package is shown and what result() returns. The tests are coroutines
 * because load() has to be awaited before the state can be read.
 */
#include "controllers/mcp_setup/install_from_registry_dialog_state.h"

#include "coro_test.h"
#include "mcp_setup_registry_fixture.h"
#include "services/mcp/mcp_registry_catalog_service.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Phase = InstallFromRegistryDialogState::Phase;

class InstallFromRegistryDialogStateTest : public test::McpSetupRegistryTest
{
protected:
    void SetUp() override
    {
        McpSetupRegistryTest::SetUp();
        // The endpoints are read from the build settings at this moment, so the catalog is created
        // after the base set-up has run.
        catalog = std::make_unique<McpRegistryCatalogService>(
            std::make_unique<QNetworkAccessManager>(),
            McpRegistryCatalogService::Endpoints::fromBuildSettings());
    }

    std::unique_ptr<McpRegistryCatalogService> catalog;
};

CORO_TEST_F(InstallFromRegistryDialogStateTest, SearchSelectionAndThePackageToInstall)
{
    McpServerConfig configured = installedLinear();
    // The configured servers are passed in at construction; they decide which packages count as
    // configured and which ids are already used.
    InstallFromRegistryDialogState state(*catalog, *install, {configured});
    int changes = 0;
    QObject::connect(&state, &InstallFromRegistryDialogState::changed, [&] { ++changes; });
    EXPECT_EQ(state.phase(), Phase::loading);
    EXPECT_FALSE(state.installEnabled());
    co_await state.load();
    // The repeated load neither sends a second request nor emits changed again, as the two counts
    // of 1 below show.
    co_await state.load();
    EXPECT_EQ(manifestRequests(), 1);
    EXPECT_EQ(state.phase(), Phase::ready);
    EXPECT_EQ(changes, 1);
    // The first package is shown and becomes the selected one.
    EXPECT_EQ(state.selectedName(), u"linear-mcp"_s);
    EXPECT_TRUE(state.isConfigured(u"linear-mcp"_s));
    EXPECT_FALSE(state.isConfigured(u"notes-mcp"_s));
    std::optional<McpServerConfig> result = state.result();
    CO_ASSERT_TRUE(result.has_value());
    // Installed already: the new entry takes the next id.
    EXPECT_EQ(result->serverId, u"linear_2"_s);
    // The preview for the shown package matches the entry that would be installed, including the
    // id with its added number.
    EXPECT_EQ(state.snippetFor(*state.shownPackage()), test::encodeSnippetOf(*result));

    // No notes server is configured, so its id needs no number.
    state.handleSelect(u"notes-mcp"_s);
    EXPECT_EQ(state.shownPackage()->packageName, u"notes-mcp"_s);
    EXPECT_EQ(state.result()->serverId, u"notes"_s);

    // Typing clears the selection; the first match is shown and selected.
    state.handleSearchChanged(u"  ISSUES "_s);
    EXPECT_EQ(state.selectedName(), u"linear-mcp"_s);
    EXPECT_EQ(state.matchingPackages().size(), 1u);

    // Nothing matches: the first package is still shown, but there is nothing to install.
    state.handleSearchChanged(u"zzz"_s);
    EXPECT_TRUE(state.matchingPackages().empty());
    EXPECT_EQ(state.selectedName(), std::nullopt);
    CO_ASSERT_TRUE(state.shownPackage().has_value());
    EXPECT_EQ(state.shownPackage()->packageName, u"linear-mcp"_s);
    EXPECT_FALSE(state.installEnabled());
    EXPECT_FALSE(state.result().has_value());
    // Clearing the search makes the packages match again, and with a selection back in place the
    // install is enabled.
    state.handleSearchChanged(QString());
    EXPECT_TRUE(state.installEnabled());
}

CORO_TEST_F(InstallFromRegistryDialogStateTest, AnEmptyOrFailedListIsUnavailable)
{
    struct Case
    {
        const char *name;
        test::FakeResponse response;
    };
    const Case cases[] = {
        {"server error", test::FakeResponse::text("down", 503)},
        {"not JSON", test::FakeResponse::text("<html>", 200)},
        {"no packages", test::FakeResponse::json(Json{{"packages", Json::array()}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the answer for the manifest before a new state loads, so each case starts from the
        // loading phase.
        site.on("GET", kManifestPath, c.response);
        InstallFromRegistryDialogState state(*catalog, *install, {});
        co_await state.load();
        EXPECT_EQ(state.phase(), Phase::unavailable);
        // The catalog turns a failed request into an empty list.
        EXPECT_FALSE(state.requestFailed());
        EXPECT_FALSE(state.installEnabled());
        EXPECT_FALSE(state.shownPackage().has_value());
    }
    // A catalog whose client is closed answers with an empty list without asking.
    const qsizetype asked = manifestRequests();
    catalog->close();
    InstallFromRegistryDialogState closed(*catalog, *install, {});
    co_await closed.load();
    EXPECT_EQ(closed.phase(), Phase::unavailable);
    EXPECT_EQ(manifestRequests(), asked);
}

} // namespace
} // namespace tovrin
