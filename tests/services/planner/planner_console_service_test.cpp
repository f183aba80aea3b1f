/*
 * Runs the planner console service against the real workspace, configuration and tool services in
 * a test environment, with the MCP tool listing replaced by a stub. The fixture builds a planner
 * service and then the console service that refers to it. The tests first put tables, scalars,
 * pages, servers or an index file in place through the neighbouring services, then ask the console
 * service for a prompt, a capability context, a data context or the model messages. Those services
 * are process-wide instances, so a test sets up its data before it makes the call that reads it.
 * No model is called here; message building is reached through the peer class.
 */
#include "services/planner/planner_console_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/mcp_server_config.h"
#include "planner_console_service_test_peer.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// Also the agent's folder name below the agents folder, which is why the page test reads its file
// back from a1/pages/brief.html.
const QString kAgent = u"a1"_s;

// Builds a tool schema in the nested form, with the name under "function". A null server or
// description leaves its key out instead of writing an empty text, so the tests can tell an absent
// value from a blank one.
Json function(const char *name, const char *server = nullptr, const char *description = nullptr)
{
    Json function = Json::object();
    function["name"] = name;
    if (description != nullptr) {
        function["description"] = description;
    }
    if (server != nullptr) {
        function["mcpServerName"] = server;
    }
    Json schema = Json::object();
    schema["type"] = "function";
    schema["function"] = std::move(function);
    return schema;
}

// The MCP tools as the MCP client lists them for the agent's servers: each names its server by
// the configuration's name.
class ListedMcpTools final : public McpToolSchemaSource
{
public:
    // With fail set, the listing throws instead of returning tools.
    explicit ListedMcpTools(bool fail)
        : m_fail(fail)
    {
    }
    // Ignores the agent and the server list and returns the same tools for each call, so whatever
    // is missing from a context was filtered out by the service under test.
    QCoro::Task<std::vector<Json>> mcpToolSchemas(QString, QStringList) override
    {
        // The function is a coroutine, so the exception is kept in the task and comes out where
        // the caller awaits it, not at the plain call.
        if (m_fail) {
            throw Exception(u"listing failed"_s);
        }
        // The spaces around the description are deliberate: the context is expected to show it
        // trimmed.
        Json echo = function("echo", "Everything", "  Echoes the input back.  ");
        echo["function"]["parameters"] = Json::parse(R"({"type":"object","properties":{}})");
        // Two of the six entries should survive for "Everything": echo, and add, whose padded
        // server name has to match after trimming. The next two carry hidden names in other letter
        // cases, toggle belongs to the disabled server, and the last has a text where the function
        // object belongs and must be passed over without an error.
        std::vector<Json> tools{
            echo,
            function("add", " Everything "),
            function("Load_Skill", "Everything", "hidden"),
            function("IIM_QA", "Everything", "hidden"),
            function("toggle", "Off server", "from a disabled server"),
            Json::parse(R"({"type":"function","function":"not an object"})"),
        };
        co_return tools;
    }

private:
    bool m_fail;
};

class PlannerConsoleServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base environment comes first, since AppPaths::instance() is used right after it. The
        // planner service has to exist before the console service, which is given a reference to
        // it.
        TestEnvironment::SetUp();
        m_planner = std::make_unique<PlannerService>(AppPaths::instance());
        m_service = std::make_unique<PlannerConsoleService>(LlmService::instance(), *m_planner);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the console service goes before the planner service it was built
        // on, and both go before the environment is taken down.
        m_service.reset();
        m_planner.reset();
        TestEnvironment::TearDown();
    }

    PlannerConsoleService &service() { return *m_service; }

    // Takes the prompt by value because a coroutine may outlive the caller's argument; the copy
    // lives in the coroutine frame until the messages are built.
    QCoro::Task<std::vector<Json>> messagesOf(PlannerPrompt prompt)
    {
        std::vector<Json> messages =
            co_await PlannerConsoleServiceTestPeer::buildMessages(*m_service, std::move(prompt));
        co_return messages;
    }

    // Saves one enabled and one disabled server for a signed-in account. The display names are
    // what the stub's tools refer to, while the tests select servers by id, so the service has to
    // map one to the other.
    QCoro::Task<> configureServers()
    {
        co_await signIn();
        McpServerConfig everything;
        everything.serverId = u"srv-everything"_s;
        everything.displayName = u"Everything"_s;
        everything.command = u"npx"_s;
        McpServerConfig off;
        off.serverId = u"srv-off"_s;
        off.displayName = u"Off server"_s;
        off.command = u"npx"_s;
        off.enabled = false;
        const std::vector<McpServerConfig> configs{everything, off};
        co_await McpService::instance().saveConfigs(configs);
    }

