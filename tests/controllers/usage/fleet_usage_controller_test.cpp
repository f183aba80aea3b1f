#include "controllers/usage/fleet_usage_controller.h"

#include "controllers/usage/usage_formats.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/llm/llm_usage_service.h"
#include "usage_logs.h"
#include "wait.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::hoursAgo;
using test::UsageCall;
using test::waitUntil;

std::shared_ptr<Agent> fleetAgent(const QString &id, const QString &name)
{
    return std::make_shared<Agent>(id, name, Timestamp::now());
}

class FleetUsageControllerTest : public test::ServiceTest<LlmUsageService>
{
protected:
    void TearDown() override
    {
        controller.reset();
        ServiceTest::TearDown();
    }

    void writeLog(const QString &agentId, const QList<UsageCall> &calls)
    {
        test::writeUsageLog(agentsRoot(), agentId, calls);
    }

    FleetUsagePageInputs inputsFor(const QList<std::shared_ptr<Agent>> *list)
    {
        FleetUsagePageInputs inputs;
        inputs.agents = list;
        inputs.usageService = &service();
        inputs.onBack = [this] { ++backs; };
        inputs.onOpenAgentUsage = [this](const QString &agentId) { opened.append(agentId); };
        return inputs;
    }

    // A controller shown over list, its first summary finished.
    FleetUsageController &openOver(const QList<std::shared_ptr<Agent>> &list)
    {
        agents = list;
        controller = std::make_unique<FleetUsageController>();
        controller->setInputs(inputsFor(&agents));
        controller->shown();
        EXPECT_TRUE(settled());
        return *controller;
    }

    bool settled()
    {
        return waitUntil([this] { return !controller->isSummarising(); });
    }

    static QStringList tileTexts(const FleetUsageController &page)
    {
        QStringList texts;
        for (const UsageStatTile &tile : page.statTiles()) {
            texts.append(tile.label + u'|' + tile.value + u'|' + tile.caption);
        }
        return texts;
    }

    QVariant rowData(int row, int role) const
    {
        const FleetAgentListModel &rows = controller->agentRows();
        return rows.data(rows.index(row), role);
    }

    QList<std::shared_ptr<Agent>> agents;
    std::unique_ptr<FleetUsageController> controller;
    int backs = 0;
    QStringList opened;
};

TEST_F(FleetUsageControllerTest, TilesBarsProvidersAndAgentRows)
{
    // Three calls with 1,000,000 tokens in all: two of a1's, a day apart, and one of a2's
    // with only cache reads (Anthropic counts them apart from the input).
    writeLog(u"a1"_s,
             {
                 {hoursAgo(30), u"gpt-5.5"_s, u"openai"_s, 600000, 100000, 1.25},
                 {hoursAgo(1), u"gpt-5.4"_s, u"openai"_s, 240000, 60000, std::nullopt, 30000},
             });
    writeLog(u"a2"_s, {{hoursAgo(2), u"claude-haiku-4-5"_s, u"anthropic"_s, 0, 0, 0.0009, 5000}});
    // a3 has nothing in the window; a4 is not listed.
    writeLog(u"a3"_s, {{hoursAgo(24 * 40), u"gpt-5.5"_s, u"openai"_s, 999, 999, 1.0}});
    writeLog(u"a4"_s, {{hoursAgo(3), u"gpt-5.5"_s, u"openai"_s, 5000000, 0, 9.0}});
    FleetUsageController &page =
        openOver({fleetAgent(u"a1"_s, u"Researcher"_s), fleetAgent(u"a2"_s, u"Cacher"_s),
                  fleetAgent(u"a3"_s, u"Idle"_s)});
    ASSERT_EQ(page.status(), FleetUsageController::Status::loaded);

    EXPECT_EQ(tileTexts(page), (QStringList{
                                   u"TOTAL TOKENS|1.0M|840.0K in · 160.0K out"_s,
                                   u"ESTIMATED COST|~$1.25|"_s,
                                   u"ACTIVE AGENTS|2|with usage in range"_s,
                                   u"LLM CALLS|3|333.3K tokens / call avg"_s,
                               }));

    const QList<UsageDailyBar> bars = page.dailyBars();
    ASSERT_GE(bars.size(), 1);
    double tallest = 0;
    for (const UsageDailyBar &bar : bars) {
        tallest = std::max(tallest, bar.fraction);
        EXPECT_GE(bar.fraction, 0.02);
    }
    EXPECT_DOUBLE_EQ(tallest, 1.0);
    EXPECT_TRUE(bars.last().tooltip.startsWith(formatUsageDay(hoursAgo(1)) + u'\n'))
        << bars.last().tooltip.toStdString();
    EXPECT_TRUE(bars.last().tooltip.endsWith(u" tokens"_s));

    const QList<UsageProviderRow> providers = page.providerRows();
    ASSERT_EQ(providers.size(), 2);
    EXPECT_EQ(providers[0].provider, u"openai"_s);
    EXPECT_EQ(providers[0].detail, u"1.0M tokens · 1 agent(s)"_s);
    EXPECT_EQ(providers[0].cost, u"~$1.25"_s);
    EXPECT_EQ(providers[1].provider, u"anthropic"_s);
    EXPECT_EQ(providers[1].detail, u"0 tokens · 1 agent(s)"_s);
    EXPECT_EQ(providers[1].cost, u"~$0.0009"_s);

    ASSERT_EQ(page.agentRows().rowCount(), 2);
    EXPECT_EQ(rowData(0, Qt::DisplayRole).toString(), u"Researcher"_s);
    // Of equal counts the newest model.
    EXPECT_EQ(rowData(0, FleetAgentListModel::topModelRole).toString(), u"gpt-5.4"_s);
    EXPECT_EQ(rowData(0, FleetAgentListModel::callsRole).toString(), u"2"_s);
    EXPECT_EQ(rowData(0, FleetAgentListModel::freshRole).toString(), u"810.0K fresh"_s);
    EXPECT_EQ(rowData(0, FleetAgentListModel::cachedRole).toString(), u"30.0K cached"_s);
    EXPECT_EQ(rowData(0, FleetAgentListModel::outputRole).toString(), u"160.0K out"_s);
    EXPECT_EQ(rowData(0, FleetAgentListModel::costRole).toString(), u"~$1.25"_s);
    EXPECT_DOUBLE_EQ(rowData(0, FleetAgentListModel::barFractionRole).toDouble(), 1.0);
    // Only cache reads: no input or output tokens, the shortest bar.
    EXPECT_EQ(rowData(1, Qt::DisplayRole).toString(), u"Cacher"_s);
    EXPECT_EQ(rowData(1, FleetAgentListModel::cachedRole).toString(), u"5.0K cached"_s);
    EXPECT_DOUBLE_EQ(rowData(1, FleetAgentListModel::barFractionRole).toDouble(), 0.02);
    EXPECT_EQ(rowData(1, FleetAgentListModel::agentIdRole).toString(), u"a2"_s);
}

