/*
 * Exercises the tool dispatcher through its public calls: the schemas it offers, the run contexts
 * it stores, the tool lists it caches and the tools it runs by name. Fixture tests share the
 * service from instance(); coroutine helpers run a tool as agent a1 and hand back either its
 * result or the message of the exception it threw. The cache tests install a scripted schema
 * source whose switches stay in the test's hands, so a build can be held open while others join it
 * or the cache is invalidated. Many answers are compared as dumped JSON or exact text, which makes
 * key order and wording part of the contract.
 */
#include "services/tools/tools_service.h"

#include "../iim/scripted_iim_llm_adapter.h"
#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

// Reaches the private helpers of the dispatcher.
class ToolsServiceTestPeer
{
public:
    // Duration 5 and tool name x are fixed, so a caller varies the text alone and can check that
    // both constants come through unchanged.
    static ToolExecutionResult legacyResult(const QString &output)
    {
        return ToolsService::legacyResult(5, Json::object({{"tool_name", "x"}}), output);
    }
    static bool optionalBool(const Json &value) { return ToolsService::optionalBool(value); }
    // Counts builds that have started and not yet settled. It must drop back to 0 after a failure
    // as well as after a success, or later callers would join a dead build.
    static qsizetype inFlightCount(ToolsService &tools) { return tools.m_inFlight.size(); }
    // Counts finished lists kept for reuse; a failed build must leave this at 0.
    static qsizetype cacheCount(ToolsService &tools) { return tools.m_toolListCache.size(); }
};

} // namespace tovrin

namespace {

using namespace tovrin;
using Peer = tovrin::ToolsServiceTestPeer;
using test::throwsA;

// An MCP schema source the tests script: it counts builds, can hold them until released and
// can fail them.
class ScriptedMcpSource final : public McpToolSchemaSource
{
public:
    // Shared by the test and the source. The source itself is moved into the service, so this is
    // the test's one handle for steering it afterwards.
    struct Script
    {
        // Raised on entry, before any waiting, so a build that is still held already counts.
        int builds = 0;
        // Clearing this releases all builds waiting on it, not just the oldest.
        bool hold = false;
        // Read after the wait ends, so a held build fails or succeeds by the value at its release.
        bool fail = false;
    };
    explicit ScriptedMcpSource(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    // Answers one schema per server id, in the order received and with repeats kept, which lets
    // the tests see exactly which id list reached the build. The parameters are taken by value
    // because they are read again after the suspension, when a caller's temporaries may be gone.
    QCoro::Task<std::vector<Json>> mcpToolSchemas(QString agentId, QStringList serverIds) override
    {
        // The coroutine keeps its own share of the script. After the wait it touches locals and
        // parameters but no member, so it does not depend on the source object outliving the
        // suspension.
        std::shared_ptr<Script> script = m_script;
        ++script->builds;
        if (script->hold) {
            // The predicate captures the shared pointer by value and thus keeps the script alive
            // for as long as it is polled.
            std::function<bool()> released = [script] { return !script->hold; };
            co_await test::waitUntilAsync(std::move(released));
        }
        // Checked after the wait so that several callers can join the build before it fails.
        if (script->fail) {
            throw Exception(u"listing failed"_s);
        }
        std::vector<Json> schemas;
        for (const QString &server : serverIds) {
            Json function = Json::object();
            // Agent a1 with server b gives the name a1_b.
            function["name"] = (agentId + u"_"_s + server).toStdString();
            function["mcpServerName"] = server.toStdString();
            Json schema = Json::object();
            schema["type"] = "function";
            schema["function"] = std::move(function);
            schemas.push_back(std::move(schema));
        }
        co_return schemas;
    }

private:
    std::shared_ptr<Script> m_script;
};

// The object of the JSON text with one more entry.
Json withEntry(const char *json, const char *key, const Json &value)
{
    // The text has to hold an object: subscripting a parsed array or scalar with a key throws. An
    // entry that already has this key is overwritten.
    Json object = parseJson(QByteArray(json));
    object[key] = value;
    return object;
}

QStringList namesOf(const std::vector<Json> &schemas)
{
    // Keeps order and repeats, so comparing the result checks both. Each schema must have
    // function.name as text, since a const subscript with a missing key is undefined behaviour in
    // nlohmann::json.
    QStringList names;
    for (const Json &schema : schemas) {
        names.append(QString::fromStdString(schema["function"]["name"].get<std::string>()));
    }
    return names;
}

// Gives each test a workspace folder for agent a1, the agent that the helpers below act for.
class ToolsServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base set-up goes first because the folder made next lies inside the environment it
        // prepares.
        TestEnvironment::SetUp();
        QDir().mkpath(agentPath());
    }

    ToolsService &tools() { return ToolsService::instance(); }

    // Without an argument this is the workspace folder itself; with files/out.txt it is that file
    // below a1.
    QString agentPath(const QString &relative = {}) const
    {
        return relative.isEmpty() ? underAgents(u"a1"_s) : underAgents(u"a1/"_s + relative);
    }

    // Installs a fresh source and returns its switches. The service takes ownership of the source,
    // while the script is shared and stays valid for the test. Call it before asking for a list
    // with server ids, so that the build goes to this source.
    std::shared_ptr<ScriptedMcpSource::Script> scriptMcp()
    {
        auto script = std::make_shared<ScriptedMcpSource::Script>();
        tools().setMcpToolSchemaSource(std::make_unique<ScriptedMcpSource>(script));
        return script;
    }

    // Name and arguments are taken by value and so live in the coroutine frame until the tool
    // finishes, whatever happens to the caller's temporaries.
    QCoro::Task<ToolExecutionResult> run(QString name, Json arguments)
    {
        ToolExecutionResult result =
            co_await tools().executeLocalTool(std::move(name), std::move(arguments), u"a1"_s);
        co_return result;
    }

