/*
 * Checks how the MCP server list is parsed, encoded and kept on disk. The plain tests call only
 * the static parse and encode functions; the fixture tests sign an account in, serve the registry
 * manifest from a local fake server and drive loadConfigs, ensureConfigExists and saveConfigs
 * against real files. Signing in comes before the first load that expects servers, because the
 * account decides the file's path. Comparing the bytes on disk and counting the requests to the
 * registry makes an unwanted write or fetch visible.
 */
#include "services/mcp/mcp_service.h"

#include "coro_test.h"
#include "fake_http_server.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::FakeResponse;

const QString kSimpleManifest = u"/simple/manifest.json"_s;

// The tests pass well-formed JSON here, so an exception they see comes from parseConfigs and not
// from reading the text.
std::vector<McpServerConfig> parse(const char *json)
{
    return McpService::parseConfigs(Json::parse(json));
}

// Keeps order and duplicates, so comparing the result checks the sequence of the servers as well
// as their presence.
QStringList idsOf(const std::vector<McpServerConfig> &configs)
{
    QStringList ids;
    for (const McpServerConfig &config : configs) {
        ids.append(config.serverId);
    }
    return ids;
}

TEST(McpServiceDocumentTest, ParsesBothShapesInDocumentOrder)
{
    // An entry whose value is not an object ("a" and "n") is skipped without an error, while the
    // empty object "m" counts as a server with default values. Expecting z before m also rules out
    // sorting by id.
    const std::vector<McpServerConfig> object =
        parse(R"({"mcpServers": {"z": {"command": "uvx"}, "a": "x", "m": {}, "n": null}})");
    EXPECT_EQ(idsOf(object), (QStringList{u"z"_s, u"m"_s}));

    // A list of full forms loads, and is saved back in the object form.
    const std::vector<McpServerConfig> list =
        parse(R"([{"id": "b", "name": "B", "arguments": ["x"]}, {"name": "a"}])");
    // The second entry has no id, so its name "a" serves as one.
    EXPECT_EQ(idsOf(list), (QStringList{u"b"_s, u"a"_s}));
    EXPECT_EQ(list[0].name, u"B"_s);
    // The key "arguments" is accepted on reading but written as "args". The name "B" is not
    // written at all, and an unset command, cwd or url becomes null instead of being left out.
    EXPECT_EQ(McpService::encodeConfigs(list),
              uR"({"mcpServers":{"b":{"command":null,"args":["x"],"cwd":null,"url":null,)"
              uR"("env":{},"alwaysLaunchCommand":false,"enabled":true,"timeoutSeconds":20},)"
              uR"("a":{"command":null,"args":[],"cwd":null,"url":null,"env":{},)"
              uR"("alwaysLaunchCommand":false,"enabled":true,"timeoutSeconds":20}}})"_s);

    // Each of these is valid JSON of the wrong shape: a scalar, an object without the key, the key
    // holding something other than an object, or null. They share one message.
    for (const char *wrong : {R"(5)", R"("x")", R"({})", R"({"mcpServers": []})",
                              R"({"mcpServers": null})", R"(null)"}) {
        SCOPED_TRACE(wrong);
        try {
            parse(wrong);
            // Reached only if parse returns. An exception of another type passes the handler below
            // and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(),
                      u"Invalid MCP config format. Expected array or object with mcpServers."_s);
        }
    }
    // The list form is stricter than the object form: an entry that is not an object is refused,
    // not skipped.
    EXPECT_THROW(parse(R"([{"id": "a"}, "b"])"), ArgumentError);
}