private:
    std::unique_ptr<PlannerService> m_planner;
    std::unique_ptr<PlannerConsoleService> m_service;
};

QStringList namesOf(const std::vector<PlannerToolSummary> &tools)
{
    QStringList names;
    for (const PlannerToolSummary &tool : tools) {
        names.append(tool.name);
    }
    return names;
}

TEST_F(PlannerConsoleServiceTest, WorkflowPromptShowsTheCanonicalDocumentAndItsSkills)
{
    // The text names its skills in two ways: a "Use skill:" line and a load_skill call. The
    // expected list puts audit.md first although report.md is mentioned first, so the result
    // doesn't follow the order of mention.
    const QString text = u"## Steps\nUse skill: report.md\n1. Call load_skill with "
                         "{\"skill_name\": \"audit.md\"}\n"_s;
    PlannerPromptOptions options;
    options.enabledMcpServerNames = {u"srv"_s};
    options.lastRunSummary = u"ran"_s;
    const PlannerPrompt prompt = service().buildPrompt(
        u"Ledger"_s, {}, PlannerPromptKind::reviewLastRun, std::nullopt, text, options);
    EXPECT_TRUE(prompt.isWorkflowMode());
    EXPECT_EQ(prompt.workflowMarkdown, PlannerService::normalizeWorkflowMarkdown(text));
    // The input has no front matter. The canonical form adds it with an empty title and the skills
    // found in the body, then keeps the body from its first heading on.
    EXPECT_TRUE(prompt.workflowMarkdown.startsWith(
        u"---\nworkflow_title: \"\"\nskills_used:\n  - audit.md\n  - report.md\n---\n\n## Steps"_s));
    EXPECT_EQ(prompt.skillsUsed, (QStringList{u"audit.md"_s, u"report.md"_s}));
    EXPECT_EQ(prompt.enabledMcpServerNames, QStringList{u"srv"_s});
    EXPECT_EQ(prompt.lastRunSummary, u"ran"_s);
    EXPECT_EQ(prompt.kind, PlannerPromptKind::reviewLastRun);
    EXPECT_TRUE(prompt.agentTables.is_object() && prompt.agentTables.empty());

    // A text without body, title and skills shows the New Agent starter.
    const PlannerPrompt blank =
        service().buildPrompt(u"Ledger"_s, {}, PlannerPromptKind::review, std::nullopt, u""_s);
    // The expected value comes from a call of its own to randomStarterPlan(), so the check holds
    // only while that call gives the same text the prompt received.
    EXPECT_EQ(blank.workflowMarkdown, PlannerService::randomStarterPlan());

    // An active table id switches the prompt to table mode. The same text now stays as given,
    // without front matter, and its two skill mentions are not collected.
    PlannerPromptOptions tableMode;
    tableMode.activeTableId = u"cash"_s;
    const PlannerPrompt table = service().buildPrompt(u"Ledger"_s, {}, PlannerPromptKind::freeform,
                                                      u"hi"_s, text, tableMode);
    EXPECT_TRUE(table.isTableMode());
    EXPECT_EQ(table.workflowMarkdown, text);
    EXPECT_TRUE(table.skillsUsed.isEmpty());
    EXPECT_EQ(table.userText, u"hi"_s);
}

