/*
 * Runs the whole home page on stored agents and configuration and checks how the workspace lays
 * out, switches and saves. The fixture signs in, writes the files, shows the window and waits for
 * loading, after which tests act through mouse and key events or through the shared page state.
 * Widget geometry, the state object and the agent record on disk are then compared with each
 * other's expected values. Divider tests work out the pane widths by hand from the window width.
 * Dialog answers have to be installed before the action that needs them, and asynchronous results
 * are polled.
 */
#include "ui/home/workspace_view.h"

#include "chat_page_fixture.h"
#include "controllers/explorer/agent_management_dialogs.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/workspace_inputs.h"
#include "controllers/usage/usage_panel_controller.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "ui/explorer/agent_sidebar.h"
#include "ui/feedback/feedback_page.h"
#include "ui/home/editor_panel.h"
#include "ui/home/navigation_pane.h"
#include "ui/home/no_agents_view.h"
#include "ui/home/pane_divider.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/right_chat_pane.h"
#include "ui/home/screen_placeholder.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/planner/planner_console_panel.h"
#include "ui/run_console/chat_panel.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/usage/usage_panel.h"
#include "ui/widgets/segmented_choice.h"
#include "wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;
using Mode = ChatPageState::RightPaneMode;
using View = ChatPageState::PrimaryView;

// With both features off the right pane shows a plain title in place of the mode switcher. The
// closing newline keeps the line separate from whatever follows it in the file.
const QString kFlagsOff =
    u"feature_flags_json = '{\"planner\":false,\"codegen_console\":false}'\n"_s;

// The template dialog's stand-in: counts the call and picks the first template, named "Fresh".
QCoro::Task<std::optional<AgentTemplateSelection>>
chooseFirstTemplate(int *calls, QList<AgentTemplateDefinition> templates)
{
    // Counted before the list is examined, so a call with no templates is counted as well.
    ++*calls;
    // first() needs a non-empty list; with nothing to pick the answer is no selection.
    if (templates.isEmpty()) {
        co_return std::nullopt;
    }
    co_return AgentTemplateSelection{templates.first(), u"Fresh"_s};
}

class WorkspaceViewTest : public test_support::ChatPageFixture
{
protected:
    // Signs in, stores agents and an account configuration with extra lines, shows the window
    // and waits until the agents are loaded.
    bool startWith(const QList<std::shared_ptr<Agent>> &agents, const QString &extraConfig = {})
    {
        if (!signInEarlier()) {
            return false;
        }
        // Without extra lines the configuration stays just as sign-in left it.
        if (!extraConfig.isEmpty()) {
            const QString path = AppPaths::instance().accountConfigPath();
            // Appends to the existing text, so the settings already in the file are kept; a
            // missing file counts as empty.
            FileIo::writeTextAtomic(path, FileIo::readUtf8IfExists(path).value_or(QString())
                                              + extraConfig);
        }
        AgentService store(AppPaths::instance());
        // Blocks until the agents are stored, because showing the window below starts the page on
        // them.
        QCoro::waitFor(store.saveAgents(agents));
        m_window->show();
        // The second wait starts only after the agents are loaded and lets background tasks
        // finish, so later checks do not race with them.
        return waitUntil([&] { return m_page->state().agentsLoaded(); }, 30s)
               && waitUntil([&] { return m_page->state().tasks().runningCount() == 0; }, 30s);
    }

    static std::shared_ptr<Agent> agent(const QString &id, const QString &name)
    {
        return std::make_shared<Agent>(id, name, Timestamp::now());
    }

    WorkspaceView *view() const { return m_page->workspaceView(); }
    PlanAndChatWorkspace *planAndChat() const { return view()->planAndChat(); }

    // Drags divider by dx logical pixels in steps, as a pointer does.
    static void drag(QWidget *divider, int dx)
    {
        // The divider follows the pointer, so the pointer's path is fixed on the screen.
        const QPoint start = divider->rect().center();
        // Worked out before the press: mapping again during the drag would add the divider's own
        // movement to the pointer's.
        const QPointF origin = divider->mapToGlobal(QPointF(start));
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        const int steps = 4;
        // Multiplying before dividing makes the last step land exactly on dx: 60 gives 15, 30, 45,
        // 60.
        for (int i = 1; i <= steps; ++i) {
            // A move has no button of its own, so the left button appears just in the set of held
            // buttons. The local position stays at start; the global one carries the movement.
            QMouseEvent move(QEvent::MouseMove, QPointF(start), origin + QPointF(dx * i / steps, 0),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(divider, &move);
        }
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start);
    }
};