TEST(McpServiceDocumentTest, EncodingKeepsTheFirstPositionAndTheLastValueOfAnId)
{
    McpServerConfig first;
    first.serverId = u"a"_s;
    first.command = u"one"_s;
    McpServerConfig second;
    second.serverId = u"b"_s;
    // Shares the id "a" with the first config, so the input a=one, b, a=two has to come out as
    // a=two, b.
    McpServerConfig again = first;
    again.command = u"two"_s;
    const std::vector<McpServerConfig> configs = McpService::parseConfigs(
        Json::parse(McpService::encodeConfigs({first, second, again}).toStdString()));
    EXPECT_EQ(idsOf(configs), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(configs[0].command, u"two"_s);

    // Indented by two spaces, without a final line feed.
    EXPECT_EQ(McpService::encodeConfigs({second}, true),
              u"{\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": null,\n"
              u"      \"args\": [],\n      \"cwd\": null,\n      \"url\": null,\n"
              u"      \"env\": {},\n      \"alwaysLaunchCommand\": false,\n"
              u"      \"enabled\": true,\n      \"timeoutSeconds\": 20\n    }\n  }\n}"_s);
}

TEST(McpServiceDocumentTest, EveryFieldSurvivesEncodingAndParsing)
{
    McpServerConfig config;
    config.serverId = u"web"_s;
    // Differs from both the display name and the id, so a name that was written to the file after
    // all would show in the comparison.
    config.name = u"ignored"_s;
    config.transport = u"sse"_s;
    config.command = u"uvx"_s;
    config.args = {u"--flag"_s, u"web-mcp"_s};
    config.cwd = u"/work"_s;
    config.url = u"http://127.0.0.1:1/sse"_s;
    // A variable with an empty value has to stay an entry of its own and not be dropped.
    config.env = {{u"Z"_s, u"1"_s}, {u"A"_s, u""_s}};
    // This flag, enabled and the timeout differ from the defaults false, true and 20, so a field
    // lost on the way cannot pass unnoticed.
    config.alwaysLaunchCommand = true;
    config.enabled = false;
    config.timeoutSeconds = 7;
    config.authProfileId = u"p"_s;
    config.source = u"tovrinaiRegistry"_s;
    config.displayName = u"Web"_s;
    config.presetSource = u"legacy"_s;
    config.registryUrl = u"https://r.test/simple"_s;
    config.packageName = u"web-mcp"_s;
    config.packageVersion = u"2.0"_s;
    config.auth = McpServerAuthConfig{u"stdio_provider"_s, u"google"_s};

    // The name comes back from the display name, else the id; presetSource is not written.
    McpServerConfig expected = config;
    expected.name = u"Web"_s;
    expected.presetSource.reset();
    for (const bool pretty : {false, true}) {
        const std::vector<McpServerConfig> read = McpService::parseConfigs(
            Json::parse(McpService::encodeConfigs({config}, pretty).toStdString()));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0], expected);
    }
    // With no display name left, the name read back falls to the id "web".
    config.displayName.reset();
    expected.displayName.reset();
    expected.name = u"web"_s;
    EXPECT_EQ(
        McpService::parseConfigs(Json::parse(McpService::encodeConfigs({config}).toStdString()))[0],
        expected);
}

// Points the registry address at a local server before each test and supplies the paths that the
// tests inspect. Nobody is signed in until a test calls signIn.
class McpServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        platform::BuildSettings::current().webSiteBaseUrl = site.baseUrl();
        // The manifest offers two packages, yet the seeding tests expect one server: "other-mcp"
        // has to be passed over.
        site.on("GET", kSimpleManifest,
                FakeResponse::json(
                    Json{{"packages", Json::array({Json{{"packageName", "other-mcp"}},
                                                   Json{{"packageName", "tovrinai-notes-mcp"},
                                                        {"displayName", "Notes"},
                                                        {"latestStableVersion", "1.0.0"}}})}}));
    }

    // Signs the account "abc" in: bootstrap file, then the paths.
    QCoro::Task<> signIn(QString uid = u"abc"_s)
    {
        // AppPaths::initialize takes the account from this file, so the write has to come first.
        // Calling signIn again with another uid switches the account.
        FileIo::writeTextAtomic(dataRoot() + u"/app_config.toml"_s,
                                u"active_account_uid = '%1'\n"_s.arg(uid));
        co_await AppPaths::initialize();
    }

    // Holds only for the default uid "abc". For another account the path has to be asked from
    // AppPaths, as the seeding test does for "other".
    QString accountFile() const { return dataRoot() + u"/a/1a47e90b/mcp_config.json"_s; }
    QString legacyFile() const { return appRoot() + u"/mcp_config.json"_s; }

    // GoogleTest builds a new fixture for each test, so the request counts start at zero every
    // time.
    test::FakeHttpServer site;
};

CORO_TEST_F(McpServiceTest, WithoutAnAccountThereIsNoFile)
{
    McpService &mcp = McpService::instance();
    // Gives the service something to pick up, which shows that without an account the legacy file
    // is neither loaded nor moved.
    FileIo::writeTextAtomic(legacyFile(), uR"({"mcpServers":{"old":{}}})"_s);
    const std::vector<McpServerConfig> loaded = co_await mcp.loadConfigs();
    EXPECT_TRUE(loaded.empty());
    co_await mcp.ensureConfigExists();
    const std::optional<StateError> error =
        co_await test::throwsA<StateError>(mcp.saveConfigs(std::vector<McpServerConfig>{}));
    // Ends the test if nothing was thrown, since the next line dereferences the optional.
    CO_ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), u"Cannot save MCP config before a user is signed in."_s);
    // Even ensureConfigExists asks the registry for nothing while there is no account to write
    // for.
    EXPECT_TRUE(site.requests().isEmpty());
    EXPECT_TRUE(FileIo::exists(legacyFile()));
    EXPECT_FALSE(FileIo::exists(dataRoot() + u"/a"_s));
}