CORO_TEST_F(PlannerConsoleServiceTest, CapabilityContextListsVisibleBuiltInsAndSelectedServers)
{
    co_await configureServers();
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<ListedMcpTools>(false));
    // The selection order differs from the saved order, and srv-gone has no configuration. The
    // context is expected to follow the selection: off, gone, everything.
    const QStringList selected = {u"srv-off"_s, u"srv-gone"_s, u"srv-everything"_s};
    const PlannerCapabilityContext context =
        co_await service().buildCapabilityContext(kAgent, selected);

    // Built-ins in catalogue order, each with its tools in the capability's order.
    const std::vector<BuiltInCapabilityDefinition> capabilities =
        ToolsService::selectableCapabilities();
    // A plain ASSERT_* contains a return statement, which a coroutine may not have; the CO_
    // variant stops the test here before the loop indexes past a shorter list.
    CO_ASSERT_EQ(context.builtIns.size(), capabilities.size());
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        EXPECT_EQ(context.builtIns[i].label, capabilities[i].label);
        EXPECT_EQ(context.builtIns[i].description, capabilities[i].description);
        EXPECT_EQ(namesOf(context.builtIns[i].tools), capabilities[i].toolNames);
    }

    CO_ASSERT_EQ(context.mcpServers.size(), 3u);
    const PlannerMcpServerSummary &off = context.mcpServers[0];
    EXPECT_EQ(off.id, u"srv-off"_s);
    EXPECT_EQ(off.displayName, u"Off server"_s);
    EXPECT_FALSE(off.available);
    EXPECT_EQ(off.unavailableReason, u"Disabled MCP server"_s);
    // The stub does list toggle for this server, so the empty list shows that a disabled server's
    // tools are dropped.
    EXPECT_TRUE(off.tools.empty());
    const PlannerMcpServerSummary &gone = context.mcpServers[1];
    // Without a configuration there is no display name to show, so the id takes its place.
    EXPECT_EQ(gone.displayName, u"srv-gone"_s);
    EXPECT_FALSE(gone.available);
    EXPECT_EQ(gone.unavailableReason, u"Deleted or unavailable MCP server"_s);
    const PlannerMcpServerSummary &everything = context.mcpServers[2];
    EXPECT_EQ(everything.displayName, u"Everything"_s);
    EXPECT_TRUE(everything.available);
    EXPECT_FALSE(everything.unavailableReason.has_value());
    // The hidden names stay out whatever their letter case.
    CO_ASSERT_EQ(namesOf(everything.tools), (QStringList{u"echo"_s, u"add"_s}));
    EXPECT_EQ(everything.tools[0].description, u"Echoes the input back."_s);
    EXPECT_EQ(everything.tools[0].parameters, Json::parse(R"({"type":"object","properties":{}})"));
    // The stub gives add neither a description nor parameters: the first becomes an empty text,
    // the second an absent value.
    EXPECT_EQ(everything.tools[1].description, QString());
    EXPECT_FALSE(everything.tools[1].parameters.has_value());

    for (const PlannerBuiltInCapabilitySummary &builtIn : context.builtIns) {
        EXPECT_FALSE(namesOf(builtIn.tools).contains(u"load_skill"_s));
    }
}

