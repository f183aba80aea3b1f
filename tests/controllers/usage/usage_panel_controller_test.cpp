/*
 * Drives the usage panel controller over usage logs on disk, summarised by an LlmUsageService, and
 * checks its status, its day texts and when it reads again. A test writes a log for an agent id,
 * hands the agent and the service to setInputs and calls shown. Summaries end later than the call
 * that starts them, so the tests wait before they look at loaded days. The fixture owns the
 * controller, and a test may replace or destroy it half-way.
 */
#include "controllers/usage/usage_panel_controller.h"

#include "models/agent.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/llm/llm_usage_service.h"
#include "usage_logs.h"
#include "wait.h"

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::UsageCall;
using test::waitUntil;

// The day titles expected below are local dates, so the calls are stamped in local time.
Timestamp marchAt(int day, int hour)
{
    return Timestamp::fromLocal(2026, 3, day, hour, 0);
}

// Each call makes a new Agent record, so two calls with one id stand for the same agent rebuilt.
// The agentLine checks rely on the name being "Name of " and the id.
std::shared_ptr<Agent> usageAgent(const QString &id, std::optional<QString> alias = std::nullopt)
{
    auto agent = std::make_shared<Agent>(id, u"Name of "_s + id, Timestamp::now());
    agent->alias = std::move(alias);
    return agent;
}

class UsagePanelControllerTest : public test::ServiceTest<LlmUsageService>
{
protected:
    void TearDown() override
    {
        // The controller was given the address of service(), so it goes before the base class
        // tears down.
        controller.reset();
        ServiceTest::TearDown();
    }

    void writeLog(const QString &agentId, const QList<UsageCall> &calls)
    {
        // Replaces the agent's whole log and does not append: after one call of 8 March is
        // written, the reload test sees that day alone.
        test::writeUsageLog(agentsRoot(), agentId, calls);
    }

    // A controller shown on agent, its first summary finished.
    UsagePanelController &openOn(std::shared_ptr<Agent> agent)
    {
        // A second call in one test destroys the earlier controller, so a reference returned
        // before must not be used any more.
        controller = std::make_unique<UsagePanelController>();
        controller->setInputs(std::move(agent), &service());
        controller->shown();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_TRUE(settled());
        return *controller;
    }

    // Any status but pending ends the wait, empty as well as loaded, so a caller that needs one of
    // them checks it afterwards.
    bool settled()
    {
        return waitUntil(
            [this] { return controller->status() != UsagePanelController::Status::pending; });
    }

    // Keeps the order of days(), which the checks expect to be newest first.
    QStringList dayTitles() const
    {
        QStringList titles;
        for (const UsageDaySummary &day : controller->days()) {
            titles.append(UsagePanelController::dayTexts(day).title);
        }
        return titles;
    }

    std::unique_ptr<UsagePanelController> controller;
};

