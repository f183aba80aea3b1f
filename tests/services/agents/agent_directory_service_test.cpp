/*
 * Checks how agents are addressed by alias: the rule an alias must meet, lookup by alias, the
 * decision whether one agent may send work to another, and the name and alias shown for an agent
 * id. The fixture builds an AgentService on the test environment's paths and an
 * AgentDirectoryService on top of that store. Tests put "agent.json" records straight on disk and
 * then question the directory, so each answer passes through the store's real loading. Expected
 * values cover both the agent found and the exact error code and message of a refusal.
 */
#include "services/agents/agent_directory_service.h"

#include "coro_test.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class AgentDirectoryServiceTest : public test::TestEnvironment
{
protected:
    // The directory is built from the store, so the store has to exist first. TearDown releases
    // them in the opposite order, which keeps the directory from outliving the store it was given.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_store = std::make_unique<AgentService>(AppPaths::instance());
        m_directory = std::make_unique<AgentDirectoryService>(*m_store);
    }

    void TearDown() override
    {
        m_directory.reset();
        m_store.reset();
        TestEnvironment::TearDown();
    }

    AgentDirectoryService &directory() { return *m_directory; }
    AgentService &store() { return *m_store; }

    // Writes "agent.json" directly, so the stored alias is exactly as given (even null).
    void putAgent(const QString &id, const QString &name, const Json &alias, bool accepts = true,
                  bool archived = false)
    {
        Agent agent(id, name, Timestamp::fromLocal(2024, 6, 10, 8, 0, 0));
        agent.acceptsIncomingWork = accepts;
        agent.archived = archived;
        Json record = agent.toJson();
        // Replaces whatever alias toJson wrote, so null, outer spaces and capitals reach the file
        // without passing through the Agent object.
        record["alias"] = alias;
        putUnderAgents(id + u"/agent.json"_s, dumpCompact(record));
    }

private:
    std::unique_ptr<AgentService> m_store;
    std::unique_ptr<AgentDirectoryService> m_directory;
};

TEST(AgentDirectoryAliasTest, AliasRule)
{
    // "@a" plus 62 letters is 64 characters, the longest alias accepted. The case that appends "c"
    // has 65 and is refused.
    const QString longest = u"@a"_s + QString(62, u'b');
    struct Case
    {
        QString alias;
        bool valid;
    };
    // "@ab" is the shortest accepted alias and "@a" is already too short. Whitespace around an
    // alias is tolerated, but capitals are not, nor a leading digit, a trailing hyphen or a
    // doubled one.
    const Case cases[] = {
        {u"@r2-d2"_s, true},    {u"@ab"_s, true},         {u"  @writer \n"_s, true},
        {longest, true},        {longest + u'c', false},  {u"@a"_s, false},
        {u"@report-"_s, false}, {u"@my--agent"_s, false}, {u"@Writer"_s, false},
        {u"@2d"_s, false},      {u"writer"_s, false},     {u"@wri ter"_s, false},
        {u"@wrïter"_s, false},  {u""_s, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentDirectoryService::isValidAlias(c.alias), c.valid) << c.alias.toStdString();
    }
}

CORO_TEST_F(AgentDirectoryServiceTest, ResolvesTrimmedAndLowerCasedAliases)
{
    putAgent(u"1"_s, u"Writer"_s, "@writer");
    // Asking for "@shouty" must find this record, so the stored alias is trimmed and lower-cased
    // for the comparison as well as the requested one.
    putAgent(u"2"_s, u"Shouty"_s, " @Shouty ");
    putAgent(u"3"_s, u"Nameless"_s, nullptr);

    const auto writer = co_await directory().resolveByAlias(u" @Writer "_s);
    // The check has to end the test before writer is dereferenced. A coroutine cannot contain the
    // plain return of gtest's ASSERT macros, hence the CO_ form.
    CO_ASSERT_TRUE(writer != nullptr);
    EXPECT_EQ(writer->id, u"1"_s);
    const auto shouty = co_await directory().resolveByAlias(u"@shouty"_s);
    CO_ASSERT_TRUE(shouty != nullptr);
    EXPECT_EQ(shouty->id, u"2"_s);
    const auto unknown = co_await directory().resolveByAlias(u"@nobody"_s);
    EXPECT_EQ(unknown, nullptr);
    // A lone "@" breaks the alias rule, yet the lookup answers null as for an unknown alias and
    // does not throw.
    const auto invalid = co_await directory().resolveByAlias(u"@"_s);
    EXPECT_EQ(invalid, nullptr);
}