// Needs no fixture, since isVisibleTool() is called without a service object and judges the schema
// alone.
TEST(PlannerConsoleServiceVisibility, HidesTheHiddenToolsInAnyLetterCase)
{
    for (const char *name : {"load_skill", "LOAD_SKILL", "iim_init", "Iim_Observe", "iim_qa",
                             "IIM_GET_STATE", "iim_get_information_needs"}) {
        EXPECT_FALSE(PlannerConsoleService::isVisibleTool(function(name))) << name;
    }
    // The hidden names are matched whole: the iim_ prefix alone doesn't hide a tool, and a leading
    // space makes a different name. A schema without a function object has no name to hide and
    // counts as visible.
    for (const char *name : {"read_file", "iim_other", " load_skill"}) {
        EXPECT_TRUE(PlannerConsoleService::isVisibleTool(function(name))) << name;
    }
    EXPECT_TRUE(PlannerConsoleService::isVisibleTool(Json::parse(R"({"type":"function"})")));
}

CORO_TEST_F(PlannerConsoleServiceTest, ContextWithoutServersOrListedBuiltInsIsEmpty)
{
    // Nobody signed in: no MCP configuration and no servers selected.
    const PlannerCapabilityContext none =
        co_await service().buildCapabilityContext(kAgent, QStringList());
    EXPECT_TRUE(none.mcpServers.empty());
    // The built-in capabilities don't depend on a sign-in or on selected servers.
    EXPECT_FALSE(none.builtIns.empty());

    // A failing tool list reaches the caller.
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<ListedMcpTools>(true));
    const QStringList one = {u"srv-x"_s};
    const QString error = co_await test::errorTextOf(service().buildCapabilityContext(kAgent, one));
    EXPECT_EQ(error, u"Exception: listing failed"_s);
}

CORO_TEST_F(PlannerConsoleServiceTest, DataContextsMapEveryEntryAndFindTheActiveOneExactly)
{
    AgentTableService &tables = AgentTableService::instance();
    const QStringList columns = {u"account_id"_s, u"amount"_s};
    // The two tables differ on purpose: cash gets columns, a description and a key field, while
    // draft is merely created, so its key_field is expected to be null.
    co_await tables.defineTable(kAgent, u"cash"_s, columns, u"Cash per account"_s, u"account_id"_s);
    co_await tables.createTable(kAgent, u"draft"_s);
    AgentScalarService &scalars = AgentScalarService::instance();
    co_await scalars.defineScalar(kAgent, u"net_worth"_s, u"Total in EUR"_s);
    // The page carries its data as JSON in the __data__ script. The page listing is expected to
    // hold that object, {"total": 3}, and not the HTML.
    const QString html = u"<html><body><h1 data-bind=\"total\"></h1><script "
                         "type=\"application/json\" id=\"__data__\">{\"total\": 3}</script>"
                         "</body></html>"_s;
    co_await AgentPageService::instance().writePage(kAgent, u"brief"_s, html);

    const PlannerDataContext table = co_await service().loadTableContext(kAgent, u"cash"_s);
    EXPECT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries.at("draft").at("key_field"), Json());
    const Json cash = table.entries.at("cash");
    EXPECT_EQ(cash.at("key_field"), "account_id");
    EXPECT_EQ(table.activeDefinition, dumpCompact(cash));
    // Spelling the text out pins the key order and the compact form, which the comparison with
    // dumpCompact() would not notice if both changed together.
    EXPECT_EQ(*table.activeDefinition,
              u"{\"description\":\"Cash per account\",\"key_field\":\"account_id\",\"columns\":"
              "[\"account_id\",\"amount\"],\"subscribed_pages\":[]}"_s);
    // Names match exactly; no active name, or none matching, gives no definition.
    const PlannerDataContext otherCase = co_await service().loadTableContext(kAgent, u"Cash"_s);
    EXPECT_FALSE(otherCase.activeDefinition.has_value());
    const PlannerDataContext noName = co_await service().loadTableContext(kAgent, std::nullopt);
    EXPECT_FALSE(noName.activeDefinition.has_value());
    EXPECT_EQ(noName.entries, table.entries);

    const PlannerDataContext scalar = co_await service().loadScalarContext(kAgent, u"net_worth"_s);
    EXPECT_EQ(scalar.entries.size(), 1u);
    EXPECT_EQ(scalar.entries.at("net_worth").at("description"), "Total in EUR");
    EXPECT_EQ(scalar.activeDefinition, dumpCompact(scalar.entries.at("net_worth")));

    const PlannerDataContext page = co_await service().loadPageContext(kAgent, u"brief"_s);
    EXPECT_EQ(page.entries, Json::parse(R"({"brief": {"total": 3}})"));
    // For pages the active definition is the whole file, unlike tables and scalars, where it is
    // the dumped entry.
    EXPECT_EQ(page.activeDefinition, FileIo::readUtf8Strict(underAgents(u"a1/pages/brief.html"_s)));
    const PlannerDataContext other = co_await service().loadPageContext(kAgent, u"other"_s);
    EXPECT_FALSE(other.activeDefinition.has_value());

    // A page whose file cannot be read leaves the HTML absent and the listing whole.
    putUnderAgents(u"a1/pages/broken.html"_s, QByteArray("<html>\xff\xfe</html>"));
    const PlannerDataContext broken = co_await service().loadPageContext(kAgent, u"broken"_s);
    EXPECT_FALSE(broken.activeDefinition.has_value());
    EXPECT_EQ(broken.entries.size(), 2u);

    // An agent without data has empty maps.
    const PlannerDataContext noTables = co_await service().loadTableContext(u"a2"_s, u"x"_s);
    const PlannerDataContext noScalars = co_await service().loadScalarContext(u"a2"_s, u"x"_s);
    const PlannerDataContext noPages = co_await service().loadPageContext(u"a2"_s, u"x"_s);
    for (const PlannerDataContext *empty : {&noTables, &noScalars, &noPages}) {
        EXPECT_TRUE(empty->entries.is_object() && empty->entries.empty());
        EXPECT_FALSE(empty->activeDefinition.has_value());
    }
}