TEST_F(UsagePanelControllerTest, DayAndModelTexts)
{
    // After the two token counts a call may give its cost, its cache reads and writes, and the
    // instr, tools and conv estimates. The three calls of gpt-5.4-mini add up to 999 in and 1000
    // out; with the fourth call 5 March has 1009 and 1020, hence 1.0K in / 1.0K out.
    writeLog(
        u"a1"_s,
        {
            // 5 March: three calls of one model without a cost, one without a model id.
            {marchAt(5, 9), u"gpt-5.4-mini"_s, u"openai"_s, 333, 400},
            {marchAt(5, 10), u"gpt-5.4-mini"_s, u"openai"_s, 333, 300},
            {marchAt(5, 11), u"gpt-5.4-mini"_s, u"openai"_s, 333, 300, std::nullopt, 0, 0, 1200,
             4200, 999},
            {marchAt(5, 12), {}, {}, 10, 20},
            // 6 March: cache reads only, both cache counts, and neither; two costs.
            {marchAt(6, 9), u"claude-sonnet-4-6"_s, u"anthropic"_s, 1000, 500, 0.021, 1500, 0},
            {marchAt(6, 10), u"claude-haiku-4-5"_s, u"anthropic"_s, 2000, 700, 0.0042, 2000, 500},
            {marchAt(6, 11), u"gpt-5.5"_s, u"openai"_s, 100, 50},
        });
    UsagePanelController &panel = openOn(usageAgent(u"a1"_s, u"@alpha"_s));
    ASSERT_EQ(panel.status(), UsagePanelController::Status::loaded);
    EXPECT_EQ(panel.agentLine(), u"Name of a1  @alpha"_s);
    ASSERT_EQ(dayTitles(), (QStringList{u"2026-03-06"_s, u"2026-03-05"_s}));

    const UsageDayTexts newer = UsagePanelController::dayTexts(panel.days().at(0));
    // The day has 3100 tokens in and 1250 out, and 1250 rounds up to 1.3K. The costs 0.021 and
    // 0.0042 add up to 0.0252, shown as ~$0.03; the call without a cost does not hide the sum.
    EXPECT_EQ(newer.subtitle, u"3.1K in / 1.3K out   ~$0.03"_s);
    ASSERT_EQ(newer.models.size(), 3);
    // Equal call counts keep the newest model first.
    const UsageModelTexts &neither = newer.models.at(0);
    EXPECT_EQ(neither.title, u"gpt-5.5"_s);
    EXPECT_EQ(neither.cache, QString());
    EXPECT_EQ(neither.cost, QString());
    const UsageModelTexts &both = newer.models.at(1);
    EXPECT_EQ(both.title, u"claude-haiku-4-5"_s);
    EXPECT_EQ(both.calls, u"1 call(s) · anthropic"_s);
    EXPECT_EQ(both.cache, u"cache: 2.0K read · 500 write (real, provider-reported)"_s);
    EXPECT_EQ(both.tokens, u"2.0K in / 700 out"_s);
    EXPECT_EQ(both.cost, u"~$0.0042"_s);
    const UsageModelTexts &readOnly = newer.models.at(2);
    // A write count of 0 leaves out the write part; with both counts 0, as for gpt-5.5 above, the
    // whole text is empty.
    EXPECT_EQ(readOnly.cache, u"cache: 1.5K read (real, provider-reported)"_s);
    EXPECT_EQ(readOnly.cost, u"~$0.02"_s);

    const UsageDayTexts older = UsagePanelController::dayTexts(panel.days().at(1));
    // No model of the day has a cost: the subtitle has none.
    EXPECT_EQ(older.subtitle, u"1.0K in / 1.0K out"_s);
    ASSERT_EQ(older.models.size(), 2);
    const UsageModelTexts &three = older.models.at(0);
    EXPECT_EQ(three.title, u"gpt-5.4-mini"_s);
    EXPECT_EQ(three.calls, u"3 call(s) · openai"_s);
    EXPECT_EQ(three.tokens, u"999 in / 1.0K out"_s);
    EXPECT_EQ(three.estimates, u"instr ~1.2K · tools ~4.2K · conv ~999"_s);
    EXPECT_EQ(three.cache, QString());
    const UsageModelTexts &unknown = older.models.at(1);
    EXPECT_EQ(unknown.title, u"(unknown model)"_s);
    // Without a provider the separator stays, so the text ends in a blank.
    EXPECT_EQ(unknown.calls, u"1 call(s) · "_s);
    EXPECT_EQ(unknown.estimates, u"instr ~0 · tools ~0 · conv ~0"_s);
}

TEST_F(UsagePanelControllerTest, LoadsWhenShownForAnotherAgentAndOnRefreshOnly)
{
    writeLog(u"a1"_s, {{marchAt(5, 9), u"m1"_s}});
    writeLog(u"a2"_s, {{marchAt(7, 9), u"m2"_s}});
    controller = std::make_unique<UsagePanelController>();
    int changes = 0;
    QObject::connect(controller.get(), &UsagePanelController::changed, [&] { ++changes; });
    // Nothing is read before the panel is shown.
    controller->setInputs(usageAgent(u"a1"_s), &service());
    // Gives a load that was started too early the chance to run; without it, pending would prove
    // little.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->status(), UsagePanelController::Status::pending);
    EXPECT_TRUE(controller->days().isEmpty());
    controller->shown();
    ASSERT_TRUE(settled());
    EXPECT_EQ(dayTitles(), QStringList{u"2026-03-05"_s});

    // A call recorded now is not noticed by the same agent rebuilt (a new record, same id)...
    writeLog(u"a1"_s, {{marchAt(5, 9), u"m1"_s}, {marchAt(6, 9), u"m1"_s}});
    const int results = controller->resultNumber();
    auto renamed = usageAgent(u"a1"_s, u"@renamed"_s);
    controller->setInputs(renamed, &service());
    controller->shown();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->status(), UsagePanelController::Status::loaded);
    // The same number means that no further result came in, so the days still shown are those of
    // the first read.
    EXPECT_EQ(controller->resultNumber(), results);
    EXPECT_EQ(dayTitles(), QStringList{u"2026-03-05"_s});
    // The new record is taken over for the agent line although its usage is not read again.
    EXPECT_EQ(controller->agentLine(), u"Name of a1  @renamed"_s);

    // ...while another agent loads, and coming back loads again.
    controller->setInputs(usageAgent(u"a2"_s), &service());
    // The panel has been shown already, so setInputs alone starts the load and puts the status
    // back to pending before it returns.
    EXPECT_EQ(controller->status(), UsagePanelController::Status::pending);
    ASSERT_TRUE(settled());
    EXPECT_EQ(dayTitles(), QStringList{u"2026-03-07"_s});
    controller->setInputs(renamed, &service());
    ASSERT_TRUE(settled());
    EXPECT_EQ(dayTitles(), (QStringList{u"2026-03-06"_s, u"2026-03-05"_s}));

    // Refresh reads again.
    writeLog(u"a1"_s, {{marchAt(8, 9), u"m1"_s}});
    controller->refresh();
    ASSERT_TRUE(settled());
    EXPECT_EQ(dayTitles(), QStringList{u"2026-03-08"_s});

    // No agent: nothing to read, no usage.
    controller->setInputs(nullptr, &service());
    EXPECT_FALSE(controller->hasAgent());
    EXPECT_EQ(controller->status(), UsagePanelController::Status::empty);
    EXPECT_TRUE(controller->days().isEmpty());
    EXPECT_GT(changes, 0);
}

