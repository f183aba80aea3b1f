/*
 * Drives the scheduling pane through its chips, switch, buttons and Ctrl+S, and checks what
 * reaches the callbacks and the schedule file. The open helper gives a pane on agent a1 in an
 * active window with its load finished, and the recording callbacks note each request in calls. A
 * save runs asynchronously, so tests wait until the controller is no longer saving before they
 * compare anything.
 */
#include "ui/panes/scheduling_panel.h"

#include "models/agent.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/widgets/toggle_switch.h"
#include "wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class SchedulingPanelTest : public test::PaneTest
{
protected:
    // The callbacks write to the fixture through this, so a pane must not outlive its test. They
    // are plain functions that return a task, which means the entry is in calls as soon as they
    // are called.
    SchedulingCallbacks recording()
    {
        return {[this](std::shared_ptr<Agent>, QString cron) {
                    calls.append(u"schedule "_s + cron);
                    return done();
                },
                [this](std::shared_ptr<Agent>) {
                    calls.append(u"stop"_s);
                    return done();
                }};
    }
    // A task with nothing to wait for, so applying or stopping a schedule succeeds at once.
    static QCoro::Task<> done() { co_return; }

    // A pane on agent a1 in an active window, its first load finished.
    std::unique_ptr<SchedulingPanel> open()
    {
        auto agent = std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
        auto panel =
            std::make_unique<SchedulingPanel>(AppPaths::instance(), recording(), agent, nullptr);
        panel->resize(820, 900);
        panel->show();
        panel->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        EXPECT_TRUE(waitUntil([&] { return !panel->controller().isLoading(); }));
        return panel;
    }

    static QPushButton *chip(const SchedulingPanel &panel, const QString &text)
    {
        // Takes the first button with this text, hidden ones included, and returns null when there
        // is none.
        for (QPushButton *button : panel.findChildren<QPushButton *>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    QStringList calls;
};

TEST_F(SchedulingPanelTest, WithoutAnAgentOnlyThePromptShows)
{
    SchedulingPanel panel(AppPaths::instance(), recording(), nullptr, nullptr);
    panel.show();
    const QList<QLabel *> shown = panel.findChildren<QLabel *>();
    const auto visible = std::count_if(shown.begin(), shown.end(),
                                       [&](QLabel *label) { return label->isVisibleTo(&panel); });
    // Exactly one visible label, and one visible label with the prompt: together they say that the
    // prompt is the only label shown.
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](QLabel *label) {
        return label->isVisibleTo(&panel)
               && label->text() == u"Select an agent to manage scheduling."_s;
    }));
}

TEST_F(SchedulingPanelTest, AChipFillsTheFieldAndCtrlSSavesAndApplies)
{
    std::unique_ptr<SchedulingPanel> panel = open();
    // The agent starts without a schedule, so there is nothing to stop yet.
    EXPECT_FALSE(panel->stopScheduleButton()->isEnabled());
    QPushButton *weekdays = chip(*panel, u"weekdays at 9am"_s);
    ASSERT_NE(weekdays, nullptr);
    EXPECT_TRUE(weekdays->isVisible());
    weekdays->click();
    EXPECT_EQ(panel->periodicityField()->text(), u"weekdays at 9am"_s);
    // The cursor stands behind the text, which is 15 characters long, so typing goes on from its
    // end.
    EXPECT_EQ(panel->periodicityField()->cursorPosition(), 15);
    EXPECT_TRUE(panel->jsonEditor()->toPlainText().contains(u"\"crontab\": \"0 9 * * 1-5\""_s));
    // The chips go once the editor holds a periodicity.
    EXPECT_FALSE(weekdays->isVisible());

    panel->enabledSwitch()->click();
    // Looking at isSaving alone could pass before the save has begun, so the wait also asks for
    // the recorded call.
    ASSERT_TRUE(waitUntil([&] { return !calls.isEmpty() && !panel->controller().isSaving(); }));
    EXPECT_EQ(calls, QStringList{u"schedule 0 9 * * 1-5"_s});
    EXPECT_TRUE(panel->stopScheduleButton()->isEnabled());
    EXPECT_EQ(panel->statusLine()->text(), u"Saved schedule.json and applied schedule"_s);
    panel->stopScheduleButton()->click();
    EXPECT_EQ(calls.last(), u"stop"_s);

    // A refused save shows its reason and writes nothing.
    const QString written = readUnderAgents(u"a1/instructions/schedule.json"_s);
    // An empty array is valid JSON but not an object, so the text parses and is refused for its
    // root.
    panel->jsonEditor()->setPlainText(u"[]"_s);
    panel->periodicityField()->setFocus();
    // The key goes to the periodicity field and not to the JSON editor: the shortcut has to work
    // from there as well.
    QTest::keyClick(panel->periodicityField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !panel->controller().isSaving(); }));
    EXPECT_EQ(panel->statusLine()->text(), u"Invalid JSON: root must be an object"_s);
    EXPECT_EQ(readUnderAgents(u"a1/instructions/schedule.json"_s), written);
    // Still the one schedule and the one stop, so the refused save applied nothing.
    EXPECT_EQ(calls.size(), 2);
}

} // namespace
} // namespace tovrin::ui
