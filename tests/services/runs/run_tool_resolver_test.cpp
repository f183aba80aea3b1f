/*
 * Checks which tool schemas a run offers to the model and in what order: capability tools,
 * workspace actions, tools declared by required skills, the skill loader, then MCP tools. The
 * fixture builds one agent in a test environment, and the tests change that agent, its workspace
 * data or the request between calls to see the list follow. Most checks compare names in order, so
 * a reordering fails them as surely as a missing tool. Two tests need no fixture, since the schema
 * map and the handoff definitions work without an agent.
 */
#include "services/runs/run_tool_resolver.h"

#include "coro_test.h"
#include "models/timestamp.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/tools/tools_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"

#include <QDir>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// The marker goes into the description, so a test can tell which of two schemas with the same name
// was kept.
Json schemaNamed(const QString &name, const char *marker = "")
{
    Json function = Json::object();
    function["name"] = name;
    function["description"] = marker;
    return Json{{"type", "function"}, {"function", function}};
}

// MCP tools named after each server, plus one that clashes with a capability tool.
class NamedMcpSource final : public McpToolSchemaSource
{
public:
    QCoro::Task<std::vector<Json>> mcpToolSchemas(QString, QStringList serverIds) override
    {
        std::vector<Json> schemas;
        for (const QString &server : serverIds) {
            schemas.push_back(schemaNamed(server + u"_lookup"_s, "mcp"));
        }
        // Differs from the capability tool set_memory_value only in case, so it is dropped only if
        // names are compared without regard to case.
        schemas.push_back(schemaNamed(u"SET_MEMORY_VALUE"_s, "mcp"));
        co_return schemas;
    }
};

QStringList namesOf(const std::vector<Json> &schemas)
{
    QStringList names;
    for (const Json &schema : schemas) {
        names.append(textFormOf(schema["function"], "name"));
    }
    return names;
}

// The workspace actions of an agent with no role, pages, scalars or tables, in the order the
// resolver gives them. Tests append to this list, so its order matters.
const QStringList kWorkspaceBase = {u"request_user_input"_s,
                                    u"request_file_access"_s,
                                    u"read_agent_workspace_file"_s,
                                    u"update_agent_workflow"_s,
                                    u"run_agent_workflow"_s,
                                    u"publish_to_kb"_s,
                                    u"query_kb"_s};

class RunToolResolverTest : public test::TestEnvironment
{
protected:
    // The base set-up comes first because the paths and services used below belong to the
    // environment it prepares. The resolver is built on *skills, so skills must exist before it.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        QDir().mkpath(underAgents(u"a1"_s));
        agent = std::make_shared<Agent>(u"a1"_s, u"Agent one"_s, Timestamp::now());
        skills = std::make_unique<SkillService>(AppPaths::instance());
        resolver = std::make_unique<RunToolResolver>(ToolsService::instance(), *skills);
    }

    // Writes a skill file with valid front matter around toolsLines, which must hold the complete
    // "tools:" entry. Both placeholders are filled in one arg() call, so a percent sign in the
    // inserted text is not taken for another placeholder.
    void putSkill(const QString &fileName, const QString &toolsLines)
    {
        putUnderAgents(u"a1/skills/"_s + fileName,
                       u"---\nname: %1\ndescription: d\nversion: 1.0.0\n%2\n---\nBody\n"_s.arg(
                           fileName, toolsLines));
    }

    QCoro::Task<QStringList> resolvedNames(RunToolResolver::Request request = {})
    {
        const std::vector<Json> tools =
            co_await resolver->resolveToolsForLlmCall(agent, std::move(request));
        co_return namesOf(tools);
    }

    // Tests change this object between calls without building a new resolver; the next call sees
    // the new state.
    std::shared_ptr<Agent> agent;
    std::unique_ptr<SkillService> skills;
    // Declared after skills so that it is destroyed first, while the service it was built on still
    // exists.
    std::unique_ptr<RunToolResolver> resolver;
};