TEST_F(FleetUsageControllerTest, AWindowWithoutCostsAndAgentsWithoutTokens)
{
    writeLog(u"a1"_s,
             {{hoursAgo(5), u"llama3"_s, u"ollama"_s}, {hoursAgo(4), u"llama3"_s, u"ollama"_s}});
    writeLog(u"a2"_s, {{hoursAgo(3), {}, {}}});
    FleetUsageController &page =
        openOver({fleetAgent(u"a1"_s, u"Local"_s), fleetAgent(u"a2"_s, u"Blank"_s)});
    ASSERT_EQ(page.status(), FleetUsageController::Status::loaded);
    EXPECT_EQ(tileTexts(page), (QStringList{
                                   u"TOTAL TOKENS|0|0 in · 0 out"_s,
                                   u"ESTIMATED COST|—|"_s,
                                   u"ACTIVE AGENTS|2|with usage in range"_s,
                                   u"LLM CALLS|3|0 tokens / call avg"_s,
                               }));
    for (const UsageProviderRow &provider : page.providerRows()) {
        EXPECT_EQ(provider.cost, u"—"_s);
    }
    for (const UsageDailyBar &bar : page.dailyBars()) {
        EXPECT_DOUBLE_EQ(bar.fraction, 0.02);
    }
    ASSERT_EQ(page.agentRows().rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(rowData(row, FleetAgentListModel::costRole).toString(), u"—"_s);
        // No agent has input or output tokens: every bar is the shortest.
        EXPECT_DOUBLE_EQ(rowData(row, FleetAgentListModel::barFractionRole).toDouble(), 0.02);
    }
}

TEST_F(FleetUsageControllerTest, NamesComeFromTheListTheRowIsDrawnWith)
{
    writeLog(u"a1"_s, {{hoursAgo(2), u"m"_s, u"openai"_s, 10, 10}});
    writeLog(u"a2"_s, {{hoursAgo(2), u"m"_s, u"openai"_s, 5, 5}});
    FleetUsageController &page =
        openOver({fleetAgent(u"a1"_s, u"First"_s), fleetAgent(u"a1"_s, u"Second"_s),
                  fleetAgent(u"a2"_s, u"Writer"_s)});
    EXPECT_EQ(page.agentDisplayName(u"a1"_s), u"First"_s);
    EXPECT_EQ(page.agentDisplayName(u"zz"_s), u"zz"_s);

    // New inputs without a2 change the names shown but load nothing.
    const int results = page.resultNumber();
    const QList<std::shared_ptr<Agent>> shorter{fleetAgent(u"a1"_s, u"Renamed"_s)};
    page.setInputs(inputsFor(&shorter));
    page.shown();
    EXPECT_FALSE(page.isSummarising());
    EXPECT_EQ(page.resultNumber(), results);
    EXPECT_EQ(rowData(0, Qt::DisplayRole).toString(), u"Renamed"_s);
    EXPECT_EQ(rowData(1, Qt::DisplayRole).toString(), u"a2"_s);
    EXPECT_EQ(page.summary().activeAgents, 2);

    // Refresh summarises the agents of the inputs now held.
    page.refresh();
    ASSERT_TRUE(settled());
    EXPECT_EQ(page.summary().activeAgents, 1);
}