    // A string literal picks this overload, and it must: converted straight to Json, the literal
    // would become a JSON string instead of the object it spells. QCoro tasks start at once, so
    // the pointer is read before the first suspension.
    QCoro::Task<ToolExecutionResult> run(QString name, const char *argumentsJson)
    {
        ToolExecutionResult result =
            co_await run(std::move(name), parseJson(QByteArray(argumentsJson)));
        co_return result;
    }

    // The tools of agent a1 with the comma-separated server ids.
    QCoro::Task<ToolsService::SharedToolList> available(const char *serverIds)
    {
        const QString ids = QString::fromUtf8(serverIds);
        // The empty case needs its own branch because splitting an empty QString gives a list with
        // one empty entry, which would ask for a server with an empty id instead of no servers.
        // This helper is no coroutine; the task it returns is the service's own.
        return tools().getAvailableTools(u"a1"_s, ids.isEmpty() ? QStringList() : ids.split(u','));
    }

    // Parses the text and defers to the Json overload, so literals behave here as they do in
    // run().
    QCoro::Task<QString> raised(QString name, const char *argumentsJson)
    {
        const QString message =
            co_await raised(std::move(name), parseJson(QByteArray(argumentsJson)));
        co_return message;
    }

    // The message of the error a call raises; empty when it succeeds.
    QCoro::Task<QString> raised(QString name, Json arguments)
    {
        // The exception is caught and turned into a value, so a test can compare messages inline
        // and go on to its next call.
        std::optional<Exception> error =
            co_await throwsA<Exception>(run(std::move(name), std::move(arguments)));
        // Empty text stands for success, which is why tests that need just some failure check that
        // the message is not empty.
        co_return error ? error->message() : QString();
    }
};

// ---- Catalogue ------------------------------------------------------------------------------

CORO_TEST_F(ToolsServiceTest, AnAgentWithoutMcpServersGetsTheBuiltInListInOrder)
{
    const ToolsService::SharedToolList list = co_await available("");
    // These are 26 entries, and the cache tests build on that number: server tools start at index
    // 26, and one server makes a list of 27.
    EXPECT_EQ(namesOf(*list), (QStringList{u"copy_file"_s,
                                           u"create_directory"_s,
                                           u"move_file"_s,
                                           u"read_file"_s,
                                           u"write_file"_s,
                                           u"append_file"_s,
                                           u"replace_in_file"_s,
                                           u"update_markdown_section"_s,
                                           u"list_directory_files"_s,
                                           u"grep"_s,
                                           u"read_memory_key_value"_s,
                                           u"get_memory_value"_s,
                                           u"set_memory_value"_s,
                                           u"read_memory_freeform"_s,
                                           u"append_memory_freeform"_s,
                                           u"search_memory"_s,
                                           u"run_shell_command"_s,
                                           u"run_bash_command"_s,
                                           u"load_skill"_s,
                                           u"iim_init"_s,
                                           u"iim_observe"_s,
                                           u"iim_qa"_s,
                                           u"iim_get_state"_s,
                                           u"iim_get_information_needs"_s,
                                           u"update_agent_workflow"_s,
                                           u"run_agent_workflow"_s}));
}

TEST_F(ToolsServiceTest, AlwaysAvailableSchemasAndCapabilities)
{
    // The two workflow tools stand both here and in the built-in list above, so the two lists
    // overlap and joining them would give duplicates.
    EXPECT_EQ(namesOf(ToolsService::alwaysAvailableToolSchemas()),
              (QStringList{u"request_user_input"_s, u"request_file_access"_s,
                           u"read_agent_workspace_file"_s, u"update_agent_workflow"_s,
                           u"run_agent_workflow"_s, u"list_pages"_s, u"update_page"_s,
                           u"publish_scalar"_s, u"publish_table"_s, u"query_table"_s,
                           u"publish_to_kb"_s, u"query_kb"_s, u"publish_intake_event"_s}));

    QStringList keys;
    for (const BuiltInCapabilityDefinition &capability : ToolsService::selectableCapabilities()) {
        keys.append(capability.key);
        // Names and schemas are held separately in a capability, so their counts have to be kept
        // in step when a tool is added.
        EXPECT_EQ(capability.toolNames.size(), qsizetype(capability.toolSchemas.size()));
    }
    EXPECT_EQ(keys, (QStringList{u"files"_s, u"memory"_s, u"shell"_s}));

    // Shell is asked for first, yet the file tools lead the answer: the result follows the
    // catalogue's order, not the request's. The twelve schemas run from copy_file to
    // run_bash_command.
    const QStringList shellThenFiles =
        namesOf(ToolsService::schemasForCapabilities({u"shell"_s, u"files"_s}));
    EXPECT_EQ(shellThenFiles.size(), 12);
    EXPECT_EQ(shellThenFiles.first(), u"copy_file"_s);
    EXPECT_EQ(shellThenFiles.last(), u"run_bash_command"_s);
    // Keys are matched by exact case, so Files is as unknown as network. Unknown keys add nothing
    // and raise no error.
    EXPECT_TRUE(ToolsService::schemasForCapabilities({u"Files"_s, u"network"_s}).empty());
}

