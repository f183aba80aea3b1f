/*
 * Renders the activity, execution history and scheduling panes into pictures and checks them by
 * widget and by pixel. Each test writes its data under the agents folder first, opens the pane in
 * a WidgetScreenshot, waits for the load to end, takes the picture and then measures it. Widgets
 * are found by their text through labelsReading, and colours are counted with the predicates that
 * near builds. Measurements hold for the last picture taken, so a change to the pane needs a new
 * take before it can be checked.
 */
#include "controllers/app_themes.h"
#include "controllers/panes/activity_panel_controller.h"
#include "controllers/panes/execution_history_controller.h"
#include "controllers/panes/scheduling_panel_controller.h"
#include "models/agent.h"
#include "models/json_support.h"
#include "pane_test.h"
#include "readability_check.h"
#include "services/a2a/activity_service.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/activity_panel.h"
#include "ui/panes/execution_history_panel.h"
#include "ui/panes/execution_transcript_view.h"
#include "ui/panes/scheduling_panel.h"
#include "ui/run_console/tool_snapshot_card.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// The labels and text blocks under root whose text is exactly text.
QList<QWidget *> labelsReading(QWidget *root, const QString &text)
{
    // The search goes through the whole tree and finds hidden widgets too, so a match says nothing
    // about being seen; expectShown asks the picture for that.
    QList<QWidget *> found;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text) {
            found.push_back(label);
        }
    }
    for (TextBlock *block : root->findChildren<TextBlock *>()) {
        if (block->text() == text) {
            found.push_back(block);
        }
    }
    return found;
}

class SchedulesAndHistoryScreenshotTest : public test::PaneTest
{
protected:
    // Every label reading one of texts is shown in the picture.
    void expectShown(const test::WidgetScreenshot &shot, QWidget *root, const QStringList &texts)
    {
        for (const QString &text : texts) {
            const QList<QWidget *> labels = labelsReading(root, text);
            // Without this check a text that no widget carries would pass, because the loop below
            // would have nothing to test.
            EXPECT_FALSE(labels.isEmpty()) << text.toStdString();
            for (QWidget *label : labels) {
                EXPECT_TRUE(shot.shows(label)) << text.toStdString();
            }
        }
    }

    // Builds a pixel test for countPixels. The colour and the tolerance are captured by value, so
    // the predicate stays valid after the call, and a distance equal to the tolerance still
    // counts.
    static auto near(const QColor &tone, int tolerance)
    {
        return [tone, tolerance](QColor c) { return test::colorDistance(c, tone) <= tolerance; };
    }
};