TEST_F(FleetUsageControllerTest, NoUsageAFailureAndAnEmptyList)
{
    EXPECT_EQ(openOver({}).status(), FleetUsageController::Status::empty);
    EXPECT_EQ(openOver({fleetAgent(u"a1"_s, u"Quiet"_s)}).status(),
              FleetUsageController::Status::empty);

    writeLog(u"a1"_s, {{hoursAgo(2), u"m"_s, u"openai"_s, 10, 10}});
    FileIo::writeBytesAtomic(agentsRoot() + u"/a2/usage/usage.jsonl"_s,
                             "{\"createdAt\":\"2026-03-05T10:00:00\",\"model\":\"caf\xE9\"}\n");
    FleetUsageController &page =
        openOver({fleetAgent(u"a1"_s, u"Fine"_s), fleetAgent(u"a2"_s, u"Broken"_s)});
    EXPECT_EQ(page.status(), FleetUsageController::Status::empty);
    EXPECT_EQ(page.agentRows().rowCount(), 0);
}

TEST_F(FleetUsageControllerTest, LeavingThePageDropsTheSummaryStillRunning)
{
    writeLog(u"a1"_s, {{hoursAgo(2), u"m"_s, u"openai"_s, 10, 10}});
    agents = {fleetAgent(u"a1"_s, u"Alpha"_s)};
    controller = std::make_unique<FleetUsageController>();
    controller->setInputs(inputsFor(&agents));
    // Not loaded before it is shown.
    EXPECT_FALSE(controller->isSummarising());
    controller->shown();
    ASSERT_TRUE(controller->isSummarising());
    int changes = 0;
    QObject::connect(controller.get(), &FleetUsageController::changed, [&] { ++changes; });
    controller->back();
    EXPECT_EQ(backs, 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->status(), FleetUsageController::Status::pending);
    EXPECT_EQ(controller->agentRows().rowCount(), 0);
    // A refresh after leaving does nothing either.
    controller->refresh();
    EXPECT_FALSE(controller->isSummarising());

    // A row opens its agent's usage, and the page is left.
    FleetUsageController &page = openOver(agents);
    page.openAgentUsage(u"a1"_s);
    EXPECT_EQ(opened, QStringList{u"a1"_s});
}

// Two summaries on workers at the same time give what one gives on this thread.
TEST_F(FleetUsageControllerTest, SummariesRunningTogetherAgreeWithOneOnThisThread)
{
    // Calls about 19 minutes apart, the oldest well outside the fleet's window (720 hours) and
    // none within minutes of its start.
    QList<UsageCall> calls;
    for (int i = 0; i < 3000; ++i) {
        calls.append({hoursAgo(i * 0.31), i % 3 ? u"gpt-5.5"_s : u"claude-haiku-4-5"_s,
                      i % 3 ? u"openai"_s : u"anthropic"_s, 1000 + i, 100 + i % 7, 0.001 * (i % 5),
                      i % 11, i % 13, i, i, i});
    }
    writeLog(u"a1"_s, calls);
    writeLog(u"a2"_s, calls.mid(0, 500));

    const QList<UsageEvent> events = QCoro::waitFor(service().listUsage(u"a1"_s));
    const QList<UsageDaySummary> expected = LlmUsageService::summarizeEvents(events);
    ASSERT_EQ(expected.size(), 30);

    auto first = service().summarize(u"a1"_s);
    auto second = service().summarize(u"a1"_s);
    const QStringList ids{u"a1"_s, u"a2"_s};
    auto fleetOne = service().summarizeFleet(ids);
    auto fleetTwo = service().summarizeFleet(ids);
    EXPECT_EQ(QCoro::waitFor(std::move(first)), expected);
    EXPECT_EQ(QCoro::waitFor(std::move(second)), expected);
    const FleetUsageSummary one = QCoro::waitFor(std::move(fleetOne));
    EXPECT_EQ(QCoro::waitFor(std::move(fleetTwo)), one);
    EXPECT_EQ(QCoro::waitFor(service().summarizeFleet(ids)), one);
    EXPECT_EQ(one.totalCalls, 2323 + 500);
    EXPECT_EQ(one.activeAgents, 2);
}

} // namespace
} // namespace tovrin