TEST_F(ToolsServiceTest, SchemasKeepTheirExactShape)
{
    // Comparing dumped text fixes the key order too: type stands before additionalProperties here,
    // which an alphabetically sorted object would reverse.
    EXPECT_EQ(dumpCompact(ToolsService::listPagesDefinition()["function"]["parameters"]),
              uR"({"type":"object","properties":{},"additionalProperties":false})"_s);

    const Json scalar = ToolsService::publishScalarDefinition();
    // The value has no type entry because numbers, strings and booleans are all allowed; the
    // limits are told to the model in the description alone.
    EXPECT_EQ(
        dumpCompact(scalar["function"]["parameters"]["properties"]["value"]),
        uR"({"description":"The current value. A plain number, string, or boolean — never a pre-formatted display string (no commas/currency symbols) and never an object or array."})"_s);
    EXPECT_EQ(dumpCompact(scalar["function"]["parameters"]["required"]), uR"(["name","value"])"_s);

    const Json options = ToolsService::requestUserInputDefinition()["function"]["parameters"]
                                                                   ["properties"]["options"];
    // A copy, so that the nested action can be cut out and compared separately without touching
    // the schema read above.
    Json item = options["items"];
    // Has to be copied out before the erase on the next line removes it from the item.
    const Json action = item["properties"]["action"];
    item["properties"].erase("action");
    EXPECT_EQ(dumpCompact(options["description"]),
              uR"("Structured choices to show when inputKind is choice.")"_s);
    EXPECT_EQ(
        dumpCompact(item),
        uR"({"type":"object","properties":{"id":{"type":"string"},"label":{"type":"string"},"description":{"type":"string"},"requiresText":{"type":"boolean"}},"required":["id","label"]})"_s);
    Json actionShape = action;
    // The long description is taken out of the exact comparison; its opening words are checked on
    // their own below, through the untouched copy.
    actionShape.erase("description");
    EXPECT_EQ(
        dumpCompact(actionShape),
        uR"({"type":"object","properties":{"type":{"type":"string","enum":["request_file_access"]},"path":{"type":"string"},"access":{"type":"string","enum":["read","write","read_write"]},"scope":{"type":"string","enum":["file","directory"]},"reason":{"type":"string"},"mcpServerId":{"type":"string"},"relatedToolName":{"type":"string"}},"required":["type","path","access","scope","reason"]})"_s);
    EXPECT_TRUE(QString::fromStdString(action["description"].get<std::string>())
                    .startsWith(u"Optional Quennel-owned action"_s));

    // Getters hand out fresh copies.
    Json changed = ToolsService::listPagesDefinition();
    // Changing one caller's copy must not reach the next caller, so the name is read again from a
    // new call.
    changed["function"]["name"] = "x";
    EXPECT_EQ(ToolsService::listPagesDefinition()["function"]["name"], Json("list_pages"));
}

TEST_F(ToolsServiceTest, HandOverToolSchemas)
{
    const Json send = ToolsService::sendMessageDefinition();
    const Json delegate = ToolsService::delegateWorkDefinition();
    const Json chat = ToolsService::chatMessageDefinition();
    EXPECT_EQ(namesOf({send, delegate, chat}),
              (QStringList{u"send_message"_s, u"delegate_work"_s, u"chat_message"_s}));

    // Sending and delegating must describe attachments identically, so both expectations are
    // assembled around this one fragment. In delegate_work it stands between message and
    // expectedOutputs; chat_message has no attachments at all.
    const QString attachments =
        uR"("attachments":{"type":"array","items":{"type":"object","properties":{"path":{"type":"string","description":"Absolute filesystem path to the file, as it already appears in your workspace context (e.g. from a prior tool result). Do not convert it to a workspace-relative path."},"kind":{"type":"string","enum":["workspaceFile","artifact"]}},"required":["path"]}})"_s;
    EXPECT_EQ(
        dumpCompact(send["function"]["parameters"]),
        uR"({"type":"object","properties":{"recipientAlias":{"type":"string","description":"Recipient agent alias, such as @statement-importer."},"message":{"type":"string","description":"Non-empty task message for the recipient agent."},)"_s
            + attachments + uR"(},"required":["recipientAlias","message"]})"_s);
    EXPECT_EQ(
        dumpCompact(delegate["function"]["parameters"]),
        uR"({"type":"object","properties":{"recipientAlias":{"type":"string","description":"Worker agent alias, such as @statement-importer."},"message":{"type":"string","description":"Non-empty delegated Work message."},)"_s
            + attachments
            + uR"(,"expectedOutputs":{"type":"array","items":{"type":"string"},"description":"Optional lightweight output names the worker should report."}},"required":["recipientAlias","message"]})"_s);
    EXPECT_EQ(
        dumpCompact(chat["function"]["parameters"]),
        uR"({"type":"object","properties":{"recipientAlias":{"type":"string","description":"Recipient agent alias, such as @ledger-reviewer."},"message":{"type":"string","description":"Non-empty new message for the recipient agent."}},"required":["recipientAlias","message"]})"_s);

    // The checks that use this look at chosen phrases instead of whole descriptions, so the
    // wording around them may change freely.
    const auto description = [](const Json &schema) {
        return QString::fromStdString(schema["function"]["description"].get<std::string>());
    };
    EXPECT_TRUE(description(send).endsWith(u"current run context. Do not invent attachments."_s));
    EXPECT_TRUE(description(delegate).contains(
        u"do not call it again \u2014 for this or any other recipient \u2014 until"_s));
    EXPECT_TRUE(description(delegate).endsWith(u"Do not use this for peer handoffs."_s));
    EXPECT_TRUE(description(chat).contains(
        u"including every prior reply in this run \u2014 do not retype any prior turn"_s));
}

// ---- Run contexts ---------------------------------------------------------------------------

