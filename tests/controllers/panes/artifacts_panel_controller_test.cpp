/*
 * Tests the artifacts panel: the text rules for its rows, and the controller that lists an agent's
 * files and splits them into recent changes and latest logs. Most tests put files with fixed
 * modification times into a test environment, set an agent and wait until no listing task runs.
 * Where timing matters, a gate replaces the real lister and holds chosen listings open, so that
 * loading states and late results can be observed. The fixture also records when each listing
 * starts, which is how the throttling of repeated input changes is measured.
 */
#include "controllers/panes/artifacts_panel_controller.h"

#include "controllers/panes/artifacts_panel_rules.h"
#include "log_capture.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// A listing seam: every listing gives one log named after its agent, the agent "broken" fails,
// and listings of the held agents wait until the gate opens.
class ListingGate final : public QObject
{
    Q_OBJECT

public:
    // Takes the agent ids whose listings wait for open(); others finish without waiting.
    explicit ListingGate(QStringList held)
        : m_held(std::move(held))
    {
    }

    // Emptying the list first means listings started from now on no longer wait, while the signal
    // wakes those already suspended.
    void open()
    {
        m_held.clear();
        Q_EMIT opened();
    }

    // The returned function refers to this gate, so the gate must outlive the listings started
    // through it.
    ArtifactsPanelController::Lister lister()
    {
        return [this](QString agentId) { return list(std::move(agentId)); };
    }

Q_SIGNALS:
    void opened();

private:
    // The id is taken by value because the coroutine may be suspended long after the caller's
    // string is gone.
    QCoro::Task<QList<AgentWorkspaceEntry>> list(QString agentId)
    {
        if (m_held.contains(agentId)) {
            co_await qCoro(this, &ListingGate::opened);
        }
        // Checked inside the coroutine, so the failure reaches whoever awaits the listing and not
        // the code that starts it.
        if (agentId == u"broken"_s) {
            throw StateError(u"disk gone"_s);
        }
        AgentWorkspaceEntry entry;
        entry.workspacePath = u"./logs/"_s + agentId + u".log"_s;
        entry.category = u"log"_s;
        entry.section = u"logs"_s;
        co_return QList<AgentWorkspaceEntry>{entry};
    }

    QStringList m_held;
};

// Makes a new object on each call. Two results with the same id are the same agent to the panel,
// which the burst test relies on.
std::shared_ptr<Agent> makeAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
}

// Keeps the order of the entries, so comparisons with it also check the sorting.
QStringList pathsOf(const QList<AgentWorkspaceEntry> &entries)
{
    QStringList paths;
    for (const AgentWorkspaceEntry &entry : entries) {
        paths.append(entry.workspacePath);
    }
    return paths;
}

// Files get fixed times because the panel sorts by modification time; files written in quick
// succession would otherwise have nearly equal times and an unreliable order.
class ArtifactsPanelControllerTest : public test::TestEnvironment
{
protected:
    // Writes a file below the agent folder, modified the given minutes after a fixed moment.
    void put(const QString &agent, const QString &relative, int minute, qint64 size = 1)
    {
        putUnderAgents(agent + u'/' + relative, QByteArray(size, 'x'));
        QFile file(underAgents(agent + u'/' + relative));
        // The file is opened again because setFileTime works on an open file only.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime base(QDate(2026, 3, 4), QTime(9, 0));
        // Minute 60 gives 10:00 on the base day, in local time.
        ASSERT_TRUE(file.setFileTime(base.addSecs(minute * 60), QFileDevice::FileModificationTime));
    }

    // The memory files a listing would otherwise create with the current time.
    void putMemory(const QString &agent)
    {
        // Both files get minute 0, which makes them the oldest. On this tie the freeform file is
        // expected before the key-value file.
        put(agent, u"memory/memory_key_value.json"_s, 0);
        put(agent, u"memory/memory_freeform.md"_s, 0);
    }

    std::unique_ptr<ArtifactsPanelController> makePanel()
    {
        auto panel = std::make_unique<ArtifactsPanelController>(AppPaths::instance());
        // Connected before any agent is set, so the very first listing is recorded too. The panel
        // is the context object, which ends the connection together with it.
        QObject::connect(panel.get(), &ArtifactsPanelController::listingStarted, panel.get(),
                         [this] { listingTimes.push_back(clock.nsecsElapsed() / 1'000'000.0); });
        clock.start();
        return panel;
    }

