/*
 * Drives the chat panel with real key presses and mouse clicks and checks what its controls show
 * and which callbacks they reach. A test calls show() with an agent and a running flag; the panel
 * then takes its inputs, and the callbacks record into the fixture's list and counters. Calling
 * show() again in one test moves the same panel to another state. Widgets are found by object
 * name, so those names are part of what the tests rely on. Picking a file and confirming a clear
 * finish later, so the tests wait for their visible result before going on.
 */
#include "ui/run_console/chat_panel.h"

#include "../picker_test_support.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/run_console/run_console_view.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/pill.h"
#include "wait.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// The id is the same each time, so two agents made here differ in status and creation time but not
// in identity.
std::shared_ptr<Agent> makeAgent(const QString &status)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    agent->executionStatus = status;
    return agent;
}

class ChatPanelTest : public test::PaneTest
{
protected:
    // The window is the panel's parent and owns it, so the panel pointer is valid only as long as
    // m_window is. The chooser is set here, before a test can press the attach button.
    void SetUp() override
    {
        test::PaneTest::SetUp();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        panel = new ChatPanel(AppPaths::instance(), m_window.get());
        panel->setGeometry(0, 0, 900, 700);
        panel->setChooserForTesting(&chooser);
    }

    // The window goes first and takes the panel with it, while what the base fixture set up still
    // exists.
    void TearDown() override
    {
        m_window.reset();
        test::PaneTest::TearDown();
    }

    // Replaces the whole set of inputs. Two models are offered and the second is selected, so a
    // picker that just stayed on its first entry would be noticed.
    void show(std::shared_ptr<Agent> agent, bool isExecuting = false)
    {
        RunConsoleInputs inputs;
        inputs.agent = std::move(agent);
        inputs.isExecuting = isExecuting;
        inputs.availableRunLlms = {EnabledLlmConfig{.id = u"m1"_s, .displayName = u"Model one"_s},
                                   EnabledLlmConfig{.id = u"m2"_s, .displayName = u"Model two"_s}};
        inputs.selectedRunLlmId = u"m2"_s;
        inputs.onSendMessage = [this](const QString &text, const std::optional<QString> &,
                                      const std::optional<QString> &path) {
            // Text and path are joined by a bar, with a dash for no attachment: a plain message
            // gives "hello|-" and a lone attachment gives "|files/notes.txt".
            sent.append(text + u"|"_s + path.value_or(u"-"_s));
        };
        inputs.onClearChatHistory = [this] { ++clears; };
        inputs.onStopExecution = [this] { ++stops; };
        panel->setInputs(std::move(inputs));
        m_window->show();
    }

    template <typename T = QWidget> T *find(const QString &name) const
    {
        return m_window->findChild<T *>(name);
    }

    // Looks at each top-level widget and its descendants, so a dialog is found whether it is a
    // window of its own or laid over another. The first match wins; null means that it is not
    // open.
    QWidget *findTop(const QString &name) const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == name) {
                return top;
            }
            if (auto *child = top->findChild<QWidget *>(name)) {
                return child;
            }
        }
        return nullptr;
    }

    std::unique_ptr<QWidget> m_window;
    ChatPanel *panel = nullptr;
    test::ScriptedFileChooser chooser;
    QStringList sent;
    int clears = 0;
    int stops = 0;
};

TEST_F(ChatPanelTest, WithoutAnAgentOnlyTheTranscriptShows)
{
    show(nullptr);
    EXPECT_TRUE(panel->console()->isVisible());
    EXPECT_EQ(panel->console()->placeholderText(), u"Create a new agent to get started"_s);
    for (const QString &name :
         {u"run.status"_s, u"chat.input"_s, u"chat.send"_s, u"run.quickStart"_s, u"run.clear"_s}) {
        EXPECT_FALSE(find(name)->isVisible()) << name.toStdString();
    }
}