TEST(RunToolResolverSchemaMap, FirstSchemaOfAKeyWinsAndIsCopied)
{
    RunToolResolver::SchemaMap map;
    Json first = schemaNamed(u"Read_File"_s, "first");
    EXPECT_TRUE(map.add(first));
    // Keys are trimmed and lower-cased, so this name gives read_file again and the earlier schema
    // stays.
    EXPECT_FALSE(map.add(schemaNamed(u"  read_file "_s, "second")));
    // A blank name gives no key. The next three have no usable name either: the function is a
    // string, is absent, or the schema is no object at all. Each is refused with false and without
    // an exception.
    EXPECT_FALSE(map.add(schemaNamed(u"   "_s)));
    EXPECT_FALSE(map.add(Json{{"type", "function"}, {"function", "read"}}));
    EXPECT_FALSE(map.add(Json{{"type", "function"}}));
    EXPECT_FALSE(map.add(Json("text")));
    EXPECT_TRUE(map.add(schemaNamed(u"Grep"_s)));

    // Changing the caller's object after add() must not reach the map, which is why the
    // description below is still "first".
    first["function"]["description"] = "changed";
    EXPECT_EQ(map.keys(), (QStringList{u"read_file"_s, u"grep"_s}));
    EXPECT_TRUE(map.contains(u"read_file"_s));
    EXPECT_EQ(map.schemas().front()["function"]["description"], Json("first"));
    // Only the key is normalised; the stored schema keeps the spelling it came with.
    EXPECT_EQ(map.schemas().front()["function"]["name"], Json("Read_File"));
}

CORO_TEST_F(RunToolResolverTest, WorkspaceActionsFollowTheSwitchesRoleAndWhatTheAgentHas)
{
    const QStringList bare = co_await resolvedNames();
    EXPECT_EQ(bare, kWorkspaceBase);
    RunToolResolver::Request forbidding;
    forbidding.allowRunAgentWorkflowTool = false;
    forbidding.allowUserInputTool = false;
    const QStringList withoutSwitches = co_await resolvedNames(forbidding);
    // The two switches remove request_user_input and run_agent_workflow. update_agent_workflow
    // stays, as it does not depend on the switch for running workflows.
    EXPECT_EQ(withoutSwitches,
              (QStringList{u"request_file_access"_s, u"read_agent_workspace_file"_s,
                           u"update_agent_workflow"_s, u"publish_to_kb"_s, u"query_kb"_s}));

    // The role is compared with its case, so "Intake" does not unlock the intake action while
    // "intake" does.
    agent->role = u"Intake"_s;
    const QStringList otherRole = co_await resolvedNames();
    EXPECT_FALSE(otherRole.contains(u"publish_intake_event"_s));
    agent->role = u"intake"_s;
    const QStringList intake = co_await resolvedNames();
    EXPECT_EQ(intake.last(), u"publish_intake_event"_s);

    // Tables without pages or scalars.
    co_await AgentTableService::instance().createTable(u"a1"_s, u"cash"_s);
    const QStringList withTables = co_await resolvedNames();
    // Each kind of workspace data unlocks its own actions: a table brings publish_table and
    // query_table but nothing for pages or scalars.
    EXPECT_TRUE(withTables.contains(u"publish_table"_s) && withTables.contains(u"query_table"_s));
    EXPECT_FALSE(withTables.contains(u"list_pages"_s) || withTables.contains(u"update_page"_s)
                 || withTables.contains(u"publish_scalar"_s));

    co_await AgentScalarService::instance().defineScalar(u"a1"_s, u"balance"_s, u"Cash"_s);
    co_await AgentPageService::instance().writePage(u"a1"_s, u"summary"_s, u"<p>hi</p>"_s);
    const QStringList everything = co_await resolvedNames();
    // The unlocked actions are not appended at the end. They sit between run_agent_workflow and
    // the two kb tools, and the intake action still comes last.
    EXPECT_EQ(everything,
              (QStringList{u"request_user_input"_s, u"request_file_access"_s,
                           u"read_agent_workspace_file"_s, u"update_agent_workflow"_s,
                           u"run_agent_workflow"_s, u"list_pages"_s, u"update_page"_s,
                           u"publish_scalar"_s, u"publish_table"_s, u"query_table"_s,
                           u"publish_to_kb"_s, u"query_kb"_s, u"publish_intake_event"_s}));
}