CORO_TEST_F(AgentDirectoryServiceTest, TheFirstAgentLoadedWinsASharedAlias)
{
    putAgent(u"1"_s, u"One"_s, "@twin");
    putAgent(u"2"_s, u"Two"_s, "@twin");
    // The expected winner is read from the loaded list and not fixed to "1", because the order in
    // which folders are listed is not something the test controls.
    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 2);
    const auto resolved = co_await directory().resolveByAlias(u"@twin"_s);
    CO_ASSERT_TRUE(resolved != nullptr);
    EXPECT_EQ(resolved->id, agents[0]->id);
}

CORO_TEST_F(AgentDirectoryServiceTest, ValidatesRecipients)
{
    // The sender is closed and archived at once, so three refusals could apply to it. The message
    // expected below shows which one is checked first.
    putAgent(u"10"_s, u"Sender"_s, "@sender", false, true);
    putAgent(u"11"_s, u"Open"_s, "@open");
    putAgent(u"12"_s, u"Closed"_s, "@closed", false);
    // Retired still accepts work, so its refusal can come only from the archived flag.
    putAgent(u"13"_s, u"Retired"_s, "@retired", true, true);
    // This alias and the next both match after normalising, but isValidAlias accepts outer spaces
    // and not capitals. "@Shouty" is therefore found and refused, while " @spaced " is accepted.
    putAgent(u"14"_s, u"Shouty"_s, "@Shouty");
    putAgent(u"15"_s, u"Spaced"_s, " @spaced ");

    struct Case
    {
        QString alias;
        std::optional<QString> agentId;
        std::optional<QString> code;
        std::optional<QString> message;
    };
    // A malformed alias and an unknown one give the same code. The message quotes the alias as
    // typed: " @Nobody " keeps its spaces, which explains the double space and the space before
    // the full stop.
    const QList<Case> cases = {
        {u" @OPEN "_s, u"11"_s, std::nullopt, std::nullopt},
        {u"@a"_s, std::nullopt, u"recipient_not_found"_s, u"No agent matches @a."_s},
        {u" @Nobody "_s, std::nullopt, u"recipient_not_found"_s, u"No agent matches  @Nobody ."_s},
        {u"@bad--alias"_s, std::nullopt, u"recipient_not_found"_s,
         u"No agent matches @bad--alias."_s},
        // Addressing itself wins over being archived and closed.
        {u"@sender"_s, std::nullopt, u"recipient_not_accepting_work"_s,
         u"Agents cannot send messages to themselves."_s},
        {u"@retired"_s, std::nullopt, u"recipient_deleted_or_unavailable"_s,
         u"Retired is not available."_s},
        {u"@closed"_s, std::nullopt, u"recipient_not_accepting_work"_s,
         u"Closed does not accept incoming Work."_s},
        // Found, but its own stored alias breaks the rule.
        {u"@shouty"_s, std::nullopt, u"recipient_not_accepting_work"_s,
         u"Shouty does not accept incoming Work."_s},
        {u"@spaced"_s, u"15"_s, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alias.toStdString());
        const AgentDirectoryValidationResult result =
            co_await directory().validateRecipient(c.alias, u"10"_s);
        // Turning a null agent into nullopt lets refusals be compared without dereferencing it.
        EXPECT_EQ(result.agent ? std::optional(result.agent->id) : std::nullopt, c.agentId);
        EXPECT_EQ(result.errorCode, c.code);
        EXPECT_EQ(result.message, c.message);
    }
}

CORO_TEST_F(AgentDirectoryServiceTest, SnapshotsShowNameAndAliasOrADeletedAgent)
{
    putAgent(u"1"_s, u"Writer"_s, "@writer");
    putAgent(u"2"_s, u"Nameless"_s, nullptr);

    const AgentDisplaySnapshot writer = co_await directory().snapshotFor(u"1"_s);
    EXPECT_EQ(writer, (AgentDisplaySnapshot{u"Writer"_s, u"@writer"_s}));
    const AgentDisplaySnapshot nameless = co_await directory().snapshotFor(u"2"_s);
    EXPECT_EQ(nameless, (AgentDisplaySnapshot{u"Nameless"_s, std::nullopt}));
    // An id without a record gives a placeholder name and no alias, so a caller can still show
    // something for an agent that is gone.
    const AgentDisplaySnapshot gone = co_await directory().snapshotFor(u"99"_s);
    EXPECT_EQ(gone.displayName, u"Deleted agent"_s);
    EXPECT_EQ(gone.alias, std::nullopt);
}

} // namespace