TEST_F(UsagePanelControllerTest, AResultForAnAgentNoLongerShownIsDropped)
{
    writeLog(u"a1"_s, {{marchAt(5, 9), u"m1"_s}});
    writeLog(u"a2"_s, {{marchAt(7, 9), u"m2"_s}});
    controller = std::make_unique<UsagePanelController>();
    controller->setInputs(usageAgent(u"a1"_s), &service());
    controller->shown();
    // a1's summary still runs when the panel moves to a2, then to none.
    controller->setInputs(usageAgent(u"a2"_s), &service());
    ASSERT_TRUE(waitUntil([this] { return !controller->isSummarising(); }));
    EXPECT_EQ(controller->status(), UsagePanelController::Status::loaded);
    EXPECT_EQ(dayTitles(), QStringList{u"2026-03-07"_s});

    controller->refresh();
    controller->setInputs(nullptr, &service());
    // With no agent the status is empty at once, so waiting for the status could end while the
    // refresh still runs. Only after isSummarising turns false do the checks show that its result
    // was dropped.
    ASSERT_TRUE(waitUntil([this] { return !controller->isSummarising(); }));
    EXPECT_EQ(controller->status(), UsagePanelController::Status::empty);
    EXPECT_TRUE(controller->days().isEmpty());

    // Gone while summarising: the summary ends without touching it.
    controller->setInputs(usageAgent(u"a1"_s), &service());
    // Without a summary under way, destroying the controller would test nothing.
    ASSERT_TRUE(controller->isSummarising());
    controller.reset();
    // Another summary through the same service gives the abandoned one time to end, and shows that
    // the service still answers.
    ASSERT_TRUE(QCoro::waitFor(service().summarize(u"a1"_s)).size() == 1);
}

TEST_F(UsagePanelControllerTest, AFailedSummaryOrAnEmptyLogShowsNoUsage)
{
    // Bytes that are not UTF-8 make the log unreadable.
    FileIo::writeBytesAtomic(agentsRoot() + u"/a1/usage/usage.jsonl"_s,
                             "{\"createdAt\":\"2026-03-05T10:00:00\",\"model\":\"caf\xE9\"}\n");
    // A failed read ends in the same status as a log that is not there.
    EXPECT_EQ(openOn(usageAgent(u"a1"_s)).status(), UsagePanelController::Status::empty);
    EXPECT_TRUE(controller->days().isEmpty());

    // No log at all; and an agent without an alias ends its line with the two blanks.
    EXPECT_EQ(openOn(usageAgent(u"a3"_s)).status(), UsagePanelController::Status::empty);
    EXPECT_EQ(controller->agentLine(), u"Name of a3  "_s);

    // No service: no usage.
    controller = std::make_unique<UsagePanelController>();
    controller->setInputs(usageAgent(u"a1"_s), nullptr);
    controller->shown();
    // With nothing to summarise there is no wait: the status is empty as soon as shown returns.
    EXPECT_EQ(controller->status(), UsagePanelController::Status::empty);
}

} // namespace
} // namespace tovrin
