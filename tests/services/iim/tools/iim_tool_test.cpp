#include "services/iim/tools/iim_tool.h"

#include "../scripted_iim_llm_adapter.h"
#include "coro_test.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/iim/iim_module.h"
#include "services/iim/storage/iim_state_store.h"
#include "test_environment.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::iim;

namespace {

class IimToolTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_module =
            std::make_unique<IimModule>(AppPaths::instance(), [script = script](const QString &) {
                return std::make_unique<test::ScriptedIimLlmAdapter>(script);
            });
    }

    void TearDown() override
    {
        m_module.reset();
        TestEnvironment::TearDown();
    }

    QCoro::Task<ToolExecutionResult> call(QString toolName, Json arguments,
                                          QString agentId = u"a1"_s)
    {
        ToolExecutionResult result =
            co_await m_module->tool().execute(agentId, std::move(arguments), 12, toolName);
        co_return result;
    }

    IimState stored(const QString &agent = u"a1"_s) const
    {
        return FileBackedIimStateStore(underAgents(agent)).load(u"default"_s).value_or(IimState{});
    }

    std::shared_ptr<test::IimScript> script = std::make_shared<test::IimScript>();
    std::unique_ptr<IimModule> m_module;
};

TEST(IimToolDefinitionsTest, DefinitionsAreSerialisedExactly)
{
    const std::vector<Json> tools = IimTool::definitions();
    ASSERT_EQ(tools.size(), 5u);
    const QString instance =
        uR"("instance_id":{"type":"string","description":"Optional IIM instance id. Defaults to \"default\"."})"_s;
    const QStringList expected = {
        uR"({"type":"function","function":{"name":"iim_init","description":"Create or prepare an Incremental Intelligence Module instance for a focus. If instance_id is omitted, uses the default IIM instance. If the instance already exists, this is a no-op that returns its current state unless force_reset is true.","parameters":{"type":"object","properties":{)"_s
            + instance
            + uR"(,"focus":{"type":"string","description":"The durable focus this IIM instance should track."},"world_model_id":{"type":"string","description":"Optional world model id. Defaults to generic."},"bootstrap_observations":{"type":"array","items":{"type":"string"},"description":"Optional starting observations to process as evidence. Ignored if the instance already exists and force_reset is not set."},"force_reset":{"type":"boolean","description":"Set to true to intentionally discard this instance's existing knowledge and information needs and reinitialize from scratch. Defaults to false. Only use when the user explicitly wants to start over or the agent is intentionally changing focus for this instance."}},"required":["focus"]}}})"_s,
        uR"({"type":"function","function":{"name":"iim_observe","description":"Add meaningful evidence to an IIM instance and update durable understanding.","parameters":{"type":"object","properties":{)"_s
            + instance
            + uR"(,"observation":{"type":"string","description":"Evidence or observation to incorporate."},"source":{"type":"string","description":"Optional source label for the evidence."},"actor":{"type":"string","description":"Optional actor associated with the observation."}},"required":["observation"]}}})"_s,
        uR"({"type":"function","function":{"name":"iim_qa","description":"Answer a read-only question from accumulated IIM state. This tool must not mutate state.","parameters":{"type":"object","properties":{)"_s
            + instance
            + uR"(,"question":{"type":"string","description":"Question to answer from current IIM state."}},"required":["question"]}}})"_s,
        uR"({"type":"function","function":{"name":"iim_get_state","description":"Inspect current IIM state for debugging or context.","parameters":{"type":"object","properties":{)"_s
            + instance
            + uR"(,"view":{"type":"string","description":"Optional view selector. Use \"full\" for full state."}}}}})"_s,
        uR"({"type":"function","function":{"name":"iim_get_information_needs","description":"Inspect currently tracked IIM information needs.","parameters":{"type":"object","properties":{)"_s
            + instance
            + uR"(,"priority":{"type":"string","description":"Optional priority filter: high, medium, or low."},"status":{"type":"string","description":"Optional status filter such as open or answered."}}}}})"_s,
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dumpCompact(tools[i]), expected[i]);
    }
}

