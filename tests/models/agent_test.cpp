/*
 * Checks how an Agent record is read, defaulted, refused, upgraded and written back. Most tests
 * take the minimal record, change a few keys, pass it through read and look at the agent or at its
 * toJson output. Null or absent optional values take defaults, while wrong types throw
 * FormatException with the key in the message. Two older shapes are upgraded on reading: a waiting
 * run id is taken from the plan id, and capability keys are worked out from selected tools.
 * Messages are neither read from the record nor written to it.
 */
#include "models/agent.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <type_traits>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// One object per agent, shared by the screens and runs that change it.
static_assert(!std::is_copy_constructible_v<Agent> && !std::is_move_constructible_v<Agent>);

// Holds the three required keys and nothing else, so whatever a test adds is the only thing that
// can change the outcome.
Json minimal()
{
    return Json{
        {"id", "1718000000000000"}, {"name", "Scout"}, {"createdAt", "2024-06-10T08:13:20.000"}};
}

std::shared_ptr<Agent> read(const Json &json)
{
    return Agent::fromJson(json);
}

TEST(AgentTest, MinimalRecordReadsDefaultsAndWritesAllKeys)
{
    const std::shared_ptr<Agent> agent = read(minimal());
    EXPECT_EQ(agent->id, u"1718000000000000"_s);
    EXPECT_EQ(agent->name, u"Scout"_s);
    // The stored time has no offset, so it is read as local time.
    EXPECT_EQ(agent->createdAt, Timestamp::fromLocal(2024, 6, 10, 8, 13, 20));
    EXPECT_TRUE(agent->messages.isEmpty());
    EXPECT_EQ(agent->instructions, u"No instructions set"_s);
    EXPECT_EQ(agent->codegenVerbosity, u"normal"_s);
    EXPECT_EQ(agent->executionStatus, u"idle"_s);
    EXPECT_EQ(agent->unreadCount, 0);

    const Json written = agent->toJson();
    // The count covers the full record, defaults included; the text below also pins the order of
    // the keys. A new stored field changes both here and the count in the next test.
    EXPECT_EQ(written.size(), 42u);
    EXPECT_EQ(
        dumpCompact(written),
        uR"({"id":"1718000000000000","name":"Scout","alias":null,"acceptsIncomingWork":false,)"
        uR"("archived":false,"createdAt":"2024-06-10T08:13:20.000","isScheduled":false,)"
        uR"("cronSchedule":null,"lastExecutionTime":null,"instructions":"No instructions set",)"
        uR"("useWebSearch":false,"useCodegen":false,"codegenVerbosity":"normal","mcpServers":[],)"
        uR"("folder":null,"activePlanExecutionId":null,"activeLlmSessionId":null,)"
        uR"("waitingRunExecutionId":null,"unreadCount":0,"selectedCapabilityKeys":[],)"
        uR"("executionStatus":"idle","lastExecutionSummary":null,"lastExecutionError":null,)"
        uR"("activeRunLabel":null,"activeRunDetail":null,"activeRunStartedAt":null,)"
        uR"("templateId":null,"templateName":null,"onboardingSteps":[],"expectedDeliverables":[],)"
        uR"("nextScheduledRunTime":null,"lastScheduledTriggerTime":null,"lastScheduleOutcome":null,)"
        uR"("lastScheduleError":null,"briskoAccessEnabled":false,"briskoVisibleSince":null,)"
        uR"("briskoAccessUpdatedAt":null,"role":null,"intakeNamespace":null,)"
        uR"("subscribedNamespaces":[],"suppressExtraPrompting":false,"preferredLlmId":null})"_s);

    // Written back and read again, nothing changes.
    EXPECT_EQ(read(written)->toJson(), written);
}