TEST_F(SchedulesAndHistoryScreenshotTest, ActivityListWithEveryIconAndAChip)
{
    const char *types[] = {"sent_work",       "failed_to_send_message", "received_work",
                           "queued_work",     "started_work_run",       "completed_work_run",
                           "failed_work_run", "dismissed_work",         "note"};
    // The log is JSON Lines: each event has to stay on one line of its own, hence the compact dump
    // and the line end after each.
    QString log;
    int minute = 0;
    for (const char *type : types) {
        ActivityEvent event;
        // The id takes minute before it is raised and the item id takes it after, so the first
        // event is act_0 at 09:00 with item a2a_1.
        event.id = u"act_%1"_s.arg(minute);
        event.agentId = u"a1"_s;
        event.type = QString::fromUtf8(type);
        event.createdAt = Timestamp::fromLocal(2026, 4, 1, 9, minute++);
        event.summary = u"Event of type "_s + event.type;
        event.agent2AgentItemId = u"a2a_%1"_s.arg(minute);
        log += dumpCompact(event.toJson()) + u'\n';
    }
    ActivityEvent delegated;
    delegated.id = u"act_99"_s;
    delegated.agentId = u"a1"_s;
    delegated.type = u"received_work"_s;
    // The loop ends at 09:08, so 10:00 makes this event the newest although it is appended last.
    // It therefore lands in row 0, where the chip is looked for.
    delegated.createdAt = Timestamp::fromLocal(2026, 4, 1, 10, 0);
    delegated.summary = u"Received Delegated Work from @boss"_s;
    delegated.runId = u"run_7"_s;
    // No other event in the log has metadata, so the chip can only come from this one.
    delegated.metadata = Json{{"coordinationMode", "delegated"}};
    log += dumpCompact(delegated.toJson()) + u'\n';
    putUnderAgents(u"a1/activity/activity.jsonl"_s, log);

    ActivityService service(AppPaths::instance());
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    agent->alias = u"@alpha"_s;
    auto *panel = new ActivityPanel(service, agent);
    test::WidgetScreenshot shot(panel, QSize(640, 640));
    // The list becomes visible when the log has been read; a picture taken earlier would show a
    // pane without rows.
    ASSERT_TRUE(waitUntil([&] { return panel->list()->isVisible(); }));
    ASSERT_TRUE(shot.take());
    // The saved path goes into the trace, so a failing check below names the picture to look at.
    SCOPED_TRACE(shot.save(u"activity_panel_dark"_s).toStdString());

    expectShown(shot, panel, {u"Activity"_s, u"Alpha  @alpha"_s});
    EXPECT_TRUE(shot.shows(panel->list()));
    // Nine events from the loop and the delegated one.
    EXPECT_EQ(panel->list()->model()->rowCount(), 10);
    // The chip of the first (newest) row in the primary colour.
    const QRect firstRow = panel->list()->visualRect(panel->list()->model()->index(0, 0));
    // visualRect counts from the viewport's corner, the picture from its own. With the viewport at
    // (10, 60) in the picture, a row at (0, 0) of the viewport is measured at (10, 60).
    const QRect rowOnScreen = firstRow.translated(shot.rectOf(panel->list()->viewport()).topLeft());
    // The chip is small and its edges are blended with the background, so the tolerance is wide
    // and a few dozen pixels are enough.
    EXPECT_GT(shot.countPixels(rowOnScreen, near(ThemeRoles::current().primary, 50)), 30);
}