TEST_F(ToolsServiceTest, RunContextsAreKeptPerAgentAndKind)
{
    ToolsService &service = tools();
    // Two agents and three kinds are filled first, so that each later replacement or removal has
    // neighbours that must stay as they were.
    service.setSendMessageExecutionContext(u"a1"_s, {u"run_1"_s, u"userPrompt"_s, {}, {}});
    service.setSendMessageExecutionContext(u"a2"_s, {u"run_2"_s, u"incomingWork"_s, {}, {}});
    service.setDelegateWorkExecutionContext(u"a1"_s, {u"run_1"_s, {}, {}, {}});
    service.setChatMessageExecutionContext(u"a1"_s, {u"run_1"_s, {}, {}});

    // Storing replaces the agent's context of that kind only.
    service.setSendMessageExecutionContext(u"a1"_s, {u"run_3"_s, u"continuation"_s, {}, {}});
    EXPECT_EQ(service.sendMessageExecutionContext(u"a1"_s)->runId, u"run_3"_s);
    EXPECT_EQ(service.sendMessageExecutionContext(u"a1"_s)->triggerType, u"continuation"_s);
    EXPECT_EQ(service.sendMessageExecutionContext(u"a2"_s)->runId, u"run_2"_s);
    // The delegate context of a1 still says run_1, although the send context of the same agent has
    // moved on to run_3.
    EXPECT_EQ(service.delegateWorkExecutionContext(u"a1"_s)->runId, u"run_1"_s);

    // Clearing forgets one kind for one agent; clearing again or an unknown agent is harmless.
    service.clearSendMessageExecutionContext(u"a1"_s);
    service.clearSendMessageExecutionContext(u"a1"_s);
    service.clearDelegateWorkExecutionContext(u"unknown"_s);
    EXPECT_FALSE(service.sendMessageExecutionContext(u"a1"_s).has_value());
    // The neighbours survive: the same kind for a2, and the other two kinds for a1.
    EXPECT_TRUE(service.sendMessageExecutionContext(u"a2"_s).has_value());
    EXPECT_TRUE(service.delegateWorkExecutionContext(u"a1"_s).has_value());
    EXPECT_TRUE(service.chatMessageExecutionContext(u"a1"_s).has_value());

    service.clearDelegateWorkExecutionContext(u"a1"_s);
    service.clearChatMessageExecutionContext(u"a1"_s);
    EXPECT_FALSE(service.delegateWorkExecutionContext(u"a1"_s).has_value());
    EXPECT_FALSE(service.chatMessageExecutionContext(u"a1"_s).has_value());
    // A context that was not stored reads as an empty optional, just like one that was cleared.
    EXPECT_FALSE(service.chatMessageExecutionContext(u"a2"_s).has_value());
}

// ---- The tool-list cache --------------------------------------------------------------------

TEST(ToolsServiceCacheKeyTest, SortsByCodeUnitsWithoutTrimmingOrDeduplicating)
{
    // The key is the agent id, two colons and the sorted ids joined by commas, so b,a and a,b lead
    // to the same entry.
    EXPECT_EQ(ToolsService::cacheKey(u"17"_s, {u"b"_s, u"a"_s}), u"17::a,b"_s);
    // With no servers the separator stays and nothing follows it.
    EXPECT_EQ(ToolsService::cacheKey(u"17"_s, {}), u"17::"_s);
    EXPECT_EQ(ToolsService::cacheKey(u"17"_s, {u"a"_s, u"a"_s, u"b"_s}), u"17::a,a,b"_s);
    // Sorted by code unit, the space (0x20) comes before B (0x42), which comes before b (0x62).
    // The leading space of the first id is kept, so it remains a different id from a plain a.
    EXPECT_EQ(ToolsService::cacheKey(u"17"_s, {u"b"_s, u" a"_s, u"B"_s}), u"17:: a,B,b"_s);
}

CORO_TEST_F(ToolsServiceTest, ReorderedServerIdsShareOneEntryAndRepeatedIdsDoNot)
{
    const auto script = scriptMcp();
    const ToolsService::SharedToolList first = co_await available("b,a");
    const ToolsService::SharedToolList second = co_await available("a,b");
    EXPECT_EQ(script->builds, 1);
    // Comparing pointers shows that the second caller got the very same list, not an equal
    // rebuild.
    EXPECT_EQ(first.get(), second.get());
    // 26 built-in tools plus one for each of the two servers.
    EXPECT_EQ(first->size(), 28U);
    // The first server tool is b because the build used the first caller's order. Sorting affects
    // the key alone, so the later caller who asked for a,b receives b first as well.
    EXPECT_EQ(first->at(26)["function"]["mcpServerName"], Json("b"));

    // Its key ends in a,a,b instead of a,b, so this misses the cache and builds again: 26 plus
    // three schemas, the repeated server included.
    const ToolsService::SharedToolList repeated = co_await available("a,a,b");
    EXPECT_EQ(script->builds, 2);
    EXPECT_EQ(repeated->size(), 29U);
}

CORO_TEST_F(ToolsServiceTest, ConcurrentCallersShareOneBuild)
{
    const auto script = scriptMcp();
    script->hold = true;
    // Tasks run as soon as they are created, so this call is already inside the held build when
    // the next one arrives and joins it.
    QCoro::Task<ToolsService::SharedToolList> first = available("s");
    QCoro::Task<ToolsService::SharedToolList> second = available("s");
    EXPECT_EQ(script->builds, 1);
    // Must come before the awaits: both tasks wait for this switch, and the test could not reach
    // it while waiting for them.
    script->hold = false;
    const ToolsService::SharedToolList one = co_await first;
    const ToolsService::SharedToolList two = co_await second;
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(script->builds, 1);
    // The shared entry is gone once the build is done; from here on the cache answers, as the next
    // call shows.
    EXPECT_EQ(Peer::inFlightCount(tools()), 0);
    const ToolsService::SharedToolList hit = co_await available("s");
    EXPECT_EQ(hit.get(), one.get());
    EXPECT_EQ(script->builds, 1);
}

CORO_TEST_F(ToolsServiceTest, AnInvalidationDuringABuildKeepsItsResultOutOfTheCache)
{
    const auto script = scriptMcp();
    script->hold = true;
    QCoro::Task<ToolsService::SharedToolList> old = available("s");
    // Comes while the first build is still waiting, so that build now belongs to an outdated
    // state.
    tools().invalidateCache();
    // Same agent and server, hence the same key, yet it must not join the outdated build. That is
    // why two builds are counted.
    QCoro::Task<ToolsService::SharedToolList> newer = available("s");
    EXPECT_EQ(script->builds, 2);
    script->hold = false;
    const ToolsService::SharedToolList oldList = co_await old;
    // The earlier caller still gets its full list, 26 plus 1; the invalidation just bars that list
    // from being cached.
    EXPECT_EQ(oldList->size(), 27U);
    const ToolsService::SharedToolList newList = co_await newer;
    // Both lists are still held here, so different addresses really mean different lists and not
    // reused memory.
    EXPECT_NE(oldList.get(), newList.get());
    // The newer build was cached; the old one neither cached nor removed the newer entry.
    const ToolsService::SharedToolList hit = co_await available("s");
    EXPECT_EQ(hit.get(), newList.get());
    EXPECT_EQ(script->builds, 2);

    // With nothing in flight an invalidation drops the finished entry, so the next call has to
    // build a third time.
    tools().invalidateCache();
    co_await available("s");
    EXPECT_EQ(script->builds, 3);
}

