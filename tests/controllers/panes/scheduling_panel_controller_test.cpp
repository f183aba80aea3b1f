/*
 * Runs SchedulingPanelController against a real schedule.json and checks how the typed
 * periodicity, the JSON editor, the file and the agent record affect one another. A save goes from
 * the editor through the checks to the file and then to a schedule or stop callback, which the
 * fixture logs and can make fail. Unsaved edits live in a slot owned by the fixture, so they pass
 * from one pane to the next. Loads and saves may finish later, so tests wait for isLoading or
 * isSaving to turn false, or for the returned task, before they look at results.
 */
#include "controllers/panes/scheduling_panel_controller.h"

#include "controllers/panes/pane_time_text.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "wait.h"

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

const QString kScheduleFile = u"a1/instructions/schedule.json"_s;

// The text is taken by value because the coroutine still needs it after the caller's temporary
// string is gone.
QCoro::Task<QString> slowRead(QString text, std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    co_return text;
}

class SchedulingPanelControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    }

    void TearDown() override
    {
        // The controller goes first, while the environment and the paths it was built on are still
        // set up.
        controller.reset();
        TestEnvironment::TearDown();
    }

    // Records each call; while saveFailure is set, the agent's save fails with it.
    SchedulingCallbacks recordingCallbacks()
    {
        return {[this](std::shared_ptr<Agent> scheduled, QString cron) {
                    // Logged before the outcome is decided, so calls also lists the callbacks that
                    // fail.
                    calls.push_back(u"schedule "_s + scheduled->id + u' ' + cron);
                    return savedOrFailed(saveFailure);
                },
                [this](std::shared_ptr<Agent> stopped) {
                    calls.push_back(u"stop "_s + stopped->id);
                    return savedOrFailed(saveFailure);
                }};
    }
    // The failure is passed as a copy, so a call keeps the outcome it had when it was made, even
    // if the test changes saveFailure later. The exception travels in the task and reaches whoever
    // awaits it.
    static QCoro::Task<> savedOrFailed(std::optional<QString> failure)
    {
        if (failure) {
            throw Exception(*failure);
        }
        co_return;
    }

    // Opens a pane for the given agent, or for the fixture's agent when none is given, and returns
    // once its load is over. A second call builds the new controller before the assignment
    // destroys the old one, and both share the same edits slot. The returned reference is valid
    // until the next open().
    SchedulingPanelController &open(std::shared_ptr<Agent> shown = {})
    {
        controller = std::make_unique<SchedulingPanelController>(
            AppPaths::instance(), recordingCallbacks(), shown ? shown : agent, edits);
        EXPECT_TRUE(waitUntil([this] { return !controller->isLoading(); }));
        return *controller;
    }

    // Saves and waits for the save to finish.
    void save() { QCoro::waitFor(controller->saveJsonFile()); }

    Json editorJson() const { return parseJson(controller->jsonText()); }

    QString row(const QString &label) const
    {
        for (const auto &entry : controller->statusRows()) {
            if (entry.label == label) {
                return entry.value;
            }
        }
        // Tells a missing row apart from a row with an empty value.
        return u"<none>"_s;
    }

    std::shared_ptr<Agent> agent;
    // The outer pointer is the slot shared with the panes; the inner optional is empty while there
    // are no unsaved edits.
    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> edits =
        std::make_shared<std::optional<SchedulingUnsavedEdits>>();
    std::unique_ptr<SchedulingPanelController> controller;
    QStringList calls;
    std::optional<QString> saveFailure;
};