TEST_F(SchedulesAndHistoryScreenshotTest, HistoryWithTwoSessionsAndAnExpandedSnapshot)
{
    ExecutionSessionService sessions(AppPaths::instance());
    // Session 1 is created at 09:01 and updated at 09:11, session 2 one minute later each. The
    // pane opens on exec_2, the newer one, and the texts expected below belong to it.
    for (int index = 1; index <= 2; ++index) {
        ExecutionSession session;
        session.id = u"exec_%1"_s.arg(index);
        session.agentId = u"a1"_s;
        session.status = index == 1 ? u"failed"_s : u"completed"_s;
        session.createdAt = Timestamp::fromLocal(2026, 4, 1, 9, index);
        session.updatedAt = Timestamp::fromLocal(2026, 4, 1, 9, 10 + index);
        // Only the failed session has an error. As exec_2 is the one shown, no "Last Error" label
        // may appear, which the check near the end relies on.
        session.lastError =
            index == 1 ? std::optional<QString>(u"Provider timed out"_s) : std::nullopt;
        session.lastResponseId = u"resp_%1"_s.arg(index);
        // The system message must not get a card: of these three messages only the last two count
        // in the rows checked below.
        session.messages = {Json{{"role", "system"}, {"content", "hidden"}},
                            Json{{"role", "user"}, {"content", "Summarise the inbox"}},
                            Json{{"role", "assistant"},
                                 {"content", "Three new messages; one needs a reply today."}}};
        session.remoteToolSnapshots = {parseJson(
            u"{\"timestamp\": \"2026-04-01T09:12:00.000\", \"turn\": \"initial\", \"provider\": "
            u"\"openai\", \"model\": \"gpt-5-nano\", \"toolNames\": [\"read_file\"], \"tools\": "
            u"[{\"name\": \"read_file\", \"description\": \"Reads a file\"}]}"_s)};
        // Blocks until the session is written, so both are on disk before the pane reads them.
        QCoro::waitFor(sessions.saveSession(session));
    }
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    auto *panel = new ExecutionHistoryPanel(AppPaths::instance(), agent);
    test::WidgetScreenshot shot(panel, QSize(1100, 760));
    ASSERT_TRUE(waitUntil([&] { return panel->list()->isVisible(); }));
    auto *card = panel->detail()->findChild<ToolSnapshotCard *>();
    ASSERT_NE(card, nullptr);
    // The code block doesn't exist until the card is expanded, so the card has to be opened before
    // the picture is taken.
    EXPECT_EQ(card->codeBlock(), nullptr);
    card->setExpanded(true);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"execution_history_panel"_s).toStdString());

    EXPECT_EQ(panel->list()->model()->rowCount(), 2);
    expectShown(shot, panel,
                {u"Execution History"_s, u"Execution exec_2"_s, u"Created"_s, u"Needs Input"_s,
                 u"resp_2"_s, u"Tools Sent To LLM"_s, u"Transcript"_s});
    // The two visible messages as cards below the summary: the user's role in the text colour,
    // the assistant's in the primary colour.
    ExecutionTranscriptView *detail = panel->detail();
    // Row 0 is the summary, row 1 the user's message and row 2 the assistant's. The count is
    // asserted because the rectangles below are taken by these numbers.
    ASSERT_EQ(detail->model()->rowCount(), 3);
    const QPoint origin = shot.rectOf(detail->viewport()).topLeft();
    const QRect user = detail->visualRect(detail->model()->index(1, 0)).translated(origin);
    const QRect assistant = detail->visualRect(detail->model()->index(2, 0)).translated(origin);
    // A card cut off by the picture's edge would give a pixel count that depends on the layout, so
    // the whole card must lie inside.
    EXPECT_TRUE(shot.image().rect().contains(assistant));
    EXPECT_GT(shot.countPixels(user, near(ThemeRoles::current().onSurface, 40)), 60);
    // Only the upper half is counted, where the role stands: a card 80 pixels high is measured
    // over its top 40. Primary colour further down doesn't help the check pass.
    EXPECT_GT(shot.countPixels(assistant.adjusted(0, 0, 0, -assistant.height() / 2),
                               near(ThemeRoles::current().primary, 40)),
              20);
    EXPECT_TRUE(labelsReading(panel, u"Last Error"_s).isEmpty());
    // Now that the card is expanded its block exists; the assert guards the two uses that follow.
    ASSERT_NE(card->codeBlock(), nullptr);
    EXPECT_TRUE(shot.shows(card->codeBlock()));
    EXPECT_TRUE(card->codeBlock()->toPlainText().contains(u"\"description\": \"Reads a file\""_s));
}