CORO_TEST_F(ToolsServiceTest, AFailedBuildFailsEveryWaiterAndLeavesNothing)
{
    const auto script = scriptMcp();
    script->hold = true;
    // Set while the build is held, so that two callers wait on the one build that then fails.
    script->fail = true;
    QCoro::Task<ToolsService::SharedToolList> first = available("s");
    QCoro::Task<ToolsService::SharedToolList> second = available("s");
    script->hold = false;
    // The tasks can be moved but not copied, so the loop goes over pointers to them. Both are
    // awaited, because the failure has to reach the caller that joined as well as the one that
    // started the build.
    for (QCoro::Task<ToolsService::SharedToolList> *future : {&first, &second}) {
        // Stays empty if nothing is thrown, which makes the comparison below fail instead of
        // passing unnoticed.
        QString message;
        try {
            co_await *future;
        } catch (const Exception &error) {
            message = error.message();
        }
        EXPECT_EQ(message, u"listing failed"_s);
    }
    // One build gave two failures: the second caller did not start a retry of its own.
    EXPECT_EQ(script->builds, 1);
    EXPECT_EQ(Peer::inFlightCount(tools()), 0);
    EXPECT_EQ(Peer::cacheCount(tools()), 0);

    // A failure is not remembered, so the next call builds afresh and succeeds.
    script->fail = false;
    const ToolsService::SharedToolList list = co_await available("s");
    EXPECT_EQ(list->size(), 27U);
    EXPECT_EQ(script->builds, 2);
}

// ---- Memory tools and load_skill ------------------------------------------------------------

CORO_TEST_F(ToolsServiceTest, MemoryToolsAnswerWithTheirTextsSummariesAndMetadata)
{
    ToolExecutionResult read = co_await run(u"read_memory_key_value"_s, Json::object());
    // An empty store reads as an empty object and a newline, and the file on disk holds the same
    // text afterwards.
    EXPECT_EQ(read.rawOutput(), u"{}\n"_s);
    EXPECT_EQ(read.summary(), u"Key-value memory is empty."_s);
    EXPECT_EQ(dumpCompact(read.metadata()), uR"({"tool_name":"read_memory_key_value"})"_s);
    EXPECT_EQ(readUnderAgents(u"a1/memory/memory_key_value.json"_s), u"{}\n"_s);
    EXPECT_TRUE(read.artifacts().empty());

    ToolExecutionResult set =
        co_await run(u"set_memory_value"_s,
                     parseJson(QByteArray(R"({"key":"customer","value":{"tier":"gold"}})")));
    EXPECT_TRUE(set.success());
    // Answers are indented by two spaces with the keys in a fixed order and, unlike the stored
    // file, no newline at the end.
    EXPECT_EQ(set.rawOutput(),
              u"{\n  \"key\": \"customer\",\n  \"status\": \"updated\",\n  \"value\": {\n    "
              "\"tier\": \"gold\"\n  }\n}"_s);
    EXPECT_EQ(set.summary(), u"Memory value updated successfully."_s);
    // The metadata names the key and leaves the stored value out.
    EXPECT_EQ(dumpCompact(set.metadata()),
              uR"({"tool_name":"set_memory_value","key":"customer"})"_s);

    // A missing key is not refused: the value is stored all the same and the summary says what was
    // missing. The later read without a key finds this 3, so this step has to come before it.
    ToolExecutionResult unnamed = co_await run(u"set_memory_value"_s, R"({"value":3})");
    EXPECT_EQ(unnamed.summary(), u"Memory key was not provided."_s);
    EXPECT_EQ(unnamed.rawOutput(),
              u"{\n  \"key\": \"\",\n  \"status\": \"updated\",\n  \"value\": 3\n}"_s);

    read = co_await run(u"read_memory_key_value"_s, Json::object());
    EXPECT_EQ(read.summary(), u"Key-value memory read successfully."_s);

    ToolExecutionResult get = co_await run(u"get_memory_value"_s, R"({"key":"customer"})");
    EXPECT_EQ(get.rawOutput(),
              u"{\n  \"key\": \"customer\",\n  \"found\": true,\n  \"value\": {\n    \"tier\": "
              "\"gold\"\n  }\n}"_s);
    EXPECT_EQ(get.summary(), u"Memory value read successfully."_s);
    get = co_await run(u"get_memory_value"_s, Json::object());
    EXPECT_EQ(get.summary(), u"Memory key was not provided."_s);
    EXPECT_EQ(get.rawOutput(), u"{\n  \"key\": \"\",\n  \"found\": true,\n  \"value\": 3\n}"_s);
    // A key of two spaces is looked up as it stands, not trimmed to the unnamed entry. Nothing is
    // found, so the value field is left out, while the summary still reports a successful read.
    get = co_await run(u"get_memory_value"_s, R"({"key":"  "})");
    EXPECT_EQ(get.summary(), u"Memory value read successfully."_s);
    EXPECT_EQ(get.rawOutput(), u"{\n  \"key\": \"  \",\n  \"found\": false\n}"_s);

    // Has to run before the append below, since it expects the notes to be empty.
    ToolExecutionResult freeform = co_await run(u"read_memory_freeform"_s, Json::object());
    EXPECT_EQ(freeform.summary(), u"Freeform memory is empty."_s);
    ToolExecutionResult append =
        co_await run(u"append_memory_freeform"_s, R"({"content":"  gold note  "})");
    EXPECT_EQ(append.rawOutput(), u"Freeform memory appended successfully."_s);
    EXPECT_EQ(append.summary(), u"Freeform memory updated successfully."_s);
    freeform = co_await run(u"read_memory_freeform"_s, Json::object());
    // The text was trimmed before it was stored and closed with a newline: two spaces, gold note,
    // two spaces became gold note and a line end.
    EXPECT_EQ(freeform.rawOutput(), u"gold note\n"_s);
    EXPECT_EQ(freeform.summary(), u"Freeform memory read successfully."_s);

    // The query is in capitals and both stored texts are in small letters, so matching ignores
    // case. The customer entry matches through its value, as its key does not contain the word.
    ToolExecutionResult search = co_await run(u"search_memory"_s, R"({"query":"GOLD"})");
    EXPECT_EQ(search.summary(), u"Memory search completed successfully."_s);
    // Parsing and dumping again removes the layout, so this compares content and order, with
    // key-value matches ahead of notes. The newline at the end is checked separately.
    EXPECT_EQ(
        dumpCompact(parseJson(search.rawOutput())),
        uR"({"query":"GOLD","matches":[{"source":"key_value","key":"customer","value":{"tier":"gold"}},{"source":"freeform","snippet":"gold note"}]})"_s);
    EXPECT_TRUE(search.rawOutput().endsWith(u"}\n"_s));
    // No limit was given, so the default of 10 is reported.
    EXPECT_EQ(dumpCompact(search.metadata()),
              uR"({"tool_name":"search_memory","query":"GOLD","limit":10})"_s);
}