TEST_F(ChatPanelTest, KeysTooltipsAndStates)
{
    auto agent = makeAgent(u"failed"_s);
    show(agent, true);
    auto *status = find<Pill>(u"run.status"_s);
    // The running flag outranks the agent's stored status: "failed" is set, yet the pill reads
    // "Running".
    EXPECT_EQ(status->text(), u"Running"_s);
    EXPECT_EQ(status->tone(), ThemeRole::primary);
    auto *llms = find<QComboBox>(u"run.llm"_s);
    EXPECT_EQ(llms->currentData().toString(), u"m2"_s);
    EXPECT_EQ(llms->width(), 220);
    EXPECT_FALSE(llms->isEnabled());
    EXPECT_TRUE(find(u"run.clear"_s)->isEnabled());
    EXPECT_EQ(find(u"run.clear"_s)->toolTip(), u"Clear Chat History"_s);
    EXPECT_EQ(find(u"run.clear"_s)->accessibleName(), u"Clear Chat History"_s);
    EXPECT_TRUE(find(u"chat.stop"_s)->isVisible());
    EXPECT_EQ(find(u"chat.stop"_s)->toolTip(), u"Stop Execution"_s);
    EXPECT_EQ(find(u"chat.attach"_s)->toolTip(), u"Attach a file"_s);
    EXPECT_EQ(find(u"chat.send"_s)->toolTip(), u"Run"_s);
    EXPECT_TRUE(find(u"chat.send"_s)->isEnabled()) << "sending during a run is allowed";
    QTest::mouseClick(find<QToolButton>(u"chat.stop"_s), Qt::LeftButton);
    EXPECT_EQ(stops, 1);

    // The supervisor waits for delegated work: no input, the stop button with its own tip.
    agent->executionStatus = u"waiting_for_delegated_work"_s;
    agent->activeRunLabel = u" Collect figures "_s;
    // The agent was changed in place, so the inputs are set again to make the panel read it. The
    // run label is trimmed before use: " Collect figures " becomes "Collect figures" in the pill
    // and "Collect figures..." in the field.
    show(agent, false);
    EXPECT_EQ(status->text(), u"Collect figures"_s);
    EXPECT_EQ(status->tone(), ThemeRole::orange);
    EXPECT_TRUE(llms->isEnabled());
    auto *input = find<ComposerField>(u"chat.input"_s);
    EXPECT_FALSE(input->isEnabled());
    EXPECT_EQ(input->placeholderText(), u"Collect figures..."_s);
    EXPECT_FALSE(find(u"chat.send"_s)->isEnabled());
    EXPECT_FALSE(find(u"chat.attach"_s)->isEnabled());
    // The stop button stays although the running flag is now false, because the waiting status
    // alone is enough to show it.
    EXPECT_TRUE(find(u"chat.stop"_s)->isVisible());
    EXPECT_EQ(find(u"chat.stop"_s)->toolTip(), u"Stop supervisor wait. Worker continues."_s);

    // Idle: no stop button; the picker's choice goes to the callback's owner.
    show(makeAgent(u"idle"_s));
    EXPECT_FALSE(find(u"chat.stop"_s)->isVisible());
    EXPECT_FALSE(find(u"run.lastRun"_s)->isVisible());
    EXPECT_FALSE(find(u"run.schedule"_s)->isVisible());
}

TEST_F(ChatPanelTest, EnterSendsTheTrimmedTextAndEmptiesTheField)
{
    show(makeAgent(u"idle"_s));
    auto *input = find<ComposerField>(u"chat.input"_s);
    input->setFocus();
    QTest::keyClicks(input, u"  hello "_s);
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    // Shift with Return only adds a line break, so the field holds "  hello " and a newline at
    // this point. Trimming removes both spaces and break, and exactly one message, "hello", goes
    // out.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(sent, QStringList{u"hello|-"_s});
    EXPECT_EQ(input->text(), u""_s);

    // An attachment alone, through the send button; the chip goes with it.
    const QString picked = tempFolder(u"picked"_s) + u"/notes.txt"_s;
    QFile file(picked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("n");
    file.close();
    chooser.next = picked;
    QTest::mouseClick(find<QToolButton>(u"chat.attach"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"chat.attachment"_s)->isVisible(); }));
    EXPECT_EQ(find<QLabel>(u"chat.attachment.name"_s)->text(), u"notes.txt"_s);
    QTest::mouseClick(find<QToolButton>(u"chat.send"_s), Qt::LeftButton);
    // The text part is empty, and the path handed on is the relative files/notes.txt, not the
    // place the file was picked from.
    EXPECT_EQ(sent.last(), u"|files/notes.txt"_s);
    EXPECT_FALSE(find(u"chat.attachment"_s)->isVisible());
}

TEST_F(ChatPanelTest, FocusOrder)
{
    // The agent has to be running, or the stop button would be hidden and drop out of the order.
    show(makeAgent(u"running"_s), true);
    const QStringList order = {u"run.llm"_s,     u"run.clear"_s, u"run.console"_s, u"chat.input"_s,
                               u"chat.attach"_s, u"chat.stop"_s, u"chat.send"_s};
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QWidget *from = find(order[i]);
        QWidget *next = from->nextInFocusChain();
        // The focus chain is a ring that also holds hidden widgets and ones Tab does not reach, so
        // these are stepped over. Coming back to the start ends the walk when there is no other
        // stop, and the name check then fails.
        while (next != from && !(next->focusPolicy() & Qt::TabFocus && next->isVisible())) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next->objectName(), order[i + 1]) << order[i].toStdString();
    }
}

TEST_F(ChatPanelTest, ClearAsksAndOnlyClearClears)
{
    show(makeAgent(u"completed"_s));
    // Dismisses twice, by button and by backdrop, before confirming. The three passes together
    // must add up to a single clear.
    for (const QString &way : {u"confirm.cancel"_s, u"modal.scrim"_s, u"confirm.ok"_s}) {
        QTest::mouseClick(find<QToolButton>(u"run.clear"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return findTop(way) != nullptr; })) << way.toStdString();
        if (way == u"modal.scrim"_s) {
            // mouseClick aims at a widget's centre by default, where the dialog's box would be; a
            // point near the corner hits the bare backdrop.
            QTest::mouseClick(findTop(way), Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            QTest::mouseClick(findTop(way), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return panel->controller().tasks().runningCount() == 0; }));
        // Widgets released with deleteLater() linger until this event is handled. Without it the
        // old dialog could still be found, and the next pass would click on that one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(findTop(u"modal.scrim"_s), nullptr);
    }
    EXPECT_EQ(clears, 1);
}

} // namespace
} // namespace tovrin::ui