// A transcript of many cards at the smallest window size, scrolled into its middle, in both
// themes; the theme changes while the pane is open.
TEST_F(SchedulesAndHistoryScreenshotTest, LongTranscriptReadsInBothThemes)
{
    ExecutionSession session;
    session.id = u"exec_1"_s;
    session.agentId = u"a1"_s;
    session.status = u"completed"_s;
    session.createdAt = Timestamp::fromLocal(2026, 4, 1, 9, 0);
    session.updatedAt = Timestamp::fromLocal(2026, 4, 1, 9, 30);
    // 200 turns give 400 messages. The replies run from one to four lines, and each fifth one
    // comes from a tool: turn 4 is a tool message of one line, turn 7 an assistant message of
    // four. The cards thus differ in height and kind wherever the view is scrolled.
    for (int turn = 0; turn < 200; ++turn) {
        session.messages.push_back(Json{
            {"role", "user"}, {"content", u"Check the feeds, step %1."_s.arg(turn).toStdString()}});
        // Each repeat ends in a line break; trimming takes off the last one, so a reply doesn't
        // end in an empty line.
        session.messages.push_back(
            Json{{"role", turn % 5 == 4 ? "tool" : "assistant"},
                 {"content", u"Nothing unusual; the numbers moved within the usual range.\n"_s
                                 .repeated(1 + turn % 4)
                                 .trimmed()
                                 .toStdString()}});
    }
    // The service is a temporary that lives to the end of this statement, and waitFor returns only
    // when the save is done, so the save never outlives it.
    QCoro::waitFor(ExecutionSessionService(AppPaths::instance()).saveSession(session));
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    auto *panel = new ExecutionHistoryPanel(AppPaths::instance(), agent);
    test::WidgetScreenshot shot(panel, QSize(1024, 700));
    ASSERT_TRUE(waitUntil([&] { return panel->list()->isVisible(); }));
    ExecutionTranscriptView *detail = panel->detail();
    // The scroll range depends on the card heights. Until all are known the maximum can still
    // change, and half of it would not be the middle.
    ASSERT_TRUE(waitUntil([&] { return detail->heights().isComplete(); }));
    detail->verticalScrollBar()->setValue(detail->verticalScrollBar()->maximum() / 2);
    // Selects the card 200 pixels below the top of the viewport, so both pictures also hold a
    // selected card whose text has to stay readable.
    detail->selectionModel()->select(detail->indexAt(QPoint(0, 200)), QItemSelectionModel::Select);

    // Dark comes first, then light is applied to the same open pane, which shows that its cards
    // and cached colours follow a change of theme.
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        applyTheme(light ? AppThemes::lightTheme() : AppThemes::darkTheme());
        // A new picture for each theme; the checks below would otherwise measure the colours of
        // the previous one.
        ASSERT_TRUE(shot.take());
        SCOPED_TRACE(
            shot.save(light ? u"execution_history_long_light"_s : u"execution_history_long_dark"_s)
                .toStdString());
        // The check returns one line for each problem it finds, and the failure message lists them
        // all.
        const QStringList problems =
            test::ReadabilityCheck(panel, shot.image()).problemsUnder(panel);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        // The cards lie on the pane's surface of the theme now worn.
        const QRect viewport = shot.rectOf(detail->viewport());
        // More than half of the viewport must have the surface colour almost exactly. In a
        // viewport of 600 by 500 pixels, that is over 150000 of 300000. A background left over
        // from the other theme fails here.
        EXPECT_GT(shot.countPixels(viewport, near(ThemeRoles::current().surface, 2)),
                  viewport.width() * viewport.height() / 2);
    }
}

TEST_F(SchedulesAndHistoryScreenshotTest, ScheduledAgentWithPreviewAndOutcome)
{
    // The agent below is given no periodicity, so the text in the field has to come from this
    // file.
    putUnderAgents(u"a1/instructions/schedule.json"_s,
                   u"{\"crontabEnabled\": true, \"crontab\": \"0 9 * * 1-5\", \"periodicity\": "
                   u"\"weekdays at 9am\"}"_s);
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * 1-5"_s;
    // 2 April 2026 is a Thursday, so 09:00 on that day agrees with the cron line for Monday to
    // Friday.
    agent->nextScheduledRunTime = Timestamp::fromLocal(2026, 4, 2, 9, 0);
    agent->lastScheduleOutcome = u"Scheduled"_s;
    // The callbacks can stay empty because the test presses neither the save nor the stop button.
    auto *panel = new SchedulingPanel(AppPaths::instance(), {}, agent, nullptr);
    test::WidgetScreenshot shot(panel, QSize(820, 900));
    // The file is read after the pane is built; before that the field and the preview would not
    // have their texts.
    ASSERT_TRUE(waitUntil([&] { return !panel->controller().isLoading(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"scheduling_panel"_s).toStdString());

    expectShown(shot, panel,
                {u"Schedule"_s, u"Enabled"_s, u"Recurring runs on"_s, u"weekdays at 9am"_s,
                 u"2026-04-02 09:00"_s, u"Scheduled"_s, u"Preview"_s, u"0 9 * * 1-5"_s});
    EXPECT_EQ(panel->periodicityField()->text(), u"weekdays at 9am"_s);
    EXPECT_TRUE(shot.shows(panel->saveScheduleButton()));
    // Stop is offered because the agent is marked as scheduled.
    EXPECT_TRUE(panel->stopScheduleButton()->isEnabled());
    // The filled button in the primary colour.
    EXPECT_GT(shot.countPixels(shot.rectOf(panel->saveScheduleButton()),
                               near(ThemeRoles::current().primary, 40)),
              100);
}

} // namespace
} // namespace tovrin::ui