CORO_TEST_F(ToolsServiceTest, SearchLimitIsAnIntegerOrTheDefault)
{
    // Zero is a real limit and is kept; the text 5 and null both give the default 10; 2.9 loses
    // its fraction and becomes 2.
    const struct
    {
        Json limit;
        int passed;
    } cases[] = {{Json(0), 0}, {Json("5"), 10}, {Json(2.9), 2}, {Json(), 10}};
    for (const auto &c : cases) {
        const ToolExecutionResult result =
            co_await run(u"search_memory"_s, withEntry(R"({"query":"x"})", "limit", c.limit));
        // The metadata shows the limit after conversion, so the rule can be checked without
        // storing entries to search.
        EXPECT_EQ(result.metadata()["limit"], c.passed) << dumpCompact(c.limit).toStdString();
    }
}

CORO_TEST_F(ToolsServiceTest, AFailedMemoryWriteRaises)
{
    // A plain file now stands where the memory folder belongs, so nothing can be created beneath
    // it and the write has to fail.
    putUnderAgents(u"a1/memory"_s, QByteArray("not a folder"));
    const QString message = co_await raised(u"set_memory_value"_s, R"({"key":"k","value":1})");
    EXPECT_FALSE(message.isEmpty());
    // The failed call must leave the file in its way as it found it.
    EXPECT_EQ(readUnderAgents(u"a1/memory"_s), u"not a folder"_s);
}

CORO_TEST_F(ToolsServiceTest, LoadSkillAnswersWithTheParsedSkill)
{
    // Windows line ends are used on purpose: the header has to be recognised and its values read
    // without a stray carriage return.
    putUnderAgents(u"a1/skills/echo_test.md"_s,
                   QByteArray("---\r\nname: Echo\r\ndescription: Says it back\r\nversion: 1.0\r\n"
                              "tools: []\r\n---\r\nRepeat.\r\nTwice.\r\n"));
    const ToolExecutionResult result =
        co_await run(u"load_skill"_s, R"({"skill_name":"echo_test"})");
    EXPECT_TRUE(result.success());
    EXPECT_EQ(result.summary(), u"Skill loaded successfully."_s);
    const Json answer = parseJson(result.rawOutput());
    EXPECT_EQ(answer["name"], Json("Echo"));
    EXPECT_EQ(answer["tools"], Json::array());
    EXPECT_EQ(answer["filename"], Json("echo_test.md"));
    // This answer is JSON on a single line, unlike the indented answers of the memory tools.
    EXPECT_FALSE(result.rawOutput().contains(u'\n'));
    EXPECT_TRUE(result.rawOutput().startsWith(u"{\"name\":\"Echo\",\"description\""_s));
    EXPECT_EQ(dumpCompact(result.metadata()),
              uR"({"tool_name":"load_skill","skill_name":"echo_test"})"_s);
    // The fatal check guards front(), which is undefined on an empty vector. The plain ASSERT
    // macros return from the function, which a coroutine does not allow, hence the CO_ form.
    CO_ASSERT_EQ(result.artifacts().size(), 1U);
    EXPECT_EQ(dumpCompact(result.artifacts().front()), uR"({"type":"skill","name":"echo_test"})"_s);

    // Absent, blank and null names are treated alike and end in the same message.
    const char *const blankNames[] = {"{}", R"({"skill_name":"   "})", R"({"skill_name":null})"};
    for (const char *arguments : blankNames) {
        EXPECT_EQ(co_await raised(u"load_skill"_s, arguments),
                  u"load_skill requires \"skill_name\"."_s);
    }
    // A file that does not exist is reported as an empty skill, and the message gives the name
    // with .md added.
    const std::optional<SkillFormatException> missing =
        co_await throwsA<SkillFormatException>(run(u"load_skill"_s, R"({"skill_name":"absent"})"));
    CO_ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->message(), u"Skill \"absent.md\" is empty."_s);
}

// ---- Dispatch -------------------------------------------------------------------------------