// Gives fields values that differ from their defaults, so that a field missed by the reader or the
// writer shows up when the two records are compared.
TEST(AgentTest, EveryFieldRoundTrips)
{
    // The last two arguments are milliseconds and microseconds: 6 and 7 are written as .006007.
    auto agent = std::make_shared<Agent>(u"42"_s, u"Ledger"_s,
                                         Timestamp::fromLocal(2024, 1, 2, 3, 4, 5, 6, 7));
    agent->alias = u"@ledger"_s;
    agent->acceptsIncomingWork = true;
    agent->archived = true;
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * 1"_s;
    agent->lastExecutionTime = Timestamp::fromLocal(2024, 7, 1, 12, 0);
    // Empty text is a value of its own and must not come back as the default instructions.
    agent->instructions = u""_s;
    agent->useWebSearch = true;
    agent->useCodegen = true;
    agent->codegenVerbosity = u"verbose"_s;
    agent->mcpServers = {u"github"_s, u"fs"_s};
    agent->folder = u"Finance"_s;
    agent->activePlanExecutionId = u"exec_1"_s;
    agent->activeLlmSessionId = u"exec_2"_s;
    agent->waitingRunExecutionId = u"exec_3"_s;
    agent->unreadCount = 12;
    agent->selectedCapabilityKeys = {u"shell"_s, u"files"_s};
    agent->executionStatus = u"waiting_for_user"_s;
    agent->lastExecutionSummary = u"sum"_s;
    agent->lastExecutionError = u"err"_s;
    agent->activeRunLabel = u"Waiting for your input"_s;
    agent->activeRunDetail = u"detail"_s;
    // A UTC time is written with a Z and a local one without, so the record keeps the two kinds
    // apart.
    agent->activeRunStartedAt = Timestamp::fromUtc(2024, 7, 1, 10, 0, 0, 0, 1);
    agent->templateId = u"tpl"_s;
    agent->templateName = u"Template"_s;
    agent->onboardingSteps = {u"a"_s};
    agent->expectedDeliverables = {u"b"_s, u"c"_s};
    agent->nextScheduledRunTime = Timestamp::fromLocal(2024, 12, 31, 23, 59, 59, 999, 999);
    // In central Europe clocks jump from 02:00 to 03:00 on this day, so there this local time does
    // not exist. It still has to read back as the same value.
    agent->lastScheduledTriggerTime = Timestamp::fromLocal(2024, 3, 31, 2, 30);
    agent->lastScheduleOutcome = u"Scheduled"_s;
    agent->lastScheduleError = u"bad"_s;
    agent->briskoAccessEnabled = true;
    agent->briskoVisibleSince = Timestamp::fromUtc(2024, 1, 1);
    agent->briskoAccessUpdatedAt = Timestamp::fromLocal(2024, 1, 1);
    agent->role = u"intake"_s;
    agent->intakeNamespace = u"news"_s;
    agent->subscribedNamespaces = {u"news"_s, u"ops"_s};
    agent->suppressExtraPrompting = true;
    agent->preferredLlmId = u"gpt"_s;
    // Set so that its absence from the written record means something; an empty list would prove
    // less.
    agent->messages = {Message{.text = u"kept apart"_s}};

    const Json written = agent->toJson();
    EXPECT_EQ(written.size(), 42u);
    EXPECT_FALSE(written.contains("messages"));
    EXPECT_EQ(written["createdAt"], "2024-01-02T03:04:05.006007");
    EXPECT_EQ(written["activeRunStartedAt"], "2024-07-01T10:00:00.000001Z");
    EXPECT_EQ(written["briskoVisibleSince"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(written["nextScheduledRunTime"], "2024-12-31T23:59:59.999999");

    // Goes through UTF-8 text and a new parse, so the trip covers what storage would hold and not
    // just the Json value in memory.
    const std::shared_ptr<Agent> back = read(Json::parse(dumpCompactUtf8(written)));
    EXPECT_EQ(back->toJson(), written);
    EXPECT_EQ(back->activeRunStartedAt, agent->activeRunStartedAt);
    EXPECT_EQ(back->lastScheduledTriggerTime, agent->lastScheduledTriggerTime);
    EXPECT_TRUE(back->messages.isEmpty());
}

TEST(AgentTest, TimesReadInEverySpelling)
{
    struct Case
    {
        const char *text;
        const char *written;
    };
    // A time without an offset stays without one, and a bare date means midnight. A time with an
    // offset is converted to UTC, so 08:13:20.000001+02:00 becomes 06:13:20.000001Z. Fractions get
    // three digits unless the microseconds need six: .123000 shortens to .123, but .123456 stays.
    const Case cases[] = {
        {"2024-06-10T08:13:20.000", "2024-06-10T08:13:20.000"},
        {"2024-06-10T08:13:20.123456", "2024-06-10T08:13:20.123456"},
        {"2024-06-10T08:13:20.123000", "2024-06-10T08:13:20.123"},
        {"2024-06-10 08:13:20", "2024-06-10T08:13:20.000"},
        {"2024-06-10", "2024-06-10T00:00:00.000"},
        {"2024-06-10T06:13:20.5Z", "2024-06-10T06:13:20.500Z"},
        {"2024-06-10T08:13:20.000001+02:00", "2024-06-10T06:13:20.000001Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Json json = minimal();
        // The same text goes into a required and an optional field, since both must follow one
        // spelling.
        json["createdAt"] = c.text;
        json["lastExecutionTime"] = c.text;
        const Json written = read(json)->toJson();
        EXPECT_EQ(written["createdAt"], c.written);
        EXPECT_EQ(written["lastExecutionTime"], c.written);
    }
}

TEST(AgentTest, WaitingIdFallsBackToThePlanId)
{
    Json json = minimal();
    // With no waiting id in the record, the plan id is used for both, and both are written, so the
    // next reading no longer needs the fallback.
    json["activePlanExecutionId"] = "exec_5";
    EXPECT_EQ(read(json)->waitingRunExecutionId, u"exec_5"_s);
    const Json written = read(json)->toJson();
    EXPECT_EQ(written["activePlanExecutionId"], "exec_5");
    EXPECT_EQ(written["waitingRunExecutionId"], "exec_5");

    // Null counts as absent and falls back as well.
    json["waitingRunExecutionId"] = nullptr;
    EXPECT_EQ(read(json)->waitingRunExecutionId, u"exec_5"_s);

    // An id of its own wins over the plan id.
    json["waitingRunExecutionId"] = "exec_9";
    EXPECT_EQ(read(json)->waitingRunExecutionId, u"exec_9"_s);
}

TEST(AgentTest, ListsOfTextTakeEachElementsTextForm)
{
    Json json = minimal();
    // Nothing is dropped from these lists: null becomes the text "null", and 2.0 keeps its
    // decimal.
    const Json mixed = Json::array({"step", 1, 2.0, nullptr, true});
    const QStringList expected = {u"step"_s, u"1"_s, u"2.0"_s, u"null"_s, u"true"_s};
    json["onboardingSteps"] = mixed;
    json["expectedDeliverables"] = mixed;
    json["subscribedNamespaces"] = mixed;
    // This list gets plain text because, unlike the three above, it refuses other elements.
    json["mcpServers"] = Json::array({"a", "b"});
    const std::shared_ptr<Agent> agent = read(json);
    EXPECT_EQ(agent->onboardingSteps, expected);
    EXPECT_EQ(agent->expectedDeliverables, expected);
    EXPECT_EQ(agent->subscribedNamespaces, expected);
    EXPECT_EQ(agent->mcpServers, (QStringList{u"a"_s, u"b"_s}));
}

// Builds a tool entry in the older stored shape, with the name nested under "function". A null
// server name leaves the key out entirely, whereas blank text is still written, which lets a case
// tell the two apart.
Json tool(const char *name, const Json &mcpServerName = nullptr)
{
    Json function = {{"name", name}, {"description", "d"}};
    if (!mcpServerName.is_null()) {
        function["mcpServerName"] = mcpServerName;
    }
    return Json{{"type", "function"}, {"function", function}};
}

// Older records list single tools, from which the capability groups are derived. The result
// follows a fixed group order, not the order of the tools: a shell tool followed by a memory tool
// gives memory, then shell. A stored capability list is used instead when there is one, even an
// empty one, and keeps its own order.
TEST(AgentTest, CapabilityKeysMigrateFromSelectedTools)
{
    struct Case
    {
        const char *name;
        // Keys laid over the minimal record, so an empty object tests the record as it is.
        Json extra;
        QStringList keys;
    };
    // Tool names match in any case, and unknown or malformed entries add no group. In a capability
    // list, {"memory", 3, "files", "memory"} becomes memory, files: the number is skipped and the
    // repeat dropped. Text in place of that list is not an error; it is treated as if the key were
    // absent, and the tools decide.
    const Case cases[] = {
        {"built-in read_file, MCP write_file",
         {{"selectedTools", {tool("read_file"), tool("write_file", " github ")}}},
         {u"files"_s}},
        {"memory and shell in capability order",
         {{"selectedTools", {tool("run_bash_command"), tool("search_memory")}}},
         {u"memory"_s, u"shell"_s}},
        {"every group, names in any case",
         {{"selectedTools",
           {tool("RUN_SHELL_COMMAND"), tool("Read_Dataset"), tool("get_memory_value"),
            tool("move_file")}}},
         {u"files"_s, u"memory"_s, u"datasets"_s, u"shell"_s}},
        {"blank server name counts as built-in",
         {{"selectedTools", {tool("read_file", "  ")}}},
         {u"files"_s}},
        {"unusable tool entries",
         {{"selectedTools",
           {"read_file", Json{{"function", "read_file"}}, Json{{"name", "read_file"}},
            tool("unknown_tool"), Json{{"function", Json::object()}}}}},
         {}},
        {"selectedTools not a list", {{"selectedTools", tool("read_file")}}, {}},
        {"capability list: strings only, each once",
         {{"selectedCapabilityKeys", {"memory", 3, "files", "memory"}},
          {"selectedTools", {tool("run_shell_command")}}},
         {u"memory"_s, u"files"_s}},
        {"empty capability list wins over tools",
         {{"selectedCapabilityKeys", Json::array()}, {"selectedTools", {tool("read_file")}}},
         {}},
        {"capability text falls through to tools",
         {{"selectedCapabilityKeys", "files"}, {"selectedTools", {tool("search_memory")}}},
         {u"memory"_s}},
        {"capability text without tools", {{"selectedCapabilityKeys", "files"}}, {}},
        {"neither key", Json::object(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json json = minimal();
        json.update(c.extra);
        const std::shared_ptr<Agent> agent = read(json);
        EXPECT_EQ(agent->selectedCapabilityKeys, c.keys);

        // The older key is never written back, so the migration happens once.
        const Json written = agent->toJson();
        EXPECT_FALSE(written.contains("selectedTools"));
        // The cast avoids comparing the signed size of a Qt list with an unsigned one.
        EXPECT_EQ(written["selectedCapabilityKeys"].size(), size_t(c.keys.size()));
    }
}

TEST(AgentTest, RefusesMalformedRecords)
{
    struct Case
    {
        const char *key;
        Json value; // a discarded value removes the key
        // A fragment of the message, not the whole, so some cases stop before the offending value.
        QString expected;
    };
    // A discarded value works as a marker because null is itself a case to test: removing "id" and
    // setting it to null must give the same message.
    const Json remove = Json(Json::value_t::discarded);
    // Numbers are not converted: 2.0 is refused as an integer although it is whole, and 1 is
    // refused as a boolean. 18446744073709551615 is the largest unsigned 64-bit value and fits no
    // signed integer, so it must be refused rather than wrap round to -1. Times fail in two ways,
    // with one message for unreadable text, such as month 13, and another for a value that is not
    // text.
    const Case cases[] = {
        {"id", remove, u"\"id\" is required"_s},
        {"id", nullptr, u"\"id\" is required"_s},
        {"name", remove, u"\"name\" is required"_s},
        {"createdAt", remove, u"\"createdAt\" is required"_s},
        {"id", 1718000000000000, u"\"id\" must be text, not 1718000000000000"_s},
        {"name", Json::array({"Scout"}), u"\"name\" must be text, not [\"Scout\"]"_s},
        {"alias", 7, u"\"alias\" must be text, not 7"_s},
        {"instructions", false, u"\"instructions\" must be text"_s},
        {"preferredLlmId", Json::object(), u"\"preferredLlmId\" must be text, not {}"_s},
        {"archived", "true", u"\"archived\" must be true or false, not \"true\""_s},
        {"suppressExtraPrompting", 1, u"\"suppressExtraPrompting\" must be true or false"_s},
        {"unreadCount", 2.0, u"\"unreadCount\" must be an integer, not 2.0"_s},
        {"unreadCount", "3", u"\"unreadCount\" must be an integer, not \"3\""_s},
        {"unreadCount", 18446744073709551615u, u"\"unreadCount\" must be an integer"_s},
        {"mcpServers", "github", u"\"mcpServers\" must be a list of text, not \"github\""_s},
        {"mcpServers", Json::array({"github", 3}), u"\"mcpServers\" must hold only text, not 3"_s},
        {"onboardingSteps", "step", u"\"onboardingSteps\" must be a list"_s},
        {"subscribedNamespaces", Json::object(), u"\"subscribedNamespaces\" must be a list"_s},
        {"createdAt", "soon", u"\"createdAt\" is not an ISO-8601 time: \"soon\""_s},
        {"createdAt", 1718000000, u"\"createdAt\" must be an ISO-8601 time, not 1718000000"_s},
        {"lastExecutionTime", "yesterday", u"\"lastExecutionTime\" is not an ISO-8601 time"_s},
        {"briskoVisibleSince", "2024-13-01T00:00:00", u"\"briskoVisibleSince\" is not an ISO"_s},
        {"waitingRunExecutionId", 5, u"\"waitingRunExecutionId\" must be text"_s},
    };
    for (const Case &c : cases) {
        // Several cases share a key, so the trace needs the value as well to tell them apart.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json json = minimal();
        if (c.value.is_discarded()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        try {
            read(json);
            // Reached when the record was read after all; the loop then goes on to the next case.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            // The prefix says which kind of record failed and the fragment which key, so both are
            // checked.
            EXPECT_TRUE(error.message().startsWith(u"Invalid agent record: "_s))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(c.expected)) << error.message().toStdString();
        }
    }

    // A valid record inside a list is not unwrapped: the top level has to be an object.
    EXPECT_THROW(read(Json::array({minimal()})), FormatException);
    EXPECT_THROW(read(Json("agent")), FormatException);
}

TEST(AgentTest, NullsAndUnknownKeysAreHarmless)
{
    // For optional fields null means the same as absent, so each takes its default: no time,
    // false, zero or the standard instructions. Required keys differ, since null is refused there.
    Json json = minimal();
    json["lastExecutionTime"] = nullptr;
    json["archived"] = nullptr;
    json["unreadCount"] = nullptr;
    json["instructions"] = nullptr;
    json["mcpServers"] = nullptr;
    // Keys the agent does not know are accepted on reading but not carried over, so they are gone
    // once the record is written again.
    json["somethingNew"] = Json{{"nested", 1}};
    // Even a list that holds something is ignored here, and the agent starts with no messages.
    json["messages"] = Json::array({"ignored"});
    const std::shared_ptr<Agent> agent = read(json);
    EXPECT_FALSE(agent->lastExecutionTime);
    EXPECT_FALSE(agent->archived);
    EXPECT_EQ(agent->unreadCount, 0);
    EXPECT_EQ(agent->instructions, u"No instructions set"_s);
    EXPECT_TRUE(agent->messages.isEmpty());
    EXPECT_FALSE(agent->toJson().contains("somethingNew"));
}

} // namespace