CORO_TEST_F(RunToolResolverTest, CapabilitiesComeFirstAndMcpToolsLastWithoutClashes)
{
    // The source is set on the shared ToolsService instance, the same one the resolver received in
    // SetUp, so it takes effect without a new resolver.
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<NamedMcpSource>());
    agent->selectedCapabilityKeys = {u"memory"_s, u"network"_s};
    agent->mcpServers = {u"crm"_s};
    const std::vector<Json> tools = co_await resolver->resolveToolsForLlmCall(agent);
    const QStringList names = namesOf(tools);
    // These six come from "memory". "network" adds no name, since the workspace actions start
    // right at index 6.
    EXPECT_EQ(names.mid(0, 6), (QStringList{u"read_memory_key_value"_s, u"get_memory_value"_s,
                                            u"set_memory_value"_s, u"read_memory_freeform"_s,
                                            u"append_memory_freeform"_s, u"search_memory"_s}));
    // The source also offered SET_MEMORY_VALUE, but the capability tool already holds that key, so
    // only crm_lookup is left.
    EXPECT_EQ(names.mid(6), (kWorkspaceBase + QStringList{u"crm_lookup"_s}));
    EXPECT_FALSE(names.contains(u"load_skill"_s));
}

CORO_TEST_F(RunToolResolverTest, RequiredSkillsAddTheirDeclaredToolsAndLoadSkill)
{
    ToolsService::instance().setMcpToolSchemaSource(std::make_unique<NamedMcpSource>());
    agent->selectedCapabilityKeys = {u"memory"_s};
    agent->mcpServers = {u"crm"_s};
    putSkill(u"filing.md"_s, u"tools:\n  - \"  Read_File  \"\n  - Set_Memory_Value\n  - nowhere"_s);
    putSkill(u"again.md"_s, u"tools: [read_file, GREP]"_s);
    putSkill(u"plain.md"_s, u"tools: []"_s);
    putUnderAgents(u"a1/skills/broken.md"_s, u"no front matter"_s);

    const QStringList listed = {u"filing.md"_s, u"missing.md"_s, u"broken.md"_s, u"again.md"_s};
    const QStringList declared = co_await resolver->toolNamesDeclaredBySkills(u"a1"_s, listed);
    // Missing and broken skills are passed over without an error. Names are trimmed but keep their
    // case, and Read_File and read_file both stay, because duplicates are only merged when tools
    // are resolved.
    EXPECT_EQ(declared, (QStringList{u"Read_File"_s, u"Set_Memory_Value"_s, u"nowhere"_s,
                                     u"read_file"_s, u"GREP"_s}));

    RunToolResolver::Request skilled;
    skilled.requiredSkills = {u"filing.md"_s, u"missing.md"_s, u"again.md"_s};
    const QStringList withSkills = co_await resolvedNames(skilled);
    // Of the five declared names, Set_Memory_Value is already there through the memory capability,
    // "nowhere" matches no tool, and the two spellings of read_file merge into one. That leaves
    // read_file and grep, followed by the loader.
    EXPECT_EQ(withSkills.mid(6),
              (kWorkspaceBase
               + QStringList{u"read_file"_s, u"grep"_s, u"load_skill"_s, u"crm_lookup"_s}));

    // A skill without tools still needs the loading tool, which comes from the given list.
    auto available = std::make_shared<const ToolsService::ToolList>(
        ToolsService::ToolList{schemaNamed(u"LOAD_SKILL"_s, "given")});
    RunToolResolver::Request given;
    // The list holds a single schema, yet six names still come before the workspace actions.
    given.availableTools = available;
    given.requiredSkills = {u"plain.md"_s};
    const std::vector<Json> plain = co_await resolver->resolveToolsForLlmCall(agent, given);
    EXPECT_EQ(namesOf(plain).mid(6),
              (kWorkspaceBase + QStringList{u"LOAD_SKILL"_s, u"crm_lookup"_s}));
    // The loader is second to last because crm_lookup follows it. The description "given" shows
    // that the schema was taken from the request's list.
    EXPECT_EQ(plain.at(plain.size() - 2)["function"]["description"], Json("given"));
}

TEST(RunToolResolverHandOver, DefinitionsAreAppendedInFixedOrderWithoutDeduplication)
{
    std::vector<Json> tools = {ToolsService::chatMessageDefinition()};
    RunToolResolver::appendHandoffDefinitions(tools, {});
    EXPECT_EQ(namesOf(tools), QStringList{u"chat_message"_s});
    // The list already holds chat_message and gets a second one, so a caller that must not offer a
    // tool twice has to check beforehand. send_message comes before chat_message by fixed order.
    RunToolResolver::appendHandoffDefinitions(
        tools, {.sendMessage = true, .delegateWork = false, .chatMessage = true});
    EXPECT_EQ(namesOf(tools),
              (QStringList{u"chat_message"_s, u"send_message"_s, u"chat_message"_s}));
}

} // namespace