TEST_F(WorkspaceViewTest, TheLoadedWorkspaceShowsNavigationWorkPaneAndRunConsole)
{
    ASSERT_TRUE(
        startWith({agent(u"a1"_s, u"Researcher"_s), agent(u"a2"_s, u"Writer"_s)}, kFlagsOff));
    EXPECT_EQ(m_page->shownArea(), m_page->loadedArea());
    EXPECT_EQ(m_page->primaryView(), view());
    EXPECT_TRUE(m_page->statusBarSlot()->isVisible());
    // The layout may lag behind show(), so the geometry is read only once the view fills the
    // window.
    ASSERT_TRUE(waitUntil([&] { return view()->width() == m_window->width(); }));

    // 1200 wide: the navigation pane at 320, the rest split evenly.
    EXPECT_EQ(view()->navigationPane()->geometry(), QRect(0, 0, 320, view()->height()));
    EXPECT_EQ(view()->navigationDivider()->geometry().x(), 320);
    EXPECT_EQ(planAndChat()->geometry().x(), 326);
    EXPECT_FALSE(planAndChat()->noAgentsView()->isVisible());
    EXPECT_TRUE(planAndChat()->leftWorkPane()->isVisible());
    // Of 1200 pixels, 320 go to the navigation pane and 6 to each of two dividers. The remaining
    // 868 give 434 per pane.
    EXPECT_EQ(planAndChat()->leftWorkPane()->width(), (1200 - 326 - 6) / 2);
    RightChatPane *right = planAndChat()->rightChatPane();
    EXPECT_GE(right->header()->height(), RightChatPane::kHeaderMinimumHeight);
    EXPECT_TRUE(right->title()->isVisible());
    EXPECT_EQ(right->title()->text(), u"Run Console"_s);
    EXPECT_FALSE(right->switcher()->isVisible());
    ASSERT_NE(right->runConsole(), nullptr);
    EXPECT_EQ(right->shownPanel(), right->runConsole());
    // The Run Console shows the selected agent and the offered run model.
    EXPECT_EQ(right->runConsole()->controller().agent()->id, u"a1"_s);
    EXPECT_EQ(right->runConsole()->controller().inputs().selectedRunLlmId, u"openai_main"_s);
}

TEST_F(WorkspaceViewTest, TabMovesFromTheExplorerToTheWorkPaneToTheRightPane)
{
    ASSERT_TRUE(startWith({agent(u"a1"_s, u"Researcher"_s)}, kFlagsOff));
    RightChatPane *right = planAndChat()->rightChatPane();
    ASSERT_NE(right->runConsole(), nullptr);
    // The position of each region's first widget in the window's focus chain.
    const auto positionOf = [&](QWidget *region) {
        // Walks the ring of focus widgets from the window until it comes round again. A region
        // counts from its first descendant met, and -1 means none of its widgets is in the ring.
        int position = 0;
        for (QWidget *next = m_window->nextInFocusChain(); next != m_window;
             next = next->nextInFocusChain(), ++position) {
            if (region == next || region->isAncestorOf(next)) {
                return position;
            }
        }
        return -1;
    };
    const int explorer = positionOf(view()->explorer());
    const int left = positionOf(planAndChat()->leftWorkPane());
    const int console = positionOf(right);
    // Checking the first position is enough: the two comparisons that follow force the others
    // above it, so they cannot be -1.
    ASSERT_GE(explorer, 0);
    EXPECT_LT(explorer, left);
    EXPECT_LT(left, console);
}