CORO_TEST_F(IimToolTest, ASuccessfulCallGivesTheResultJsonIndented)
{
    script->replies.push_back(uR"({"information_needs": [{"unknown": "Budget"}]})"_s);
    const ToolExecutionResult init = co_await call(
        u"iim_init"_s, Json::parse(R"({"focus": " Plan a trip ", "instance_id": null})"));
    EXPECT_TRUE(init.success());
    EXPECT_EQ(init.summary(), u"IIM tool iim_init completed successfully."_s);
    EXPECT_EQ(init.metadata(), Json::parse(R"({"tool_name": "iim_init"})"));
    EXPECT_EQ(init.durationMs(), 12);
    EXPECT_TRUE(init.artifacts().empty());
    EXPECT_EQ(init.error(), std::nullopt);
    const Json output = parseJson(init.rawOutput());
    EXPECT_EQ(init.rawOutput(), iimJsonEncode(output));
    EXPECT_EQ(output["instance_id"], "default");
    EXPECT_EQ(output["focus"], "Plan a trip");
    EXPECT_EQ(output["already_initialized"], false);

    script->replies.push_back(uR"({"knowledge_items": [{"path": "city", "value": "Lyon"}]})"_s);
    const ToolExecutionResult observe = co_await call(
        u"iim_observe"_s,
        Json::parse(R"({"observation": "Lyon.", "source": " chat ", "actor": "Ana"})"));
    const Json observed = parseJson(observe.rawOutput());
    EXPECT_EQ(observed["accepted_updates"][0]["value"], "Lyon");
    EXPECT_EQ(observe.metadata()["tool_name"], "iim_observe");
    const std::vector<IimEvidenceItem> evidence =
        FileBackedIimStateStore(underAgents(u"a1"_s)).loadEvidence(u"default"_s, std::nullopt);
    CO_ASSERT_EQ(evidence.size(), 1u);
    EXPECT_EQ(evidence[0].source, u"chat"_s);
    EXPECT_EQ(evidence[0].actor, u"Ana"_s);

    script->replies.push_back(u"Lyon."_s);
    const ToolExecutionResult qa =
        co_await call(u"iim_qa"_s, Json::parse(R"({"question": "Where?"})"));
    EXPECT_EQ(parseJson(qa.rawOutput())["answer"], "Lyon.");

    const ToolExecutionResult state = co_await call(u"iim_get_state"_s, Json::object());
    EXPECT_EQ(parseJson(state.rawOutput())["kb_state"]["version"], 2);
    const ToolExecutionResult needs = co_await call(
        u"iim_get_information_needs"_s, Json::parse(R"({"priority": "medium", "status": 1})"));
    EXPECT_EQ(parseJson(needs.rawOutput()), Json::parse(R"({"information_needs": []})"));

    // The same instance name of another agent is another instance.
    EXPECT_EQ(co_await test::errorTextOf(call(u"iim_get_state"_s, Json::object(), u"a2"_s)),
              u"Bad state: IIM instance \"default\" does not exist. Call iim_init first."_s);
}

CORO_TEST_F(IimToolTest, ArgumentsAreReadBeforeTheModuleIsReached)
{
    struct Case
    {
        const char *tool;
        const char *arguments;
        QString error;
    };
    for (const Case &c :
         {Case{"iim_init", R"({"focus": "   ", "instance_id": "x"})",
               u"Invalid argument(s): focus is required."_s},
          Case{"iim_init", R"({"focus": null})", u"Invalid argument(s): focus is required."_s},
          Case{"iim_observe", "{}", u"Invalid argument(s): observation is required."_s},
          Case{"iim_qa", R"({"question": ""})", u"Invalid argument(s): question is required."_s},
          Case{"IIM_INIT", R"({"focus": "x"})",
               u"Invalid argument(s): Unsupported IIM tool: IIM_INIT"_s},
          Case{"iim_forget", "{}", u"Invalid argument(s): Unsupported IIM tool: iim_forget"_s}}) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(
            co_await test::errorTextOf(call(QString::fromLatin1(c.tool), Json::parse(c.arguments))),
            c.error);
    }
    EXPECT_TRUE(script->calls.empty());
    EXPECT_FALSE(FileIo::exists(underAgents(u"a1"_s)));
}

CORO_TEST_F(IimToolTest, ResetFlagAndStartingObservationsAreReadLeniently)
{
    co_await call(u"iim_init"_s, Json::parse(R"({"focus": "first"})"));
    struct Case
    {
        const char *forceReset;
        bool resets;
    };
    for (const Case &c : {Case{"1", false}, Case{R"("yes")", false}, Case{R"(" TRUE ")", true},
                          Case{"true", true}}) {
        SCOPED_TRACE(c.forceReset);
        const Json arguments =
            Json::parse(std::string(R"({"focus": "second", "force_reset": )") + c.forceReset + "}");
        const ToolExecutionResult result = co_await call(u"iim_init"_s, arguments);
        EXPECT_EQ(parseJson(result.rawOutput())["already_initialized"], !c.resets);
        EXPECT_EQ(stored().focus, c.resets ? u"second"_s : u"first"_s);
        co_await call(u"iim_init"_s, Json::parse(R"({"focus": "first", "force_reset": true})"));
    }

    const qsizetype before = script->calls.size();
    co_await call(u"iim_init"_s, Json::parse(R"({"focus": "f", "force_reset": true,
                                  "bootstrap_observations": "one text"})"));
    EXPECT_EQ(script->calls.size(), before + 1);
    co_await call(u"iim_init"_s, Json::parse(R"({"focus": "f", "force_reset": true,
                                  "bootstrap_observations": [5, "  ", " seen "]})"));
    EXPECT_EQ(script->calls.size(), before + 4);
    const std::vector<IimEvidenceItem> evidence =
        FileBackedIimStateStore(underAgents(u"a1"_s)).loadEvidence(u"default"_s, std::nullopt);
    CO_ASSERT_EQ(evidence.size(), 2u);
    EXPECT_EQ(evidence[0].content, u"5"_s);
    EXPECT_EQ(evidence[1].content, u"seen"_s);
    EXPECT_EQ(stored().version, 3);
}

} // namespace