CORO_TEST_F(PlannerConsoleServiceTest, KnowledgeBaseIndexJoinsOnlyWorkflowModeWhenItHasText)
{
    const QString index = AppPaths::instance().plannerKbIndexPath();
    PlannerPrompt workflow;
    workflow.workflowMarkdown = u"## Steps"_s;
    const QString heading =
        u"Knowledge base — use load_knowledgebase(name) to fetch a full file:"_s;

    // No index has been written yet; these messages are also the reference for the unreadable case
    // at the end.
    std::vector<Json> missing = co_await messagesOf(workflow);
    EXPECT_FALSE(missing[0].at("content").get<QString>().contains(heading));

    // The blank lines and the indent around the entry test the trimming: the message must end with
    // the heading, the bare entry and one line break.
    FileIo::writeTextAtomic(index, u"\n  - tables.md: publishing rows\n\n"_s);
    std::vector<Json> present = co_await messagesOf(workflow);
    EXPECT_TRUE(present[0].at("content").get<QString>().endsWith(
        u"deleted.\n\n"_s + heading + u"\n- tables.md: publishing rows\n"_s));

    // The copy differs in the active page id alone, so the missing heading is due to the mode and
    // not to the index, which still has text.
    PlannerPrompt page = workflow;
    page.activePageId = u"p"_s;
    std::vector<Json> pageMode = co_await messagesOf(page);
    EXPECT_FALSE(pageMode[0].at("content").get<QString>().contains(heading));

    // An index of nothing but white space counts as having no text, so the heading must not appear
    // with nothing below it.
    FileIo::writeTextAtomic(index, u" \n\t\n"_s);
    std::vector<Json> blank = co_await messagesOf(workflow);
    EXPECT_FALSE(blank[0].at("content").get<QString>().contains(heading));

    // An index that cannot be read (a folder in its place) is left out silently.
    QFile::remove(index);
    QDir().mkpath(index);
    std::vector<Json> unreadable = co_await messagesOf(workflow);
    EXPECT_EQ(unreadable, missing);
}

} // namespace
