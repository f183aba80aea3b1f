/*
 * Fills a whole chat panel with a finished, scheduled agent, two messages and a picked attachment,
 * then checks one dark picture of it. Setup runs in a fixed order: inputs first, then the scripted
 * file pick, then the waits for the attachment and the bubbles, and last the grab. The checks go
 * from visibility, to the vertical order of the bands, to the colours of single areas. Positions
 * and colours are both read through the screenshot helper, so they refer to the picture taken.
 */
#include "../picker_test_support.h"
#include "models/clock.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/run_console/chat_panel.h"
#include "ui/run_console/console_bubble.h"
#include "ui/run_console/run_console_view.h"
#include "ui/widgets/pill.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The time is fixed, so anything drawn from it does not change with the day of the run.
Message message(const QString &text, bool isUser)
{
    Message m;
    m.text = text;
    m.isUser = isUser;
    m.timestamp = Timestamp::fromLocal(2024, 5, 1, 9, 30, 0);
    return m;
}

class ChatPanelScreenshotTest : public test::PaneTest
{
};

TEST_F(ChatPanelScreenshotTest, HeaderQuickStartTranscriptAndAttachmentInTheDarkTheme)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->executionStatus = u"completed"_s;
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * 1-5"_s;
    agent->onboardingSteps = {u"Read the workflow"_s};
    agent->messages = {
        message(u"Summarise this week's sales, please."_s, true),
        message(u"Sales rose in three of four regions; the west fell for a second week."_s, false),
    };

    ChatPanel panel(AppPaths::instance());
    test::ScriptedFileChooser chooser;
    // The scripted chooser has to be in place before the pick starts, as it supplies the path that
    // a file dialog would otherwise ask for.
    panel.setChooserForTesting(&chooser);
    RunConsoleInputs inputs;
    inputs.agent = agent;
    inputs.availableRunLlms = {
        EnabledLlmConfig{.id = u"m1"_s, .displayName = u"A model with a rather long name"_s}};
    panel.setInputs(inputs);

    const QString picked = tempFolder(u"picked"_s) + u"/week 18.csv"_s;
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("region,total\n");
    file.close();
    chooser.next = picked;
    panel.controller().startPickAttachment();
    // The attachment arrives some time after the pick was started, so the picture has to wait for
    // it or the chip could be absent.
    ASSERT_TRUE(
        test::waitUntil([&] { return panel.controller().pendingAttachment().has_value(); }));

    test::WidgetScreenshot shot(&panel, QSize(900, 720));
    // bubbleAt() gives null until the bubble exists. Index 1 is the second and last message, so
    // the transcript is complete once it is there.
    ASSERT_TRUE(test::waitUntil([&] { return panel.console()->bubbleAt(1) != nullptr; }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"chat_panel_dark"_s).toStdString());

    auto *status = panel.findChild<Pill *>(u"run.status"_s);
    auto *schedule = panel.findChild<Pill *>(u"run.schedule"_s);
    EXPECT_EQ(status->text(), u"Completed"_s);
    EXPECT_FALSE(schedule->text().isEmpty());
    for (const QString &name : {u"run.status"_s, u"run.schedule"_s, u"run.llm"_s, u"run.clear"_s,
                                u"run.quickStart"_s, u"run.console"_s, u"chat.attachment"_s,
                                u"chat.input"_s, u"chat.attach"_s, u"chat.send"_s}) {
        EXPECT_TRUE(shot.shows(panel.findChild<QWidget *>(name))) << name.toStdString();
    }
    EXPECT_TRUE(shot.shows(panel.console()->bubbleAt(0)));
    EXPECT_TRUE(shot.shows(panel.console()->bubbleAt(1)));

    // Bands from top to bottom: header, Quick Start, transcript, attachment chip, field.
    const auto top = [&](const QString &name) {
        return shot.rectOf(panel.findChild<QWidget *>(name)).top();
    };
    EXPECT_LT(top(u"run.status"_s), top(u"run.quickStart"_s));
    EXPECT_LT(top(u"run.quickStart"_s), top(u"run.console"_s));
    EXPECT_LT(top(u"run.console"_s), top(u"chat.attachment"_s));
    EXPECT_LT(top(u"chat.attachment"_s), top(u"chat.input"_s));

    // The completed chip is drawn in green on a faint green tint.
    const ThemeRoles &roles = ThemeRoles::current();
    const QRect chip = shot.rectOf(status);
    // Counts pixels instead of probing one point, since the thin antialiased text leaves few in
    // the pure colour: more than 10 must lie within a distance of 40 from the green role.
    EXPECT_GT(
        shot.countPixels(chip, [&](QColor c) { return test::colorDistance(c, roles.green) < 40; }),
        10);
    // The Quick Start card stands out from the page.
    const QRect card = shot.rectOf(panel.findChild<QWidget *>(u"run.quickStart"_s));
    // Samples 6 pixels inside the right edge at half height, to read the card's fill and not its
    // border or text.
    EXPECT_LT(test::colorDistance(shot.colorAt(QPoint(card.right() - 6, card.center().y())),
                                  roles.surfaceContainerHigh),
              12);
}

} // namespace
} // namespace tovrin::ui