    // Waits for running tasks and not for isLoading(), because background relistings run without
    // showing progress.
    static void waitListed(ArtifactsPanelController &panel)
    {
        ASSERT_TRUE(test::waitUntil([&] { return panel.tasks().running().isEmpty(); }));
    }

    QElapsedTimer clock;
    // Start times in milliseconds since makePanel(), in the order the listings began.
    std::vector<double> listingTimes;
};

TEST(ArtifactsPanelRulesTest, SizesLabelsAndIcons)
{
    // The unit is chosen before rounding: 1048575 bytes are still below 1 MB and come out as
    // 1024.0 KB. MB is the largest unit, so 2 to the power of 41 bytes read as 2097152.0 MB.
    const std::pair<qint64, QString> sizes[] = {
        {0, u"0 B"_s},
        {1023, u"1023 B"_s},
        {1024, u"1.0 KB"_s},
        {1048575, u"1024.0 KB"_s},
        {1048576, u"1.0 MB"_s},
        {1536, u"1.5 KB"_s},
        {2199023255552, u"2097152.0 MB"_s},
    };
    for (const auto &[bytes, text] : sizes) {
        EXPECT_EQ(fileSizeText(bytes), text) << bytes;
    }
    // An unknown category gets the label and icon of a plain file; its own text does not appear in
    // the label.
    const struct
    {
        QString category;
        QString kind;
        QString icon;
    } categories[] = {
        {u"report"_s, u"Report"_s, u"article"_s},
        {u"log"_s, u"Log"_s, u"receipt"_s},
        {u"data"_s, u"Dataset"_s, u"table_chart"_s},
        {u"document"_s, u"Document"_s, u"description"_s},
        {u"file"_s, u"File"_s, u"insert_drive_file"_s},
        {u"<b>"_s, u"File"_s, u"insert_drive_file"_s},
    };
    for (const auto &c : categories) {
        EXPECT_EQ(artifactKindLabel(c.category), c.kind);
        EXPECT_EQ(artifactIconName(c.category), c.icon);
    }
    const std::pair<QString, QString> sections[] = {
        {u"root"_s, u"Workspace root"_s}, {u"memory"_s, u"./memory"_s}, {u"logs"_s, u"./logs"_s},
        {u"files"_s, u"./files"_s},       {u""_s, u"./files"_s},
    };
    for (const auto &[section, label] : sections) {
        EXPECT_EQ(artifactSourceLabel(section), label);
    }
}