CORO_TEST_F(ToolsServiceTest, ModuleToolsReceiveTheNormalisedArguments)
{
    auto script = std::make_shared<test::IimScript>();
    // The factory holds its own share of the script, so it stays usable for as long as the service
    // keeps it. It must be set before the first iim call, so that the scripted adapter answers.
    tools().iimModule().service().setAdapterFactory([script](const QString &) {
        return std::make_unique<test::ScriptedIimLlmAdapter>(script);
    });
    const ToolExecutionResult init = co_await run(u"iim_init"_s, R"({"focus":"bills"})");
    EXPECT_TRUE(init.success());
    EXPECT_EQ(init.summary(), u"IIM tool iim_init completed successfully."_s);
    EXPECT_EQ(dumpCompact(init.metadata()), uR"({"tool_name":"iim_init"})"_s);
    // One model call for iim_init. It is the baseline for the count at the end of this test.
    CO_ASSERT_EQ(script->calls.size(), 1U);
    EXPECT_EQ(script->calls.front().agentId, u"a1"_s);

    // A generic path name: the source label becomes a folder inside the workspace.
    const ToolExecutionResult observed =
        co_await run(u"iim_observe"_s, R"({"observation":"paid","source":"email"})");
    EXPECT_TRUE(observed.success());
    const std::vector<Json> evidence =
        FileIo::readJsonLines(agentPath(u"iim/instances/default/evidence.jsonl"_s));
    CO_ASSERT_EQ(evidence.size(), 1U);
    // The label email was resolved like a path argument, so the record holds its full path below
    // the workspace. Cleaning both sides removes differences in separators.
    EXPECT_EQ(QDir::cleanPath(evidence.front()["source"].get<QString>()),
              QDir::cleanPath(agentPath(u"email"_s)));

    // Because the label is resolved as a path, one that climbs out of the workspace is refused.
    EXPECT_FALSE((co_await raised(u"iim_observe"_s, R"({"observation":"x","source":"../../up"})"))
                     .isEmpty());
    EXPECT_EQ(co_await raised(u"iim_qa"_s, Json::object()), u"question is required."_s);
    // The second call is the accepted observation; neither the refused path nor the missing
    // question reached the model.
    EXPECT_EQ(script->calls.size(), 2U);
}

CORO_TEST_F(ToolsServiceTest, NamesAndArgumentsAreCheckedBeforeAnyToolRuns)
{
    // Tool names are matched by exact case, so a known tool with capitals counts as unknown.
    EXPECT_EQ(co_await raised(u"Read_File"_s, R"({"filename":"a.txt"})"),
              u"Unknown local tool: Read_File"_s);
    EXPECT_EQ(co_await raised(u"Send_Message"_s, Json::object()),
              u"Unknown local tool: Send_Message"_s);

    // Normalisation comes first: an escaping path raises even for an unknown name.
    const QString escape = co_await raised(u"no_such_tool"_s, R"({"path":"../x"})");
    EXPECT_FALSE(escape.isEmpty());
    // The error is about the path and not the name, which shows which of the two checks came
    // first.
    EXPECT_FALSE(escape.contains(u"Unknown local tool"_s));
    EXPECT_FALSE((co_await raised(u"read_file"_s, R"({"filename":"../../etc/passwd"})")).isEmpty());
    // An absolute path outside the workspace is refused just like one that climbs out with dots.
    EXPECT_FALSE((co_await raised(u"grep"_s, R"({"pattern":"x","path":"/etc"})")).isEmpty());

    EXPECT_EQ(co_await raised(u"write_file"_s, R"({"filename":"out.txt"})"),
              u"write_file requires \"data\" as text."_s);
    // A number is not turned into text; it gets the same message as missing data.
    EXPECT_EQ(co_await raised(u"write_file"_s, R"({"filename":"out.txt","data":5})"),
              u"write_file requires \"data\" as text."_s);
    // The arguments were refused before the file was opened, so not even an empty file is left
    // behind.
    EXPECT_FALSE(QFileInfo::exists(agentPath(u"out.txt"_s)));
    EXPECT_EQ(co_await raised(u"run_bash_command"_s, Json::object()),
              u"run_bash_command requires \"command\" as text."_s);
    // An optional argument may be left out, but a value of the wrong type is an error instead of
    // being ignored.
    EXPECT_EQ(co_await raised(u"codex_exec"_s, R"({"prompt":"p","working_directory":3})"),
              u"codex_exec requires \"working_directory\" as text when given."_s);
}

CORO_TEST_F(ToolsServiceTest, FileToolsRecordTheirArtifactsEvenWhenTheyFail)
{
    // A file that cannot be read gives a failed result, not an exception; exceptions are for calls
    // refused before the tool runs.
    const ToolExecutionResult missing =
        co_await run(u"read_file"_s, R"({"filename":"files/none.txt"})");
    EXPECT_FALSE(missing.success());
    EXPECT_EQ(missing.error(), missing.summary());
    EXPECT_TRUE(missing.summary().startsWith(u"Error"_s));
    const QString path = QDir::cleanPath(agentPath(u"files/none.txt"_s));
    EXPECT_EQ(dumpCompact(missing.metadata()), uR"({"tool_name":"read_file"})"_s);
    // The artifact names the path that was tried, even though nothing was read from it.
    CO_ASSERT_EQ(missing.artifacts().size(), 1U);
    EXPECT_EQ(missing.artifacts().front()["type"], Json("file"));
    EXPECT_EQ(QDir::cleanPath(
                  QString::fromStdString(missing.artifacts().front()["path"].get<std::string>())),
              path);

    // The fixture makes just the workspace folder, so the parent of the file written next is
    // created here.
    QDir().mkpath(agentPath(u"files"_s));
    // In the raw literal the backslash and n stay two characters; parsing the JSON turns them into
    // the line end expected on disk.
    const ToolExecutionResult written =
        co_await run(u"write_file"_s, R"({"filename":"files/out.txt","data":"gold\n"})");
    EXPECT_TRUE(written.success()) << written.summary().toStdString();
    EXPECT_EQ(readUnderAgents(u"a1/files/out.txt"_s), u"gold\n"_s);

    // The switch comes as text in capitals and still counts as true, so GOLD finds the gold
    // written above. No path is given, so the search covers the whole workspace.
    const ToolExecutionResult grep =
        co_await run(u"grep"_s, R"({"pattern":"GOLD","case_insensitive":"TRUE"})");
    EXPECT_TRUE(grep.success());
    EXPECT_TRUE(grep.rawOutput().contains(u"gold"_s)) << grep.rawOutput().toStdString();
    EXPECT_EQ(grep.metadata()["pattern"], Json("GOLD"));
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(grep.metadata()["path"].get<std::string>())),
              QDir::cleanPath(agentPath()));
    // A search reads many files and records none of them as an artifact.
    EXPECT_TRUE(grep.artifacts().empty());

    const ToolExecutionResult listed =
        co_await run(u"list_directory_files"_s, R"({"directory_path":"files"})");
    CO_ASSERT_EQ(listed.artifacts().size(), 1U);
    EXPECT_EQ(listed.artifacts().front()["type"], Json("directory"));
}