CORO_TEST_F(McpServiceTest, FirstLoadSeedsTheRegistryDefaultsIndented)
{
    co_await signIn();
    McpService &mcp = McpService::instance();
    // The account has no file yet, so this load fetches the manifest, writes the file and returns
    // what it wrote.
    const std::vector<McpServerConfig> seeded = co_await mcp.loadConfigs();
    CO_ASSERT_EQ(seeded.size(), 1u);
    EXPECT_EQ(seeded[0].serverId, u"tovrinai_notes"_s);
    EXPECT_EQ(seeded[0].source, u"tovrinaiRegistry"_s);
    EXPECT_EQ(seeded[0].packageVersion, u"1.0.0"_s);
    // Seeding through loadConfigs writes the indented form; ensureConfigExists writes the compact
    // one, as the end of this test shows.
    EXPECT_EQ(FileIo::readUtf8Strict(accountFile()), McpService::encodeConfigs(seeded, true));

    // No cache: the next load reads the file, so an edit shows at once; the registry is not asked.
    FileIo::writeTextAtomic(accountFile(), uR"({"mcpServers":{"edited":{}}})"_s);
    const std::vector<McpServerConfig> edited = co_await mcp.loadConfigs();
    EXPECT_EQ(idsOf(edited), QStringList{u"edited"_s});
    EXPECT_EQ(site.requestsTo(kSimpleManifest).size(), 1);

    // The service follows the paths to another account.
    co_await signIn(u"other"_s);
    co_await mcp.ensureConfigExists();
    const QString otherFile = AppPaths::instance().mcpConfigPath();
    EXPECT_NE(otherFile, accountFile());
    // The other account gets the same defaults in a file of its own, written compactly because
    // ensureConfigExists created it.
    EXPECT_EQ(FileIo::readUtf8Strict(otherFile), McpService::encodeConfigs(seeded));
}

CORO_TEST_F(McpServiceTest, EnsureConfigExistsWritesCompactlyOnce)
{
    co_await signIn();
    McpService &mcp = McpService::instance();
    co_await mcp.ensureConfigExists();
    const QString written = FileIo::readUtf8Strict(accountFile());
    // Also fixes the key order: a display name comes before the other fields of its server.
    EXPECT_TRUE(
        written.startsWith(uR"({"mcpServers":{"tovrinai_notes":{"displayName":"Notes",)"_s));
    // The file exists now, so this call leaves it alone and the request count stays at one.
    co_await mcp.ensureConfigExists();
    EXPECT_EQ(site.requestsTo(kSimpleManifest).size(), 1);

    // Without the web-site setting nothing is asked, and the file holds no servers.
    QFile::remove(accountFile());
    platform::BuildSettings::current().webSiteBaseUrl.clear();
    test::LogCapture logs;
    co_await mcp.ensureConfigExists();
    // A catalog that fails to load does not fail the call: the error is logged and a valid file
    // without servers is written.
    EXPECT_EQ(FileIo::readUtf8Strict(accountFile()), uR"({"mcpServers":{}})"_s);
    EXPECT_TRUE(logs.contains(u"Failed to load Tovrinai MCP registry catalog: "
                              u"Bad state: TOVRINAI_WEB_SITE_BASE_URL is not configured."_s));
    EXPECT_EQ(site.requestsTo(kSimpleManifest).size(), 1);

    // A folder where the file's folder should be: the failure reaches the caller.
    QFile::remove(accountFile());
    QDir(dataRoot() + u"/a/1a47e90b"_s).removeRecursively();
    // The account's folder is now a plain file, so no mcp_config.json can be created beneath it.
    // Removing the real folder first frees the name.
    FileIo::writeTextAtomic(dataRoot() + u"/a/1a47e90b"_s, u"not a folder"_s);
    // Checks only that some error arrives, because its wording depends on the operating system.
    const QString error = co_await test::errorTextOf(mcp.ensureConfigExists());
    EXPECT_FALSE(error.isEmpty());
}