TEST_F(SchedulingPanelControllerTest, TypedPeriodicityFillsTheEditorWhileTheFieldKeepsTheText)
{
    auto &pane = open();
    EXPECT_EQ(pane.jsonText(), readUnderAgents(kScheduleFile));
    pane.setJsonText(u"{\n  \"note\": 1,\n  \"crontab\": \"5 5 * * *\"\n}"_s);

    // The text is parsed to 0 9 * * 1-5 and stored in the tidied form "weekdays at 9am", while the
    // field keeps the capitals and the comma. In the JSON the foreign key "note" and the place of
    // "crontab" stay, and the missing keys are added behind them.
    pane.handlePeriodicityChanged(u"Weekdays, at 9AM"_s);
    EXPECT_EQ(pane.periodicityText(), u"Weekdays, at 9AM"_s);
    EXPECT_EQ(pane.jsonText(), u"{\n  \"note\": 1,\n  \"crontab\": \"0 9 * * 1-5\",\n"
                               u"  \"crontabEnabled\": false,\n  \"periodicity\": \"weekdays at "
                               u"9am\"\n}"_s);
    EXPECT_EQ(pane.preview().cron, u"0 9 * * 1-5"_s);
    EXPECT_FALSE(pane.showsExampleChips());

    // An unparsed periodicity is kept as typed and leaves the cron alone; the preview shows why.
    pane.handlePeriodicityChanged(u"fortnightly-ish"_s);
    EXPECT_EQ(editorJson()["periodicity"], "fortnightly-ish");
    EXPECT_EQ(editorJson()["crontab"], "0 9 * * 1-5");
    EXPECT_EQ(pane.preview().kind, SchedulingPanelController::Preview::Kind::parseError);
    EXPECT_TRUE(pane.preview().text.startsWith(u"Could not parse periodicity: "_s));

    // Blank input is stored as an empty string, not as the two spaces.
    pane.handlePeriodicityChanged(u"  "_s);
    EXPECT_EQ(editorJson()["periodicity"], "");
}

TEST_F(SchedulingPanelControllerTest, DisabledSaveChecksThePeriodicityAndThenStops)
{
    auto &pane = open();
    const QString before = readUnderAgents(kScheduleFile);
    pane.setJsonText(
        u"{\"crontabEnabled\": false, \"crontab\": \"\", \"periodicity\": \"whenever\"}"_s);
    // The periodicity is checked even though the schedule is disabled, so "whenever" stops the
    // save before the file or a callback is reached.
    save();
    EXPECT_TRUE(pane.statusLine()->startsWith(u"Invalid periodicity: "_s))
        << pane.statusLine()->toStdString();
    EXPECT_EQ(readUnderAgents(kScheduleFile), before);
    EXPECT_TRUE(calls.isEmpty());

    pane.setJsonText(u"{\"crontabEnabled\": false, \"crontab\": \"\", \"periodicity\": \"Every 15 "
                     u"minutes\", \"extra\": [1]}"_s);
    save();
    EXPECT_EQ(pane.statusLine(), u"Saved schedule.json and applied schedule"_s);
    EXPECT_EQ(calls, QStringList{u"stop a1"_s});
    const Json file = parseJson(readUnderAgents(kScheduleFile));
    EXPECT_EQ(file, parseJson(u"{\"crontabEnabled\": false, \"crontab\": \"*/15 * * * *\", "
                              u"\"periodicity\": \"every 15 minutes\"}"_s));
    // The editor keeps what the pane wrote, extra key included; the file holds the three keys.
    EXPECT_EQ(editorJson()["extra"], Json::array({1}));
    EXPECT_EQ(pane.periodicityText(), u"every 15 minutes"_s);
}