// Overshooting by 4000 pixels reaches a limit from wherever the divider stands, so each drag ends
// at a known width: 520 at most, 260 at least.
TEST_F(WorkspaceViewTest, DividerDragsStayInsideTheirBounds)
{
    ASSERT_TRUE(startWith({agent(u"a1"_s, u"Researcher"_s)}));
    m_window->resize(1400, 800);
    ASSERT_TRUE(waitUntil([&] { return view()->width() == 1400; }));

    PaneDivider *navigation = view()->navigationDivider();
    // From the starting 320, 60 to the right gives 380, in the stored width and in the pane
    // itself.
    drag(navigation, 60);
    EXPECT_DOUBLE_EQ(view()->navigationPaneWidth(), 380);
    EXPECT_EQ(view()->navigationPane()->width(), 380);
    drag(navigation, 4000);
    EXPECT_DOUBLE_EQ(view()->navigationPaneWidth(), 520);
    drag(navigation, -4000);
    EXPECT_DOUBLE_EQ(view()->navigationPaneWidth(), 260);
    EXPECT_EQ(view()->navigationPane()->width(), 260);

    // Plan-and-chat 1134 wide: a2 = 1128, the ratio's margin 280 / 1128.
    PaneDivider *work = planAndChat()->divider();
    // 1400 less 260 and 6 is 1134, and less the inner divider 1128. The right pane keeps 280, so
    // the left ends at 848, a ratio of about 0.752.
    drag(work, 4000);
    EXPECT_DOUBLE_EQ(planAndChat()->workPaneRatio(), 1 - 280.0 / 1128);
    EXPECT_EQ(planAndChat()->leftWorkPane()->width(), 1128 - 280);
    EXPECT_EQ(planAndChat()->rightChatPane()->width(), 280);

    // 1024 wide with the navigation pane at 520: the rest splits evenly whatever the ratio,
    // and a drag there keeps the ratio.
    drag(navigation, 4000);
    // 1024 less 520 and 6 leaves 498, and less the inner divider 492. That is too little for 280
    // on both sides, so each pane gets 246.
    m_window->resize(1024, 800);
    ASSERT_TRUE(waitUntil([&] { return view()->width() == 1024; }));
    EXPECT_EQ(view()->navigationPane()->width(), 520);
    EXPECT_EQ(planAndChat()->width(), 498);
    EXPECT_EQ(planAndChat()->leftWorkPane()->width(), 246);
    EXPECT_EQ(planAndChat()->rightChatPane()->width(), 246);
    const double ratio = planAndChat()->workPaneRatio();
    drag(work, -100);
    EXPECT_DOUBLE_EQ(planAndChat()->workPaneRatio(), ratio);
    EXPECT_EQ(planAndChat()->leftWorkPane()->width(), 246);

    // Narrower than the program's minimum, and nothing at all: no crash, nothing outside.
    m_page->resize(200, 600);
    view()->resize(200, 600);
    // The pane is squeezed to 200 less the 6 of its divider, and nothing is left for the
    // plan-and-chat area.
    EXPECT_EQ(view()->navigationPane()->width(), 194);
    EXPECT_EQ(planAndChat()->width(), 0);
    view()->resize(0, 600);
    drag(navigation, 50);
    // The chosen width is kept apart from the drawn one: squeezing the view, or dragging at zero
    // width, leaves 520 in place for when there is room again.
    EXPECT_DOUBLE_EQ(view()->navigationPaneWidth(), 520);
}

TEST_F(WorkspaceViewTest, TheDividerHighlightsWhileHovered)
{
    ASSERT_TRUE(startWith({agent(u"a1"_s, u"Researcher"_s)}));
    PaneDivider *divider = view()->navigationDivider();
    EXPECT_EQ(divider->width(), PaneDivider::kWidth);
    EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);
    // Enter and leave are sent directly to the divider, so the hover state does not depend on the
    // real pointer.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(divider, &enter);
    EXPECT_TRUE(divider->isHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(divider, &leave);
    EXPECT_FALSE(divider->isHovered());
}

