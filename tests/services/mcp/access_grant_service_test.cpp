#include "services/mcp/access_grant_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/execution_session.h"
#include "models/file_io.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class AccessGrantServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_service = std::make_unique<AccessGrantService>(AppPaths::instance());
    }

    void TearDown() override
    {
        m_service.reset();
        TestEnvironment::TearDown();
    }

    AccessGrantService &service() { return *m_service; }

    QString grantsPath() const { return underAgents(u"a1/tovrinai/access_grants.json"_s); }

    static Json grant(const QString &agentId, const QString &serverId, const QString &path)
    {
        Json json = Json::object();
        json["id"] = "grant_1";
        json["agentId"] = agentId;
        json["mcpServerId"] = serverId;
        json["path"] = path;
        json["scope"] = "file";
        json["access"] = "write";
        return json;
    }

private:
    std::unique_ptr<AccessGrantService> m_service;
};

} // namespace

CORO_TEST_F(AccessGrantServiceTest, MatchesOnlyTheAgentsFileGrantsForTheExactPath)
{
    const QString file = u"tovrinai_agent_file"_s;
    Json grants = Json::array();
    grants.push_back(grant(u"a1"_s, file, u"/srv/shared/report.md"_s));
    grants.push_back(grant(u"a2"_s, file, u"/srv/other.md"_s));
    grants.push_back(grant(u"a1"_s, u"filesystem"_s, u"/srv/mcp.md"_s));
    grants.push_back("not an object");
    Json document = Json::object();
    document["version"] = 1;
    document["grants"] = grants;
    FileIo::writeTextAtomic(grantsPath(), dumpPretty(document));

    struct Case
    {
        QString path;
        bool granted;
    };
    const Case cases[] = {
        {u"/srv/shared/report.md"_s, true},  {u"  /srv/shared/report.md "_s, true},
        {u"/srv/shared/REPORT.md"_s, false}, {u"/srv/shared"_s, false},
        {u"/srv/other.md"_s, false},         {u"/srv/mcp.md"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const bool granted =
            co_await service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, c.path);
        EXPECT_EQ(granted, c.granted);
    }
}

CORO_TEST_F(AccessGrantServiceTest, ReadsTheRunsGrantsFromItsSession)
{
    ExecutionSessionService sessions(AppPaths::instance());
    const JsonObjectList none;
    ExecutionSession session =
        co_await sessions.createSession(u"a1"_s, std::nullopt, none, none, std::nullopt);
    session.mcpAccessGrants = {grant(u"a1"_s, u"tovrinai_agent_file"_s, u"/data/run.csv"_s),
                               grant(u"a2"_s, u"tovrinai_agent_file"_s, u"/data/a2.csv"_s)};
    co_await sessions.saveSession(session);

    const std::optional<QString> id = session.id;
    const bool forRun = co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/run.csv"_s);
    const bool otherAgent =
        co_await service().hasAgentFileReadGrant(u"a1"_s, id, u"/data/a2.csv"_s);
    const bool withoutRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, u"/data/run.csv"_s);
    const std::optional<QString> blank = u"  "_s;
    const bool blankRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, blank, u"/data/run.csv"_s);
    const std::optional<QString> missing = u"exec_1"_s;
    const bool missingRun =
        co_await service().hasAgentFileReadGrant(u"a1"_s, missing, u"/data/run.csv"_s);
    EXPECT_TRUE(forRun);
    EXPECT_FALSE(otherAgent);
    EXPECT_FALSE(withoutRun);
    EXPECT_FALSE(blankRun);
    EXPECT_FALSE(missingRun);
}

CORO_TEST_F(AccessGrantServiceTest, MalformedGrantsFileFails)
{
    FileIo::writeTextAtomic(grantsPath(), u"{\"grants\": ["_s);
    const std::optional<FormatException> error = co_await test::throwsA<FormatException>(
        service().hasAgentFileReadGrant(u"a1"_s, std::nullopt, u"/x"_s));
    EXPECT_TRUE(error);
}