TEST(ToolsServiceRulesTest, SwitchesAreTrueOnlyForTrueInAnyCase)
{
    // Beyond a real true, the word true in any case counts. The number 1, yes and a word with a
    // leading space do not, and null gives false instead of an error.
    const struct
    {
        Json value;
        bool expected;
    } cases[] = {{Json("TRUE"), true}, {Json(true), true}, {Json("true"), true},
                 {Json("yes"), false}, {Json(1), false},   {Json(" true"), false},
                 {Json(false), false}, {Json(), false}};
    for (const auto &c : cases) {
        EXPECT_EQ(Peer::optionalBool(c.value), c.expected) << dumpCompact(c.value).toStdString();
    }
}

TEST(ToolsServiceRulesTest, TextResultsThatLookLikeFailuresFail)
{
    // Failure is judged from the text. Error counts at the start once blanks are trimmed, so no
    // errors here passes, while timed out counts in the middle of a sentence and in any case.
    // Summaries are trimmed, and blank output gets a stock sentence.
    const struct
    {
        QString output;
        bool success;
        QString summary;
    } cases[] = {
        {u"  Error: nope \n"_s, false, u"Error: nope"_s},
        {u"ERROR"_s, false, u"ERROR"_s},
        {u"Shell command failed with exit code 2"_s, false,
         u"Shell command failed with exit code 2"_s},
        {u"bash command failed"_s, false, u"bash command failed"_s},
        {u"Codex failed with exit code 1: x"_s, false, u"Codex failed with exit code 1: x"_s},
        {u"Tool foo not found."_s, false, u"Tool foo not found."_s},
        {u"the request Timed Out twice"_s, false, u"the request Timed Out twice"_s},
        {u"no errors here"_s, true, u"no errors here"_s},
        {u"Tool foo was found."_s, true, u"Tool foo was found."_s},
        {u" \n"_s, true, u"Tool completed successfully."_s},
        {u""_s, true, u"Tool completed successfully."_s},
    };
    for (const auto &c : cases) {
        const ToolExecutionResult result = Peer::legacyResult(c.output);
        EXPECT_EQ(result.success(), c.success) << c.output.toStdString();
        EXPECT_EQ(result.summary(), c.summary);
        // The raw output keeps the blanks that the summary loses.
        EXPECT_EQ(result.rawOutput(), c.output);
        // Success must leave the error unset, not empty. The cast gives both branches a common
        // type.
        EXPECT_EQ(result.error(), c.success ? std::nullopt : std::optional<QString>(c.summary));
        EXPECT_EQ(result.durationMs(), 5);
        EXPECT_EQ(result.metadata()["tool_name"], Json("x"));
    }
}

CORO_TEST_F(ToolsServiceTest, ShellToolsReportTheirCommandFolderAndTimeOut)
{
    // The text 30 is not a number and so gives the default 60; 2.9 is cut to 2; 45 passes
    // unchanged.
    const struct
    {
        Json timeout;
        int passed;
    } cases[] = {{Json("30"), 60}, {Json(2.9), 2}, {Json(45), 45}};
    for (const auto &c : cases) {
        const ToolExecutionResult result =
            co_await run(u"run_bash_command"_s,
                         withEntry(R"({"command":"echo hi"})", "timeout_seconds", c.timeout));
        EXPECT_TRUE(result.success()) << result.summary().toStdString();
        const Json &metadata = result.metadata();
        // The tool name must come first in the metadata, which works because Json keeps its keys
        // in the order they were added.
        EXPECT_EQ(metadata.begin().key(), Json("tool_name"));
        EXPECT_EQ(metadata["command"], Json("echo hi"));
        // Without a working directory the command runs in the agent's workspace.
        EXPECT_EQ(QDir::cleanPath(
                      QString::fromStdString(metadata["working_directory"].get<std::string>())),
                  QDir::cleanPath(agentPath()));
        EXPECT_EQ(metadata["timeout_seconds"], c.passed);
    }

    // The folder has to exist before the command can start in it. The blanks around the path in
    // the call are trimmed away.
    QDir().mkpath(agentPath(u"files/sub"_s));
    const ToolExecutionResult inSub = co_await run(
        u"run_bash_command"_s, R"({"command":"pwd","working_directory":" files/sub "})");
    // The output of pwd, trimmed, becomes the summary and so shows where the command really ran.
    EXPECT_EQ(QDir::cleanPath(inSub.summary()), QDir::cleanPath(agentPath(u"files/sub"_s)));

    // The command itself exits with 0; the result fails because its output begins with Error.
    const ToolExecutionResult error =
        co_await run(u"run_bash_command"_s, R"({"command":"echo Error: bad"})");
    EXPECT_FALSE(error.success());
    EXPECT_EQ(error.error(), u"Error: bad"_s);
    // Fails by its wording as well, with the phrase in the middle of the output and no real
    // time-out.
    const ToolExecutionResult timedOut =
        co_await run(u"run_bash_command"_s, R"({"command":"echo it timed out"})");
    EXPECT_FALSE(timedOut.success());
    // Here there is no output to judge: the exit code alone makes the result fail.
    const ToolExecutionResult exitCode =
        co_await run(u"run_bash_command"_s, R"({"command":"exit 3"})");
    EXPECT_FALSE(exitCode.success());
}

} // namespace