TEST_F(ArtifactsPanelControllerTest, FilterChoosesRecentChangesWhileLatestLogsStay)
{
    putMemory(u"a1"_s);
    put(u"a1"_s, u"files/q1/reports/sales.md"_s, 60, 2048);
    put(u"a1"_s, u"logs/run.log"_s, 50);
    put(u"a1"_s, u"logs/a.log"_s, 40);
    put(u"a1"_s, u"files/data.csv"_s, 30);
    put(u"a1"_s, u"logs/b.log"_s, 20);
    put(u"a1"_s, u"logs/c.log"_s, 10);
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), {});
    waitListed(*panel);
    EXPECT_FALSE(panel->isLoading());

    // The three newest logs, from minutes 50, 40 and 20. The log from minute 10 is left out here,
    // although the "log" filter below lists all four.
    const QStringList latestLogs = {u"./logs/run.log"_s, u"./logs/a.log"_s, u"./logs/b.log"_s};
    const struct
    {
        QString filter;
        // Newest first. The memory files take part in the filters: the JSON one counts as data,
        // the Markdown one as a document.
        QStringList recent;
    } cases[] = {
        {u"report"_s, {u"./files/q1/reports/sales.md"_s}},
        {u"log"_s, {u"./logs/run.log"_s, u"./logs/a.log"_s, u"./logs/b.log"_s, u"./logs/c.log"_s}},
        {u"data"_s, {u"./files/data.csv"_s, u"./memory/memory_key_value.json"_s}},
        {u"document"_s, {u"./memory/memory_freeform.md"_s}},
        {u"all"_s,
         {u"./files/q1/reports/sales.md"_s, u"./logs/run.log"_s, u"./logs/a.log"_s,
          u"./files/data.csv"_s, u"./logs/b.log"_s, u"./logs/c.log"_s,
          u"./memory/memory_freeform.md"_s, u"./memory/memory_key_value.json"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        panel->setFilter(c.filter);
        // The lists follow at once; the relisting brings the same files.
        for (int pass = 0; pass < 2; ++pass) {
            // The first pass checks lists filtered from the entries already held, before any
            // waiting; the second checks that the relisting did not disturb them.
            EXPECT_EQ(panel->filter(), c.filter);
            EXPECT_EQ(pathsOf(panel->recentChanges()->entries()), c.recent);
            EXPECT_EQ(pathsOf(panel->latestLogs()->entries()), latestLogs);
            waitListed(*panel);
        }
    }

    const ArtifactListModel &recent = *panel->recentChanges();
    // Kind, source folder, size and time: 2048 bytes give 2.0 KB and minute 60 gives 10:00. The
    // source label names the top folder only, while the tooltip holds the full path.
    EXPECT_EQ(recent.index(0).data(ArtifactListModel::metaRole).toString(),
              u"Report  |  ./files  |  2.0 KB  |  2026-03-04 10:00"_s);
    EXPECT_EQ(recent.index(0).data(Qt::ToolTipRole).toString(), u"./files/q1/reports/sales.md"_s);
    EXPECT_EQ(recent.index(0).data(ArtifactListModel::iconRole).toString(), u"article"_s);
}

TEST_F(ArtifactsPanelControllerTest, FilterSurvivesRefreshAndAgentChange)
{
    putMemory(u"a1"_s);
    put(u"a1"_s, u"files/q1/reports/sales.md"_s, 60);
    putMemory(u"a2"_s);
    put(u"a2"_s, u"logs/x.log"_s, 5);
    putMemory(u"a3"_s);
    put(u"a3"_s, u"files/notes.md"_s, 5);
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), {});
    // Set while the first listing may still be running, so the filter must also apply to results
    // that arrive later.
    panel->setFilter(u"report"_s);
    waitListed(*panel);
    panel->refresh();
    waitListed(*panel);
    EXPECT_EQ(pathsOf(panel->recentChanges()->entries()),
              QStringList{u"./files/q1/reports/sales.md"_s});
    EXPECT_FALSE(panel->hasLatestLogs());

    // An agent without reports: the list is empty but the chips and the logs card stay.
    panel->setInputs(makeAgent(u"a2"_s), {});
    // Checked without a wait, so the old entries have to be dropped inside setInputs and not when
    // the new listing arrives.
    EXPECT_FALSE(pathsOf(panel->entries()).contains(u"./files/q1/reports/sales.md"_s))
        << "the old agent's files are gone at once";
    waitListed(*panel);
    EXPECT_EQ(panel->filter(), u"report"_s);
    // entries() is not filtered. It lets the view tell an agent without files from a filter that
    // matches nothing.
    EXPECT_FALSE(panel->entries().isEmpty());
    EXPECT_EQ(panel->recentChanges()->rowCount(), 0);
    EXPECT_EQ(pathsOf(panel->latestLogs()->entries()), QStringList{u"./logs/x.log"_s});

    panel->setInputs(makeAgent(u"a3"_s), {});
    waitListed(*panel);
    EXPECT_FALSE(panel->hasLatestLogs());

    // Without an agent there is nothing to list, so the panel is empty and idle at once; the
    // filter is kept for the next agent.
    panel->setInputs(nullptr, {});
    EXPECT_FALSE(panel->isLoading());
    EXPECT_TRUE(panel->entries().isEmpty());
    EXPECT_EQ(panel->filter(), u"report"_s);
}

TEST_F(ArtifactsPanelControllerTest, OpenPassesTheWorkspacePathAndSurvivesAThrowingCallback)
{
    put(u"a1"_s, u"files/reports/q1.md"_s, 60);
    put(u"a1"_s, u"logs/run.log"_s, 50);
    QStringList opened;
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), [&](const QString &path) { opened.append(path); });
    waitListed(*panel);
    // Copied, because the first log is opened again after the second setInputs. The iterator into
    // recent is only used before that call.
    const QList<AgentWorkspaceEntry> logs = panel->latestLogs()->entries();
    ASSERT_EQ(logs.size(), 1);
    // The memory files a listing creates are newer: the file is found by its path.
    const QList<AgentWorkspaceEntry> &recent = panel->recentChanges()->entries();
    const auto file = std::find_if(recent.begin(), recent.end(), [](const auto &entry) {
        return entry.workspacePath == u"./files/reports/q1.md"_s;
    });
    ASSERT_NE(file, recent.end());
    panel->open(*file);
    panel->open(logs.first());
    EXPECT_EQ(opened, (QStringList{u"./files/reports/q1.md"_s, u"./logs/run.log"_s}));

    // The agent is the same, but the new callback has to replace the old one right away.
    panel->setInputs(makeAgent(u"a1"_s), [](const QString &) { throw StateError(u"boom"_s); });
    test::LogCapture capture;
    panel->open(logs.first());
    // The exception must end inside open() and leave its text in the log; if it escaped, the test
    // would fail here.
    EXPECT_TRUE(capture.anyContains(u"boom"_s));
}