CORO_TEST_F(McpServiceTest, BadFilesLoadEmptyWithOneLogLineAndStayUntouched)
{
    co_await signIn();
    struct Case
    {
        QByteArray bytes;
        QString error;
    };
    // The error is compared as a prefix, because the rest of a parser's message is not fixed here.
    // The last case is sound JSON in outline, but the byte 0xff never occurs in valid UTF-8.
    const Case cases[] = {
        {"not json", u"FormatException: "_s},
        {"[1]", u"Invalid argument(s): MCP config entry 0 must be an object."_s},
        {R"({"servers": {}})",
         u"FormatException: Invalid MCP config format. Expected array or object with mcpServers."_s},
        {R"({"mcpServers": {"a": {"enabled": "yes"}}})",
         u"Invalid argument(s): MCP server \"a\": \"enabled\" must be a boolean."_s},
        {"{\"mcpServers\": {\"\xff\": {}}}", u"FormatException: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        FileIo::writeBytesAtomic(accountFile(), c.bytes);
        // A new capture for each case, so the count of one line below belongs to this file alone.
        test::LogCapture logs;
        const std::vector<McpServerConfig> loaded = co_await McpService::instance().loadConfigs();
        EXPECT_TRUE(loaded.empty());
        const QStringList lines = logs.startingWith(u"Error loading MCP config: "_s);
        CO_ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"Error loading MCP config: "_s + c.error))
            << lines[0].toStdString();
        // A broken file is not replaced by the defaults, so its owner can still repair what was
        // written there.
        EXPECT_EQ(FileIo::readBytes(accountFile()), c.bytes);
    }
    // A folder where the file should be.
    QFile::remove(accountFile());
    // Creates a directory under the file's own name, which makes reading fail although the path
    // exists.
    QDir().mkpath(accountFile());
    test::LogCapture logs;
    const std::vector<McpServerConfig> loaded = co_await McpService::instance().loadConfigs();
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(logs.startingWith(u"Error loading MCP config: "_s).size(), 1);
    EXPECT_TRUE(FileIo::isDirectory(accountFile()));
    // A file that is present but unreadable never leads to seeding; the registry was not asked in
    // any of these cases.
    EXPECT_TRUE(site.requests().isEmpty());
}

CORO_TEST_F(McpServiceTest, TheLegacyFileMovesIntoTheFirstAccount)
{
    // Its spaces differ from what encodeConfigs writes, so equal bytes after the load prove that
    // the file was moved as it was and not encoded again.
    const QByteArray legacy = R"({"mcpServers": {"old": {"command": "node"}}})";
    FileIo::writeBytesAtomic(legacyFile(), legacy);
    co_await signIn();
    const std::vector<McpServerConfig> loaded = co_await McpService::instance().loadConfigs();
    EXPECT_EQ(idsOf(loaded), QStringList{u"old"_s});
    EXPECT_EQ(FileIo::readBytes(accountFile()), legacy);
    EXPECT_FALSE(FileIo::exists(legacyFile()));
    EXPECT_TRUE(site.requests().isEmpty());
}

CORO_TEST_F(McpServiceTest, AnOverriddenPathSkipsTheLegacyMove)
{
    FileIo::writeTextAtomic(legacyFile(), uR"({"mcpServers": {"old": {}}})"_s);
    setEnv("TOVRINAI_MCP_CONFIG_PATH", tempRoot() + u"/cfg/servers.json"_s);
    co_await signIn();
    const QString path = AppPaths::instance().mcpConfigPath();
    // The account's folders go between the folder and the file name of the override:
    // /cfg/servers.json becomes /cfg/a/1a47e90b/servers.json.
    EXPECT_EQ(path, tempRoot() + u"/cfg/a/1a47e90b/servers.json"_s);
    const std::vector<McpServerConfig> loaded = co_await McpService::instance().loadConfigs();
    // The account is seeded from the registry and "old" does not appear, so the legacy file was
    // not read either.
    EXPECT_EQ(idsOf(loaded), QStringList{u"tovrinai_notes"_s});
    EXPECT_TRUE(FileIo::exists(legacyFile()));
    EXPECT_TRUE(FileIo::exists(path));
}

CORO_TEST_F(McpServiceTest, SaveWritesCompactlyAndRaisesAFailedWrite)
{
    co_await signIn();
    McpService &mcp = McpService::instance();
    McpServerConfig config;
    config.serverId = u"x"_s;
    config.command = u"node"_s;
    const std::vector<McpServerConfig> configs{config};
    co_await mcp.saveConfigs(configs);
    EXPECT_EQ(FileIo::readUtf8Strict(accountFile()), McpService::encodeConfigs(configs));

    QFile::remove(accountFile());
    // A directory in the file's place makes the write fail.
    QDir().mkpath(accountFile());
    test::LogCapture logs;
    const QString error = co_await test::errorTextOf(mcp.saveConfigs(configs));
    EXPECT_TRUE(error.startsWith(u"FileSystemException: "_s)) << error.toStdString();
    // The failure is both logged and passed on, with the same text in each.
    EXPECT_TRUE(logs.contains(u"Error saving MCP config: "_s + error));
    EXPECT_TRUE(FileIo::isDirectory(accountFile()));
}

} // namespace
} // namespace tovrin