TEST_F(SchedulingPanelControllerTest, EnabledSaveAppliesTheCronAndTheRowsFollow)
{
    auto &pane = open();
    pane.setJsonText(
        u"{\"crontabEnabled\": true, \"crontab\": \" 0 9 * * * \", \"periodicity\": \"\"}"_s);
    save();
    // The blanks around the typed cron are gone when it reaches the callback.
    EXPECT_EQ(calls, QStringList{u"schedule a1 0 9 * * *"_s});
    EXPECT_TRUE(pane.switchOn());
    EXPECT_EQ(row(u"Status"_s), u"Enabled"_s);
    EXPECT_EQ(row(u"Runs"_s), u"09:00 AM every day"_s);
    EXPECT_EQ(pane.preview().meaning, u"09:00 AM every day"_s);
    EXPECT_TRUE(pane.stopEnabled());

    // Rows from the agent record: times, outcome and error only when present.
    EXPECT_EQ(row(u"Next"_s), u"Not scheduled"_s);
    EXPECT_EQ(row(u"Last"_s), u"None yet"_s);
    EXPECT_EQ(row(u"Latest"_s), u"<none>"_s);
    // The record is changed in place and the pane is not reloaded, so the rows must read the agent
    // each time they are asked for.
    agent->nextScheduledRunTime = Timestamp::fromLocal(2027, 1, 2, 9, 0);
    agent->lastScheduleOutcome = u"Scheduled"_s;
    // An error made of blanks counts as no error.
    agent->lastScheduleError = u"  "_s;
    EXPECT_EQ(row(u"Next"_s), u"2027-01-02 09:00"_s);
    EXPECT_EQ(row(u"Latest"_s), u"Scheduled"_s);
    EXPECT_EQ(pane.scheduleError(), QString());
}

TEST_F(SchedulingPanelControllerTest, RefusedSavesWriteNothingAndCallNothing)
{
    struct Case
    {
        QString text;
        QString status; // the whole text, or its start when it ends with ": "
    };
    // Each row breaks one rule. An enabled schedule needs "crontab" as a string even when a valid
    // periodicity is given, and a blank one is refused if the periodicity is missing too. Blank
    // text counts as an object without keys, so it fails on "crontabEnabled" and not on the
    // syntax.
    const Case cases[] = {
        {u"[1]"_s, u"Invalid JSON: root must be an object"_s},
        {u"{\"crontab\": \"0 9 * * *\"}"_s,
         u"Invalid JSON: \"crontabEnabled\" must be true/false"_s},
        {u"{\"crontabEnabled\": \"yes\", \"crontab\": \"\"}"_s,
         u"Invalid JSON: \"crontabEnabled\" must be true/false"_s},
        {u"{\"crontabEnabled\": true, \"periodicity\": \"every 15 minutes\"}"_s,
         u"Invalid JSON: \"crontab\" must be a string"_s},
        {u"{\"crontabEnabled\": true, \"crontab\": \"\", \"periodicity\": 5}"_s,
         u"Invalid JSON: \"periodicity\" must be a string"_s},
        {u"{\"crontabEnabled\": true, \"crontab\": \"  \", \"periodicity\": null}"_s,
         u"Invalid schedule: \"periodicity\" or \"crontab\" is required when enabled"_s},
        {u"{\"crontabEnabled\": true, \"crontab\": \"0 9 * *\"}"_s, u"Invalid cron expression: "_s},
        {u"{\"crontabEnabled\": true, \"crontab\": \"banana\"}"_s, u"Invalid cron expression: "_s},
        {u"{crontab"_s, u"Invalid JSON: "_s},
        {u"   "_s, u"Invalid JSON: \"crontabEnabled\" must be true/false"_s},
    };
    auto &pane = open();
    const QString before = readUnderAgents(kScheduleFile);
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.text.toStdString());
        pane.setJsonText(entry.text);
        save();
        ASSERT_TRUE(pane.statusLine().has_value());
        // The detail after the colon depends on the input, so such rows fix the start of the
        // message, and the size check makes sure that some detail follows.
        if (entry.status.endsWith(u": "_s)) {
            EXPECT_TRUE(pane.statusLine()->startsWith(entry.status))
                << pane.statusLine()->toStdString();
            EXPECT_GT(pane.statusLine()->size(), entry.status.size());
        } else {
            EXPECT_EQ(*pane.statusLine(), entry.status);
        }
        EXPECT_EQ(pane.jsonText(), entry.text);
    }
    // One comparison after the loop covers every row, since a write by any of them would have
    // changed the file.
    EXPECT_EQ(readUnderAgents(kScheduleFile), before);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(SchedulingPanelControllerTest, StopFollowsTheEditorNotTheRecord)
{
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * *"_s;
    auto &pane = open();
    // The file says disabled, the record says scheduled: the editor wins.
    EXPECT_FALSE(pane.stopEnabled());
    // With the switch off in the editor this does nothing: no stop reaches the callback, even
    // though the record says the agent is scheduled.
    pane.stopSchedule();
    EXPECT_TRUE(calls.isEmpty());

    // Text that is not an object falls back to the record.
    pane.setJsonText(u"not json"_s);
    EXPECT_TRUE(pane.stopEnabled());
    EXPECT_EQ(row(u"Runs"_s), u"09:00 AM every day"_s);

    agent->isScheduled = false;
    pane.setJsonText(u"{\"crontabEnabled\": true, \"crontab\": \"\"}"_s);
    // The flag in the editor is enough; an empty crontab does not disable Stop.
    EXPECT_TRUE(pane.stopEnabled());
    const QString before = readUnderAgents(kScheduleFile);
    pane.stopSchedule();
    EXPECT_EQ(calls, QStringList{u"stop a1"_s});
    EXPECT_EQ(readUnderAgents(kScheduleFile), before);
}