TEST_F(ArtifactsPanelControllerTest, InputBurstsRelistAtMostOncePerIntervalAndAfterTheBurst)
{
    put(u"a1"_s, u"logs/run.log"_s, 50);
    auto panel = makePanel();
    const auto agent = makeAgent(u"a1"_s);
    panel->setInputs(agent, {});
    // The first listing starts within setInputs itself, with no delay for the interval.
    ASSERT_EQ(listingTimes.size(), 1u);
    waitListed(*panel);

    // A run streaming deltas: the main screen rebuilds as fast as events come.
    double lastUpdate = 0;
    while (clock.elapsed() < 700) {
        // A new Agent object with the same id must not count as a change of agent, which would
        // clear the entries and show progress.
        panel->setInputs(makeAgent(u"a1"_s), {});
        EXPECT_FALSE(panel->isLoading()) << "background relistings show no progress";
        // Noted after the call, so a listing started by that same call lies before it.
        lastUpdate = clock.nsecsElapsed() / 1'000'000.0;
        // Lets timers and suspended listings proceed; without it the loop would block them until
        // the burst is over.
        QCoreApplication::processEvents();
    }
    const size_t duringBurst = listingTimes.size();
    // A listing must start after the last update, or changes made late in the burst would not
    // appear until the next input.
    ASSERT_TRUE(test::waitUntil(
        [&] { return listingTimes.back() >= lastUpdate && panel->tasks().running().isEmpty(); }));
    // The first listing and at least one more within the 700 ms, so a steady stream of updates
    // cannot postpone relisting until it stops.
    EXPECT_GE(duringBurst, 2u);
    for (size_t i = 1; i < listingTimes.size(); ++i) {
        // Holds for each neighbouring pair, including the listing after the burst: starts at 0,
        // 250 and 500 ms pass, 0 and 200 ms do not.
        EXPECT_GE(listingTimes[i] - listingTimes[i - 1], 249.0) << i;
    }

    // Refresh lists at once, whatever the interval, and shows progress while it reads.
    ListingGate gate({u"a1"_s});
    // The gate holds the refresh open; a quick listing could be over before isLoading() is
    // checked.
    panel->setListerForTesting(gate.lister());
    const size_t before = listingTimes.size();
    panel->refresh();
    // Counted directly after the call, so refresh() has to start the listing itself and not leave
    // it to a timer.
    EXPECT_EQ(listingTimes.size(), before + 1);
    EXPECT_TRUE(panel->isLoading());
    gate.open();
    waitListed(*panel);
    EXPECT_FALSE(panel->isLoading());
}

TEST_F(ArtifactsPanelControllerTest, LateAndFailedListingsAreHandled)
{
    ListingGate gate({u"old"_s});
    auto panel = makePanel();
    panel->setListerForTesting(gate.lister());
    panel->setInputs(makeAgent(u"old"_s), {});
    EXPECT_TRUE(panel->isLoading()) << "the first listing of an agent shows progress";
    // Changes the agent while the listing for "old" is still waiting at the gate.
    panel->setInputs(makeAgent(u"new"_s), {});
    // Waits on isLoading() because the held listing may still be running, in which case
    // waitListed() would not return before the gate opens.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(pathsOf(panel->entries()), QStringList{u"./logs/new.log"_s});
    gate.open();
    waitListed(*panel);
    // The result for "old" arrives last but belongs to an agent no longer shown, so it must not
    // replace the newer entries.
    EXPECT_EQ(pathsOf(panel->entries()), QStringList{u"./logs/new.log"_s});

    panel->setInputs(makeAgent(u"broken"_s), {});
    waitListed(*panel);
    // A failed listing still ends its task and the progress display. The list is empty, with no
    // entries left over from "new", and hasFailed() tells this from an agent without files.
    EXPECT_TRUE(panel->hasFailed());
    EXPECT_TRUE(panel->entries().isEmpty());
    EXPECT_FALSE(panel->isLoading());
}

} // namespace
} // namespace tovrin

#include "artifacts_panel_controller_test.moc"