TEST_F(WorkspaceViewTest, WithoutAgentsNewAgentOpensTheTemplateDialogWithoutAFolder)
{
    int dialogs = 0;
    AgentManagementDialogs answers;
    // The lambda counts through a reference to the test's local, so the answers may be used only
    // while this test runs.
    answers.showAgentTemplateDialog = [&dialogs](QList<AgentTemplateDefinition> templates) {
        return chooseFirstTemplate(&dialogs, std::move(templates));
    };
    // Installed before the page starts, so the click on New Agent finds an answer and no real
    // dialog has to be operated.
    m_page->state().setAgentManagementDialogs(std::move(answers));
    ASSERT_TRUE(startWith({}));
    NoAgentsView *empty = planAndChat()->noAgentsView();
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    EXPECT_TRUE(view()->navigationPane()->isVisible());
    EXPECT_FALSE(planAndChat()->leftWorkPane()->isVisible());
    EXPECT_FALSE(planAndChat()->rightChatPane()->isVisible());
    EXPECT_LE(empty->card()->width(), NoAgentsView::kMaximumCardWidth);
    // The lambda is called on the spot and gathers the text of every label inside the card view,
    // however deeply nested, so the checks do not depend on the layout.
    const QStringList texts = [&] {
        QStringList all;
        for (QLabel *label : empty->findChildren<QLabel *>()) {
            all.append(label->text());
        }
        return all;
    }();
    EXPECT_TRUE(texts.contains(u"Create a new agent to get started"_s));
    EXPECT_TRUE(texts.contains(
        u"Set up an agent, define its workflow, and start running work from one place."_s));
    EXPECT_EQ(empty->newAgentButton()->text(), u"New Agent"_s);

    QTest::mouseClick(empty->newAgentButton(), Qt::LeftButton);
    ChatPageState &state = m_page->state();
    // The agent is created asynchronously after the click, so its arrival is awaited before its
    // name and folder are read.
    ASSERT_TRUE(waitUntil([&] { return state.agents().size() == 1; }));
    EXPECT_EQ(dialogs, 1);
    // Made in the default folder, selected, and the workspace replaces the card.
    EXPECT_EQ(state.agents().first()->name, u"Fresh"_s);
    EXPECT_EQ(state.agents().first()->folder, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return planAndChat()->rightChatPane()->isVisible(); }));
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(WorkspaceViewTest, PrimaryViewsSwitchAndComeBackToTheWorkspace)
{
    ASSERT_TRUE(startWith({agent(u"a1"_s, u"Researcher"_s), agent(u"a2"_s, u"Writer"_s)}));
    ChatPageState &state = m_page->state();

    // Pairs each switching method with the view it must lead to; the loop calls it through the
    // member pointer.
    const std::pair<void (ChatPageState::*)(), View> switches[] = {
        {&ChatPageState::showMcpSetup, View::mcpSetup},
        {&ChatPageState::showFeedback, View::feedback},
        {&ChatPageState::showUsage, View::usage},
    };
    for (const auto &[show, expected] : switches) {
        // The number of the expected view is printed with a failure, to tell the passes of the
        // loop apart.
        SCOPED_TRACE(int(expected));
        (state.*show)();
        EXPECT_EQ(state.primaryView(), expected);
        // The pages share no common way to reach their back button, so the cast that succeeds
        // picks it. It stays null for an unknown page, which the assertion then reports.
        QAbstractButton *back = nullptr;
        if (auto *usage = qobject_cast<FleetUsagePage *>(m_page->primaryView())) {
            back = usage->backButton();
        } else if (auto *placeholder = qobject_cast<ScreenPlaceholder *>(m_page->primaryView())) {
            back = placeholder->backButton();
        } else if (auto *feedback = qobject_cast<FeedbackPage *>(m_page->primaryView())) {
            back = feedback->closeButton();
        } else if (auto *mcp = qobject_cast<McpSetupPage *>(m_page->primaryView())) {
            back = mcp->backButton();
        }
        ASSERT_NE(back, nullptr);
        // Compares two truth values: the usage page must carry this text and the other views must
        // not.
        EXPECT_EQ(expected == View::usage, back->text() == u"Back to Studio"_s);
        // The status bar stays under every view.
        EXPECT_TRUE(m_page->statusBarSlot()->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        EXPECT_EQ(state.primaryView(), View::workspace);
        EXPECT_EQ(m_page->primaryView(), view());
    }

    // Opening one agent's usage from the usage page.
    state.showUsage();
    WorkspaceInputs::openAgentUsageFromFleet(state, u"a2"_s);
    EXPECT_EQ(state.primaryView(), View::workspace);
    EXPECT_EQ(state.selectedAgentId(), u"a2"_s);
    EXPECT_EQ(state.selectedEditorTab(), u"usage"_s);
    EXPECT_TRUE(state.openEditorTabs().contains(u"usage"_s));
    // The tab shows that agent's usage panel.
    UsagePanel *usage = nullptr;
    // The panel is searched for again on each poll because it may not exist at first; the null
    // test guards the visibility call.
    ASSERT_TRUE(waitUntil([&] {
        usage = m_page->findChild<UsagePanel *>();
        return usage && usage->isVisible();
    }));
    ASSERT_NE(usage->controller().agent(), nullptr);
    EXPECT_EQ(usage->controller().agent()->id, u"a2"_s);

    // Once the screen is gone the switches do nothing.
    state.dispose();
    state.showFeedback();
    EXPECT_EQ(state.primaryView(), View::workspace);
    // a1 exists and was not selected, so a call that still worked would change the selection from
    // a2.
    WorkspaceInputs::openAgentUsageFromFleet(state, u"a1"_s);
    EXPECT_EQ(state.selectedAgentId(), u"a2"_s);
}

// Both features are switched on here, so the pane shows the switcher and hides its title, the
// reverse of the test with the flags off.
TEST_F(WorkspaceViewTest, TheSwitcherShowsThePlannerConsoleAndFollowsTheArrowKeys)
{
    ASSERT_TRUE(
        startWith({agent(u"a1"_s, u"Researcher"_s)},
                  u"feature_flags_json = '{\"planner\":true,\"codegen_console\":true}'\n"_s));
    ChatPageState &state = m_page->state();
    RightChatPane *right = planAndChat()->rightChatPane();
    ASSERT_TRUE(waitUntil([&] { return right->switcher()->isVisible(); }));
    SegmentedChoice *switcher = right->switcher();
    ASSERT_EQ(switcher->count(), 3);
    EXPECT_EQ(switcher->segment(0)->text(), u"Run"_s);
    EXPECT_EQ(switcher->segment(1)->text(), u"Planner"_s);
    EXPECT_EQ(switcher->segment(2)->text(), u"Codegen"_s);
    EXPECT_EQ(switcher->selectedIndex(), 0);
    EXPECT_FALSE(right->title()->isVisible());

    QTest::mouseClick(switcher->segment(1), Qt::LeftButton);
    EXPECT_EQ(state.rightPaneMode(), Mode::planner);
    EXPECT_EQ(switcher->selectedIndex(), 1);
    ASSERT_NE(right->plannerConsole(), nullptr);
    EXPECT_EQ(right->shownPanel(), right->plannerConsole());
    // Choosing the planner mode must leave its controller available, not just change the panel;
    // the codegen service is checked likewise further down.
    EXPECT_NE(state.plannerTurnController(), nullptr);

    // QApplication::focusWidget() reports a widget only while a window of the program is active,
    // so the focus check below needs this.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    QAbstractButton *planner = switcher->segment(1);
    planner->setFocus();
    // An arrow key moves the selection and the keyboard focus together, here from segment 1 to
    // segment 2.
    QTest::keyClick(planner, Qt::Key_Right);
    EXPECT_EQ(state.rightPaneMode(), Mode::codegen);
    EXPECT_EQ(QApplication::focusWidget(), switcher->segment(2));
    EXPECT_NE(state.codegenService(), nullptr);
    // Each key goes to the segment that should be focused by then, taking the selection from 2 to
    // 1 to 0.
    QTest::keyClick(switcher->segment(2), Qt::Key_Left);
    QTest::keyClick(switcher->segment(1), Qt::Key_Left);
    EXPECT_EQ(state.rightPaneMode(), Mode::run);
    EXPECT_EQ(right->shownPanel(), right->runConsole());
    // The first segment has no left neighbour.
    QTest::keyClick(switcher->segment(0), Qt::Key_Left);
    EXPECT_EQ(state.rightPaneMode(), Mode::run);
}

TEST_F(WorkspaceViewTest, ARunModelChoiceIsStoredOnlyWhenOffered)
{
    // The adjacent literals join into one configuration line that offers two models, openai_main
    // and openai_mini.
    ASSERT_TRUE(
        startWith({agent(u"a1"_s, u"Researcher"_s)},
                  u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
                  u"\"modelId\":\"gpt-5.5\"},{\"id\":\"openai_mini\",\"providerId\":\"openai\","
                  u"\"modelId\":\"gpt-5-mini\"}]'\n"_s));
    ChatPageState &state = m_page->state();
    const std::shared_ptr<Agent> current = WorkspaceInputs::currentAgent(state);
    ASSERT_NE(current, nullptr);
    // This id is not in the offered list, which forces the fallback checked below.
    current->preferredLlmId = u"retired"_s;
    const RunConsoleInputs inputs =
        WorkspaceInputs::runConsole(state, m_page->workspaceActions(), current);
    ASSERT_EQ(inputs.availableRunLlms.size(), 2);
    // A preferred model no longer offered: the service's run model, the agent unchanged.
    EXPECT_EQ(inputs.selectedRunLlmId, state.selectedRunLlmId());
    EXPECT_EQ(current->preferredLlmId, u"retired"_s);

    // An id that is not offered is ignored, so the preference stays at "retired"; the offered one
    // after it is taken.
    inputs.onRunLlmChanged(u"unknown"_s);
    EXPECT_EQ(current->preferredLlmId, u"retired"_s);
    inputs.onRunLlmChanged(u"openai_mini"_s);
    EXPECT_EQ(current->preferredLlmId, u"openai_mini"_s);
    // Saved through the run host.
    const QString record = AppPaths::instance().agentRecordPath(u"a1"_s);
    // Saving goes on after the callback returns, so the record is read repeatedly. A file not yet
    // there reads as empty text and the wait continues.
    ASSERT_TRUE(waitUntil([&] {
        return FileIo::readUtf8IfExists(record).value_or(QString()).contains(u"openai_mini"_s);
    }));
    // The inputs are built afresh because the earlier ones still hold the model selected when they
    // were made.
    EXPECT_EQ(
        WorkspaceInputs::runConsole(state, m_page->workspaceActions(), current).selectedRunLlmId,
        u"openai_mini"_s);
}

} // namespace
} // namespace tovrin::ui