TEST_F(SchedulingPanelControllerTest, AStopThatIsSavedTurnsTheSwitchAndStatusOff)
{
    auto &pane = open();
    pane.setJsonText(
        u"{\"crontabEnabled\": true, \"crontab\": \"0 9 * * *\", \"periodicity\": \"\"}"_s);
    save();
    ASSERT_TRUE(pane.switchOn());

    saveFailure = u"Cannot write agent.json: disk full"_s;
    pane.stopSchedule();
    ASSERT_TRUE(waitUntil([&] { return !pane.isSaving(); }));
    // The message carries the type name "Exception: " in front of the text that was thrown. The
    // switch and the status row stay on, because the stop was not stored.
    EXPECT_EQ(
        pane.statusLine(),
        u"Could not save the stopped schedule: Exception: Cannot write agent.json: disk full"_s);
    EXPECT_TRUE(pane.switchOn());
    EXPECT_EQ(row(u"Status"_s), u"Enabled"_s);

    saveFailure.reset();
    pane.stopSchedule();
    ASSERT_TRUE(waitUntil([&] { return !pane.isSaving(); }));
    EXPECT_EQ(calls.last(), u"stop a1"_s);
    EXPECT_FALSE(pane.switchOn());
    EXPECT_EQ(row(u"Status"_s), u"Disabled"_s);
    EXPECT_FALSE(pane.stopEnabled());
    // Stopping turns the flag off and leaves the cron in the editor, so the schedule can be
    // switched on again without typing it anew.
    EXPECT_EQ(editorJson()["crontab"], "0 9 * * *");
}

TEST_F(SchedulingPanelControllerTest, AScheduleWhoseAgentCannotBeSavedIsNotReportedAsSet)
{
    auto &pane = open();
    saveFailure = u"Cannot write agent.json: disk full"_s;
    const QString typed = u"{\"crontabEnabled\": true, \"crontab\": \"0 9 * * *\", \"x\": 1}"_s;
    pane.setJsonText(typed);
    save();
    // The callback was reached, so the checks had passed and the failure comes from saving the
    // agent.
    EXPECT_EQ(calls, QStringList{u"schedule a1 0 9 * * *"_s});
    EXPECT_EQ(pane.statusLine(),
              u"Could not save the schedule: Exception: Cannot write agent.json: disk full"_s);
    // The user's edits stay, also for a pane opened later.
    EXPECT_EQ(pane.jsonText(), typed);
    ASSERT_TRUE(edits->has_value());
    EXPECT_EQ((*edits)->jsonText, typed);

    // The switch's save reports the same way.
    pane.flipSwitch(false);
    ASSERT_TRUE(waitUntil([&] { return !pane.isSaving(); }));
    EXPECT_EQ(calls.last(), u"stop a1"_s);
    EXPECT_EQ(pane.statusLine(),
              u"Could not save the schedule: Exception: Cannot write agent.json: disk full"_s);
}

TEST_F(SchedulingPanelControllerTest, EmptyScheduleShowsChipsAndTheHint)
{
    auto &pane = open();
    EXPECT_EQ(row(u"Runs"_s), u"Not scheduled"_s);
    EXPECT_EQ(row(u"Status"_s), u"Disabled"_s);
    // The load of an agent without a schedule leaves periodicity and crontab empty, which is when
    // the examples and the hint appear.
    EXPECT_TRUE(pane.showsExampleChips());
    EXPECT_EQ(pane.preview().kind, SchedulingPanelController::Preview::Kind::hint);
    EXPECT_EQ(pane.preview().text,
              u"Enter a recurrence like \"weekdays at 9am\" or \"every 15 minutes\"."_s);
}

TEST_F(SchedulingPanelControllerTest, SwitchFlipSyncsAndSaves)
{
    auto &pane = open();
    pane.handlePeriodicityChanged(u"weekdays at 9am"_s);
    pane.flipSwitch(true);
    // isSaving alone could be false before the save has begun, so the wait also asks for a logged
    // call.
    EXPECT_TRUE(waitUntil([&] { return !pane.isSaving() && !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{u"schedule a1 0 9 * * 1-5"_s});
    EXPECT_EQ(parseJson(readUnderAgents(kScheduleFile))["crontabEnabled"], true);
}

TEST_F(SchedulingPanelControllerTest, CrontabInterpretations)
{
    auto &pane = open();
    // The hours check the 12-hour clock at its edges: 0 becomes 12 AM, 12 stays 12 PM and 23
    // becomes 11 PM. Hour 24 is outside 0 to 23 and counts as invalid, like text that is no cron
    // at all.
    const QPair<QString, QString> cases[] = {
        {u"30 9 * * *"_s, u"09:30 AM every day"_s}, {u"0 0 * * *"_s, u"12:00 AM every day"_s},
        {u"5 12 * * *"_s, u"12:05 PM every day"_s}, {u"59 23 * * *"_s, u"11:59 PM every day"_s},
        {u"garbage"_s, u"Invalid cron schedule"_s}, {u"0 24 * * *"_s, u"Invalid cron schedule"_s},
    };
    for (const auto &[cron, text] : cases) {
        EXPECT_EQ(pane.getCrontabInterpretation(cron), text) << cron.toStdString();
    }
    // Other forms go to the describer.
    const QString weekly = pane.getCrontabInterpretation(u"0 9 * * 1-5"_s);
    // The describer's exact wording is left open; it must give some text and must not report an
    // error.
    EXPECT_FALSE(weekly.isEmpty());
    EXPECT_NE(weekly, u"Invalid cron schedule"_s);
}

TEST_F(SchedulingPanelControllerTest, LoadFailureShowsAnEmptyObjectAndTheError)
{
    // Putting a file below this path turns schedule.json into a folder, so reading it as a file
    // fails.
    putUnderAgents(u"a1/instructions/schedule.json/inside"_s, u"x"_s);
    auto &pane = open();
    EXPECT_EQ(pane.jsonText(), u"{}"_s);
    ASSERT_TRUE(pane.statusLine().has_value());
    EXPECT_TRUE(pane.statusLine()->startsWith(u"Failed to load schedule.json: "_s));

    // Valid JSON with the wrong root is not a load failure: the pane shows the default object
    // instead, and the earlier error is gone after the switch to a2.
    putUnderAgents(u"a2/instructions/schedule.json"_s, u"[\"legacy\"]"_s);
    auto other = std::make_shared<Agent>(u"a2"_s, u"Beta"_s, Timestamp::now());
    pane.setAgent(other, edits);
    EXPECT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(editorJson(), parseJson(u"{\"crontabEnabled\": false, \"crontab\": \"\", "
                                      u"\"periodicity\": \"\"}"_s));
    EXPECT_FALSE(pane.statusLine().has_value());
}

TEST_F(SchedulingPanelControllerTest, LateLoadForAnotherAgentIsDropped)
{
    auto &pane = open();
    // The read for a1 takes 200 ms and the one for a2 takes 1 ms, so a1's answer arrives after
    // a2's. The agent id serves as the crontab, which shows whose answer the editor holds.
    pane.setScheduleReader([](QString agentId) {
        const bool slow = agentId == u"a1";
        return slowRead(u"{\"crontab\": \""_s + agentId + u"\"}"_s,
                        std::chrono::milliseconds(slow ? 200 : 1));
    });
    // The task starts running when it is called, so the slow read is under way before the agent
    // changes. It is awaited after the switch.
    QCoro::Task<> lateLoad = pane.refresh();
    auto other = std::make_shared<Agent>(u"a2"_s, u"Beta"_s, Timestamp::now());
    pane.setAgent(other, edits);
    // Waits for the slow load to end, so its late answer had the chance to overwrite the editor
    // before the check.
    QCoro::waitFor(std::move(lateLoad));
    EXPECT_EQ(editorJson()["crontab"], "a2");
    EXPECT_FALSE(pane.isLoading());
}

TEST_F(SchedulingPanelControllerTest, UnsavedEditsOutliveThePane)
{
    open();
    controller->handlePeriodicityChanged(u"every 15 minutes"_s);
    ASSERT_TRUE(edits->has_value());
    EXPECT_EQ((*edits)->periodicityText, u"every 15 minutes"_s);
    const QString typedJson = controller->jsonText();

    // A new pane over the same slot shows the edits; the file stays the base.
    auto &pane = open();
    EXPECT_EQ(pane.jsonText(), typedJson);
    EXPECT_EQ(pane.periodicityText(), u"every 15 minutes"_s);
    pane.handlePeriodicityChanged(u""_s);
    // Retypes the text that the new pane started with. If the pane had taken the kept edits as its
    // base, this would look like no change and would empty the slot.
    pane.handlePeriodicityChanged(u"every 15 minutes"_s);
    EXPECT_TRUE(edits->has_value());

    // Refresh discards them.
    QCoro::waitFor(pane.refresh());
    EXPECT_FALSE(edits->has_value());
    EXPECT_EQ(pane.jsonText(), readUnderAgents(kScheduleFile));

    // Typing back to the loaded texts clears the slot; a save clears it too.
    pane.handlePeriodicityChanged(u"weekdays at 9am"_s);
    EXPECT_TRUE(edits->has_value());
    save();
    EXPECT_FALSE(edits->has_value());
}

TEST(PaneTimeTextTest, LocalMinutesWithFourDigitYear)
{
    // The seconds are cut off, so 05:06:07 shows as 05:06.
    EXPECT_EQ(paneTimeText(Timestamp::fromLocal(2026, 3, 4, 5, 6, 7)), u"2026-03-04 05:06"_s);
    // The year 987 is padded to four digits.
    EXPECT_EQ(paneTimeText(Timestamp::fromLocal(987, 12, 31, 23, 59)), u"0987-12-31 23:59"_s);
    const Timestamp local = Timestamp::fromLocal(2026, 7, 1, 14, 30);
    // A UTC time is turned back into local time before it is formatted, so the result does not
    // depend on the time zone of the machine.
    EXPECT_EQ(paneTimeText(local.toUtc()), u"2026-07-01 14:30"_s);
}

} // namespace
} // namespace tovrin
